#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sound/SoundPlayer.h"

namespace platform::sound {

// Records the calls: "play <file>" and "stop".
class FakeSoundPlayer : public SoundPlayer {
public:
    void play(const std::filesystem::path& file) override { calls.push_back("play " + file.string()); }
    void stop() override { calls.push_back("stop"); }

    std::vector<std::string> calls;
};

}  // namespace platform::sound
