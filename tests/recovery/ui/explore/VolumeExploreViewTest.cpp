// The explore view's widget with placeholder panes: the panes each layout
// shows, the splitter's positions, and a host's messages reaching the view.

#include <gtest/gtest.h>

#include <QApplication>
#include <QSplitter>
#include <QTreeWidget>

#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "tests/support/TestEnvironment.h"

namespace recovery::ui {
namespace {

// A host that hands the view every message it does not handle itself.
class HostWindow final : public QWidget {
public:
    // Records a message before offering it to the view, so a test also sees the ones the view
    // refuses. Refused messages and ordinary Qt events go on to QWidget.
    bool event(QEvent* event) override
    {
        if (const AppMessage* message = AppMessageEvent::messageOf(event)) {
            received.push_back(message->id);
            if (view && view->HandleMessage(*message)) return true;
        }
        return QWidget::event(event);
    }
    // Null until a test sets it; messages are then only recorded and fall through to QWidget.
    CVolumeExploreView* view = nullptr;
    std::vector<std::uint32_t> received;
};

class ExploreView : public ::testing::Test {
protected:
    ExploreView()
    {
        host_.resize(800, 600);
        view_ = new CVolumeExploreView(computer_, &host_, &host_, ExplorePaneFactories{}, ExploreDialogs{});
        view_->setGeometry(0, 0, 800, 600);
        host_.view = view_;
        // A child widget counts as visible only while its ancestors are shown, so the visibility
        // counts in the tests depend on this call.
        host_.show();
        QApplication::processEvents();
    }

    QString left() const { return view_->LeftPane()->objectName(); }
    QString right() const { return view_->RightPane()->objectName(); }

    // Members are built in this order and destroyed in reverse: computer_ takes app_, and host_
    // goes before the computer its view was given.
    fwtest::ScopedRegistry registry_;
    recovery::CApp app_;
    CLocalComputer computer_{app_};
    HostWindow host_;
    CVolumeExploreView* view_ = nullptr;
};

TEST_F(ExploreView, EachLayoutShowsItsTwoPanes)
{
    // No ShowPanes call has been made yet, so this pair is what the constructor alone sets up.
    EXPECT_EQ(left(), "FolderTree");
    EXPECT_EQ(right(), "FilesList");
    struct Row {
        int layout;
        const char* left;
        const char* right;
    };
    // Find is the one row that also replaces the left pane; the Folder row comes last to prove
    // that the starting pair returns.
    for (const Row& row : {Row{explore_layouts::kFind, "SearchCriteria", "FindResults"},
                           Row{explore_layouts::kPhysicalDrive, "FolderTree", "VolumeInfoList"},
                           Row{explore_layouts::kRecycleBin, "FolderTree", "RecycleBinView"},
                           Row{explore_layouts::kMyComputer, "FolderTree", "MyComputerView"},
                           Row{explore_layouts::kFolder, "FolderTree", "FilesList"}}) {
        SCOPED_TRACE(row.layout);
        view_->ShowPanes(row.layout, true);
        QApplication::processEvents();
        EXPECT_EQ(left(), row.left);
        EXPECT_EQ(right(), row.right);
        int visible = 0;
        // Each bool adds 0 or 1, so a pane left showing from the previous layout would raise the
        // sum to 3.
        for (int i = 0; i < view_->Splitter()->count(); ++i) visible += view_->Splitter()->widget(i)->isVisible();
        EXPECT_EQ(visible, 2);
    }
    const QTreeWidget* info = view_->VolumeInfoList();
    EXPECT_EQ(info->headerItem()->text(0), " Name ");
    EXPECT_EQ(info->columnWidth(1), 250);
}

TEST_F(ExploreView, TheSplitterStartsAt200MovesTo250OnTheLayoutMessageAndKeepsItsPlaceAcrossLayouts)
{
    EXPECT_EQ(view_->Splitter()->sizes().value(0), 200);
    PostAppMessage(&host_, {.id = kMsgLayoutPanes});
    QApplication::processEvents();
    // Exactly one entry also shows that neither building the view nor handling this message posted
    // anything else to the host.
    EXPECT_EQ(host_.received, (std::vector<std::uint32_t>{kMsgLayoutPanes}));
    EXPECT_EQ(view_->SplitterPosition(), 250);
    view_->ShowPanes(explore_layouts::kMyComputer, true);
    QApplication::processEvents();
    EXPECT_EQ(view_->SplitterPosition(), 250);
    view_->SetSplitterPosition(kSplitterInWizard);
    // Read without processing events, so the new position must apply at once.
    EXPECT_EQ(view_->SplitterPosition(), 120);
}

TEST_F(ExploreView, CommandsPostedToTheHostReachTheViewAndItsOwnPostsReachTheHost)
{
    // Select posts itself on to the host.
    PostAppMessage(&host_, {.id = kMsgCommand, .wParam = explore_commands::kSelect});
    QApplication::processEvents();
    // The view posts its own command while the first is being handled; the second pass makes sure
    // that one is delivered too.
    QApplication::processEvents();
    // One entry is the test's post and the other the view's; a third would mean the forwarded
    // command was posted again.
    EXPECT_EQ(host_.received, (std::vector<std::uint32_t>{kMsgCommand, kMsgCommand}));
    EXPECT_FALSE(view_->HandleMessage({.id = kMsgLogLine}));
}

TEST(ExploreViewPanes, PaneNotificationsReachTheRulesDirectOrQueuedAsThePanesSendOrPostThem)
{
    fwtest::ScopedRegistry registry;
    recovery::CApp app;
    CLocalComputer computer(app);
    // host.view stays null here, so what the view posts is recorded but never handed back to it.
    HostWindow host;
    PaneParts<FilesTreePane> tree;
    PaneParts<FilesListPane> files;
    ExplorePaneFactories factories;
    // The assignment keeps a copy of the parts for the test and returns them to the view, which
    // lets the test emit the panes' signals itself.
    factories.tree = [&](QWidget* parent, QWidget*) { return tree = MakePlaceholderTree(parent); };
    factories.filesList = [&](QWidget* parent, QWidget*) { return files = MakePlaceholderList(parent, "Files"); };
    CVolumeExploreView view(computer, &host, &host, factories, ExploreDialogs{});
    ASSERT_EQ(&view.Tree(), tree.pane);

    emit files.notifier->focused();  // posted by the list
    // Still None because the list's notification waits in the event queue; the tree's, below,
    // takes effect before emit returns.
    EXPECT_EQ(view.Rules().LastFocused(), ExplorePane::None);
    QApplication::processEvents();
    EXPECT_EQ(view.Rules().LastFocused(), ExplorePane::FilesList);
    emit tree.notifier->focused();  // sent by the tree
    EXPECT_EQ(view.Rules().LastFocused(), ExplorePane::Tree);

    // Starts as true so that false can only come from the handler, which must write through the
    // pointer during the emit.
    bool prevent = true;
    emit tree.notifier->itemExpanding(0, kTreeExpand, &prevent);
    EXPECT_FALSE(prevent);
    emit tree.notifier->selectionChanged(0);
    QApplication::processEvents();
    // The single entry also shows that the focus and expanding signals posted nothing to the host.
    EXPECT_EQ(host.received, (std::vector<std::uint32_t>{kMsgSelectionChanged}));
}

}  // namespace
}  // namespace recovery::ui
