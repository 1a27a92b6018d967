#pragma once

// Playing a sound file in the background. A new sound cuts off the one that
// is playing; a file that is missing or cannot be played, or a machine
// without a player or sound device, gives silence.

#include <filesystem>
#include <memory>

namespace platform::sound {

class SoundPlayer {
public:
    virtual ~SoundPlayer() = default;
    // Returns at once; the sound plays on.
    virtual void play(const std::filesystem::path& file) = 0;
    virtual void stop() = 0;
};

// The player the programs use: the installed one, else the system's.
std::shared_ptr<SoundPlayer> currentSoundPlayer();
// Installs a player (tests install a fake); nothing means the system's again.
// Returns the one installed before.
std::shared_ptr<SoundPlayer> installSoundPlayer(std::shared_ptr<SoundPlayer> player);

}  // namespace platform::sound
