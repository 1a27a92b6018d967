// The recovery dialogs opened by the volume explore view with its real tree
// and list over the FAT16 fixture: Recover and the start of recovery it
// posts, "Try to open" and Set New Size.

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include "platform/shell/FakeShell.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/dialogs/ExploreRecoveryDialogs.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "recovery/ui/explore/FilesListView.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/recovery/ui/explore/PaneTestSupport.h"

namespace recovery::ui {
namespace {

namespace fs = std::filesystem;

// The main window: hands the application's messages to the view, as the
// wizard page and the main frame do.
class Host final : public QWidget {
public:
    // Application messages are recorded first, then handed to the view, and true ends their
    // handling here; other events take QWidget's course. A message that arrives while view is null
    // still lands in received, so a test can count messages whatever the view did with them.
    bool event(QEvent* event) override
    {
        if (const AppMessage* message = AppMessageEvent::messageOf(event)) {
            received.push_back(message->id);
            if (view) view->HandleMessage(*message);
            return true;
        }
        return QWidget::event(event);
    }
    CVolumeExploreView* view = nullptr;
    std::vector<std::uint32_t> received;
};

class ExploreRecovery : public PaneFixture {
protected:
    ExploreRecovery()
    {
        // Each install returns the instance it replaces, kept so that the destructor can put it
        // back. The fakes go in before the view is built.
        previousShell_ = platform::shell::installShell(shell_);
        previousBoxes_ = platform::ui::installMessageBoxes(boxes_);
        computer_->Volumes().SetSources(isolatedDeviceSources(dir_.path()));
        volume_ = analysedImage("fat16");
        // tree_ and list_ are handed over still null and nothing else in the fixture sets them.
        // The factories fill them as the view makes its panes, which is why each test first
        // asserts that they are there.
        ExplorePaneFactories factories = RealTreeAndListPanes(*computer_, tree_, list_);
        ExploreDialogs dialogs;
        SetRecoveryDialogs(dialogs);
        host_.resize(900, 500);
        view_ = new CVolumeExploreView(*computer_, &host_, &host_, factories, dialogs);
        // Linked before the host becomes the main window, so that messages sent to the main window
        // are passed on from the start.
        host_.view = view_;
        app_->SetMainWindow(&host_);
        host_.show();
        view_->ShowVolumeRoot(true);
        settle();
    }
    // The body runs before the members go, so the earlier shell and message boxes are back before
    // host_ is destroyed; host_ in turn goes before volume_, which is declared above it.
    ~ExploreRecovery() override
    {
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::shell::installShell(previousShell_);
    }

    static void settle()
    {
        // Handling one event may post others, so several passes give the follow-up events their
        // turn.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    void selectDocsInTree()
    {
        tree_->setFocus();
        tree_->Select(tree_->ItemOf(named(*volume_, "Docs")));
        settle();
        // The rules are told of the focused pane directly, so the next command works on the tree
        // even if the offscreen window gets no real focus event.
        view_->Rules().TrackFocus(ExplorePane::Tree);
    }

    void selectReportInList()
    {
        selectDocsInTree();
        list_->setFocus();
        // Anything already selected in the list is dropped first, so that the command acts on the
        // report alone.
        list_->selectionModel()->clearSelection();
        list_->SelectItem(list_->RowOf(named(*volume_, "Report 2024.txt")));
        settle();
        view_->Rules().TrackFocus(ExplorePane::FilesList);
    }

    static std::vector<std::string> filesUnder(const fs::path& folder)
    {
        // Paths are relative to the folder and sorted, since directory iteration has no fixed
        // order. A missing folder gives an empty list, so a comparison fails with a readable
        // difference instead of an exception.
        std::vector<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), folder).string());
        std::ranges::sort(names);
        return names;
    }

    std::shared_ptr<platform::shell::FakeShell> shell_ = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::shell::Shell> previousShell_;
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<CVolume> volume_;
    Host host_;
    CVolumeExploreView* view_ = nullptr;
    CFilesTreeView* tree_ = nullptr;
    CFilesListView* list_ = nullptr;
};

TEST_F(ExploreRecovery, RecoverAsksForTheDestinationThenTheViewStartsTheRunAndShowsItsProgress)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    selectDocsInTree();
    // The box ticked recreates the folders below the destination; left
    // unticked, every file goes straight into it.
    struct Case {
        bool keepFolders;
        std::vector<std::string> files;
    } cases[] = {
        {true,
         {"Docs/A rather long file name that spans several entries.dat", "Docs/Deep/Deeper/Ünïcødé name.txt",
          "Docs/Deep/NOTES.TXT", "Docs/Report 2024.txt"}},
        {false,
         {"A rather long file name that spans several entries.dat", "NOTES.TXT", "Report 2024.txt",
          "Ünïcødé name.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keepFolders);
        const fs::path out = dir_ / (c.keepFolders ? "kept" : "flat");
        // Armed before the command, because HandleCommand does not return until this dialog is
        // closed: the handler enters the destination and accepts from inside that call.
        fwtest::whenShown("237", [&](QDialog& shown) {
            EXPECT_EQ(shown.parentWidget(), &host_);
            fwtest::child<QLineEdit>(shown, 1032)->setText(QString::fromStdString(out.string()));
            auto* box = fwtest::child<QCheckBox>(shown, 1113);
            // A click toggles, so it is sent only when the box differs from the case. It lands 4
            // pixels from the left edge, on the indicator, since the middle of a wide box can lie
            // beyond its text.
            if (box->isChecked() != c.keepFolders) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
            EXPECT_EQ(box->isChecked(), c.keepFolders);
            fwtest::click(shown, 1);
        });
        bool ended = false;
        fwtest::whenShown("239", [&](QDialog& shown) {
            fwtest::when([&] { return fwtest::child<QWidget>(shown, 1)->isVisible(); },
                         [&] {
                             ended = true;
                             EXPECT_EQ(fwtest::text(shown, 1038), "4 of 4");
                             fwtest::click(shown, 1);
                         },
                         "the end of the run");
        });
        // received grows over both cases, so the count is taken before each run and must rise by
        // one: from 0 to 1, then from 1 to 2.
        const auto started = std::ranges::count(host_.received, kMsgStartRecovery);
        EXPECT_TRUE(view_->HandleCommand(explore_commands::kRecover));
        EXPECT_EQ(app_->Settings().GetText(SettingsText::DestinationFolder), out.string());
        // The start of recovery reaches the view through the main window.
        ASSERT_TRUE(fwtest::waitFor([&] { return ended && !fwtest::visibleDialog("239"); }));
        EXPECT_EQ(std::ranges::count(host_.received, kMsgStartRecovery), started + 1);
        EXPECT_FALSE(computer_->Recovery().Running());
        EXPECT_EQ(computer_->Recovery().RecoveredCount(), 4);
        EXPECT_EQ(filesUnder(out), c.files);
        // filesUnder lists only files, so an empty folder left behind by the flat run would show
        // up only here.
        if (!c.keepFolders) {
            for (const auto& entry : fs::directory_iterator(out)) EXPECT_FALSE(entry.is_directory()) << entry.path();
        }
    }
}

TEST_F(ExploreRecovery, RecoverCancelledStartsNothing)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    selectDocsInTree();
    fwtest::whenShown("237", [](QDialog& shown) { fwtest::click(shown, 2); });
    view_->HandleCommand(explore_commands::kRecover);
    // Pending events are delivered before counting, so a start message posted in spite of Cancel
    // would be seen.
    settle();
    EXPECT_EQ(std::ranges::count(host_.received, kMsgStartRecovery), 0);
    EXPECT_TRUE(computer_->Recovery().Items().empty());
}

TEST_F(ExploreRecovery, TryToOpenWarnsThenOpensTheRecoveredFileAndTheProgressClosesItself)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    app_->Settings().Set(SettingsInt::UseCustomTempFolder, 1);
    app_->Settings().SetText(SettingsText::CustomTempFolder, (dir_ / "tmp").string());
    selectReportInList();

    fwtest::whenShown("301", [](QDialog& shown) { fwtest::click(shown, 2); });
    view_->HandleCommand(explore_commands::kTryOpen);
    EXPECT_TRUE(shell_->requests.empty());

    fwtest::whenShown("301", [](QDialog& shown) { fwtest::click(shown, 1); });
    view_->HandleCommand(explore_commands::kTryOpen);
    // Nothing is waited for here: by the time the command returns, the recovery has ended, its
    // progress dialog is gone and the shell has its request.
    EXPECT_FALSE(computer_->TryOpenRecovery().Running());
    EXPECT_EQ(fwtest::visibleDialog("239"), nullptr);
    ASSERT_EQ(shell_->requests.size(), 1u);
    const fs::path opened = shell_->requests[0].target;
    // The recovered copy keeps its folder of the volume, Docs, below the private folder.
    EXPECT_EQ(opened, computer_->TryOpenRecovery().PrivateFolder() / "Docs" / "Report 2024.txt");
    EXPECT_TRUE(fs::is_regular_file(opened));
}

TEST_F(ExploreRecovery, SetNewSizeTakesTheCustomSizeFromTheDialog)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    selectReportInList();
    FoundObject* report = named(*volume_, "Report 2024.txt");
    fwtest::whenShown("106", [](QDialog& shown) {
        EXPECT_EQ(fwtest::text(shown, 1230), "Report 2024.txt");
        fwtest::child<QRadioButton>(shown, 1124)->click();
        fwtest::child<QLineEdit>(shown, 1070)->setText("5");
        // The second unit multiplies by 1024, so the 5 typed above becomes 5120 bytes. Cancelling
        // the second dialog further down must leave that size as it is.
        fwtest::child<QComboBox>(shown, 1089)->setCurrentIndex(1);
        fwtest::click(shown, 1);
    });
    view_->HandleCommand(explore_commands::kSetNewSize);
    EXPECT_EQ(report->size, 5 * 1024);

    fwtest::whenShown("106", [](QDialog& shown) { fwtest::click(shown, 2); });
    view_->HandleCommand(explore_commands::kSetNewSize);
    EXPECT_EQ(report->size, 5 * 1024);
}

}  // namespace
}  // namespace recovery::ui
