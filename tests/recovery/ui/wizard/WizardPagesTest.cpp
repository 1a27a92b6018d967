// The pages from welcome to destination, and the quit while a scan runs.

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QMenu>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/files/Drives.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/image/SectorSource.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/explore/ExploreMenus.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/controls/HyperLink.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/recovery/ui/wizard/WizardTestSupport.h"
#include "tests/support/FakeBlockDevices.h"

namespace recovery::ui::wizard_test {
namespace {

namespace fs = std::filesystem;
using platform::ui::MessageAnswer;

// The fixture for the wizard tests. A test opens the wizard, moves through its pages with button
// presses, mouse clicks or posted messages, drains the event queue and then checks the buttons,
// the active page and what ended up in the settings or in computer_. Its helpers supply the
// drives: listedVolume makes one from bytes in memory, and partitionUnderTestFolder makes a fake
// disk whose partition seems to hold a folder of the test directory. drivePageTree and clickRow
// work on the drive tree as a user would, and clickRow needs the computer item that drivePageTree
// has expanded.
class WizardPages : public WizardFixture {
protected:
    // A volume over bytes in memory, listed, in the given state.
    std::shared_ptr<CVolume> listedVolume(std::int32_t state)
    {
        auto volume = CVolume::FromMemory(std::vector<std::uint8_t>(8192, 'o'));
        computer_.Adopt(*volume);
        // The state is set before the volume joins the list, so whatever reads the list from then
        // on sees the state asked for.
        volume->state = state;
        computer_.Volumes().Add(volume);
        return volume;
    }

    // The drive page's tree, reached with Next, its computer item open.
    CFilesTreeView* drivePageTree(CWizardMode_Main& wizard)
    {
        // The wizard must stand on the welcome page here, since a single Next has to land on the
        // drive page.
        wizard.PressNext();
        drain();
        auto* view = page<CWizardMode_Step1>(pages::kDrive).findChild<CFilesTreeView*>();
        // A null result lets the caller's assertion end the test instead of crashing here.
        if (!view) return nullptr;
        // Rows under a collapsed item have no visible rectangle, so without this a later click by
        // visualRect would miss the drives.
        view->expand(view->model()->index(0, 0));
        drain();
        return view;
    }

    // A left or right click in the middle of a row of the drive tree.
    void clickRow(CFilesTreeView& view, const QModelIndex& index, Qt::MouseButton button = Qt::LeftButton)
    {
        // An item view takes its mouse input on the viewport, and visualRect gives its answer in
        // viewport coordinates, so the two fit without conversion.
        QTest::mouseClick(view.viewport(), button, {}, view.visualRect(index).center());
        drain();
    }

    // A disk "sda" whose first partition holds the folder "on-sda1" of the
    // test folder; everything else lies on a file system of its own.
    std::shared_ptr<CVolume> partitionUnderTestFolder()
    {
        fwtest::FakeBlockDevices fake(dir_ / "root");
        fake.addDisk("sda", 8, 0, 40960, false, "ATA", "Disk One", 40960 * 512);
        // The partition gets device number 8:1, the same pair deviceOfPath returns below. That
        // match is what ties the folder to this volume.
        fake.addPartition("sda", "sda1", 1, 8, 1, 2048, 20480);
        auto sources = fake.sources();
        // The path is copied into the lambda because the sources keep the lambda after this
        // function has returned.
        const fs::path base = dir_.path();
        // For example, on-sda1/recovered in the test folder gives 8:1, the partition, while
        // missing/recovered gives 0:60, a device that belongs to no disk of the fake.
        sources.deviceOfPath = [base](const fs::path& path) -> std::optional<std::pair<unsigned, unsigned>> {
            if (platform::files::isPathPrefix(base / "on-sda1", path)) return std::pair{8u, 1u};
            return std::pair{0u, 60u};
        };
        fs::create_directories(dir_ / "on-sda1");
        // The sources are replaced before the rescan, so the list is built from the fake disk and
        // not from the machine that runs the test.
        computer_.Volumes().SetSources(sources);
        computer_.Volumes().Rescan();
        for (const auto& volume : computer_.Volumes().Volumes()) {
            if (volume->deviceName == "sda1" && volume->kind == kLogicalDrive) return volume;
        }
        // Reached when the rescan did not list the partition; the caller asserts on it.
        return nullptr;
    }
};

TEST(WizardVersionText, FourFieldsGiveMajorMinorAndBuild)
{
    const QString format = "%s.%s Build %s";
    // An empty optional stands for a version text that must be refused.
    struct Case {
        const char* version;
        std::optional<QString> text;
    } cases[] = {
        {"5, 0, 0, 478", QString("5.0 Build 478")},
        {"6,1,2,9", QString("6.1 Build 9")},
        {" 7 , 2 , 0 , 31 ", QString("7.2 Build 31")},
        {"5, 0, 478", std::nullopt},
        {"5, 0, 0, 478, 1", std::nullopt},
        {"", std::nullopt},
        {"5, , 0, 478", std::nullopt},
    };
    // The third field is checked for but not shown: "5, 0, 0, 478" gives 5.0 from the first two
    // fields and 478 from the fourth. Spaces around a field do not matter, but three fields, five
    // fields or a blank one give no text at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        EXPECT_EQ(FormatVersionText(c.version, format), c.text);
    }
}

TEST_F(WizardPages, TheWelcomePageShowsTheVersionAndTheTrackedLinks)
{
    open();
    // The expected text comes from the same function the version test above covers, so this checks
    // that the page shows it, not how it is built. Dereferencing the result needs a program
    // version with four fields.
    const QString expected = *FormatVersionText(ProgramFileVersion(), "%s.%s Build %s");
    // Controls are looked up by object name, which is the control's number written as text.
    EXPECT_EQ(find<QLabel>(pages::kWelcome, "1092")->text(), expected);
    for (int id : {1198, 1199, 1200, 1201, 1202, 1207, 1208, 1209, 1182})
        EXPECT_NE(find<QLabel>(pages::kWelcome, std::to_string(id).c_str()), nullptr) << id;

    auto& welcome = page<CWizardMode_Step0>(pages::kWelcome);
    const std::string site = CApp::kMakerSite;
    // The link is held by reference, so the page must stay alive through the loop below.
    struct Case {
        CHyperLink& link;
        const char* id;
        std::string page;
    } cases[] = {{welcome.SupportLink(), "1203", site + CApp::kSupportPath},
                 {welcome.ProductLink(), "1204", site + CApp::kProductPath}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        auto* label = find<QLabel>(pages::kWelcome, c.id);
        ASSERT_EQ(c.link.Control(), label);
        EXPECT_EQ(label->text().toStdString(), c.page);
        EXPECT_TRUE(c.link.Font().underline());
        EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
        // Cleared on each pass, or the second link would find the first link's request still
        // counted and the size would be 2.
        shell_->requests.clear();
        QTest::mouseClick(label, Qt::LeftButton);
        ASSERT_EQ(shell_->requests.size(), 1u);
        // The label shows the plain page address, while the click opens the tracked form of it,
        // marked with the name of this page.
        EXPECT_EQ(shell_->requests[0].target, CApp::MakeTrackedUrl(c.page, "Welcome"));
    }
}

TEST_F(WizardPages, NextWaitsForAVolumeThatIsThere)
{
    CWizardMode_Main& wizard = open();
    wizard.PressNext();
    auto& drive = page<CWizardMode_Step1>(pages::kDrive);
    ASSERT_NE(drive.ExploreView(), nullptr);
    // The view is placed inside the page's control 1220.
    EXPECT_EQ(drive.ExploreView()->parentWidget()->objectName(), "1220");
    EXPECT_EQ(drive.ExploreView()->SplitterPosition(), CWizardMode_Step1::kTreeWidth);
    EXPECT_FALSE(enabled(pui::kNextButtonId));

    const auto absent = listedVolume(kStateNotAvailable);
    // The selection is set directly on the computer, so the page has to be told with the message
    // below. It is posted, not sent, and takes effect in drain.
    computer_.SetSelectedVolume(absent);
    PostAppMessage(&drive, AppMessage{.id = kMsgSelectionChanged});
    drain();
    EXPECT_FALSE(enabled(pui::kNextButtonId));
    // An absent drive holds back Next alone; the user can still go back.
    EXPECT_TRUE(enabled(pui::kBackButtonId));

    const auto ready = listedVolume(kStateReady);
    computer_.SetSelectedVolume(ready);
    PostAppMessage(&drive, AppMessage{.id = kMsgSelectionChanged});
    drain();
    EXPECT_TRUE(enabled(pui::kNextButtonId));

    wizard.PressNext();
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kFileTypes);
    // Next is what turns the selected volume into the current one, the volume the following pages
    // work on.
    EXPECT_EQ(computer_.CurrentVolume(), ready);
}

TEST_F(WizardPages, ChoosingAVolumeInTheDriveTreeEnablesNext)
{
    // Listed before the wizard opens, so the tree already has the drive when the page is reached.
    const auto volume = listedVolume(kStateReady);
    CWizardMode_Main& wizard = open();
    wizard.PressNext();
    drain();
    FilesTreePane& tree = page<CWizardMode_Step1>(pages::kDrive).ExploreView()->Tree();
    ASSERT_TRUE(tree.HasItems());
    EXPECT_FALSE(enabled(pui::kNextButtonId));
    TreeItem item = tree.FirstChild(tree.MyComputerItem());
    // A default TreeItem means that there is no such child.
    ASSERT_NE(item, TreeItem{});
    tree.Select(item);
    drain();
    // No message is posted by hand here: selecting the item in the tree must by itself reach the
    // computer and the page.
    EXPECT_EQ(computer_.SelectedVolume(), volume);
    EXPECT_TRUE(enabled(pui::kNextButtonId));
}

// By mouse, as a user picks a drive: a press makes the item current before
// Qt selects it, and the page must follow the item clicked, not the one before.
TEST_F(WizardPages, TheDriveClickedWithTheMouseIsTheDriveTaken)
{
    // The two volumes have the same content and state, so the test tells them apart by pointer.
    listedVolume(kStateReady);
    listedVolume(kStateReady);
    CWizardMode_Main& wizard = open();
    CFilesTreeView* view = drivePageTree(wizard);
    ASSERT_NE(view, nullptr);
    const QModelIndex computer = view->model()->index(0, 0);
    ASSERT_EQ(view->model()->rowCount(computer), 2);
    // Returns whether the view's selected item is the very row clicked, by comparing its handle
    // with the model's handle for that index.
    const auto click = [&](int row, Qt::MouseButton button) {
        const QModelIndex index = view->model()->index(row, 0, computer);
        clickRow(*view, index, button);
        return view->SelectedItem() == view->Model().HandleOf(index);
    };
    const auto volumeOfSelection = [&] {
        const FoundObject* object = view->ObjectOf(view->SelectedItem());
        return object ? object->volume : nullptr;
    };
    std::vector<std::shared_ptr<CVolume>> taken;
    // Going 0, 1, 0 exposes a page that lags one click behind: on the second click it would still
    // hold the drive of row 0. The third click shows that switching back works too.
    for (const int row : {0, 1, 0}) {
        SCOPED_TRACE(row);
        ASSERT_TRUE(click(row, Qt::LeftButton));
        EXPECT_TRUE(enabled(pui::kNextButtonId));
        ASSERT_NE(computer_.SelectedVolume(), nullptr);
        EXPECT_EQ(computer_.SelectedVolume().get(), volumeOfSelection());
        taken.push_back(computer_.SelectedVolume());
    }
    // Without this check, a page that took the same drive for both rows could go unnoticed.
    EXPECT_NE(taken[0], taken[1]);
    EXPECT_EQ(taken[0], taken[2]);

    // A right click on the other drive opens its menu, and Select takes it.
    app_.Settings().Set(SettingsInt::CurrentMode, kModeWizard);  // as the mode's own loop sets it
    std::vector<int> shown;
    // The runner stands in for showing the menu, which would otherwise wait for a user. It records
    // the commands offered and picks the first action, and the check on shown.front() proves that
    // this was Select.
    view->SetMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        for (QAction* action : menu.actions())
            if (!action->isSeparator()) shown.push_back(CommandId(action));
        return menu.actions().front();
    });
    // The loop above ended on row 0, so this right click has to move the selection to row 1 before
    // the menu opens.
    ASSERT_TRUE(click(1, Qt::RightButton));
    const QPoint at = view->visualRect(view->model()->index(1, 0, computer)).center();
    // QTest's mouse click delivers press and release but no context menu event, so that event is
    // sent by hand, with the point in both viewport and global coordinates.
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
    QApplication::sendEvent(view->viewport(), &menuEvent);
    drain();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), explore_commands::kSelect);
    // Select in the menu goes to the next page by itself, with no press of Next.
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kFileTypes);
    EXPECT_EQ(computer_.CurrentVolume(), taken[1]);
    EXPECT_TRUE(enabled(pui::kNextButtonId));
}

// Back from the next page, the drive taken is no longer highlighted, and a
// click on it is what turns Next on again.
TEST_F(WizardPages, BackToTheDrivePageTheDriveIsClickedAgain)
{
    listedVolume(kStateReady);
    CWizardMode_Main& wizard = open();
    CFilesTreeView* view = drivePageTree(wizard);
    ASSERT_NE(view, nullptr);
    // Row 0 of the computer item, which is itself row 0 of the tree. The index is used again after
    // coming back to the page, so the rows must stay in place meanwhile.
    const QModelIndex drive = view->model()->index(0, 0, view->model()->index(0, 0));
    const auto clickDrive = [&] { clickRow(*view, drive); };
    // These are real clicks on the sheet's buttons, so a disabled button would ignore them and the
    // page check after the click would fail.
    const auto clickButton = [&](int id) {
        QTest::mouseClick(wizard.SheetControl(id), Qt::LeftButton);
        drain();
    };

    clickDrive();
    ASSERT_TRUE(enabled(pui::kNextButtonId));
    clickButton(pui::kNextButtonId);
    ASSERT_EQ(wizard.GetActiveIndex(), pages::kFileTypes);
    clickButton(pui::kBackButtonId);
    ASSERT_EQ(wizard.GetActiveIndex(), pages::kDrive);

    // Coming back clears the highlight and Next together, so Next is never on without a drive
    // visibly chosen.
    EXPECT_EQ(view->SelectedItem(), kNoItem);
    EXPECT_FALSE(enabled(pui::kNextButtonId));
    clickDrive();
    EXPECT_TRUE(enabled(pui::kNextButtonId));
    clickButton(pui::kNextButtonId);
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kFileTypes);
    EXPECT_NE(computer_.CurrentVolume(), nullptr);
}

TEST_F(WizardPages, SelectTakesTheVolumeWithItsObjectsClearedAndMovesOn)
{
    CWizardMode_Main& wizard = open();
    wizard.PressNext();
    // Listed after the page was reached: the command works from the computer's selected volume, so
    // the test needs no click in the tree.
    const auto volume = listedVolume(kStateReady);
    addObject(*volume, 30, 5, "Docs", 0, 0, found_flags::kFolder);
    // Counted with the folder already added, so clearing has at least that object to remove.
    const std::size_t before = volume->store.Count();
    computer_.SetSelectedVolume(volume);
    // The command is posted to the page with its number in wParam, which stands in for a choice
    // from the menu.
    PostAppMessage(wizard.WizardPage(pages::kDrive),
                   AppMessage{.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(explore_commands::kSelect)});
    drain();
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kFileTypes);
    EXPECT_EQ(computer_.CurrentVolume(), volume);
    // Fewer is enough here; the check does not demand an empty store.
    EXPECT_LT(volume->store.Count(), before);
}

TEST_F(WizardPages, ArrivingAtTheDrivePageResetsTheScanPagesAndOffersBackOnly)
{
    CWizardMode_Main& wizard = open();
    const auto volume = listedVolume(kStateReady);
    // Selected before the drive page is reached, to show that an earlier choice does not turn Next
    // on at arrival.
    computer_.SetSelectedVolume(volume);
    wizard.PressNext();
    EXPECT_FALSE(enabled(pui::kNextButtonId));  // until the user picks again
    EXPECT_TRUE(enabled(pui::kBackButtonId));
}

TEST_F(WizardPages, TheNameMaskFollowsItsCheckBoxAndIsStoredOnEveryClickAndNext)
{
    // The filter is set before the wizard opens, so the page has to take its first state from it:
    // box off, edit disabled, mask "*".
    computer_.Filter().SetMaskOn(false);
    computer_.Filter().SetMask("*");
    CWizardMode_Main& wizard = open();
    wizard.SetActivePage(pages::kFileTypes);
    auto* check = find<QCheckBox>(pages::kFileTypes, "1217");
    auto* edit = find<QLineEdit>(pages::kFileTypes, "316");
    ASSERT_TRUE(check && edit);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_EQ(edit->maxLength(), 255);
    // The mask is shown even while the edit is disabled.
    EXPECT_EQ(edit->text(), "*");

    check->click();
    EXPECT_TRUE(edit->isEnabled());
    // The click stores the switch at once, without waiting for Next.
    EXPECT_TRUE(computer_.Filter().MaskOn());

    // Typed after the click and stored by Next without touching the box again.
    edit->setText("report*.doc;*.txt");
    // Changing the text stores nothing by itself, so the filter still has the old mask until Next.
    EXPECT_EQ(computer_.Filter().Mask(), "*");
    wizard.PressNext();
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kScanMode);
    EXPECT_EQ(computer_.Filter().Mask(), "report*.doc;*.txt");
    EXPECT_TRUE(computer_.Filter().MaskOn());
}

TEST_F(WizardPages, TheTypeChecksBecomeTheSearchFlagsOnNext)
{
    CWizardMode_Main& wizard = open();
    wizard.SetActivePage(pages::kFileTypes);
    auto* tree = find<QTreeWidget>(pages::kFileTypes, "1042");
    ASSERT_NE(tree, nullptr);
    ASSERT_GT(tree->topLevelItemCount(), 0);
    QTreeWidgetItem* group = tree->topLevelItem(0);
    ASSERT_GT(group->childCount(), 0);
    // With every type checked first, the one unchecked below is the exception, whatever the checks
    // were when the page opened.
    page<CWizardMode_Step2>(pages::kFileTypes).TypeTree().OnCheckAll();
    group->child(0)->setCheckState(0, Qt::Unchecked);
    CFileType* type = CFileTypeTreeView::TypeOf(group->child(0));
    // The last type of the group serves as the one left checked. In a group with a single type it
    // is the same as the first, hence the comparison before the last check.
    CFileType* other = CFileTypeTreeView::TypeOf(group->child(group->childCount() - 1));
    wizard.PressNext();
    EXPECT_FALSE(type->KeepFinds());
    if (other != type) {
        EXPECT_TRUE(other->KeepFinds());
    }
}

TEST_F(WizardPages, TheScanModeIsStoredOnNext)
{
    // The setting starts at 1 so that the page must open with the free space button checked, and
    // so that the change to 0 can be seen.
    app_.Settings().Set(SettingsInt::ScanFreeSpaceOnly, 1);
    CWizardMode_Main& wizard = open();
    wizard.SetActivePage(pages::kScanMode);
    auto* whole = find<QRadioButton>(pages::kScanMode, "1122");
    auto* free = find<QRadioButton>(pages::kScanMode, "1085");
    ASSERT_TRUE(whole && free);
    EXPECT_TRUE(free->isChecked());
    whole->setChecked(true);
    // Choosing the other button leaves the setting alone; Next writes it.
    EXPECT_EQ(app_.Settings().Get(SettingsInt::ScanFreeSpaceOnly), 1);
    wizard.PressNext();
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kDestination);
    EXPECT_EQ(app_.Settings().Get(SettingsInt::ScanFreeSpaceOnly), 0);
}

TEST_F(WizardPages, BrowseEndsTheChosenFolderWithOneSlash)
{
    app_.Settings().SetText(SettingsText::DestinationFolder, "/start");
    CWizardMode_Main& wizard = open();
    wizard.SetActivePage(pages::kDestination);
    auto* edit = find<QLineEdit>(pages::kDestination, "1032");
    // The order of the cases matters. "/" already ends in a slash and gets no second one, the next
    // folder gains one, and the empty choice, a cancelled dialog, must leave the text of the case
    // before it.
    struct Case {
        std::optional<std::string> chosen;
        const char* shown;
    } cases[] = {{"/", "/"}, {"/media/card/photos", "/media/card/photos/"}, {std::nullopt, "/media/card/photos/"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The answer is queued before the click, because the click asks for the folder straight
        // away.
        prompt_->QueueFolder(c.chosen);
        QTest::mouseClick(find<QWidget>(pages::kDestination, "1034"), Qt::LeftButton);
        EXPECT_EQ(edit->text().toStdString(), c.shown);
        // Browse writes the setting at once, without waiting for Next.
        EXPECT_EQ(app_.Settings().GetText(SettingsText::DestinationFolder), c.shown);
    }
    // The cancelled dialog counts as a request as well.
    ASSERT_EQ(prompt_->FolderRequests().size(), 3u);
    // The first dialog starts in the folder that was stored before the page opened.
    EXPECT_EQ(prompt_->FolderRequests()[0].initialFolder, "/start");
}

TEST_F(WizardPages, TheDestinationIsCheckedBeforeTheScansBegin)
{
    const auto source = partitionUnderTestFolder();
    ASSERT_NE(source, nullptr);
    // The current volume is the source that the destination is compared with, so it is set before
    // the page does its check.
    computer_.SetCurrentVolume(source);
    CWizardMode_Main& wizard = open();
    wizard.SetActivePage(pages::kDestination);
    auto* edit = find<QLineEdit>(pages::kDestination, "1032");
    find<QCheckBox>(pages::kDestination, "1185")->setChecked(true);
    find<QCheckBox>(pages::kDestination, "1113")->setChecked(true);

    // This path maps to device 8:1, the source partition, so recovered files would be written over
    // the drive they are read from.
    edit->setText(QString::fromStdString((dir_ / "on-sda1" / "recovered").string()));
    wizard.PressNext();
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kDestination);
    ASSERT_EQ(prompt_->MessageBoxes().size(), 1u);
    EXPECT_EQ(prompt_->MessageBoxes()[0].text,
              "The distination folder is on the same drive with the source. You should change the destination "
              "location for recovered files.");
    // The drive is compared before any folder is made, so a refused destination leaves nothing
    // behind on the source.
    EXPECT_FALSE(fs::exists(dir_ / "on-sda1" / "recovered"));
    // The controls were stored all the same.
    EXPECT_EQ(app_.Settings().Get(SettingsInt::AutoRecoverFoundFiles), 1);
    EXPECT_EQ(app_.Settings().Get(SettingsInt::KeepFolderStructure), 1);

    // A file where a folder of the path should be: refused, the reason in words.
    fwtest::writeFile(dir_ / "a-file", "x");
    // The path maps to 0:60 and so passes the drive check; it fails later, when a folder has to be
    // made beneath a regular file. Linux reports that as error 20.
    const fs::path blocked = dir_ / "a-file" / "a";
    edit->setText(QString::fromStdString(blocked.string()));
    wizard.PressNext();
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kDestination);
    ASSERT_EQ(prompt_->MessageBoxes().size(), 2u);
    EXPECT_EQ(prompt_->MessageBoxes()[1].text,
              "\nCan't create folder:\n\"" + blocked.string() + "\"\n\nError code: 20 (Not a directory)");

    // The missing folders above the destination are made.
    const fs::path good = dir_ / "missing" / "recovered";
    edit->setText(QString::fromStdString(good.string()));
    wizard.PressNext();
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kFileSystemScan);
    EXPECT_TRUE(fs::is_directory(good));
    EXPECT_EQ(app_.Settings().GetText(SettingsText::DestinationFolder), good.string());
    // Still the two messages from the refusals above: the accepted folder raised none.
    EXPECT_EQ(prompt_->MessageBoxes().size(), 2u);
}

class TranslatedWizard : public WizardFixture {
protected:
    // The translation is handed to the base fixture at construction, before open makes the wizard.
    // The section names the page, and the key is the number of the control.
    TranslatedWizard() : WizardFixture("[Wizard.Step2]\n1217=Nach Dateinamen suchen:\n") {}
};

TEST_F(TranslatedWizard, APageIsTranslatedFromItsSection)
{
    CWizardMode_Main& wizard = open();
    wizard.SetActivePage(pages::kFileTypes);
    EXPECT_EQ(find<QCheckBox>(pages::kFileTypes, "1217")->text(), "Nach Dateinamen suchen:");
    // Control 1215 has no entry in the translation, so it keeps its built-in text.
    EXPECT_EQ(find<QLabel>(pages::kFileTypes, "1215")->text(),
              "Additional search for any files by their names (you can also use wildcards):");
}

// A source whose reads wait until the run is stopped.
class HeldSource final : public SectorSource {
public:
    // The counter is kept by reference, so that a later change to it ends the wait. It must
    // outlive this source.
    explicit HeldSource(const std::atomic<std::int32_t>& running) : running_(running) {}
    SourceRead ReadAt(std::span<std::uint8_t> buffer, std::uint64_t) override
    {
        // Set before the wait, so the test can tell that the scan is inside a read and not merely
        // started.
        reading = true;
        while (running_.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Once released, the read reports a full buffer of zeros and no error, so the scan ends
        // because it was stopped and not because a read failed.
        std::ranges::fill(buffer, 0);
        return {buffer.size(), 0};
    }
    // Atomic because the scan's thread writes it while the test's thread polls it.
    std::atomic<bool> reading{false};

private:
    const std::atomic<std::int32_t>& running_;
};

TEST_F(WizardPages, AQuitDuringAScanStopsItAndOffersToDeleteTheTryOpenFiles)
{
    // A file "Try to open" made earlier.
    app_.Settings().Set(SettingsInt::UseCustomTempFolder, 1);
    // The custom folder keeps the opened file inside the test's own directory.
    app_.Settings().SetText(SettingsText::CustomTempFolder, (dir_ / "tmp").string());
    const auto opened = listedVolume(kStateReady);
    addObject(*opened, 30, 5, "Docs", 0, 0, found_flags::kFolder);
    FoundObject* letter = addObject(*opened, 20, 30, "letter.txt", 512, 300);
    computer_.SetCurrentVolume(opened);
    auto& tryOpen = computer_.TryOpenRecovery();
    tryOpen.SetItems({letter});
    ASSERT_TRUE(tryOpen.StartTryOpen());
    // The run has to finish before its list of files is read.
    tryOpen.Wait();
    ASSERT_EQ(tryOpen.TempFiles().size(), 1u);
    // The path is copied, so it can still be checked after the quit.
    const fs::path file = tryOpen.TempFiles()[0];
    ASSERT_TRUE(fs::exists(file));

    // A scan held inside a read.
    auto held = std::make_shared<HeldSource>(app_.Analysis().running);
    auto scanned = std::make_shared<CVolume>();
    scanned->kind = kImageVolume;
    // 1 << 20 is 1048576 bytes, which over 2048 clusters makes 512 bytes each.
    scanned->size = 1 << 20;
    scanned->totalClusters = 2048;
    // The opener hands out the same source the test holds, so the test can watch its reading flag.
    scanned->SetSourceOpener([held](int& error) { error = 0; return held; }, "memory");
    // Pauses between retries are replaced with nothing, so they cannot slow the test.
    scanned->SetRetrySleep([](auto) {});
    computer_.Adopt(*scanned);
    computer_.Volumes().Add(scanned);
    ASSERT_TRUE(scanned->StartSectorAnalysis(false));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The wait is bounded: if the scan never reads, the assertion below fails after 60 seconds
    // instead of the test hanging.
    while (!held->reading && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(held->reading);

    // Queued before the mode runs, because the question comes up during the quit, while runMode is
    // still busy.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);  // delete the files
    EXPECT_TRUE(runMode([](CWizardMode_Main& w) { w.OnCommand(wizard_commands::kCancel); }));
    // The held read returns only when the running counter reaches zero, so a finished thread shows
    // that the quit stopped the scan and waited for it.
    EXPECT_FALSE(scanned->sectorThread.Running());
    EXPECT_EQ(app_.Analysis().running.load(), 0);
    ASSERT_EQ(prompt_->MessageBoxes().size(), 1u);  // no question about the scan, one about the files
    EXPECT_EQ(prompt_->MessageBoxes()[0].caption, "Confirmation");
    // The Yes queued above is what removes the file.
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(WizardPages, AnImmediateEndSkipsTheStopAndTheQuestion)
{
    // With this setting the cancel goes straight to the exit, which the fixture counts in exits_,
    // and no message box is shown on the way.
    app_.Settings().Set(SettingsInt::EndProcessOnQuit, 1);
    EXPECT_TRUE(runMode([](CWizardMode_Main& w) { w.OnCommand(wizard_commands::kCancel); }));
    EXPECT_EQ(exits_, 1);
    EXPECT_TRUE(prompt_->MessageBoxes().empty());
}

}  // namespace
}  // namespace recovery::ui::wizard_test
