#pragma once

// Shared pieces of the runner tests: a pinned locale for date texts and a
// main window that records what the logger asks of it.

#include <cstdlib>
#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"

namespace runnertest {

// Dates in these tests read "05/03/2024 14:07:09". Set before the first
// date is formatted, as the locale is read once.
inline const bool kLocalePinned = [] {
    setenv("LC_ALL", "en_GB.UTF-8", 1);
    return true;
}();

class RecordingMainWindow : public MainWindowServices {
public:
    struct Balloon {
        TBalloonIcon icon;
        std::string title;
        std::string text;
        int timeoutMs;
    };

    void CheckState() override {}
    void UpdateListView() override {}
    void UpdateStatusBar() override {}
    void LogDoChangeTask() override { ++logRefreshes; }
    void ShowTrayBalloon(TBalloonIcon icon, const std::string& title, const std::string& text, int timeoutMs) override
    {
        balloons.push_back({icon, title, text, timeoutMs});
    }
    void ShowPreferences(int, int) override {}

    std::vector<Balloon> balloons;
    int logRefreshes = 0;
};

}  // namespace runnertest
