/*
 * Puts the real implementations into the platform's service slots, first the one that needs no
 * window and then, with a display, those that do.
 */
#include "backup/ui/main/ProgramComposition.h"

#include "backup/runner/widgets/AlertsForm.h"
#include "backup/ui/taskprop/password.h"
#include "platform/help/widgets/QtHelpService.h"
#include "platform/mime/MimeDatabaseFileTypeInfo.h"
#include "platform/scheduler/widgets/QtWorkItemDialog.h"
#include "platform/ui/widgets/QtFileChooser.h"
#include "platform/ui/widgets/QtMessageBoxes.h"
#include "platform/ui/widgets/QtSystemTray.h"
#include "platform/ui/widgets/ScreenFit.h"

void InstallProgramServices(bool display)
{
    platform::mime::installFileTypeInfo(std::make_shared<platform::mime::MimeDatabaseFileTypeInfo>());
    // Without a display the slots below stay as they were.
    if (!display) return;
    platform::ui::installMessageBoxes(std::make_shared<platform::ui::QtMessageBoxes>());
    platform::ui::InstallDialogPlacement();
    platform::ui::installSystemTray(std::make_shared<platform::ui::QtSystemTray>());
    // The main program empties this slot again at its end, before the application object goes.
    platform::help::installHelpService(std::make_shared<platform::help::QtHelpService>());
    platform::ui::installFileChooser(std::make_shared<platform::ui::QtFileChooser>());
    platform::scheduler::installWorkItemDialog(std::make_shared<platform::scheduler::QtWorkItemDialog>());
    InstallObjectPasswordPrompt(std::make_shared<TPasswordFormPrompt>());
    InstallAlertDialog();
}

std::span<const std::string_view> UnusedPlatformServices()
{
    // A span owns nothing, so any names listed here later must live in static storage.
    return {};
}
