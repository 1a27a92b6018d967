#pragma once

// Where the recovery program's help-file commands go. The help pages are our
// own HTML in the "help" folder beside the program. The program shows them in
// the help window (WindowHelpDestination); until one is installed they open
// with the desktop's browser.

#include <filesystem>
#include <memory>
#include <string>

namespace recovery::ui {

class HelpDestination {
public:
    virtual ~HelpDestination() = default;
    // The page of the topic (a path below the help folder).
    virtual void DisplayTopic(const std::filesystem::path& helpFile, const std::string& topic) = 0;
    // The help's search, with an empty query.
    virtual void DisplaySearch(const std::filesystem::path& helpFile) = 0;
    // The contents: the help file's own page.
    virtual void DisplayContents(const std::filesystem::path& helpFile) = 0;
};

// Opens the pages through the shell.
class ShellHelpDestination final : public HelpDestination {
public:
    void DisplayTopic(const std::filesystem::path& helpFile, const std::string& topic) override;
    void DisplaySearch(const std::filesystem::path& helpFile) override;
    void DisplayContents(const std::filesystem::path& helpFile) override;
};

// Shows the pages in the installed help window (platform::help), the search
// as its index.
class WindowHelpDestination final : public HelpDestination {
public:
    void DisplayTopic(const std::filesystem::path& helpFile, const std::string& topic) override;
    void DisplaySearch(const std::filesystem::path& helpFile) override;
    void DisplayContents(const std::filesystem::path& helpFile) override;
};

}  // namespace recovery::ui
