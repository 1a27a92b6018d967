// FernwrightPro: the real services behind the program's entry.

#include <QApplication>

#include "platform/help/widgets/QtHelpViewer.h"
#include "platform/ui/widgets/QtMessageBoxes.h"
#include "recovery/engine/widgets/ObjectInformationView.h"
#include "recovery/ui/app/LocalComputerModel.h"
#include "recovery/ui/app/ProgramEntry.h"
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

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    platform::ui::installMessageBoxes(std::make_shared<platform::ui::QtMessageBoxes>());
    platform::help::installHelpViewer(std::make_shared<platform::help::QtHelpViewer>());
    recovery::ui::EntryServices services;
    services.makeComputer = [](recovery::ui::CApp& app) {
        auto model = std::make_unique<recovery::ui::LocalComputerModel>(app);
        recovery::ui::RegisterExplorePanes(model->Computer());
        return model;
    };
    recovery::ui::RegisterRecoveryDialogs();
    recovery::ui::RegisterVirtualDriveDialog();
    recovery::ui::RegisterFiltersView();
    recovery::ui::RegisterFramePanes();
    recovery::RegisterFileTypeProperties();
    services.prompt = std::make_shared<recovery::ui::QtUserPrompt>(recovery::ui::AskProbableSizeWithDialog);
    services.modes.wizard = recovery::ui::CWizardMode_Main::MakeModeWindow;
    services.modes.signatureWizard = recovery::ui::MakeSignatureWizardModeWindow;
    services.modes.mainFrame = recovery::ui::CMainFrame::MakeModeWindow;
    services.settingsSheet = recovery::ui::CProgSettings::ShowModal;
    services.aboutBox = recovery::ui::ShowAboutDialog;
    services.htmlSplash = [] { return std::make_unique<recovery::ui::CSplashScreen>(); };
    services.watchDevices = true;
    services.helpViewer = std::make_shared<recovery::ui::WindowHelpViewer>();
    const int rc = recovery::ui::RunFernwrightPro(argc, argv, std::move(services));
    // The help window goes while the application object still exists.
    platform::help::installHelpViewer(nullptr);
    return rc;
}
