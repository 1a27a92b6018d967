/*
 * Passes help requests to the currently installed help service and reports a topic that could not
 * be shown in an error box. The application's help file is one shared string, replaceable at run
 * time, read both for topic requests and for the error text.
 */
#include "backup/ui/dialogs/htmlhelpapi.h"

#include "backup/model/Utils.h"
#include "platform/ui/MessageBox.h"

namespace {

// The default path is worked out on the first call, even when that call comes from the setter
// about to replace it.
std::string& helpFile()
{
    static std::string file = DefaultHelpFile();
    return file;
}

}  // namespace

std::string DefaultHelpFile()
{
    return GetProgramFolder() + "help/index.html";
}

const std::string& ApplicationHelpFile()
{
    return helpFile();
}

void SetApplicationHelpFile(std::string file)
{
    helpFile() = std::move(file);
}

platform::ui::WindowHandle CallHtmlHelp(platform::ui::WindowHandle owner, const std::string& fileText,
                                        HelpCommand command, std::uintptr_t data)
{
    return platform::help::currentHelpService()->request(owner, fileText, command, data);
}

void ShowHelpTopic(const std::string& topic)
{
    if (!CallHtmlHelp(nullptr, ApplicationHelpFile() + "::" + topic, HelpCommand::DisplayTopic, 0))
        ShowHelpFileError();
}

void ShowHelpFileError()
{
    platform::ui::showMessage("Error", FormatText("Can't open help file (%s).", {ApplicationHelpFile()}),
                              platform::ui::MessageIcon::Error);
}
