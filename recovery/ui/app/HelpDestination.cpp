/*
 * Sends help commands to one of two places: the desktop shell, which is asked to open the page as
 * a file, or the help service, which receives a command along with the path. The shell or service
 * is looked up at each call, so the classes keep no state.
 */
#include "recovery/ui/app/HelpDestination.h"

#include "platform/help/HelpService.h"
#include "platform/shell/Shell.h"

namespace recovery::ui {

using platform::help::HelpCommand;

void ShellHelpDestination::DisplayTopic(const std::filesystem::path& helpFile, const std::string& topic)
{
    // A topic is relative to the folder of the help file: "help/index.html" with the topic
    // "disks/raid.html" opens "help/disks/raid.html".
    platform::shell::currentShell()->open((helpFile.parent_path() / topic).string());
}

void ShellHelpDestination::DisplaySearch(const std::filesystem::path& helpFile)
{
    // The pages have no search of their own: the start page stands for it.
    platform::shell::currentShell()->open(helpFile.string());
}

void ShellHelpDestination::DisplayContents(const std::filesystem::path& helpFile)
{
    platform::shell::currentShell()->open(helpFile.string());
}

void WindowHelpDestination::DisplayTopic(const std::filesystem::path& helpFile, const std::string& topic)
{
    // File and topic travel in one string joined by "::/", as in
    // "help/index.html::/disks/raid.html".
    platform::help::currentHelpService()->request(nullptr, helpFile.string() + "::/" + topic, HelpCommand::DisplayTopic,
                                                 0);
}

void WindowHelpDestination::DisplaySearch(const std::filesystem::path& helpFile)
{
    platform::help::currentHelpService()->request(nullptr, helpFile.string(), HelpCommand::DisplaySearch, 0);
}

void WindowHelpDestination::DisplayContents(const std::filesystem::path& helpFile)
{
    platform::help::currentHelpService()->request(nullptr, helpFile.string(), HelpCommand::DisplayToc, 0);
}

}  // namespace recovery::ui
