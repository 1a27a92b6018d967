/*
 * Drives one files tree view directly, with no explore view around it, over a fake machine's
 * drives and over analysed FAT16 and NTFS images. A test prepares the drives or the image, chooses
 * what the tree shows (the whole computer by default, or one volume, or its type groups) and reads
 * the result back through the model and the selection. Drives and objects that arrive later do not
 * reach the tree by themselves: the tests call Rebuild or one of the Add, Insert and Note methods.
 * Handles die with their items, so a test that goes on after a rebuild fetches them again.
 */
#include "recovery/ui/explore/FilesTreeView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "recovery/ui/app/AppFormat.h"
#include "recovery/ui/app/Languages.h"
#include "recovery/ui/explore/ExploreImages.h"
#include "recovery/ui/explore/FoundObjectOrder.h"
#include "tests/recovery/ui/explore/PaneTestSupport.h"
#include "tests/support/FakeBlockDevices.h"

namespace recovery::ui {
namespace {

using namespace found_flags;

class FilesTree : public PaneFixture {
protected:
    // Built in the constructor's body, when the base fixture's computer_ already exists, since the
    // tree is given a reference to it.
    FilesTree() { tree_ = std::make_unique<CFilesTreeView>(*computer_); }

    // The children's texts of an item.
    std::vector<std::string> texts(TreeItemHandle item) const
    {
        std::vector<std::string> out;
        for (TreeItemHandle child : tree_->Model().Children(item)) out.push_back(tree_->Model().TextOf(child).toStdString());
        return out;
    }

    // Returns the first child whose text matches exactly, or kNoItem. A missing name therefore
    // shows up as a failed expectation on kNoItem in the caller, not here.
    TreeItemHandle child(TreeItemHandle item, const std::string& text) const
    {
        for (TreeItemHandle c : tree_->Model().Children(item))
            if (tree_->Model().TextOf(c).toStdString() == text) return c;
        return kNoItem;
    }

    // A fake machine: sda with two partitions, and dm-0, a logical drive of no disk.
    void fakeDrives()
    {
        // The numbers fit together: 2048 + 20480 = 22528, where the second partition begins, and
        // 22528 + 18000 = 40528 stays within the disk's 40960. The disk's size in bytes is 40960 *
        // 512 = 20971520.
        fake_.addDisk("sda", 8, 0, 40960, false, "ATA", "Disk One", 40960 * 512);
        fake_.addPartition("sda", "sda1", 1, 8, 1, 2048, 20480);
        fake_.addPartition("sda", "sda2", 2, 8, 2, 22528, 18000);
        // No vendor or model is given, so the tree has just the device name "dm-0" to show for it.
        fake_.addDisk("dm-0", 253, 0, 18000);
        // The new sources take effect with the Rescan that follows. The tree is not told of
        // either, which is why the tests call Rebuild after this helper.
        computer_->Volumes().SetSources(fake_.sources());
        computer_->Volumes().Rescan();
    }

    // A folder of its own below the test's temporary folder, so that the fake devices do not mix
    // with the images made there.
    fwtest::FakeBlockDevices fake_{dir_.path() / "root"};
    // Declared last in the fixture and so destroyed first: the tree goes before the fake devices
    // and before the base fixture's computer_ that it refers to.
    std::unique_ptr<CFilesTreeView> tree_;
};

// The default form has a single root, My Computer, open and selected from the start. The test then
// asks for the two Recycle Bin placements in turn, and each one needs a Rebuild to appear.
TEST_F(FilesTree, WholeComputerFormShowsTheDrivesUnderMyComputer)
{
    fakeDrives();
    const auto image = analysedImage("fat16");
    ASSERT_TRUE(image);
    tree_->Rebuild();
    const TreeItemHandle computer = tree_->MyComputerItem();
    ASSERT_NE(computer, kNoItem);
    EXPECT_EQ(tree_->Model().Children(kNoItem), std::vector<TreeItemHandle>{computer});
    EXPECT_EQ(tree_->RecycleBinItem(), kNoItem);  // the default placement shows none
    EXPECT_EQ(tree_->SelectedItem(), computer);
    EXPECT_TRUE(tree_->IsExpanded(computer));
    EXPECT_FALSE(tree_->rootIsDecorated());
    EXPECT_EQ(tree_->ObjectOf(computer)->id, -12);
    EXPECT_EQ(computer_->ComputerVolume()->kind, kMyComputerKind);

    // sda holds its partitions; dm-0 matches no disk; the image comes last.
    EXPECT_EQ(texts(computer), (std::vector<std::string>{"ATA, Disk One", "dm-0", image->GetDisplayName()}));
    // Looked up by text, because the exact order of the children has just been checked and the
    // text is what ties the item to the fake disk.
    const TreeItemHandle disk = child(computer, "ATA, Disk One");
    EXPECT_EQ(texts(disk), (std::vector<std::string>{"sda1", "sda2"}));
    EXPECT_TRUE(tree_->IsExpanded(disk));
    EXPECT_EQ(tree_->Model().ImageOf(disk), kImagePhysicalDrive);
    EXPECT_EQ(tree_->Model().ImageOf(child(disk, "sda1")), kImageLogicalDrive);
    EXPECT_EQ(tree_->Model().ImageOf(child(computer, image->GetDisplayName())), kImageDriveImage);
    EXPECT_EQ(tree_->Model().ImageOf(computer), kImageMyComputer);
    // A partition with nothing below it gets no expand button, unlike the disk that holds it.
    EXPECT_FALSE(tree_->Model().HasChildrenAnswer(child(disk, "sda1")));

    // My Computer stays open.
    tree_->collapse(tree_->Model().IndexOf(computer));
    EXPECT_TRUE(tree_->IsExpanded(computer));

    // A Recycle Bin item when asked for one, at the root or under each logical drive.
    tree_->SetRecycleBinPlacement(0);
    tree_->Rebuild();
    // My Computer and the Recycle Bin stand side by side at the root with placement 0.
    EXPECT_EQ(tree_->Model().Children(kNoItem).size(), 2u);
    EXPECT_EQ(tree_->Model().ImageOf(tree_->RecycleBinItem()), kImageRecycleBin);
    tree_->SetRecycleBinPlacement(1);
    tree_->Rebuild();
    // The earlier handles ended with the rebuild, so the path is walked again: the first child of
    // My Computer is the disk "ATA, Disk One", and sda1 is found under it.
    const TreeItemHandle sda1 = child(tree_->Model().FirstChild(tree_->MyComputerItem()), "sda1");
    EXPECT_EQ(tree_->Model().ImageOf(tree_->FirstChild(sda1)), kImageRecycleBin);
    // The one child of dm-0 is its own Recycle Bin item; being on no disk does not exempt a
    // logical drive.
    EXPECT_EQ(tree_->Model().ChildCount(child(tree_->MyComputerItem(), "dm-0")), 1);
}

TEST_F(FilesTree, DriveImagesAndTexts)
{
    // The image by the volume's kind, then by the drive type, which wins.
    struct Case {
        std::int32_t kind;
        std::int32_t driveType;
        std::uint16_t flags;
        int image;
    };
    // Rows that differ in one value show which rule decides. A physical drive gives 14 with drive
    // type 3 but 15 with type 5, and an image volume gives 17 with type 7 but 15 with type 6. The
    // kConfirmed flag turns a logical drive's 15 into 20.
    const Case cases[] = {
        {kPhysicalDrive, 3, 0, 14},   {kLogicalDrive, 3, 0, 15},   {kLogicalDrive, 3, kConfirmed, 20},
        {kPartitionVolume, 0, 0, 16}, {kImageVolume, 7, 0, 17},    {kFoundVolume, 0, 0, 18},
        {kLogicalDrive, 2, 0, 19},    {kLogicalDrive, 4, 0, 15},   {kPhysicalDrive, 5, 0, 15},
        {kImageVolume, 6, 0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.driveType);
        CVolume volume;
        volume.kind = c.kind;
        volume.driveType = c.driveType;
        // Added to the flags a new volume's root already has, so that a row with 0 tests the root
        // as it is constructed.
        volume.root.flags |= c.flags;
        EXPECT_EQ(DriveImage(volume, volume.root), c.image);
    }
}

// Follows one branch through its life: shown, expanded, collapsed, expanded again and rebuilt. At
// each stage the link between object and item is checked in both directions, ObjectOf and ItemOf.
TEST_F(FilesTree, VolumeRootFormOverAnAnalysedFat16Image)
{
    const auto volume = analysedImage("fat16");
    ASSERT_TRUE(volume);
    // Switching the form fills the tree at once; no separate Rebuild is needed here.
    tree_->ShowVolumeRoot(true);
    const auto roots = tree_->Model().Children(kNoItem);
    ASSERT_EQ(roots.size(), 1u);
    const TreeItemHandle root = roots.front();
    EXPECT_EQ(tree_->Model().TextOf(root).toStdString(), volume->GetDisplayName());
    EXPECT_EQ(tree_->Model().ImageOf(root), kImageLogicalDrive);
    EXPECT_TRUE(tree_->rootIsDecorated());
    // The root folder, open, with its folders sorted without regard to case;
    // no "Lost folders": nothing is filed there.
    EXPECT_EQ(texts(root), std::vector<std::string>{"."});
    const TreeItemHandle top = tree_->FirstChild(root);
    EXPECT_TRUE(tree_->IsExpanded(top));
    EXPECT_EQ(tree_->Model().ImageOf(top), kImageFolderOpen);
    EXPECT_EQ(texts(top), (std::vector<std::string>{"Docs", "Frag", "Gone"}));
    EXPECT_EQ(tree_->LostFoldersItem(), kNoItem);

    const TreeItemHandle docs = child(top, "Docs");
    const TreeItemHandle frag = child(top, "Frag");
    const TreeItemHandle gone = child(top, "Gone");
    EXPECT_EQ(tree_->Model().ImageOf(gone), kImageDeletedFolder);
    EXPECT_TRUE(tree_->Model().HasChildrenAnswer(docs));
    EXPECT_FALSE(tree_->Model().HasChildrenAnswer(frag));  // files only: no expand button
    EXPECT_FALSE(tree_->Model().HasChildrenAnswer(gone));

    // Expanding inserts the folders, collapsing removes them and their handles.
    tree_->Expand(docs);
    EXPECT_EQ(texts(docs), std::vector<std::string>{"Deep"});
    // An expanded folder uses the picture that follows kImageFolder, so the two must stay next to
    // each other in the image list.
    EXPECT_EQ(tree_->Model().ImageOf(docs), kImageFolder + 1);
    const TreeItemHandle deep = tree_->FirstChild(docs);
    // The object belongs to the volume's store, not to the item, so this pointer can still be used
    // after the collapse below while the handle `deep` cannot.
    FoundObject* deepObject = tree_->ObjectOf(deep);
    ASSERT_NE(deepObject, nullptr);
    EXPECT_EQ(deepObject->treeItem, deep);
    EXPECT_EQ(tree_->ItemOf(deepObject), deep);
    // Selected before the collapse on purpose: the selection sits on an item about to be removed
    // and has to move up to the folder being collapsed.
    tree_->Select(deep);
    tree_->CollapseAndReset(docs);
    EXPECT_EQ(tree_->Model().ChildCount(docs), 0);
    EXPECT_EQ(tree_->SelectedItem(), docs);
    EXPECT_EQ(tree_->ItemOf(deepObject), kNoItem);
    EXPECT_EQ(tree_->ObjectOf(deep), nullptr);
    tree_->Expand(docs);
    EXPECT_EQ(texts(docs), std::vector<std::string>{"Deep"});
    // The same folder comes back under a new handle. If the old value were used again, a handle
    // kept from before the collapse would silently find the new item.
    EXPECT_NE(tree_->FirstChild(docs), deep);

    // A handle after a rebuild, or from another tree, finds nothing.
    CFilesTreeView other(*computer_);
    // A second tree over the same computer and volume, so its handles point at the same objects
    // but must mean nothing to the first tree.
    other.ShowVolumeRoot(true);
    const TreeItemHandle otherTop = other.FirstChild(other.Model().Children(kNoItem).front());
    EXPECT_EQ(tree_->ObjectOf(otherTop), nullptr);
    EXPECT_NE(other.ItemOf(other.ObjectOf(otherTop)), kNoItem);
    tree_->Rebuild();
    EXPECT_EQ(tree_->ObjectOf(docs), nullptr);
    EXPECT_EQ(tree_->ObjectOf(top), nullptr);
}

// The group is absent while it would be empty, although the volume's lostFolders object exists
// already. Filing one orphan makes it appear, and it survives a rebuild.
TEST_F(FilesTree, LostFoldersGroupShowsWheneverSomethingIsFiledUnderIt)
{
    const auto volume = analysedImage("fat16");
    ASSERT_TRUE(volume);
    tree_->ShowVolumeRoot(true);
    ASSERT_EQ(tree_->LostFoldersItem(), kNoItem);
    ASSERT_NE(volume->lostFolders, nullptr);
    EXPECT_EQ(volume->lostFolders->id, -18);

    // A file whose folder is not known makes a placeholder under the group.
    volume->store.Add(makeObject(900, 777, "orphan.txt"), nullptr);
    // Adding the file with unknown parent 777 has made the store create an object with that id.
    // This placeholder, not the file, is what the tree shows.
    FoundObject* placeholder = volume->store.FindById(777);
    ASSERT_NE(placeholder, nullptr);
    // The store does not notify the tree, so the test announces the new placeholder itself. The
    // group item is created by this call.
    tree_->AddLostFolder(*placeholder);
    const TreeItemHandle group = tree_->LostFoldersItem();
    ASSERT_NE(group, kNoItem);
    EXPECT_EQ(tree_->Model().TextOf(group).toStdString(), "Lost folders");
    EXPECT_EQ(tree_->Model().ImageOf(group), kImageLostFolder);
    // The group hangs below the volume's item, beside the root folder and not inside it.
    EXPECT_EQ(tree_->Model().Parent(group), tree_->Model().Children(kNoItem).front());
    tree_->Expand(group);
    EXPECT_EQ(texts(group), std::vector<std::string>{placeholder->name});
    EXPECT_EQ(tree_->Model().ImageOf(tree_->FirstChild(group)), kImageLostFolder);

    // A rebuild shows the group again (once).
    tree_->Rebuild();
    // AddLostFolder is not called again: the rebuild finds the placeholder in the volume, and the
    // exact list below would show a group inserted twice.
    EXPECT_NE(tree_->LostFoldersItem(), kNoItem);
    const TreeItemHandle root = tree_->Model().Children(kNoItem).front();
    EXPECT_EQ(texts(root), (std::vector<std::string>{".", "Lost folders"}));
}

TEST_F(FilesTree, TypeGroupsFormAndTheLostFilesRoot)
{
    const auto volume = analysedImage("fat16");
    ASSERT_TRUE(volume);
    // Two finds filed under a group folder of their type.
    auto find = std::make_unique<FoundObject>(makeObject(-1, 0, "", kRawFind, 100));
    find->typeId = 1;
    find->offset = 4096 * 100;
    FoundObject group = makeObject(-200, found_ids::kParentOfGroupFolders, "Pictures", kFolder | kLeadsToDeleted);
    // The group goes in before the file that names it as parent, so that -200 is already a known
    // folder when the file arrives.
    put(*volume, group);
    put(*volume, makeObject(-1, -200, "jpg_409600.jpg", kRawFind));

    // The finds' own tree: its single root is the lost files item, selected from the start, and
    // below it stand the group folders. The file put under "Pictures" is no folder and gets no
    // item in the list checked here.
    tree_->ShowTypeGroups(true);
    const auto roots = tree_->Model().Children(kNoItem);
    ASSERT_EQ(roots.size(), 1u);
    EXPECT_EQ(roots.front(), tree_->LostFilesItem());
    EXPECT_EQ(tree_->Model().TextOf(roots.front()).toStdString(), "Lost files");
    EXPECT_EQ(tree_->SelectedItem(), roots.front());
    EXPECT_EQ(texts(roots.front()), std::vector<std::string>{"Pictures"});
    EXPECT_EQ(tree_->Model().ImageOf(tree_->FirstChild(roots.front())), kImageDeletedFolder);
    ASSERT_NE(volume->lostFiles, nullptr);
    EXPECT_EQ(volume->lostFiles->flags, 0x93);

    // In the volume-root form the root comes under the volume, once.
    tree_->ShowVolumeRoot(true);
    // Called twice because the call has to be repeatable: the second one must find the item that
    // exists and add no other.
    tree_->AddLostFilesRoot();
    tree_->AddLostFilesRoot();
    const TreeItemHandle root = tree_->Model().Children(kNoItem).front();
    EXPECT_EQ(texts(root), (std::vector<std::string>{".", "Lost files"}));
}

// Two changes to the computer while items are on show: a volume found inside the image gets its
// item, and a rescan takes away drives whose items are still in the tree.
TEST_F(FilesTree, FoundVolumesAndARescanWhileItemsShow)
{
    fakeDrives();
    const auto image = analysedImage("fat16");
    ASSERT_TRUE(image);
    tree_->Rebuild();
    const TreeItemHandle imageItem = tree_->ItemOf(&image->root);
    ASSERT_NE(imageItem, kNoItem);

    // Naming the image's root as parent is what places the found volume under the image's item.
    // Its offset is 1024 * 1024 = 1048576.
    FoundObject find = makeObject(0, image->root.id, "");
    find.offset = 1024 * 1024;
    const auto found = computer_->AddFoundVolume(find);
    ASSERT_TRUE(found);
    // Inserted without a rebuild, so imageItem stays valid and can be compared with the new item's
    // parent.
    const TreeItemHandle foundItem = tree_->InsertFoundVolume(found);
    ASSERT_NE(foundItem, kNoItem);
    EXPECT_EQ(tree_->Model().Parent(foundItem), imageItem);
    EXPECT_EQ(tree_->FirstChild(imageItem), foundItem);
    EXPECT_EQ(tree_->Model().ImageOf(foundItem), kImagePartition);
    EXPECT_EQ(tree_->Model().TextOf(foundItem).toStdString(), found->GetDisplayName());

    // The drives go from the list; their items still read their volumes.
    const TreeItemHandle disk = tree_->FirstChild(tree_->MyComputerItem());
    // Held weakly, so that the test itself does not keep the volume alive. It shows that the
    // tree's items share ownership: the volume outlives the rescan and goes when Rebuild drops
    // those items.
    const std::weak_ptr<CVolume> diskVolume = tree_->Model().VolumeOf(disk);
    // These fake devices have no disk added to them, so the rescan leaves the computer without its
    // drives.
    computer_->Volumes().SetSources(fwtest::FakeBlockDevices(dir_.path() / "empty").sources());
    computer_->Volumes().Rescan();
    ASSERT_FALSE(diskVolume.expired());
    EXPECT_EQ(tree_->Model().TextOf(disk).toStdString(), "ATA, Disk One");
    // Paints now instead of waiting for the event loop, so the items of the removed drives are
    // read while they are still there.
    tree_->viewport()->repaint();
    tree_->Rebuild();
    EXPECT_TRUE(diskVolume.expired());
}

TEST_F(FilesTree, HiddenObjectsGetNoItem)
{
    const auto volume = analysedImage("fat16");
    ASSERT_TRUE(volume);
    // The explore view marks the branches of deleted objects as they arrive.
    for (std::size_t i = 0; i < volume->store.Count(); ++i)
        if (FoundObject* o = volume->store.At(i); o->Is(kDeleted)) volume->store.MarkDeletedBranch(*o);
    // Set before the tree is filled, since the filter decides which objects get an item as the
    // items are made.
    computer_->Filter().SetDeletedOnly(true);
    tree_->ShowVolumeRoot(true);
    const TreeItemHandle top = tree_->FirstChild(tree_->Model().Children(kNoItem).front());
    // Docs holds nothing deleted; Frag does, and Gone is deleted itself.
    EXPECT_EQ(texts(top), (std::vector<std::string>{"Frag", "Gone"}));
    // The folder is still in the store; having no item is recorded in the object itself.
    EXPECT_EQ(named(*volume, "Docs")->treeItem, kNoItem);
}

TEST_F(FilesTree, KeysSelectionAndMenus)
{
    fakeDrives();
    const auto image = analysedImage("fat16");
    ASSERT_TRUE(image);
    tree_->Rebuild();
    // The clicks below are aimed with visualRect, which needs a shown tree with a real size.
    tree_->resize(300, 400);
    tree_->show();
    QSignalSpy keys(tree_.get(), &CFilesTreeView::keyAction);
    QSignalSpy selected(tree_.get(), &CFilesTreeView::selectionChanged);
    QSignalSpy chosen(tree_.get(), &CFilesTreeView::commandChosen);
    std::vector<int> shown;
    // Stands in for the menu's blocking run. It notes the command ids without the separators and
    // returns the first action, so the command reported as chosen is the first id noted.
    tree_->SetMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        shown.clear();
        for (QAction* action : menu.actions())
            if (!action->isSeparator()) shown.push_back(CommandId(action));
        return menu.actions().front();
    });
    // The -1 marks "no menu was run", which an empty list could not tell from a menu without
    // commands. A simulated click brings no context menu event with it, so that event is sent
    // separately after the click, at the same point.
    const auto rightClick = [&](TreeItemHandle item) {
        shown = {-1};
        const QPoint at = tree_->visualRect(tree_->Model().IndexOf(item)).center();
        QTest::mouseClick(tree_->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree_->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree_->viewport(), &event);
    };
    const TreeItemHandle computer = tree_->MyComputerItem();
    const TreeItemHandle disk = tree_->FirstChild(computer);

    // The computer's item and the empty area below the items offer what
    // needs no drive: loading an image, looking for drives again.
    const std::vector<int> computerMenu{32783, 32781};
    const auto rightClickEmptyArea = [&] {
        shown = {-1};
        const QPoint at(5, tree_->viewport()->height() - 5);
        // Guards the premise: with more items the point 5 pixels above the bottom edge could fall
        // on one, and the test would check the wrong menu.
        ASSERT_FALSE(tree_->indexAt(at).isValid());
        QTest::mouseClick(tree_->viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, tree_->viewport()->mapToGlobal(at));
        QApplication::sendEvent(tree_->viewport(), &event);
    };
    // The computer's menu must be the same in both modes, whereas the disk's menu further down
    // changes with the mode.
    for (const int mode : {kModeWizard, 32839}) {
        setMode(mode);
        rightClick(computer);
        EXPECT_EQ(shown, computerMenu) << mode;
        EXPECT_EQ(chosen.last()[0].toInt(), 32783);
        // Whatever is selected, the empty area's menu is the computer's.
        tree_->Select(tree_->FirstChild(computer));
        rightClickEmptyArea();
        EXPECT_EQ(shown, computerMenu) << mode;
    }

    setMode(kModeWizard);
    // A right click selects the item under it: the menu is that item's.
    rightClick(disk);
    EXPECT_EQ(tree_->SelectedItem(), disk);
    // The listeners are told as well: the signal carries the handle of the item now selected.
    EXPECT_EQ(selected.last()[0].value<TreeItemHandle>(), disk);
    EXPECT_EQ(shown, (std::vector<int>{32871, 32782, 32783, 32781, 32872}));
    EXPECT_EQ(chosen.last()[0].toInt(), 32871);
    // Turned off, a right click on the disk runs no menu, so the -1 from rightClick stays. It is
    // turned on again for the next mode.
    tree_->SetVolumeMenu(false);
    rightClick(disk);
    EXPECT_EQ(shown, std::vector<int>{-1});
    tree_->SetVolumeMenu(true);
    setMode(32839);
    rightClick(disk);
    EXPECT_EQ(shown.front(), 32774);

    // Replaces the computer's items with the volume's, so `computer` and `disk` are not used from
    // here on.
    tree_->ShowVolumeRoot(true);
    const TreeItemHandle top = tree_->FirstChild(tree_->Model().Children(kNoItem).front());
    tree_->Select(top);
    rightClick(top);
    EXPECT_EQ(shown, (std::vector<int>{32787, 32809, 32845, 32831, 32797}));
    // A volume's own tree chooses no drive.
    rightClickEmptyArea();
    EXPECT_EQ(shown, std::vector<int>{-1});

    tree_->setFocus();
    QTest::keyClick(tree_.get(), Qt::Key_Return);
    QTest::keyClick(tree_.get(), Qt::Key_Backspace);
    QTest::mouseDClick(tree_->viewport(), Qt::LeftButton, {}, tree_->visualRect(tree_->Model().IndexOf(top)).center());
    // The spy has listened since the start, so the count of three also shows that the right clicks
    // above sent no key action. A double click is reported as 13, the same as Return.
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(keys[0][0].toInt(), 13);
    EXPECT_EQ(keys[1][0].toInt(), 8);
    EXPECT_EQ(keys[2][0].toInt(), 13);
}

TEST_F(FilesTree, AFolderGainingAFolderOffersToExpand)
{
    const auto volume = analysedImage("fat16");
    ASSERT_TRUE(volume);
    tree_->ShowVolumeRoot(true);
    const TreeItemHandle top = tree_->FirstChild(tree_->Model().Children(kNoItem).front());
    const TreeItemHandle frag = child(top, "Frag");
    FoundObject* fragObject = tree_->ObjectOf(frag);
    ASSERT_FALSE(tree_->Model().HasChildrenAnswer(frag));
    // Puts a folder into one that held files alone. The store does not tell the tree, whose item
    // goes on giving its earlier answer.
    volume->store.Add(makeObject(4000, fragObject->id, "New", kFolder), nullptr);
    EXPECT_FALSE(tree_->Model().HasChildrenAnswer(frag));  // the answer is kept...
    tree_->NoteChildAdded(*fragObject);
    EXPECT_TRUE(tree_->Model().HasChildrenAnswer(frag));   // ...until something is added

    // A cleared store: its items are never read again.
    volume->store.Clear();
    // From here on the handle alone is used: fragObject pointed into the store that has just been
    // cleared.
    EXPECT_EQ(tree_->ObjectOf(frag), nullptr);
    EXPECT_TRUE(tree_->Model().TextOf(frag).isEmpty());
    EXPECT_FALSE(tree_->Model().HasChildrenAnswer(frag));
    // Painting reads the remaining rows too, and must cope with rows whose objects are gone.
    tree_->viewport()->repaint();
}

}  // namespace
}  // namespace recovery::ui

namespace recovery::ui {
namespace {

TEST_F(FilesTree, VolumeRootFormOverAnAnalysedNtfsImage)
{
    const auto volume = analysedImage("ntfs");
    ASSERT_TRUE(volume);
    tree_->ShowVolumeRoot(true);
    const TreeItemHandle top = tree_->FirstChild(tree_->Model().Children(kNoItem).front());
    ASSERT_NE(top, kNoItem);
    EXPECT_EQ(tree_->Model().ImageOf(top), kImageFolderOpen);
    // Checked for certain names and for order, not as an exact list, so other folders at the root
    // do not fail the test.
    const auto names = texts(top);
    for (const char* name : {"Frag", "Gone", "Links"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    // Written as i + 1 < size because size - 1 would wrap round for an empty list. Equal names are
    // allowed, as the comparison ignores case.
    for (std::size_t i = 0; i + 1 < names.size(); ++i) EXPECT_LE(CompareFoldedNames(names[i], names[i + 1]), 0);
    EXPECT_FALSE(tree_->Model().HasChildrenAnswer(child(top, "Links")));
    EXPECT_EQ(tree_->Model().ImageOf(child(top, "Gone")), kImageDeletedFolder);
}

}  // namespace
}  // namespace recovery::ui
