#include "platform/sound/CommandSoundPlayer.h"

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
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
    if (spawned) child_ = spawned.pid;
}

void CommandSoundPlayer::stop()
{
    std::lock_guard lock(mutex_);
    endChild();
}

void CommandSoundPlayer::endChild()
{
    if (child_ <= 0) return;
    // The child is ours and not yet reaped (at worst a zombie), so the pid
    // cannot have been given to another process.
    ::kill(child_, SIGKILL);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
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
