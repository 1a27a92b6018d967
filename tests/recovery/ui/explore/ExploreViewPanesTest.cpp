// The explore view with the real folder tree and files list, offscreen, over
// the FAT16 fixture analysed by the file-system thread: collapsing and
// expanding, Enter descending, recovering a folder from the tree and from
// the list, Reset Size. A picture of the view when FW_SHEET_SCREENSHOTS
// names a folder (scripts/screenshots).

#include <QApplication>
#include <QSplitter>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "platform/mime/MimeDatabaseFileTypeInfo.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/ExplorePanes.h"
#include "recovery/ui/explore/FilesListView.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "tests/recovery/ui/explore/PaneTestSupport.h"

namespace recovery::ui {
namespace {

// Builds the whole view around an already analysed volume and leaves it showing the volume's root.
// Tests act through keys, selections or the rules, call settle, and then read the models of the
// two panes.
class ExploreWithPanes : public PaneFixture {
protected:
    ExploreWithPanes()
    {
        volume_ = analysedImage("fat16");
        // tree_ and list_ are still null here; they are filled in when the view makes its panes
        // through these factories. The tests assert both before using them.
        ExplorePaneFactories factories = RealTreeAndListPanes(*computer_, tree_, list_);
        host_.resize(900, 500);
        view_ = new CVolumeExploreView(*computer_, &host_, &host_, factories, ExploreDialogs{});
        view_->setGeometry(0, 0, 900, 500);
        host_.show();
        view_->ShowVolumeRoot(true);
        settle();
    }

    static void settle()
    {
        // Repeated so that events posted while handling others, such as selection changes leading
        // to a new list, are also dealt with.
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
    }

    TreeItemHandle item(const std::string& name) const
    {
        // Looks the item up afresh on each call. Handles must not be kept across a collapse, which
        // removes the items below.
        const FoundObject* object = named(*volume_, name);
        return object ? tree_->ItemOf(object) : kNoItem;
    }
    // The first top-level item is the volume, and its first child is the root folder. front()
    // needs at least one top-level item.
    TreeItemHandle rootFolderItem() const { return tree_->FirstChild(tree_->Model().Children(kNoItem).front()); }

    std::vector<std::string> listed() const
    {
        std::vector<std::string> names;
        // Names come in row order, so comparisons with this result also check the sorting.
        for (int row = 0; row < list_->Model().Count(); ++row) names.push_back(list_->GetObjectAt(row)->name);
        return names;
    }

    void selectInTree(TreeItemHandle target)
    {
        tree_->setFocus();
        tree_->Select(target);
        settle();
    }

    void selectRow(const std::string& name)
    {
        list_->setFocus();
        // Clears the old selection first, so that a later collection sees this row alone.
        list_->selectionModel()->clearSelection();
        list_->SelectItem(list_->RowOf(named(*volume_, name)));
        settle();
    }

    std::vector<std::string> collected()
    {
        std::vector<FoundObject*> objects;
        view_->Rules().CollectSelection(objects);
        std::vector<std::string> names;
        for (const FoundObject* o : objects) names.push_back(o->name);
        // Sorts everything but the last name, because a folder collected from the list must come
        // last and the tests check that. For example b, a, Docs becomes a, b, Docs. An empty
        // result subtracts 0, as stepping back from its end would be invalid.
        std::sort(names.begin(), names.end() - (names.empty() ? 0 : 1));
        return names;
    }

    std::shared_ptr<CVolume> volume_;
    QWidget host_;
    CVolumeExploreView* view_ = nullptr;
    CFilesTreeView* tree_ = nullptr;
    CFilesListView* list_ = nullptr;
};

TEST_F(ExploreWithPanes, CollapsingRemovesChildrenAndExpandingInsertsThemSorted)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    const TreeItemHandle top = rootFolderItem();
    ASSERT_NE(top, kNoItem);
    EXPECT_EQ(tree_->Model().ChildCount(top), 3);

    // Docs opens by the keyboard; its folder comes from the store.
    const TreeItemHandle docs = item("Docs");
    // Selecting is enough to fill the list; the tree item is opened only by the key below. The
    // expected rows put the folder Deep ahead of the files.
    selectInTree(docs);
    EXPECT_EQ(view_->Rules().CurrentLayout(), explore_layouts::kFolder);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Deep", "A rather long file name that spans several entries.dat",
                                                  "Report 2024.txt"}));
    QTest::keyClick(tree_, Qt::Key_Right);
    settle();
    EXPECT_TRUE(tree_->IsExpanded(docs));
    // One child although the list has three rows: the tree takes folders only.
    EXPECT_EQ(tree_->Model().ChildCount(docs), 1);

    // Collapsing the root folder removes its items; the list shows its contents.
    selectInTree(top);
    QTest::keyClick(tree_, Qt::Key_Left);
    settle();
    EXPECT_FALSE(tree_->IsExpanded(top));
    EXPECT_EQ(tree_->Model().ChildCount(top), 0);
    // The old handle no longer leads to an object, which shows that the item was removed and not
    // just hidden.
    EXPECT_EQ(tree_->ObjectOf(docs), nullptr);
    EXPECT_EQ(listed().front(), "Docs");

    QTest::keyClick(tree_, Qt::Key_Right);
    settle();
    std::vector<std::string> names;
    // Read from the model after the reopening, so this checks the newly inserted items and their
    // order.
    for (TreeItemHandle child : tree_->Model().Children(top)) names.push_back(tree_->Model().TextOf(child).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"Docs", "Frag", "Gone"}));
}

TEST_F(ExploreWithPanes, EnterOnAFolderRowDescendsIntoIt)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    selectInTree(rootFolderItem());
    selectRow("Docs");
    QTest::keyClick(list_, Qt::Key_Return);
    settle();
    // The item is looked up after the key press, so the check holds even if descending made new
    // tree items.
    EXPECT_EQ(tree_->SelectedItem(), item("Docs"));
    EXPECT_TRUE(tree_->IsExpanded(item("Docs")));
    EXPECT_EQ(listed().front(), "Deep");

    // Backspace climbs back.
    list_->setFocus();
    QTest::keyClick(list_, Qt::Key_Backspace);
    settle();
    EXPECT_EQ(tree_->SelectedItem(), rootFolderItem());
}

TEST_F(ExploreWithPanes, RecoveringAFolderFromTheTreeAndFromTheList)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    // From the tree: the files inside and below, not the folder entries.
    selectInTree(item("Docs"));
    view_->Rules().TrackFocus(ExplorePane::Tree);
    // Two of these files lie directly in Docs and two further down. The order is by bytes, as
    // std::sort compares strings: the UTF-8 lead byte of Ü is above all ASCII letters, so that
    // name is last.
    const std::vector<std::string> inside = {"A rather long file name that spans several entries.dat", "NOTES.TXT",
                                             "Report 2024.txt", "Ünïcødé name.txt"};
    auto fromTree = collected();
    // collected leaves its last name unsorted, and from the tree that is an ordinary file, so the
    // whole result is sorted again.
    std::sort(fromTree.begin(), fromTree.end());
    EXPECT_EQ(fromTree, inside);

    // From the list: the contents, then the folder entry itself.
    selectInTree(rootFolderItem());
    selectRow("Docs");
    view_->Rules().TrackFocus(ExplorePane::FilesList);
    std::vector<std::string> fromList = collected();
    // Four files and the folder entry make five. This must be an ASSERT, since back and pop_back
    // need a non-empty vector.
    ASSERT_EQ(fromList.size(), inside.size() + 1);
    EXPECT_EQ(fromList.back(), "Docs");
    fromList.pop_back();
    EXPECT_EQ(fromList, inside);
}

TEST_F(ExploreWithPanes, ResetSizeShowsUnknown)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    selectInTree(item("Docs"));
    selectRow("Report 2024.txt");
    view_->Rules().TrackFocus(ExplorePane::FilesList);
    const int row = list_->RowOf(named(*volume_, "Report 2024.txt"));
    // Reads the text from column 1 of the model at each call, so the same row can be compared
    // before and after the command.
    const auto size = [&] { return list_->Model().data(list_->Model().index(row, 1), Qt::DisplayRole).toString(); };
    EXPECT_EQ(size(), "2 KB");
    EXPECT_TRUE(view_->HandleCommand(32845));
    list_->viewport()->update();
    settle();
    EXPECT_EQ(size(), "unknown");
}

TEST_F(ExploreWithPanes, AFolderArrivingUnderAClosedFolderGivesItAnExpandButton)
{
    ASSERT_TRUE(volume_ && tree_ && list_);
    const TreeItemHandle frag = item("Frag");
    ASSERT_FALSE(tree_->Model().HasChildrenAnswer(frag));
    // A null target means the store announces nothing to the view. The message is therefore built
    // by hand, and the tree's answer can be checked right after it is handled.
    FoundObject* added = volume_->store.Add(makeObject(4000, named(*volume_, "Frag")->id, "Later", found_flags::kFolder), nullptr);
    AppMessage message{.id = kMsgObjectChanged, .wParam = volume_->store.Generation(), .lParam = kObjectAdded};
    message.object = added;
    EXPECT_TRUE(view_->HandleMessage(message));
    EXPECT_TRUE(tree_->Model().HasChildrenAnswer(frag));
    tree_->Expand(frag);
    // Expanding has to produce the item for the new folder, so the button is backed by a real
    // child.
    EXPECT_EQ(tree_->FirstChild(frag), tree_->ItemOf(added));
}

TEST_F(ExploreWithPanes, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    ASSERT_TRUE(volume_ && tree_ && list_);
    // Type names from the desktop's database, as the program has them.
    const auto previous = platform::mime::installFileTypeInfo(std::make_shared<platform::mime::MimeDatabaseFileTypeInfo>());
    // The root folder, with its deleted files, sizes and dates.
    tree_->Expand(item("Docs"));
    selectInTree(rootFolderItem());
    selectRow("Deleted long name file.txt");
    // Resized and settled before the grab, so the picture shows the final layout.
    host_.resize(900, 420);
    settle();
    const auto file = std::filesystem::path(folder) / "recovery-explore-view.png";
    EXPECT_TRUE(host_.grab().save(QString::fromStdString(file.string())));
    platform::mime::installFileTypeInfo(previous);
}

}  // namespace
}  // namespace recovery::ui
