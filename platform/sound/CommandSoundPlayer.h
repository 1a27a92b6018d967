#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/sound/SoundPlayer.h"

namespace platform::sound {

// Plays each sound with a command-line player program started for it (the
// file name is its last argument). The player of the sound that is playing
// is ended when another sound starts or on stop(). An empty command plays
// nothing.
class CommandSoundPlayer : public SoundPlayer {
public:
    explicit CommandSoundPlayer(std::vector<std::string> command);
    ~CommandSoundPlayer() override;
    CommandSoundPlayer(const CommandSoundPlayer&) = delete;
    CommandSoundPlayer& operator=(const CommandSoundPlayer&) = delete;

    // paplay (PulseAudio or PipeWire) when it is on PATH, else aplay (ALSA),
    // else a player that stays silent.
    static std::unique_ptr<CommandSoundPlayer> fromSystem();

    void play(const std::filesystem::path& file) override;
    void stop() override;

private:
    void endChild();  // with mutex_ held

    std::vector<std::string> command_;
    std::mutex mutex_;
    pid_t child_ = -1;  // not reaped until we end it, so its pid stays ours
};

}  // namespace platform::sound
