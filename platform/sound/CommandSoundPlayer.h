#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sound/SoundPlayer.h"

namespace platform::sound {

// Plays each sound with a command-line player program started for it (the
// file name is its last argument). The player of the sound that is playing
// is ended when another sound starts, on stop() and when this object goes.
// A player that ends by itself is reaped at once, so none is ever left
// behind as a zombie. play() does not wait for the player to start. An
// empty command plays nothing.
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
    // One sound's player, known by its process descriptor, which names that
    // process alone even once it is reaped.
    struct Playing {
        std::mutex mutex;
        bool cutOff = false;
        int child = -1;  // while its thread may still wait on it
    };

    // Starts the player, waits for it to end and reaps it.
    static void Play(const std::vector<std::string>& argv, Playing& playing);
    void endChild();  // with mutex_ held

    std::vector<std::string> command_;
    std::mutex mutex_;
    std::shared_ptr<Playing> playing_;
    std::thread thread_;
};

}  // namespace platform::sound
