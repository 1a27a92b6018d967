#include "platform/sound/CommandSoundPlayer.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "platform/core/ServiceSlot.h"
#include "platform/shell/ProcessSpawn.h"

namespace platform::sound {
namespace {

bool isReadableFile(const std::filesystem::path& file)
{
    std::error_code ec;
    return !file.empty() && std::filesystem::is_regular_file(file, ec) && ::access(file.c_str(), R_OK) == 0;
}

}  // namespace

CommandSoundPlayer::CommandSoundPlayer(std::vector<std::string> command) : command_(std::move(command)) {}

CommandSoundPlayer::~CommandSoundPlayer()
{
    std::lock_guard lock(mutex_);
    endChild();
}

std::unique_ptr<CommandSoundPlayer> CommandSoundPlayer::fromSystem()
{
    if (auto paplay = shell::findOnPath("paplay")) return std::make_unique<CommandSoundPlayer>(std::vector{paplay->string()});
    if (auto aplay = shell::findOnPath("aplay"))
        return std::make_unique<CommandSoundPlayer>(std::vector<std::string>{aplay->string(), "-q"});
    return std::make_unique<CommandSoundPlayer>(std::vector<std::string>{});
}

void CommandSoundPlayer::play(const std::filesystem::path& file)
{
    std::lock_guard lock(mutex_);
    endChild();
    if (command_.empty() || !isReadableFile(file)) return;
    std::vector<std::string> argv = command_;
    argv.push_back(file.string());
    // A player that fails to start (or finds no sound device) is silence.
    const shell::SpawnResult spawned = shell::spawnProcess(argv, shell::ChildOutput::Discard);
    if (!spawned) return;
    // Not reaped yet, so the pid is still that child's.
    UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, spawned.pid, 0)));
    if (!child) {
        // No process descriptors: the player is let go; the shared reaper
        // takes it when it ends, but it can no longer be cut off.
        shell::reapInBackground(spawned.pid);
        return;
    }
    try {
        reaper_ = std::thread([fd = child.get()] {
            siginfo_t info{};
            while (::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED) < 0 && errno == EINTR) {
            }
        });
    } catch (const std::system_error&) {
        ::syscall(SYS_pidfd_send_signal, child.get(), SIGKILL, nullptr, 0);
        shell::reapInBackground(spawned.pid);
        return;
    }
    child_ = std::move(child);
}

void CommandSoundPlayer::stop()
{
    std::lock_guard lock(mutex_);
    endChild();
}

void CommandSoundPlayer::endChild()
{
    if (!child_) return;
    // The descriptor reaches that process only, also when it has just ended
    // and been reaped; the reaper then returns at once.
    ::syscall(SYS_pidfd_send_signal, child_.get(), SIGKILL, nullptr, 0);
    reaper_.join();
    child_.reset();
}

namespace {

ServiceSlot<SoundPlayer>& playerSlot()
{
    static ServiceSlot<SoundPlayer> slot([] { return std::shared_ptr<SoundPlayer>(CommandSoundPlayer::fromSystem()); });
    return slot;
}

}  // namespace

std::shared_ptr<SoundPlayer> currentSoundPlayer()
{
    return playerSlot().current();
}

std::shared_ptr<SoundPlayer> installSoundPlayer(std::shared_ptr<SoundPlayer> player)
{
    return playerSlot().install(std::move(player));
}

}  // namespace platform::sound
