/*
 * Shows help pages either by asking the desktop shell to open them or by passing a request to the
 * current help viewer of the platform layer. In the shell variant the command is reduced to a
 * path; in the window variant the path goes along with a HelpCommand that tells topic, search and
 * contents apart.
 */
#include "recovery/ui/app/HelpViewer.h"

#include "platform/help/HelpViewer.h"
#include "platform/shell/Shell.h"

namespace recovery::ui {

using platform::help::HelpCommand;

void ShellHelpViewer::DisplayTopic(const std::filesystem::path& helpFile, const std::string& topic)
{
    // The file name of helpFile is dropped and the topic put in its place, so "help/index.html"
    // and "intro.html" give "help/intro.html".
    platform::shell::currentShell()->open((helpFile.parent_path() / topic).string());
}

void ShellHelpViewer::DisplaySearch(const std::filesystem::path& helpFile)
{
    // The pages have no search of their own: the start page stands for it.
    platform::shell::currentShell()->open(helpFile.string());
}

void ShellHelpViewer::DisplayContents(const std::filesystem::path& helpFile)
{
    platform::shell::currentShell()->open(helpFile.string());
}

void WindowHelpViewer::DisplayTopic(const std::filesystem::path& helpFile, const std::string& topic)
{
    // The whole help file path stays in front of "::/" here, and the topic follows it unresolved.
    platform::help::currentHelpViewer()->request(nullptr, helpFile.string() + "::/" + topic, HelpCommand::DisplayTopic,
                                                 0);
}

void WindowHelpViewer::DisplaySearch(const std::filesystem::path& helpFile)
{
    platform::help::currentHelpViewer()->request(nullptr, helpFile.string(), HelpCommand::DisplaySearch, 0);
}

void WindowHelpViewer::DisplayContents(const std::filesystem::path& helpFile)
{
    platform::help::currentHelpViewer()->request(nullptr, helpFile.string(), HelpCommand::DisplayToc, 0);
}

}  // namespace recovery::ui
