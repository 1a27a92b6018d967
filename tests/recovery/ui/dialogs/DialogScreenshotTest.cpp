// Pictures of the four recovery dialogs, for the documentation. Runs only
// when FW_SHEET_SCREENSHOTS names the folder to write them to
// (scripts/screenshots does, under Xvfb).

#include <QCheckBox>
#include <QRadioButton>

#include "recovery/ui/dialogs/DlgTryOpen.h"
#include "recovery/ui/dialogs/OnRecoveryDlg.h"
#include "recovery/ui/dialogs/ProbableFileSizeDlg.h"
#include "recovery/ui/dialogs/RecoveryProgressDlg.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/support/ScreenshotSupport.h"

namespace {

namespace fs = std::filesystem;
using RecoveryDialogScreenshots = fwtest::RecoveryDialogTest;

// Each dialog is pictured from inside its modal loop: the action is scheduled first, then DoModal
// blocks until the action closes the dialog. The progress dialog needs a real recovery, frozen in
// mid-run.
TEST_F(RecoveryDialogScreenshots, FourDialogs)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const fs::path out = folder;
    // Builds the action for one picture. It clicks button 2 afterwards, if that is visible, to end
    // the modal loop.
    const auto shoot = [&](const char* file) {
        return [&out, file](QDialog& shown) {
            fwtest::shoot(shown, QString::fromStdString((out / file).string()));
            if (auto* cancel = shown.findChild<QPushButton*>("2"); cancel && cancel->isVisible()) cancel->click();
        };
    };

    app->Settings().SetText(recovery::SettingsText::DestinationFolder, "/srv/Recovered Files/");
    app->Settings().Set(recovery::SettingsInt::KeepFolderStructure, 1);
    recovery::ui::COnRecoveryDlg options(*computer);
    fwtest::whenShown("237", shoot("recovery-options-dialog.png"));
    options.DoModal(nullptr);

    // The path set above is only for show. This recovery really runs, so its destination is inside
    // the test's temporary folder.
    app->Settings().SetText(recovery::SettingsText::DestinationFolder, (dir / "out").string());
    app->Settings().Set(recovery::SettingsInt::ConfirmRecoveryAbort, 0);
    std::vector<std::uint8_t> bytes(8 << 20, 'p');
    auto volume = memoryVolume(std::move(bytes));
    // Both files lie within the 8 MiB volume: this one fills the first 6 MiB, and the next takes
    // 4000 bytes from 7 MiB on.
    auto* first = addObject(*volume, 20, "Holiday 2019 - beach at sunset.jpg", 0, 6 << 20);
    auto* second = addObject(*volume, 21, "letter.doc", 7 << 20, 4000);
    // Held in the middle of the first file.
    std::atomic<int> reads = 0;
    source->SetInterceptor([&, inner = held.Interceptor()](std::uint64_t position, std::size_t length) {
        // The first read passes. The second sets the hold and then waits in inner. The counter is
        // atomic because reads happen off the dialog's thread.
        if (++reads == 2) held.Hold();
        return inner(position, length);
    });
    auto& recovery = computer->Recovery();
    // Repeating the second file brings the total to four, the "0 of 4" awaited below.
    recovery.SetItems({first, second, second, second});
    ASSERT_TRUE(recovery.StartRecovery());
    recovery::ui::CRecoveryProgressDlg progress(*computer);
    fwtest::whenShown("239", [&](QDialog& shown) {
        fwtest::waitFor([&] { return held.Waiting() && fwtest::text(shown, 1038) == "0 of 4"; });
        QApplication::processEvents(QEventLoop::AllEvents, 300);
        fwtest::shoot(shown, QString::fromStdString((out / "recovery-progress-dialog.png").string()));
        // Cancel comes before the release, so the run cannot move on before it has been told to
        // stop.
        fwtest::click(shown, 2);
        held.Release();
    });
    progress.DoModal(nullptr, recovery);

    recovery::ui::CDlgTryOpen warning(*app);
    fwtest::whenShown("301", shoot("recovery-try-open-warning.png"));
    warning.DoModal(nullptr);

    recovery::ProbableSizeQuestion question;
    question.typeName = "JPEG image";
    question.offset = 73400320;
    question.size = 5000000;
    question.name = "found_000042.jpg";
    question.deleted = true;
    question.defaultSizeBytes = 1024 * 1024;
    // 2500 KiB is 2560000 bytes, less than the size of 5000000, while the 9216000 bytes of the
    // next line exceed it.
    question.distanceToNext = 2500 * 1024;
    question.distanceToNextOfType = 9000 * 1024;
    recovery::ui::CProbableFileSizeDlg size;
    fwtest::whenShown("106", [&](QDialog& shown) {
        shown.findChild<QRadioButton*>("1124")->click();
        shoot("recovery-probable-size-dialog.png")(shown);
    });
    size.DoModal(nullptr, question);
}

}  // namespace
