/*
 * Turns the file text and command of a help request into a page on disk, and holds the slot
 * through which the installed viewer is reached. pageForCommand splits the text, checks the start
 * page and then chooses that page, a topic or the index. Every page it returns has passed
 * readablePageInside, which compares canonical paths, so links are resolved before the folder
 * check.
 */
#include "platform/help/HelpService.h"

#include <unistd.h>

#include "platform/core/ServiceSlot.h"

namespace platform::help {

namespace {

class NoHelpService final : public HelpService, public StandInService {
public:
    ui::WindowHandle request(ui::WindowHandle, const std::string&, HelpCommand, std::uintptr_t) override
    {
        return nullptr;
    }
};

// Built on first use, so a call made during another file's static initialisation still finds it
// constructed.
ServiceSlot<HelpService>& viewerSlot()
{
    static ServiceSlot<HelpService> slot([] { return std::make_shared<NoHelpService>(); });
    return slot;
}

// Compares whole path steps, not text: "/help2/a.html" is not inside "/help". The folder itself
// does not count as inside.
bool isInside(const std::filesystem::path& folder, const std::filesystem::path& file)
{
    auto f = folder.begin();
    auto p = file.begin();
    for (; f != folder.end(); ++f, ++p)
        if (p == file.end() || *p != *f) return false;
    return p != file.end();
}

}  // namespace

std::shared_ptr<HelpService> currentHelpService()
{
    return viewerSlot().currentShowing();
}

std::shared_ptr<HelpService> installHelpService(std::shared_ptr<HelpService> viewer)
{
    return viewerSlot().install(std::move(viewer));
}

HelpFileText splitHelpFileText(std::string_view text)
{
    const std::size_t separator = text.find("::");
    if (separator == std::string_view::npos) return {std::string(text), std::nullopt};
    // "a.html::b::c" gives the topic "b::c". "a.html::" gives an empty topic, not an absent one,
    // so DisplayTopic then shows nothing instead of the start page.
    return {std::string(text.substr(0, separator)), std::string(text.substr(separator + 2))};
}

std::optional<std::filesystem::path> readablePageInside(const std::filesystem::path& folder,
                                                        const std::filesystem::path& candidate)
{
    std::error_code error;
    const std::filesystem::path root = std::filesystem::canonical(folder, error);
    if (error) return std::nullopt;
    const std::filesystem::path file = std::filesystem::canonical(candidate, error);
    if (error || !isInside(root, file)) return std::nullopt;
    // A directory can pass the access check too, hence the test for a regular file.
    if (!std::filesystem::is_regular_file(file, error) || ::access(file.c_str(), R_OK) != 0) return std::nullopt;
    return file;
}

std::optional<HelpPage> topicPage(const std::filesystem::path& folder, std::string_view topic)
{
    std::string fragment;
    if (const std::size_t hash = topic.find('#'); hash != std::string_view::npos) {
        fragment = topic.substr(hash + 1);
        topic = topic.substr(0, hash);
    }
    while (!topic.empty() && topic.front() == '/') topic.remove_prefix(1);
    // Relative by now: with a leading slash left on, `folder / relative` would drop the folder, as
    // appending an absolute path replaces the left side.
    const std::filesystem::path relative(topic);
    if (relative.empty()) return std::nullopt;
    for (const auto& step : relative)
        if (step == "..") return std::nullopt;
    const auto file = readablePageInside(folder, folder / relative);
    if (!file) return std::nullopt;
    return HelpPage{*file, fragment};
}

std::optional<HelpPage> pageForCommand(const std::string& fileText, HelpCommand command)
{
    const HelpFileText text = splitHelpFileText(fileText);
    const std::filesystem::path helpFile(text.file);
    const std::filesystem::path folder = helpFile.parent_path();
    // Even a topic or index request needs a readable start page.
    const auto start = readablePageInside(folder, helpFile);
    if (!start) return std::nullopt;
    switch (command) {
    case HelpCommand::DisplayTopic:
        if (!text.topic) return HelpPage{*start, {}};
        return topicPage(folder, *text.topic);
    case HelpCommand::DisplayToc:
        return HelpPage{*start, {}};
    case HelpCommand::DisplayIndex:
    case HelpCommand::DisplaySearch:
        return topicPage(folder, kHelpIndexPage);
    default:
        return std::nullopt;
    }
}

}  // namespace platform::help
