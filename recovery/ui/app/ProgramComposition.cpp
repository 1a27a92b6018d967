/*
 * Puts the program together before it runs: process-wide services are installed first, then
 * dialogs and panes are registered, and last the entry gets a bundle of factories and callbacks.
 * The computer model, the splash and the mode windows are made only when the entry calls their
 * factories. The display flag decides only about the services that show windows.
 */
#include "recovery/ui/app/ProgramComposition.h"

#include <array>

#include <QGuiApplication>

#include "platform/help/widgets/QtHelpService.h"
#include "platform/mime/MimeDatabaseFileTypeInfo.h"
#include "platform/ui/widgets/QtFileChooser.h"
#include "platform/ui/widgets/QtMessageBoxes.h"
#include "platform/ui/widgets/ScreenFit.h"
#include "recovery/ui/widgets/ObjectInformationView.h"
#include "recovery/ui/app/LocalComputerModel.h"
#include "recovery/ui/app/QtUserPrompt.h"
#include "recovery/ui/dialogs/AboutDlg.h"
#include "recovery/ui/dialogs/ExploreRecoveryDialogs.h"
#include "recovery/ui/dialogs/FiltersView.h"
#include "recovery/ui/dialogs/ProbableFileSizeDlg.h"
#include "recovery/ui/dialogs/SplashScreen.h"
#include "recovery/ui/dialogs/VolumeVirtualDlg.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "recovery/ui/frame/HexViewerPane.h"
#include "recovery/ui/frame/MainFrame.h"
#include "recovery/ui/settings/ProgSettings.h"
#include "recovery/ui/wizard/SignatureWizardMode.h"
#include "recovery/ui/wizard/WizardMode_Main.h"

namespace recovery::ui {

bool HasDisplay()
{
    // Before the application object exists the name is empty, which matches neither platform, so
    // the answer would be true even without a screen.
    const QString platform = QGuiApplication::platformName();
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

EntryServices ComposeFernwrightPro(bool display)
{
    if (display) {
        platform::ui::installMessageBoxes(std::make_shared<platform::ui::QtMessageBoxes>());
        platform::ui::InstallDialogPlacement();
        platform::ui::installFileChooser(std::make_shared<platform::ui::QtFileChooser>());
        platform::help::installHelpService(std::make_shared<platform::help::QtHelpService>());
    }
    // Outside the display test, so a run without a screen has file type information too.
    platform::mime::installFileTypeInfo(std::make_shared<platform::mime::MimeDatabaseFileTypeInfo>());

    RegisterRecoveryDialogs();
    RegisterVirtualDriveDialog();
    RegisterFiltersView();
    RegisterFramePanes();
    recovery::RegisterFileTypeProperties();

    EntryServices services;
    services.makeComputer = [](CApp& app) {
        auto model = std::make_unique<LocalComputerModel>(app);
        // The panes get the computer inside the model. Returning moves only the owning pointer, so
        // the computer keeps its address.
        RegisterExplorePanes(model->Computer());
        return model;
    };
    // No folder dialog is passed, so folder questions open Qt's chooser.
    services.prompt = std::make_shared<QtUserPrompt>(AskProbableSizeWithDialog);
    services.modes.wizard = CWizardMode_Main::MakeModeWindow;
    services.modes.signatureWizard = MakeSignatureWizardModeWindow;
    services.modes.mainFrame = CMainFrame::MakeModeWindow;
    services.settingsSheet = CProgSettings::ShowModal;
    services.aboutBox = ShowAboutDialog;
    // A function and not a finished window: the entry calls it once a QApplication exists, which a
    // widget needs.
    services.htmlSplash = [] { return std::make_unique<CSplashScreen>(); };
    services.watchDevices = true;
    services.helpDestination = std::make_shared<WindowHelpDestination>();
    // endSignals is still -1 here; a caller that wants the end signals heard sets it afterwards.
    return services;
}

std::span<const std::string_view> UnusedPlatformServices()
{
    // Only the backup program links tasks to the system scheduler and
    // lives in the tray.
    static constexpr std::array<std::string_view, 2> kUnused = {"work item dialog", "system tray"};
    // The span only points at the array, which is static so that it outlives the call.
    return kUnused;
}

}  // namespace recovery::ui
