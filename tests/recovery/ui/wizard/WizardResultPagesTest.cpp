// The result pages and the finish page: the questions before moving on,
// the recovered counts over two drives, the buttons.

#include <QTest>

#include "recovery/ui/explore/ExploreSeams.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/frame/FrameSeams.h"
#include "tests/recovery/ui/wizard/ScanPagesSupport.h"

namespace recovery::ui::wizard_test {
namespace {

using platform::ui::MessageAnswer;

// Walks a real wizard through drive page, file system scan, its results, sector scan, its results
// and finish page, and checks when Next asks first and what the finish page reports. The helpers
// follow that page order: scanFileSystem() stops on the first result page, a Next moves to the
// sector scan, and scanSectors() goes on to the second result page. Recoveries are mostly run
// straight on computer_.Recovery(), so a test decides what was recovered between two presses. An
// answer is queued on prompt_ before the press that asks, and the boxes shown add up over the
// whole test.
class WizardResultPages : public ScanPagesFixture {
protected:
    // The dialog hooks are lambdas that capture a test's local variables by reference. They are
    // emptied here so that no later test can call one after those locals are gone.
    ~WizardResultPages() override
    {
        RegisteredExploreDialogs() = {};
        RegisteredFrameDialogs() = {};
    }

    // One listed file of the volume copied to the destination to its end.
    void recoverOneFile(CVolume& volume)
    {
        // The search is in its own block so that the shared lock is released before the recovery
        // starts and Wait() blocks. Folders, volume items, raw finds, deleted and empty files are
        // passed over, which leaves an ordinary file that should come back whole.
        FoundObject* file = nullptr;
        {
            auto lock = volume.store.LockShared();
            for (std::size_t i = 0; i < volume.store.CountWhileLocked() && !file; ++i) {
                FoundObject* object = volume.store.AtWhileLocked(i);
                if (object && !object->Is(found_flags::kFolder) && !object->Is(found_flags::kVolumeItem) &&
                    !object->Is(found_flags::kRawFind) && object->size > 0 && !object->Is(found_flags::kDeleted))
                    file = object;
            }
        }
        ASSERT_NE(file, nullptr);
        // The total runs on over all recoveries, so the check below is for one more than before
        // and the helper can be called repeatedly in a test.
        const std::int32_t before = computer_.Recovery().RecoveredTotal();
        computer_.Recovery().SetItems({file});
        ASSERT_TRUE(computer_.Recovery().StartRecovery());
        computer_.Recovery().Wait();
        ASSERT_EQ(computer_.Recovery().RecoveredTotal(), before + 1);
    }

    // Scans the chosen volume on both scan pages, stopping on each result page.
    void scanFileSystem()
    {
        // Arrival on the page starts the scan. Next is pressed only once the page is idle, because
        // the wizard's buttons are off while a scan runs.
        goTo(pages::kFileSystemScan);
        ASSERT_TRUE(waitForIdle(pages::kFileSystemScan));
        sheet().PressNext();
        ASSERT_EQ(sheet().GetActiveIndex(), pages::kFileSystemResults);
    }
    void scanSectors(const std::shared_ptr<CVolume>& volume, std::int32_t finds)
    {
        ASSERT_EQ(sheet().GetActiveIndex(), pages::kSectorScan);
        ASSERT_TRUE(waitForIdle(pages::kSectorScan));
        // Overwrites the scan's own count, so it must come after the scan is idle and before Next
        // brings up the result page. With 2 the result page has finds to ask about; with 0 it
        // moves on without a question.
        volume->filesBySearch = finds;
        sheet().PressNext();
        ASSERT_EQ(sheet().GetActiveIndex(), pages::kSectorResults);
    }

    // A running total since the test began, not the boxes of the last press, so expected values
    // only grow: 1, 2, 3, 4.
    std::size_t questions() { return prompt_->MessageBoxes().size(); }
    bool logged(const std::string& part)
    {
        return std::ranges::any_of(computer_.Log().Lines(),
                                   [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    // Needs at least one box, since back() on an empty list is undefined. Callers assert
    // questions() first.
    std::string lastQuestion() { return prompt_->MessageBoxes().back().text; }
};

TEST_F(WizardResultPages, NextAsksOnlyWhileFilesWereFoundAndNoneRecoveredSinceTheScan)
{
    const auto first = openFixture("fat12");
    chooseOnDrivePage(first);
    scanFileSystem();
    ASSERT_GT(first->filesByFileSystem.load(), 0);

    // The box is answered during PressNext(), so the answer has to be waiting beforehand. No keeps
    // the page where it is.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
    sheet().PressNext();
    ASSERT_EQ(questions(), 1u);
    EXPECT_EQ(lastQuestion(), GetTranslatedString(221));
    EXPECT_EQ(prompt_->MessageBoxes().back().caption, "Confirmation");
    EXPECT_EQ(sheet().GetActiveIndex(), pages::kFileSystemResults);

    recoverOneFile(*first);
    // One file has now been recovered since the scan, so the same press passes and the total of
    // questions stays at 1.
    sheet().PressNext();
    EXPECT_EQ(questions(), 1u);
    scanSectors(first, 2);
    EXPECT_TRUE(enabled(pui::kBackButtonId));
    EXPECT_TRUE(enabled(pui::kNextButtonId));

    // The first drive's recovery counts before this page.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
    sheet().PressNext();
    ASSERT_EQ(questions(), 2u);
    // One file was recovered already, but before this page was reached, so the page asks all the
    // same, with its own text rather than the one of the file system results.
    EXPECT_EQ(lastQuestion(), GetTranslatedString(222));
    EXPECT_EQ(sheet().GetActiveIndex(), pages::kSectorResults);
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    sheet().PressNext();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kFinish);
    // The files of both scans added up: what the file system scan found plus the 2 set in
    // scanSectors().
    EXPECT_EQ(text(pages::kFinish, 1181), QString::number(first->filesByFileSystem.load() + 2));
    EXPECT_EQ(text(pages::kFinish, 1180), "1");

    // Back from the finish page keeps the count the page arrived with.
    sheet().PressBack();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kSectorResults);
    recoverOneFile(*first);
    // The page was reached with 1 recovered and there are now 2, so it does not ask. The total of
    // 3 is the earlier question plus the No and the Yes given on this page.
    sheet().PressNext();
    EXPECT_EQ(questions(), 3u);
    EXPECT_EQ(sheet().GetActiveIndex(), pages::kFinish);
    EXPECT_EQ(text(pages::kFinish, 1180), "2");

    // Another drive: its own counts, and the questions again.
    button(pages::kFinish, 1030)->click();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kDrive);
    // Starting over raises the start flag and empties the log, so the next arrival scans again
    // instead of showing the first drive's run.
    EXPECT_TRUE(scanPage(pages::kFileSystemScan).StartFlag());
    EXPECT_TRUE(logText(pages::kFileSystemScan).isEmpty());
    const auto second = openFixture("ntfs");
    chooseOnDrivePage(second);
    scanFileSystem();
    // Two files were recovered from the first drive, yet the question comes back: only recoveries
    // since this drive's scan count.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    sheet().PressNext();
    ASSERT_EQ(questions(), 4u);
    EXPECT_EQ(lastQuestion(), GetTranslatedString(221));
    scanSectors(second, 0);
    sheet().PressNext();  // nothing found: no question
    EXPECT_EQ(questions(), 4u);
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kFinish);
    EXPECT_EQ(text(pages::kFinish, 1181), QString::number(second->filesByFileSystem.load()));
    // The recovery's own total still holds the first drive's two files. The page shows just what
    // came after the new drive was chosen.
    EXPECT_EQ(text(pages::kFinish, 1180), "0");
}

// A file the disk could not give whole is kept with zeros where it failed:
// the page names it with those bytes, and does not count it as recovered.
TEST_F(WizardResultPages, TheFinishPageNamesEachFileKeptWithUnreadableBytes)
{
    // A memory volume, because failing_ acts on its reads.
    const auto volume = memoryFixture("fat16");
    chooseOnDrivePage(volume);
    scanFileSystem();
    FoundObject* file = nullptr;
    {
        auto lock = volume->store.LockShared();
        for (std::size_t i = 0; i < volume->store.CountWhileLocked() && !file; ++i) {
            FoundObject* object = volume->store.AtWhileLocked(i);
            // More than 2048 bytes, so that the failing bytes 512-1023 lie well inside the
            // content, with good data on both sides.
            if (!object->IsFolder() && !object->Is(found_flags::kVolumeItem) && !object->Is(found_flags::kRawFind) &&
                !object->Is(found_flags::kDeleted) && object->size > 2048)
                file = object;
        }
    }
    ASSERT_NE(file, nullptr);
    const auto bad = static_cast<std::uint64_t>(file->offset) + 512;
    // True when the read [position, position + length) overlaps the 512 bad bytes. With the file
    // at 0, a read of 512 bytes at 0 passes since 512 < 512 is false, while a read of 4096 at 0
    // fails.
    failing_ = [bad](std::uint64_t position, std::size_t length) { return position < bad + 512 && bad < position + length; };
    computer_.Recovery().SetItems({file});
    ASSERT_TRUE(computer_.Recovery().StartRecovery());
    computer_.Recovery().Wait();
    // Cleared only after Wait(), when the recovery has done its reads, and before the sector scan,
    // which is to read the volume without failures.
    failing_ = nullptr;
    const auto damaged = computer_.Recovery().DamagedSince(0);
    ASSERT_EQ(damaged.size(), 1u);

    // Nothing was recovered whole: the page asks before it moves on.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    sheet().PressNext();
    scanSectors(volume, 0);
    sheet().PressNext();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kFinish);
    EXPECT_EQ(text(pages::kFinish, 1180), "0");
    auto* left = find<QLabel>(pages::kFinish, "1196");
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->isVisible());
    // The range is counted from the start of the file, not of the volume, and includes its last
    // byte: 512 bad bytes from 512 on are 512-1023.
    EXPECT_EQ(left->text().toStdString(),
              "The recovery did not complete: some files could not be read whole.\n"
              "Kept with unreadable bytes written as zeros (1):\n" + damaged[0].path + ": bytes 512-1023");
    EXPECT_EQ(wizard_->Page(pages::kFinish)->HeaderTitle(), "Step 9 of 9: Recovery did not complete");
}

// Two files fail for different reasons in two separate runs. The finish page has to gather both in
// one list, and a new drive has to clear it.
TEST_F(WizardResultPages, TheFinishPageNamesEachFileNotRecoveredWithItsReason)
{
    const auto volume = openFixture("ntfs-hostile");
    chooseOnDrivePage(volume);
    scanFileSystem();
    std::vector<FoundObject*> files;
    {
        auto lock = volume->store.LockShared();
        for (std::size_t i = 0; i < volume->store.CountWhileLocked(); ++i) {
            FoundObject* object = volume->store.AtWhileLocked(i);
            if (object->name == "Secret.txt" || object->name == "Claimed.txt") files.push_back(object);
        }
    }
    ASSERT_EQ(files.size(), 2u);
    // The store's order is not relied on. After the swap Secret.txt is first, which fixes the
    // order of the runs and so of the lines expected below.
    if (files[0]->name == "Claimed.txt") std::swap(files[0], files[1]);
    computer_.Recovery().SetItems({files[0]});
    ASSERT_TRUE(computer_.Recovery().StartRecovery());
    computer_.Recovery().Wait();
    EXPECT_TRUE(logged("FileRecovery: File 'Secret.txt' is encrypted (EFS)"));
    // A destination that cannot be made (a file holds its path): that run did not complete.
    const std::string destination = app_.Settings().GetText(SettingsText::DestinationFolder);
    // With an ordinary file named blocker in the way, no folder can be made beneath it, so
    // blocker/out fails on any platform.
    fwtest::writeFile(dir_ / "blocker", "x");
    app_.Settings().SetText(SettingsText::DestinationFolder, (dir_ / "blocker" / "out").string() + "/");
    computer_.Recovery().SetItems({files[1]});
    ASSERT_TRUE(computer_.Recovery().StartRecovery());
    computer_.Recovery().Wait();
    // Put back after Wait(), so the run above used the blocked folder throughout and what follows
    // has the usual destination again.
    app_.Settings().SetText(SettingsText::DestinationFolder, destination);

    // Nothing was recovered: the page asks before it moves on.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    sheet().PressNext();
    scanSectors(volume, 0);
    sheet().PressNext();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kFinish);
    // Neither was written: one is encrypted, the other's folder could not be made.
    EXPECT_EQ(text(pages::kFinish, 1180), "0");
    auto* left = find<QLabel>(pages::kFinish, "1196");
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->isVisible());
    EXPECT_EQ(left->text(),
              "The recovery did not complete: the destination folder could not take every file.\n"
              "Not recovered (2):\nSecret.txt: encrypted (EFS): its content opens only with its owner's key\n"
              "Claimed.txt: its folder could not be made");
    EXPECT_EQ(wizard_->Page(pages::kFinish)->HeaderTitle(), "Step 9 of 9: Recovery did not complete");

    // Another drive starts its own list.
    button(pages::kFinish, 1030)->click();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kDrive);
    const auto second = openFixture("fat12");
    chooseOnDrivePage(second);
    scanFileSystem();
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    sheet().PressNext();
    scanSectors(second, 0);
    sheet().PressNext();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kFinish);
    // The same label as before, now hidden, because the new drive has no failed files to list.
    EXPECT_FALSE(left->isVisible());
    EXPECT_EQ(wizard_->Page(pages::kFinish)->HeaderTitle(), "Step 9 of 9: Recovery completed");
}

TEST_F(WizardResultPages, NothingFoundMovesOnWithoutAQuestion)
{
    // Nothing creates gone.img, so both scans end with no files found.
    auto volume = CVolume::FromPath(dir_ / "gone.img", kImageVolume);
    computer_.Adopt(*volume);
    computer_.Volumes().Add(volume);
    chooseOnDrivePage(volume);
    scanFileSystem();
    sheet().PressNext();
    EXPECT_EQ(sheet().GetActiveIndex(), pages::kSectorScan);
    scanSectors(volume, 0);
    sheet().PressNext();
    EXPECT_EQ(sheet().GetActiveIndex(), pages::kFinish);
    // Nothing was recovered here either, so it is the number of files found that decides whether a
    // page asks at all.
    EXPECT_EQ(questions(), 0u);
    EXPECT_EQ(text(pages::kFinish, 1181), "0");
    EXPECT_EQ(text(pages::kFinish, 1180), "0");
}

TEST_F(WizardResultPages, TheButtonsReachTheViewTheFiltersSheetAndTheApplication)
{
    int recoverOptions = 0;
    // Stands in for the options dialog and counts its calls. It uses a local by reference, which
    // the fixture's destructor allows for by clearing the hooks.
    RegisteredExploreDialogs().recoverOptions = [&](ExploreDialogs::Owner) {
        ++recoverOptions;
        return 2;
    };
    std::vector<std::string> filters;
    RegisteredFrameDialogs().filters = [&](QWidget*, const QString& title) { filters.push_back(title.toStdString()); };

    const auto volume = openFixture("fat12");
    chooseOnDrivePage(volume);
    scanFileSystem();
    auto& results = page<CWizardResultPage>(pages::kFileSystemResults);
    CVolumeExploreView* view = results.ExploreView();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parentWidget()->objectName(), "1220");

    // The tree shows the volume as its root, with its root folder selected.
    FilesTreePane& tree = view->Tree();
    const TreeItem rootFolder = tree.FirstChild(volume->root.treeItem);
    ASSERT_NE(rootFolder, TreeItem{});
    // Three steps come before the click: select the folder, let the queued messages run, then name
    // the tree as the pane with the focus, so the button acts on the tree's selection.
    tree.Select(rootFolder);
    drain();
    view->Rules().TrackFocus(ExplorePane::Tree);
    button(pages::kFileSystemResults, 1177)->click();
    drain();
    EXPECT_EQ(recoverOptions, 1);

    button(pages::kFileSystemResults, 1276)->click();
    EXPECT_EQ(filters, std::vector<std::string>{"Filters"});

    // Unhandled messages reach the view: a recovery start recovers the selection.
    PostAppMessage(&results, AppMessage{.id = kMsgStartRecovery});
    // The message is only posted, so drain() must deliver it before Wait(). The other way round
    // there would be no recovery to wait for yet.
    drain();
    computer_.Recovery().Wait();
    EXPECT_GT(computer_.Recovery().RecoveredTotal(), 0);
}

// Whether the tree pane shows its items' names whole.
bool treeFits(CVolumeExploreView& view)
{
    auto* tree = view.findChild<CFilesTreeView*>();
    // QTreeView makes sizeHintForColumn() protected while its base class has it public, hence the
    // cast. The call is virtual and still measures the tree's own rows. A view without a tree
    // counts as not fitting.
    return tree && view.SplitterPosition() >= static_cast<QAbstractItemView*>(tree)->sizeHintForColumn(0);
}

TEST_F(WizardResultPages, TheTreePaneGrowsToNamesThatArriveAfterItWasMade)
{
    // The drive page is made with nothing long to show.
    open();
    sheet().SetActivePage(pages::kDrive);
    drain();
    CVolumeExploreView& drives = *page<CWizardMode_Step1>(pages::kDrive).ExploreView();
    // The starting width, which the later checks need as their measure of growth.
    EXPECT_EQ(drives.SplitterPosition(), CWizardPage::kTreeWidth);

    // An image loaded later, and the folders its scan finds.
    const auto file = dir_ / "memory-card-from-the-camera.img";
    unpackFixture("fat16", file);
    const auto volume = computer_.OpenImageFile(file);
    ASSERT_NE(volume, nullptr);
    drives.RefreshTree();
    drain();
    EXPECT_GT(drives.SplitterPosition(), CWizardPage::kTreeWidth);
    EXPECT_TRUE(treeFits(drives));

    chooseOnDrivePage(volume);
    scanFileSystem();
    CVolumeExploreView& results = *page<CWizardResultPage>(pages::kFileSystemResults).ExploreView();
    auto* tree = results.findChild<CFilesTreeView*>();
    ASSERT_NE(tree, nullptr);
    // The width hint covers only rows that are laid out, so the folders are opened to bring in
    // deeper, indented names. drain() then lets the pane follow.
    tree->expandAll();
    drain();
    EXPECT_TRUE(treeFits(results));
}

TEST_F(WizardResultPages, FinishQuitsThroughTheApplicationAndTheLinksOpenTheirTargets)
{
    auto volume = CVolume::FromPath(dir_ / "gone.img", kImageVolume);
    computer_.Adopt(*volume);
    chooseOnDrivePage(volume);
    goTo(pages::kFinish);
    EXPECT_TRUE(enabled(pui::kBackButtonId));
    EXPECT_TRUE(enabled(pui::kFinishButtonId));

    // With this setting on, each press of Finish asks before quitting.
    app_.Settings().Set(SettingsInt::ConfirmExit, 1);
    prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
    sheet().PressFinish();
    EXPECT_EQ(questions(), 1u);
    EXPECT_FALSE(sheet().HasEnded());
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
    sheet().PressFinish();
    EXPECT_EQ(questions(), 2u);
    // Even a Yes does not end the sheet by itself, since quitting is passed to the application.
    EXPECT_FALSE(sheet().HasEnded());

    button(pages::kFinish, 1223)->click();
    ASSERT_EQ(shell_->requests.size(), 1u);
    EXPECT_EQ(shell_->requests[0].target, destination_.string() + "/");
    button(pages::kFinish, 1031)->click();
    ASSERT_EQ(shell_->requests.size(), 2u);
    // Only the path is compared, so the rest of the address may change without breaking the test.
    EXPECT_NE(shell_->requests[1].target.find("/testimonials"), std::string::npos);
}

}  // namespace
}  // namespace recovery::ui::wizard_test
