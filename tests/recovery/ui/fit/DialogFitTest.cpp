// Every dialog of the recovery program on a 1024 x 768 screen: once shown it
// lies whole on the screen's free area, frame and all, so its buttons and
// its close box can be reached.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/widgets/ScreenFit.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/ui/widgets/FileTypesDlg.h"
#include "recovery/ui/widgets/SignatureCreateWizard.h"
#include "recovery/ui/dialogs/AboutDlg.h"
#include "recovery/ui/dialogs/DlgTryOpen.h"
#include "recovery/ui/dialogs/FileInformationViewDlg.h"
#include "recovery/ui/dialogs/FiltersView.h"
#include "recovery/ui/dialogs/OnRecoveryDlg.h"
#include "recovery/ui/dialogs/ProbableFileSizeDlg.h"
#include "recovery/ui/dialogs/SplashScreen.h"
#include "recovery/ui/dialogs/VolumeInformationDlg.h"
#include "recovery/ui/dialogs/VolumeVirtualDlg.h"
#include "recovery/ui/settings/ProgSettings.h"
#include "recovery/ui/wizard/SignatureWizardMode.h"
#include "recovery/ui/wizard/WizardMode_Main.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/support/ScreenFitSupport.h"

namespace {

// Opens the program's dialogs one after another on a 1024 x 768 screen and fails for those that do
// not lie whole on it. The test builds its sample data first, then walks a table that pairs a name
// with a callable that opens one window and returns a verdict. Modal dialogs go through modalFits,
// which judges from a timer because the opening call blocks; windows shown without a loop go
// through shownFits. The screen environment is registered by a namespace-scope initializer, so
// googletest owns it and sets it up before the first test runs.
const auto* const kScreen = testing::AddGlobalTestEnvironment(new fwtest::SmallScreenEnvironment(1024, 768));

class DialogFit : public fwtest::RecoveryDialogTest {
protected:
    // As the program does where it installs its windows' services.
    DialogFit() { platform::ui::InstallDialogPlacement(); }
};

// Judges the modal dialog `open` shows, then closes it.
testing::AssertionResult modalFits(const std::function<void()>& open)
{
    // The verdict starts as a failure, so an `open` that returns without a visible modal dialog
    // fails the check instead of passing silently.
    testing::AssertionResult result = testing::AssertionFailure() << "no dialog showed";
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        // The timer fires inside the dialog's own event loop. A tick that finds no visible modal
        // dialog returns and leaves the timer running, so the next tick tries again 5 ms later.
        if (!dialog || !dialog->isVisible()) return;
        // Stopped before events are processed, because processEvents could deliver another timeout
        // and enter this lambda again for the same dialog.
        poll.stop();
        // Handles the pending show, layout and move events, so that the geometry judged is the
        // settled one.
        QApplication::processEvents();
        result = fwtest::WholeOnItsScreen(*dialog);
        // Ends the modal loop as a cancel does, which lets open() return. Without it the test
        // would wait here for a user.
        dialog->reject();
    });
    poll.start();
    open();
    return result;
}

// Judges a window the program shows without a modal loop, then closes it.
testing::AssertionResult shownFits(QWidget* window)
{
    if (!window) return testing::AssertionFailure() << "no window";
    window->show();
    QApplication::processEvents();
    testing::AssertionResult result = fwtest::WholeOnItsScreen(*window);
    // A window with this attribute is deleted by Qt once it closes, so deleting it here too would
    // free it twice. Other windows belong to this function. The verdict is taken beforehand
    // because the window may be gone afterwards.
    if (window->testAttribute(Qt::WA_DeleteOnClose))
        window->close();
    else
        delete window;
    return result;
}

TEST_F(DialogFit, EveryDialogLiesWholeOnA1024x768Screen)
{
    recovery::CFileTypeDB types;
    types.LoadFileTypes();
    recovery::ProbableSizeQuestion question;
    question.typeName = "JPEG image";
    // 70 * 1024 * 1024 = 73400320, an offset of exactly 70 MiB.
    question.offset = 73400320;
    question.size = 5000000;
    question.name = "found_000042.jpg";
    question.defaultSizeBytes = 1024 * 1024;
    auto volume = memoryVolume(std::vector<std::uint8_t>(1 << 20, 'p'));
    recovery::FoundObject* found = addObject(*volume, 20, "Holiday 2019 - beach at sunset.jpg", 0, 4000);
    // `judge` is a callable so that a window is built when the loop reaches its entry, not while
    // the table is filled. The lambdas capture by reference, so the data they use must be declared
    // above the table.
    struct Dialog {
        const char* name;
        std::function<testing::AssertionResult()> judge;
    };
    const Dialog dialogs[] = {
        {"the wizard",
         [&] { return shownFits(recovery::ui::CWizardMode_Main::MakeModeWindow(*app, recovery::ui::kModeWizard).window); }},
        {"the signature wizard", [&] { return shownFits(recovery::ui::MakeSignatureWizardModeWindow(*app, 100).window); }},
        {"settings", [&] { return modalFits([&] { recovery::ui::CProgSettings::ShowModal(*app, nullptr, "Settings", 0); }); }},
        {"filters",
         [&] {
             return modalFits([&] {
                 recovery::ui::CFiltersView sheet(*computer, "Filters", 0, nullptr);
                 sheet.DoModal();
             });
         }},
        {"file types",
         [&] {
             return modalFits([&] {
                 recovery::CFileTypesDlg dialog(types, nullptr);
                 dialog.exec();
             });
         }},
        {"signature creation",
         [&] {
             return modalFits([&] {
                 recovery::CSignatureCreateWizard wizard(types, "", nullptr);
                 wizard.DoModal();
             });
         }},
        {"about",
         [&] {
             return modalFits([&] {
                 recovery::ui::CAboutDlg about;
                 about.DoModal();
             });
         }},
        {"splash", [&] { return shownFits(new recovery::ui::CSplashScreen); }},
        {"volume information",
         [&] {
             return modalFits([&] {
                 recovery::ui::CVolumeInformationDlg sheet("Volume Information", 0, nullptr);
                 sheet.SetVolume(volume);
                 sheet.DoModal();
             });
         }},
        {"file information",
         [&] {
             return modalFits([&] {
                 recovery::ui::CFileInformationViewDlg dialog(*computer, {found, volume->store.Generation(), volume});
                 dialog.DoModal(nullptr);
             });
         }},
        {"virtual drive",
         [&] {
             return modalFits([&] {
                 recovery::ui::CVolumeVirtualDlg dialog(*computer, volume);
                 dialog.DoModal(nullptr);
             });
         }},
        {"recovery options",
         [&] {
             return modalFits([&] {
                 recovery::ui::COnRecoveryDlg options(*computer);
                 options.DoModal(nullptr);
             });
         }},
        {"try-open warning",
         [&] {
             return modalFits([&] {
                 recovery::ui::CDlgTryOpen warning(*app);
                 warning.DoModal(nullptr);
             });
         }},
        {"probable size",
         [&] {
             return modalFits([&] {
                 recovery::ui::CProbableFileSizeDlg size;
                 size.DoModal(nullptr, question);
             });
         }},
    };
    // EXPECT_TRUE lets the loop go on after a failure, and the trace names the dialog that failed.
    for (const Dialog& dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        EXPECT_TRUE(dialog.judge());
    }
}

}  // namespace
