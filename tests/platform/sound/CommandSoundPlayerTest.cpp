// The sound player with a stand-in player program that records each start
// and then plays "forever" (sleeps), so cutting it off can be seen.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "platform/sound/CommandSoundPlayer.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::sound::CommandSoundPlayer;

namespace {

class PlayerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        player_ = dir_ / "player";
        fwtest::writeFile(player_, "#!/bin/sh\necho \"$$ $1\" >> '" + log().string() + "'\nexec sleep 60\n");
        ::chmod(player_.c_str(), 0755);
        fwtest::writeFile(dir_ / "a.wav", "RIFF");
        fwtest::writeFile(dir_ / "b.wav", "RIFF");
    }

    fs::path log() const { return dir_ / "log.txt"; }

    // Waits for the n-th start and returns its process id.
    pid_t waitForStart(std::size_t n, std::string* file = nullptr)
    {
        for (int i = 0; i < 500; ++i) {
            std::istringstream lines(fwtest::readFile(log()));
            std::string line;
            std::size_t count = 0;
            while (std::getline(lines, line))
                if (++count == n) {
                    const auto space = line.find(' ');
                    if (file) *file = line.substr(space + 1);
                    return static_cast<pid_t>(std::stol(line.substr(0, space)));
                }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    std::size_t starts() const
    {
        const std::string text = fwtest::readFile(log());
        return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    }

    static bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

    // Gone altogether: not even a zombie waiting to be reaped.
    static bool goneWithin(pid_t pid, std::chrono::milliseconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (running(pid)) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    fwtest::TempDir dir_;
    fs::path player_;
};

}  // namespace

TEST_F(PlayerFixture, NewSoundCutsOffTheOneThatIsPlaying)
{
    CommandSoundPlayer player({player_.string()});
    player.play(dir_ / "a.wav");
    std::string file;
    const pid_t first = waitForStart(1, &file);
    ASSERT_GT(first, 0);
    EXPECT_EQ(file, (dir_ / "a.wav").string());

    player.play(dir_ / "b.wav");
    EXPECT_FALSE(running(first));
    const pid_t second = waitForStart(2, &file);
    ASSERT_GT(second, 0);
    EXPECT_EQ(file, (dir_ / "b.wav").string());

    player.stop();
    EXPECT_FALSE(running(second));
}

// play() returns before its player has started: cut off at once, over and
// over, no player may be left running.
TEST_F(PlayerFixture, ASoundCutOffWhileItsPlayerStartsLeavesNoPlayer)
{
    {
        CommandSoundPlayer player({player_.string()});
        for (int i = 0; i < 20; ++i) {
            player.play(dir_ / "a.wav");
            if (i % 2 == 0) player.stop();
        }
    }
    // Give a player that might have escaped the time to write its line.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::istringstream lines(fwtest::readFile(log()));
    std::string line;
    while (std::getline(lines, line)) {
        const auto pid = static_cast<pid_t>(std::stol(line.substr(0, line.find(' '))));
        EXPECT_TRUE(goneWithin(pid, std::chrono::seconds(2))) << line;
    }
}

TEST_F(PlayerFixture, MissingFileIsSilenceAndStillEndsTheOldSound)
{
    CommandSoundPlayer player({player_.string()});
    player.play(dir_ / "a.wav");
    const pid_t first = waitForStart(1);
    ASSERT_GT(first, 0);

    player.play(dir_ / "missing.wav");
    player.play(dir_.path());  // a folder is no sound either
    player.play({});
    EXPECT_FALSE(running(first));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(starts(), 1u);
}

TEST_F(PlayerFixture, NoPlayerOrAPlayerThatCannotStartIsSilence)
{
    CommandSoundPlayer none({});
    none.play(dir_ / "a.wav");
    none.stop();

    CommandSoundPlayer broken({(dir_ / "no-such-player").string()});
    broken.play(dir_ / "a.wav");
    broken.stop();
    EXPECT_EQ(starts(), 0u);
}

TEST_F(PlayerFixture, DestroyingThePlayerEndsItsSound)
{
    pid_t pid = -1;
    {
        CommandSoundPlayer player({player_.string()});
        player.play(dir_ / "a.wav");
        pid = waitForStart(1);
        ASSERT_GT(pid, 0);
    }
    EXPECT_FALSE(running(pid));
}

TEST_F(PlayerFixture, APlayerThatEndsByItselfIsReapedAtOnce)
{
    const fs::path shortPlayer = dir_ / "short-player";
    fwtest::writeFile(shortPlayer, "#!/bin/sh\necho \"$$ $1\" >> '" + log().string() + "'\n");
    ::chmod(shortPlayer.c_str(), 0755);
    CommandSoundPlayer player({shortPlayer.string()});
    player.play(dir_ / "a.wav");
    const pid_t pid = waitForStart(1);
    ASSERT_GT(pid, 0);
    // While the player object lives on, with nothing else played.
    EXPECT_TRUE(goneWithin(pid, std::chrono::seconds(5)));

    // Ending a sound that ended by itself is harmless.
    player.play(dir_ / "b.wav");
    const pid_t second = waitForStart(2);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(goneWithin(second, std::chrono::seconds(5)));
    player.stop();
}
