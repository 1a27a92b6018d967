/*
 * Stands in for the main window in tests: calls are turned into text and appended to one list, so
 * a test can compare names, order and arguments in a single check.
 */
#pragma once

#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"

namespace modeltest {

// A main window that records what the model asks of it, in order.
class RecordingMainWindow : public MainWindowServices {
public:
    std::vector<std::string> calls;

    void CheckState() override { calls.push_back("CheckState"); }
    void UpdateListView() override { calls.push_back("UpdateListView"); }
    void UpdateStatusBar() override { calls.push_back("UpdateStatusBar"); }
    void LogDoChangeTask() override { calls.push_back("LogDoChangeTask"); }
    // Icon and duration are left out of the entry: "Docs" and "Done" give "Balloon Docs: Done".
    void ShowTrayBalloon(TBalloonIcon, const std::string& title, const std::string& text, int) override
    {
        calls.push_back("Balloon " + title + ": " + text);
    }
    void ShowPreferences(int page, int preselect) override
    {
        calls.push_back("ShowPreferences " + std::to_string(page) + " " + std::to_string(preselect));
    }
};

}  // namespace modeltest
