#pragma once

// The help bridge of the program's windows: F1, typed or posted by a Help
// button, opens the help keyword of the focused control (or of its nearest
// ancestor that has one) through the viewer "HtmlHelp". Viewer requests never
// show a message: a help file that does not exist drops them.

#include <string>
#include <vector>

class TSPHelpViewer {
public:
    std::string GetViewerName() const { return "HtmlHelp"; }
    int UnderstandsKeyword(const std::string& /*keyword*/) const { return 1; }
    std::vector<std::string> GetHelpStrings(const std::string& keyword) const;
    bool CanShowTableOfContents() const { return true; }
    void ShowTableOfContents();
    // Keywords are topic paths such as "/files/tasklist.html".
    void ShowHelp(const std::string& keyword);
    void NotifyID(int viewerId) { viewerId_ = viewerId; }
    int ViewerID() const { return viewerId_; }
    // Closes the help windows.
    void SoftShutDown();
    // Closes the help windows and lets go of the F1 key.
    void ShutDown();
    bool UnderstandsTopic(const std::string& /*topic*/) const { return true; }
    // A topic name: the page "/" + topic + ".htm".
    void DisplayTopic(const std::string& topic);
    bool UnderstandsContext(int /*context*/, const std::string& /*helpFile*/) const { return true; }
    void DisplayHelpByContext(int context, const std::string& helpFile);

    // Whether the viewer still serves the F1 key (until ShutDown).
    bool Registered() const { return registered_; }
    void SetRegistered(bool registered) { registered_ = registered; }

private:
    // The help file of a request: the one given, else the application's;
    // empty when that file does not exist.
    std::string RequestHelpFile(const std::string& given = {}) const;

    int viewerId_ = 0;
    bool registered_ = false;
};

// Makes the viewer and installs the application-wide F1 filter (needs the
// application object); the finalisation closes the help windows and removes
// the filter.
void HTMLHelpInterfaceUnitInitialization();
void HTMLHelpInterfaceUnitFinalization();
// The unit's viewer between the two; null outside.
TSPHelpViewer* HtmlHelpViewer();
