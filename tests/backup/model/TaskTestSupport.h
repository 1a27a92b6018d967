/*
 * Gives task tests a host with fixed answers in place of the real one. TaskFixture creates a
 * FakeHost, installs it globally before the test body runs and puts the previous host back
 * afterwards. The installed pointer and the fixture share one object, so a change made through
 * host() shows in the next query. RecordingLog collects log lines in memory, and dt shortens the
 * building of dates.
 */
#pragma once

// A fixed world for task tests: clock, environment, machine names, mounts
// and locale names, installed for the lifetime of the fixture.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/model/TaskVariables.h"

namespace tasktest {

class FakeHost : public TaskVariablesHost {
public:
    // A Tuesday afternoon. The single-digit month, day, minute and second show whether formatting
    // pads with zeros.
    platform::TDateTime now = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);
    std::vector<std::pair<std::string, std::string>> env = {{"HOME", "/home/alice"}};
    std::string computer = "pc1";
    std::string user = "alice";
    // "/" and a stick on "/mnt/usb".
    platform::files::MountTable mounts = platform::files::MountTable::parse(
        "/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /mnt/usb vfat rw 0 0\n");

    platform::TDateTime Now() const override { return now; }
    std::vector<std::pair<std::string, std::string>> Environment() const override { return env; }
    std::string ComputerName() const override { return computer; }
    std::string UserName() const override { return user; }
    platform::files::MountTable Mounts() const override { return mounts; }
    // The month runs from 1 to 12 and is not checked. The short form is the first three letters,
    // so 9 gives "Sep".
    std::string MonthName(int month, bool longForm) const override
    {
        static const char* const names[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
        const std::string name = names[month - 1];
        return longForm ? name : name.substr(0, 3);
    }
    // Days count from Monday as 1 to Sunday as 7, also unchecked.
    std::string DayName(int isoDay, bool longForm) const override
    {
        static const char* const names[] = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                            "Friday", "Saturday", "Sunday"};
        const std::string name = names[isoDay - 1];
        return longForm ? name : name.substr(0, 3);
    }

    // Replaces the value in place if the exact name exists, else appends, so the order of entries
    // stays stable.
    void setEnv(const std::string& name, const std::string& value)
    {
        for (auto& entry : env)
            if (entry.first == name) {
                entry.second = value;
                return;
            }
        env.emplace_back(name, value);
    }
};

// Installs a fake host; tests change it through host().
class TaskFixture : public testing::Test {
protected:
    // host_ must be declared before previous_, because members initialise in that order and the
    // install call uses host_.
    TaskFixture() : host_(std::make_shared<FakeHost>()), previous_(InstallTaskVariablesHost(host_)) {}
    ~TaskFixture() override { InstallTaskVariablesHost(previous_); }

    FakeHost& host() { return *host_; }

    // A settings snapshot the task reads instead of the program's.
    static std::shared_ptr<TGlobalSettings> freshSettings() { return std::make_shared<TGlobalSettings>(); }

private:
    std::shared_ptr<FakeHost> host_;
    std::shared_ptr<const TaskVariablesHost> previous_;
};

inline platform::TDateTime dt(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return platform::encodeDateTime(y, mo, d, h, mi, s, ms);
}

// A task log that keeps its lines.
class RecordingLog : public TaskLogSink {
public:
    void Log(TLogType type, const std::string& text) override { lines.emplace_back(type, text); }
    // Does nothing, so recorded lines stay complete.
    void TrimAtProgramStart() override {}
    std::vector<std::pair<TLogType, std::string>> lines;
};

}  // namespace tasktest
