#pragma once

// The program's own help commands: calls into the installed help service on
// the application's help file, and the error shown when it cannot be opened.
// The viewer is part of the program (platform/help), so there is no library
// to load and nothing to download.

#include <cstdint>
#include <string>

#include "platform/help/HelpService.h"
#include "platform/ui/WindowHandle.h"

using platform::help::HelpCommand;

// The application's help file: the start page of the "help" folder beside
// the program, which stands for the compiled help file.
std::string DefaultHelpFile();
const std::string& ApplicationHelpFile();
void SetApplicationHelpFile(std::string file);

// The viewer's answer to the command on the file text ("file" or
// "file::topic"): the help window, or null when it showed nothing.
platform::ui::WindowHandle CallHtmlHelp(platform::ui::WindowHandle owner, const std::string& fileText,
                                        HelpCommand command, std::uintptr_t data);

// Shows the topic of the application's help file; the error box when it
// cannot be shown.
void ShowHelpTopic(const std::string& topic);
// "Can't open help file (<the application's help file>)."
void ShowHelpFileError();
