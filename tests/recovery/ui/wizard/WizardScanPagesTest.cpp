// The scan pages over the FAT and NTFS fixtures and over memory volumes
// whose reads the test holds or fails.

#include <QCheckBox>
#include <QProgressBar>
#include <QScrollBar>
#include <QTest>

#include "tests/recovery/ui/wizard/ScanPagesSupport.h"

namespace recovery::ui::wizard_test {
namespace {

using platform::ui::MessageAnswer;

// Runs the two scan pages on image and memory volumes and compares their labels, buttons, bar and
// log with the counters of the volume and of app_.Analysis(). Arriving on a page starts its scan
// on another thread, and results reach the page through queued messages. So the tests wait for
// idle, or wait for the thread and then drain(), before they read a control. On memory volumes
// held_ stops a read midway and failing_ makes chosen reads fail, and both have to be set before
// the scan that should meet them.
constexpr const char* kAbortLine = "Operation aborted. Incomplete drive analysis!";

class WizardScanPages : public ScanPagesFixture {};

TEST_F(WizardScanPages, EachScanRunsOnArrivalAndEndsIdleWithTheVolumesCounts)
{
    // fat tells whether a marquee and a free cluster count are expected, and showFileNames whether
    // the log should name each file. All three images go through the same wizard, so the later
    // rounds also check that a new drive starts afresh.
    struct Case {
        const char* image;
        bool fat;
        bool showFileNames;
    } cases[] = {{"fat16", true, true}, {"fat32", true, false}, {"ntfs", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.image);
        // Set before the scan starts, because the lines are written while it runs.
        app_.Settings().Set(SettingsInt::LogEachFoundFile, c.showFileNames ? 1 : 0);
        const auto volume = openFixture(c.image);
        ASSERT_NE(volume, nullptr);
        chooseOnDrivePage(volume);
        // On the first round the page may not have a log control yet. On later rounds it does, and
        // the previous drive's lines must be gone.
        EXPECT_TRUE(scanPage(pages::kFileSystemScan).LogControl() == nullptr ||
                    logText(pages::kFileSystemScan).isEmpty());

        goTo(pages::kFileSystemScan);
        // Qt draws a progress bar whose maximum is 0 as a marquee, so the maximum alone tells
        // which kind is showing.
        CWizardScanPage& files = scanPage(pages::kFileSystemScan);
        EXPECT_EQ(status(pages::kFileSystemScan), "Busy");
        EXPECT_TRUE(wizardButtonsOff());
        // 1187 starts the scan again and 1188 stops it, so just one of them is enabled at a time.
        EXPECT_FALSE(button(pages::kFileSystemScan, 1187)->isEnabled());
        EXPECT_TRUE(button(pages::kFileSystemScan, 1188)->isEnabled());
        EXPECT_EQ(text(pages::kFileSystemScan, 1274).toStdString(), volume->GetDisplayName());
        EXPECT_FALSE(text(pages::kFileSystemScan, 1274).isEmpty());
        // A FAT walk shows a marquee, an NTFS one a bar over the records.
        EXPECT_EQ(files.ProgressBar()->maximum(), c.fat ? 0 : 99);

        ASSERT_TRUE(waitForIdle(pages::kFileSystemScan));
        EXPECT_TRUE(enabled(pui::kBackButtonId));
        EXPECT_TRUE(enabled(pui::kNextButtonId));
        EXPECT_TRUE(button(pages::kFileSystemScan, 1187)->isEnabled());
        EXPECT_FALSE(button(pages::kFileSystemScan, 1188)->isEnabled());
        EXPECT_GT(volume->filesByFileSystem.load(), 0);
        EXPECT_EQ(text(pages::kFileSystemScan, 1172), QString::number(volume->filesByFileSystem.load()));
        EXPECT_EQ(text(pages::kFileSystemScan, 1174), QString::number(app_.Analysis().currentUnit.load()));
        EXPECT_EQ(text(pages::kFileSystemScan, 1175), QString::number(app_.Analysis().totalUnits.load()));
        EXPECT_EQ(text(pages::kFileSystemScan, 1173), "0");
        EXPECT_TRUE(logText(pages::kFileSystemScan).contains("Beginning file system analysis."));
        // Checked both ways: there are such lines when the setting is on and none when it is off.
        EXPECT_EQ(linesWith(pages::kFileSystemScan, "Found file: ") > 0, c.showFileNames);
        // A finished scan shows a full bar, whatever it scanned.
        EXPECT_EQ(files.ProgressBar()->maximum(), 99);
        EXPECT_EQ(files.ProgressBar()->value(), 99);
        if (!c.fat) {
            // While it runs the bar follows current / (total / 100).
            app_.Analysis().running = 1;
            // The scan is over, so its counters can be set by hand. 1000 / 100 gives 10 units a
            // step, and 420 / 10 gives 42.
            app_.Analysis().totalUnits = 1000;
            app_.Analysis().currentUnit = 420;
            files.UpdateCounters();
            EXPECT_EQ(files.ProgressBar()->value(), 42);
            // 5000 / 10 would be 500, which is held at the bar's maximum of 99.
            app_.Analysis().currentUnit = 5000;  // past the end: kept inside the range
            files.UpdateCounters();
            EXPECT_EQ(files.ProgressBar()->value(), 99);
            // Put back so that the made-up run does not look like a scan still going when the
            // sector page starts its own.
            app_.Analysis().running = 0;
        }

        goTo(pages::kSectorScan);
        CWizardScanPage& sectors = scanPage(pages::kSectorScan);
        EXPECT_EQ(status(pages::kSectorScan), "Busy");
        EXPECT_TRUE(wizardButtonsOff());
        EXPECT_EQ(text(pages::kSectorScan, 1275).toStdString(), volume->GetDisplayName());
        ASSERT_TRUE(waitForIdle(pages::kSectorScan));
        EXPECT_TRUE(enabled(pui::kBackButtonId));
        EXPECT_TRUE(enabled(pui::kNextButtonId));
        EXPECT_EQ(text(pages::kSectorScan, 1172), QString::number(volume->filesBySearch.load()));
        EXPECT_EQ(text(pages::kSectorScan, 1192), QString::number(app_.Analysis().currentUnit.load()));
        EXPECT_EQ(text(pages::kSectorScan, 1191), QString::number(app_.Analysis().totalUnits.load()));
        // The free clusters the FAT analysis counted.
        if (c.fat) {
            EXPECT_GT(volume->freeBytes.load(), 0u);
            // Bytes are turned into clusters: 8192 free bytes in clusters of 2048 would show as 4.
            EXPECT_EQ(text(pages::kSectorScan, 1190), QString::number(volume->freeBytes / volume->bytesPerCluster));
        } else {
            // Nothing counted NTFS's free clusters: no false 0.
            EXPECT_EQ(text(pages::kSectorScan, 1190), "unknown");
        }
        EXPECT_EQ(sectors.ProgressBar()->value(), sectors.ProgressBar()->maximum());
        EXPECT_TRUE(logText(pages::kSectorScan).contains("Starting drive sector analysis"));
        // Each page shows the lines written while it was the log window.
        EXPECT_FALSE(logText(pages::kFileSystemScan).contains("Starting drive sector analysis"));
    }
}

TEST_F(WizardScanPages, ShowFilenamesEditsTheSettingOnBothPages)
{
    const auto volume = openFixture("fat12");
    chooseOnDrivePage(volume);
    for (int index : {pages::kFileSystemScan, pages::kSectorScan}) {
        SCOPED_TRACE(index);
        goTo(index);
        ASSERT_TRUE(waitForIdle(index));
        auto* box = find<QCheckBox>(index, "1218");
        // The starting state is read, not assumed. The second click restores it, so the sector
        // page begins from the same setting.
        const bool before = box->isChecked();
        box->click();
        EXPECT_EQ(app_.Settings().Get(SettingsInt::LogEachFoundFile), before ? 0 : 1);
        box->click();
        EXPECT_EQ(app_.Settings().Get(SettingsInt::LogEachFoundFile), before ? 1 : 0);
    }
}

TEST_F(WizardScanPages, StopLogsTheAbortOnlyWhenTheRunWasStopped)
{
    app_.Settings().Set(SettingsInt::ConfirmScanAbort, 1);
    const auto volume = memoryFixture("fat16");
    chooseOnDrivePage(volume);
    // Held before the page is reached, since arrival starts the scan and it could otherwise be
    // finished before Stop is clicked.
    held_.Hold();
    goTo(pages::kFileSystemScan);
    // From here the scan is known to be stuck in a read, so both clicks on Stop meet a run that is
    // still going.
    ASSERT_TRUE(fwtest::waitFor([&] { return held_.Waiting(); }));

    prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
    button(pages::kFileSystemScan, 1188)->click();
    EXPECT_EQ(prompt_->MessageBoxes().size(), 1u);
    EXPECT_EQ(app_.Analysis().running.load(), 1);
    EXPECT_EQ(status(pages::kFileSystemScan), "Busy");
    // Log lines reach the page by queued messages. Without this, the check for no abort line could
    // pass just because the line had not arrived.
    drain();
    EXPECT_EQ(linesWith(pages::kFileSystemScan, kAbortLine), 0);

    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    button(pages::kFileSystemScan, 1188)->click();
    // The page goes idle at once, although the scan's thread is still blocked in its read.
    EXPECT_EQ(app_.Analysis().running.load(), 0);
    EXPECT_EQ(status(pages::kFileSystemScan), "Idle");
    EXPECT_TRUE(enabled(pui::kNextButtonId));
    // The marquee stops, and a stopped scan does not claim to be done.
    const QProgressBar& bar = *scanPage(pages::kFileSystemScan).ProgressBar();
    EXPECT_EQ(bar.maximum(), 99);
    EXPECT_LT(bar.value(), bar.maximum());

    // The run ends at its next test of the flag; its end message changes nothing.
    held_.Release();
    // The thread has to end first and drain() comes second, so that its last messages are handled
    // before the page is checked for exactly one abort line.
    ASSERT_TRUE(fwtest::waitFor([&] { return !volume->fileSystemThread.Running(); }));
    drain();
    EXPECT_EQ(linesWith(pages::kFileSystemScan, kAbortLine), 1);
    EXPECT_EQ(status(pages::kFileSystemScan), "Idle");
    EXPECT_LT(bar.value(), bar.maximum());
    EXPECT_EQ(sheet().GetActiveIndex(), pages::kFileSystemScan);
}

TEST_F(WizardScanPages, BackAsksBeforeStartingOverAndTheNextArrivalScansAgain)
{
    const auto volume = openFixture("fat12");
    chooseOnDrivePage(volume);
    goTo(pages::kFileSystemScan);
    ASSERT_TRUE(waitForIdle(pages::kFileSystemScan));
    // Kept to show that answering No leaves the finished run's log untouched.
    const auto firstRun = logText(pages::kFileSystemScan);

    prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
    sheet().PressBack();
    ASSERT_EQ(prompt_->MessageBoxes().size(), 1u);
    const auto question = prompt_->MessageBoxes().back();
    EXPECT_EQ(question.caption, "Confirmation");
    EXPECT_EQ(question.text, GetTranslatedString(223));
    EXPECT_EQ(question.buttons, platform::ui::MessageButtons::YesNo);
    EXPECT_EQ(sheet().GetActiveIndex(), pages::kFileSystemScan);
    EXPECT_EQ(logText(pages::kFileSystemScan), firstRun);

    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    sheet().PressBack();
    EXPECT_EQ(sheet().GetActiveIndex(), pages::kDrive);
    EXPECT_TRUE(scanPage(pages::kFileSystemScan).StartFlag());
    EXPECT_TRUE(logText(pages::kFileSystemScan).isEmpty());

    // The sector page keeps the plain Back.
    goTo(pages::kSectorScan);
    ASSERT_TRUE(waitForIdle(pages::kSectorScan));
    sheet().PressBack();
    EXPECT_EQ(sheet().GetActiveIndex(), pages::kFileSystemResults);
    // Still the two questions from the file system page, so this Back asked nothing.
    EXPECT_EQ(prompt_->MessageBoxes().size(), 2u);

    goTo(pages::kDrive);
    goTo(pages::kFileSystemScan);
    EXPECT_EQ(status(pages::kFileSystemScan), "Busy");
    ASSERT_TRUE(waitForIdle(pages::kFileSystemScan));
    // One line, not two: the log was emptied on starting over and the second run did not add to
    // the first.
    EXPECT_EQ(linesWith(pages::kFileSystemScan, "Beginning file system analysis."), 1);
}

TEST_F(WizardScanPages, ReadErrorsCountTheFailedReadsOfTheLastRun)
{
    const auto volume = memoryFixture("fat12");
    const std::uint64_t half = volume->size.load() / 2;
    // Fails each read that reaches past the middle. With half at 4096, a read of 4096 at 0 passes,
    // and one of 1024 at 3584 ends at 4608 and fails.
    failing_ = [half](std::uint64_t position, std::size_t length) { return position + length > half; };
    chooseOnDrivePage(volume);
    goTo(pages::kSectorScan);
    ASSERT_TRUE(waitForIdle(pages::kSectorScan));
    EXPECT_GT(volume->readErrors.load(), 0);
    EXPECT_EQ(text(pages::kSectorScan, 1173), QString::number(volume->readErrors.load()));

    // An empty function lets all reads through again. The second run then has to bring the count
    // back to 0, which shows that errors are not added up over runs.
    failing_ = {};
    button(pages::kSectorScan, 1187)->click();
    ASSERT_TRUE(waitForIdle(pages::kSectorScan));
    EXPECT_EQ(volume->readErrors.load(), 0);
    EXPECT_EQ(text(pages::kSectorScan, 1173), "0");
}

TEST_F(WizardScanPages, AVolumeThatCannotBeOpenedEndsIdleWithNothingFound)
{
    auto volume = CVolume::FromPath(dir_ / "gone.img", kImageVolume);
    computer_.Adopt(*volume);
    computer_.Volumes().Add(volume);
    chooseOnDrivePage(volume);
    // Both pages must come to rest and leave Next enabled, or such a drive would hold the user on
    // the page.
    for (int index : {pages::kFileSystemScan, pages::kSectorScan}) {
        SCOPED_TRACE(index);
        goTo(index);
        ASSERT_TRUE(waitForIdle(index));
        EXPECT_EQ(text(index, 1172), "0");
        EXPECT_TRUE(enabled(pui::kNextButtonId));
    }
}

TEST_F(WizardScanPages, LinesWrittenWhileAViewPageShowsGoToTheLastScanPage)
{
    const auto volume = openFixture("fat12");
    chooseOnDrivePage(volume);
    goTo(pages::kFileSystemScan);
    ASSERT_TRUE(waitForIdle(pages::kFileSystemScan));
    // Each line at the end, scrolled into view.
    for (int i = 0; i < 100; ++i) computer_.Log().Info("line " + std::to_string(i));
    drain();
    auto* bar = scanPage(pages::kFileSystemScan).LogControl()->verticalScrollBar();
    // The text has to be longer than the view. Otherwise value and maximum would both be 0 and the
    // next check would prove nothing.
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    goTo(pages::kFileSystemResults);
    // A result page is showing now, so the line has to go to the scan page shown before it.
    computer_.Log().Info("a line while the results show");
    drain();
    const QString log = logText(pages::kFileSystemScan);
    EXPECT_TRUE(log.endsWith("a line while the results show\n"));
}

}  // namespace
}  // namespace recovery::ui::wizard_test
