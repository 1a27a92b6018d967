#include "platform/sound/CommandSoundPlayer.h"

#include <cerrno>
#include <csignal>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

#include "platform/core/ServiceSlot.h"
#include "platform/core/UniqueFd.h"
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

// The player is started on the thread that then waits for it: the caller
// (a run's start, its end) does not wait for a process to be made.
void CommandSoundPlayer::play(const std::filesystem::path& file)
{
    std::lock_guard lock(mutex_);
    endChild();
    if (command_.empty() || !isReadableFile(file)) return;
    std::vector<std::string> argv = command_;
    argv.push_back(file.string());
    auto playing = std::make_shared<Playing>();
    try {
        thread_ = std::thread([argv = std::move(argv), playing] { Play(argv, *playing); });
    } catch (const std::system_error&) {
        return;  // silence
    }
    playing_ = std::move(playing);
}

void CommandSoundPlayer::Play(const std::vector<std::string>& argv, Playing& playing)
{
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
    {
        std::lock_guard lock(playing.mutex);
        // Cut off while it was being started.
        if (playing.cutOff) ::syscall(SYS_pidfd_send_signal, child.get(), SIGKILL, nullptr, 0);
        playing.child = child.get();
    }
    siginfo_t info{};
    while (::waitid(P_PIDFD, static_cast<id_t>(child.get()), &info, WEXITED) < 0 && errno == EINTR) {
    }
    // Closed only once nobody can signal through it any more.
    std::lock_guard lock(playing.mutex);
    playing.child = -1;
}

void CommandSoundPlayer::stop()
{
    std::lock_guard lock(mutex_);
    endChild();
}

void CommandSoundPlayer::endChild()
{
    if (!thread_.joinable()) return;
    {
        // The descriptor reaches that process only, also when it has just
        // ended and been reaped; its thread then returns at once.
        std::lock_guard lock(playing_->mutex);
        playing_->cutOff = true;
        if (playing_->child >= 0) ::syscall(SYS_pidfd_send_signal, playing_->child, SIGKILL, nullptr, 0);
    }
    thread_.join();
    playing_.reset();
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
