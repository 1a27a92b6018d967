#pragma once

// The help service: the help window both programs show their pages in,
// reached through one installed implementation. A help file is the start
// page of a folder of our own HTML pages; a request names it, optionally
// followed by "::" and a topic, a path below that folder such as
// "/files/tasklist.html". A topic that is not a readable page inside the
// folder shows nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ui/WindowHandle.h"

namespace platform::help {

// The commands the programs use, with the numbers they are known by.
enum class HelpCommand : int {
    DisplayTopic = 0,
    DisplayToc = 1,
    DisplayIndex = 2,
    DisplaySearch = 3,  // shown as the index
    HelpContext = 15,
    CloseAll = 18,
};

class HelpService {
public:
    virtual ~HelpService() = default;
    // Carries out the command on the help file text ("file" or
    // "file::topic"); `data` is the context number of HelpContext. Returns
    // the help window, or null when nothing is shown.
    virtual ui::WindowHandle request(ui::WindowHandle owner, const std::string& fileText, HelpCommand command,
                                     std::uintptr_t data) = 0;
};

// The viewer the programs use: the installed one, else one that shows
// nothing (every request fails).
std::shared_ptr<HelpService> currentHelpService();
// Installs a viewer (the programs install the Qt window, tests a fake);
// nothing means none again. Returns the one installed before.
std::shared_ptr<HelpService> installHelpService(std::shared_ptr<HelpService> viewer);

// The file text split at its first "::".
struct HelpFileText {
    std::string file;
    std::optional<std::string> topic;
};
HelpFileText splitHelpFileText(std::string_view text);

// A page to show: the file and the anchor inside it.
struct HelpPage {
    std::filesystem::path file;  // canonical
    std::string fragment;
};

// The file when it is a readable regular file lying inside the folder once
// links are followed.
std::optional<std::filesystem::path> readablePageInside(const std::filesystem::path& folder,
                                                        const std::filesystem::path& candidate);
// The topic ("/files/x.html#part") below the folder; nothing for a topic
// with a ".." step, one that leads out or one that cannot be read.
std::optional<HelpPage> topicPage(const std::filesystem::path& folder, std::string_view topic);

// The index page of a help folder.
inline constexpr const char* kHelpIndexPage = "keywords.html";

// The page a command shows for the file text: the topic (DisplayTopic), the
// help file itself (DisplayToc), the index (DisplayIndex, DisplaySearch).
// Nothing when the help file or the page cannot be read, and for the other
// commands.
std::optional<HelpPage> pageForCommand(const std::string& fileText, HelpCommand command);

}  // namespace platform::help
