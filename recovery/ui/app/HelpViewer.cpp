#include "recovery/ui/app/HelpViewer.h"

#include "platform/shell/Shell.h"

namespace recovery::ui {

void ShellHelpViewer::DisplayTopic(const std::filesystem::path& helpFile, const std::string& topic)
{
    platform::shell::currentShell()->open((helpFile.parent_path() / topic).string());
}

void ShellHelpViewer::DisplaySearch(const std::filesystem::path& helpFile)
{
    // The pages have no search of their own: the start page stands for it.
    platform::shell::currentShell()->open(helpFile.string());
}

}  // namespace recovery::ui
