// The explore view's rules for the tree's selection, the panes each
// selection shows, keys, and the objects a command acts on.

#include <gmock/gmock.h>

#include <filesystem>
#include <functional>

#include "platform/shell/FakeShell.h"
#include "recovery/engine/carving/ProbableSize.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "tests/recovery/ui/explore/ExploreTestSupport.h"

namespace recovery::ui::explore_test {
namespace {

namespace fs = std::filesystem;

// Follows a selection in the fake tree through the explore rules: which panes appear, which volume
// and object become current, and which objects a command then works on. Tests select an item or
// some rows, name the focused pane with TrackFocus(), and read the result through
// CollectSelection(), the recorded dialogs or the files written. The order counts, since the
// focused pane decides whether the tree or a list is consulted. Several tests swap or clear the
// store in between, after which nothing of the earlier selection may be used.
std::vector<std::string> namesOf(const std::vector<FoundObject*>& objects)
{
    std::vector<std::string> names;
    for (const FoundObject* object : objects) names.push_back(object->name);
    return names;
}

using ExploreSelection = ExploreRulesFixture;

// A folder of the volume whose children the filter shows only in part.
FoundObject* partlyFilteredFolder(CVolume& volume, FoundObject* root, CLocalComputer& computer,
                                  std::vector<std::string>& shown)
{
    // Walks the folders breadth first, with the vector as its own queue. It grows inside the loop,
    // so it is read by index; push_back could invalidate an iterator.
    std::vector<FoundObject*> folders{root};
    for (std::size_t next = 0; next < folders.size(); ++next) {
        std::vector<FoundObject*> children;
        volume.store.GetChildren(folders[next]->id, children);
        std::vector<std::string> visible;
        for (FoundObject* child : children) {
            // A folder that is listed as its own child is not queued again, because the walk would
            // then never end.
            if (child->IsFolder() && child->id != folders[next]->id) folders.push_back(child);
            if (!computer.Filter().IsFilteredOut(*child, &computer.FileTypes())) visible.push_back(child->name);
        }
        // The root is skipped, and a folder qualifies only if the filter leaves some of its
        // children but not all. With three children, one or two visible ones fit, none or three do
        // not.
        if (next > 0 && !visible.empty() && visible.size() < children.size()) {
            shown = visible;
            return folders[next];
        }
    }
    return nullptr;
}

TEST_F(ExploreSelection, EachKindOfTreeItemShowsItsPanesAndSetsTheSelectedVolume)
{
    auto physical = std::make_shared<CVolume>();
    physical->kind = kPhysicalDrive;
    auto logical = std::make_shared<CVolume>();
    logical->kind = kLogicalDrive;
    for (const auto& volume : {physical, logical}) {
        computer_.Adopt(*volume);
        computer_.Volumes().Add(volume);
    }
    auto image = openFixture("fat16");
    ASSERT_TRUE(image);
    computer_.SetCurrentVolume(image);
    computer_.SetExploredVolume(image);
    tree_.Marks() = {};
    analyseVolume(*image, app_);
    drain();
    auto found = std::make_shared<CVolume>();
    found->kind = kFoundVolume;
    found->SetParentVolume(image);
    computer_.Adopt(*found);
    computer_.Volumes().Add(found);

    rules_->RefreshTree();
    // The tree selects My Computer after each rebuild.
    EXPECT_EQ(rules_->CurrentLayout(), explore_layouts::kMyComputer);

    // Switched on before the folder is looked for, because the search for it uses this same
    // filter.
    computer_.Filter().SetDeletedOnly(true);
    std::vector<std::string> shown;
    FoundObject* folder = partlyFilteredFolder(*image, rootFolder(*image), computer_, shown);
    ASSERT_TRUE(folder) << "the fixture has a folder with deleted and live objects";
    FoundObject* root = openRoot(*image);
    ASSERT_TRUE(root);
    // The folder may lie deeper than the expanded root shows. It then gets an item directly below
    // the root, which is enough to select it.
    if (!tree_.itemOf(folder)) tree_.InsertFiltered({.parent = root->treeItem, .object = folder});
    FakeItem* bin = tree_.AddRecycleBinItem();

    struct Row {
        const char* what;
        FoundObject* object;
        int layout;
        std::shared_ptr<CVolume> selected;
    };
    // The folder must stay the last row: the checks after the loop read the list and the message
    // that its selection left behind.
    const std::vector<Row> rows = {
        {"my computer", &computer_.ComputerVolume()->root, explore_layouts::kMyComputer, nullptr},
        {"physical drive", &physical->root, explore_layouts::kPhysicalDrive, physical},
        {"logical drive", &logical->root, explore_layouts::kLogicalDrive, logical},
        {"image", &image->root, explore_layouts::kLogicalDrive, image},
        {"found volume", &found->root, explore_layouts::kLogicalDrive, found},
        {"recycle bin", bin->object, explore_layouts::kRecycleBin, nullptr},
        {"folder", folder, explore_layouts::kFolder, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(tree_.itemOf(row.object));
        // Emptied for each row, so that the count below covers the fill of this selection alone.
        host_.filledFor.clear();
        tree_.Select(row.object->treeItem);
        EXPECT_EQ(host_.layouts.back(), row.layout);
        EXPECT_EQ(computer_.SelectedVolume(), row.selected);
        EXPECT_EQ(host_.toParent.back().id, kMsgSelectionChanged);
        EXPECT_EQ(host_.toParent.back().object, row.object);
        // The volume's details are filled exactly when the item stands for a volume. My Computer,
        // the recycle bin and folders cause no fill.
        EXPECT_EQ(host_.filledFor.size(), row.selected ? 1u : 0u);
        const bool volumeItem = row.object->Is(found_flags::kVolumeItem);
        // An item that stands for a volume leaves no current object, so commands on files have
        // nothing to act on there.
        EXPECT_EQ(rules_->CurrentObject(), volumeItem ? nullptr : row.object);
    }
    // The folder's list: its objects in store order, without those the filter hides.
    EXPECT_EQ(files_.Names(), shown);
    EXPECT_EQ(host_.toMainWindow.back().id, kMsgObjectSelected);
    EXPECT_EQ(host_.toMainWindow.back().lParam, 256);
    EXPECT_EQ(host_.toMainWindow.back().object, folder);
}

TEST_F(ExploreSelection, ShowPanesGoesBackWithZeroIgnoresUnknownLayoutsAndKeepsTheSameRightPaneUnlessForced)
{
    rules_->ShowPanes(explore_layouts::kVolume, false);
    rules_->ShowPanes(explore_layouts::kFolder, false);  // the files list shows already
    EXPECT_EQ(host_.layouts, (std::vector{explore_layouts::kVolume}));
    // The same layout as in the call before, but forced, so the host is asked this time.
    rules_->ShowPanes(explore_layouts::kFolder, true);
    rules_->ShowPanes(explore_layouts::kFind, false);
    // Numbers outside the known layouts are dropped even when forced, so neither this call nor the
    // next adds to the host's record.
    rules_->ShowPanes(9, true);
    rules_->ShowPanes(-1, true);
    EXPECT_EQ(host_.layouts, (std::vector{explore_layouts::kVolume, explore_layouts::kFolder, explore_layouts::kFind}));
    // Zero swaps the current and the previous layout: the find pane was shown last, so the folder
    // layout returns and the find pane becomes the previous one.
    rules_->ShowPanes(0, false);
    EXPECT_EQ(rules_->CurrentLayout(), explore_layouts::kFolder);
    EXPECT_EQ(rules_->PreviousLayout(), explore_layouts::kFind);
}

TEST_F(ExploreSelection, ExpandingInsertsFoldersSortedAndCollapsingDropsThemUntilTheNextExpansion)
{
    auto volume = storeVolume();
    add(*volume, 31, 5, "beta", found_flags::kFolder);
    add(*volume, 32, 5, "Alpha", found_flags::kFolder);
    add(*volume, 33, 5, "note.txt");
    add(*volume, 34, 5, "gamma", found_flags::kFolder);
    FoundObject* root = openRoot(*volume);
    // Inserted as beta, Alpha, gamma, but shown sorted. note.txt has no item because it is a file.
    EXPECT_EQ(tree_.childNames(root->treeItem), (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    // A collapse by the user removes the items of the children, and the next expansion reads them
    // from the store again. The root stays the current object throughout.
    tree_.UserCollapses(tree_.at(root->treeItem));
    EXPECT_TRUE(tree_.childNames(root->treeItem).empty());
    EXPECT_EQ(rules_->CurrentObject(), root);
    tree_.Expand(root->treeItem);
    EXPECT_EQ(tree_.childNames(root->treeItem), (std::vector<std::string>{"Alpha", "beta", "gamma"}));

    // My Computer never expands or collapses.
    EXPECT_TRUE(rules_->OnItemExpanding(tree_.MyComputerItem(), kTreeCollapse));
}

// Docs/ holds a.txt and Sub/ with b.txt; c.txt lies in the root; Loop1 and
// Loop2 name each other as parent.
class ExploreCollection : public ExploreRulesFixture {
protected:
    void SetUp() override
    {
        volume_ = storeVolume();
        docs_ = add(*volume_, 30, 5, "Docs", found_flags::kFolder);
        add(*volume_, 31, 30, "a.txt", 0, 512, 300);
        sub_ = add(*volume_, 32, 30, "Sub", found_flags::kFolder);
        b_ = add(*volume_, 33, 32, "b.txt", found_flags::kDeleted, 1024, 200);
        add(*volume_, 34, 5, "c.txt", 0, 2048, 100);
        // Its parent is 41, whose parent is 40 again, so neither of the two can be reached from
        // the root folder.
        loop_ = add(*volume_, 40, 41, "Loop1", found_flags::kFolder);
        add(*volume_, 41, 40, "Loop2", found_flags::kFolder);
        add(*volume_, 42, 41, "inloop.txt", 0, 4096, 10);
        // Opened after the folders were added, so that Docs already has an item when the tests
        // select it.
        root_ = openRoot(*volume_);
        drain();
    }

    std::vector<std::string> collected()
    {
        std::vector<FoundObject*> objects;
        rules_->CollectSelection(objects);
        return namesOf(objects);
    }

    std::shared_ptr<CVolume> volume_;
    FoundObject* root_ = nullptr;
    FoundObject* docs_ = nullptr;
    FoundObject* sub_ = nullptr;
    FoundObject* b_ = nullptr;
    FoundObject* loop_ = nullptr;
};

TEST_F(ExploreCollection, TheFocusedControlDecidesWhatTheCommandsActOn)
{
    using ::testing::UnorderedElementsAre;
    // A folder in the tree: the files inside it and its subfolders, no folder entries.
    tree_.Select(docs_->treeItem);
    rules_->TrackFocus(ExplorePane::Tree);
    // b.txt comes from the subfolder Sub, so the walk goes below the first level. Neither Docs nor
    // Sub is listed itself.
    EXPECT_THAT(collected(), UnorderedElementsAre("a.txt", "b.txt"));

    // Folders in the list: each selected row in row order, a folder's entry
    // right after its contents.
    tree_.Select(root_->treeItem);
    files_.SelectNamed({"Docs", "c.txt"});
    rules_->TrackFocus(ExplorePane::FilesList);
    const auto objects = collected();
    EXPECT_THAT(objects, UnorderedElementsAre("a.txt", "b.txt", "Docs", "c.txt"));
    const auto docs = std::ranges::find(objects, "Docs") - objects.begin();
    // The list may show the two rows either way round, so the expected place of the folder's entry
    // is worked out from the rows.
    const bool docsFirst = files_.RowOf(docs_) < files_.RowOf(named(*volume_, "c.txt"));
    // With Docs first the order is its two files and then Docs, at index 2. With c.txt first
    // everything moves by one, to index 3.
    EXPECT_EQ(docs, docsFirst ? 2 : 3);

    // A file item in the tree contributes nothing.
    FoundObject* file = named(*volume_, "c.txt");
    // Files get no item by themselves, so this one is put into the tree by hand to reach the case.
    tree_.InsertFiltered({.parent = root_->treeItem, .object = file});
    tree_.Select(file->treeItem);
    rules_->TrackFocus(ExplorePane::Tree);
    EXPECT_TRUE(collected().empty());

    // Nothing focused yet: nothing.
    rules_->TrackFocus(ExplorePane::None);
    EXPECT_TRUE(collected().empty());
}

TEST_F(ExploreCollection, FoldersThatNameEachOtherAsParentAreEnteredOnce)
{
    // The loop cannot be reached from the root, so Loop1 is put into the list directly.
    files_.DeleteAllItems();
    files_.AddObject(loop_);
    files_.SelectItem(0);
    rules_->TrackFocus(ExplorePane::FilesList);
    // Loop1 leads to Loop2, which holds inloop.txt and Loop1 again. The second visit to Loop1 is
    // refused, so the walk ends. Loop2 has no entry because only the picked folder is listed,
    // after its contents.
    EXPECT_EQ(collected(), (std::vector<std::string>{"inloop.txt", "Loop1"}));
}

TEST_F(ExploreRulesFixture, AnNtfsRootIsCollectedWithoutTheFileSystemsOwnFilesUnlessOneIsPicked)
{
    using ::testing::UnorderedElementsAre;
    const auto volume = storeVolume();
    // 7 is the partition type of NTFS, the case in which the file system's own files are left out.
    volume->FileSystem()->SetPartitionType(7);
    add(*volume, 0, 5, "$MFT", 0, 0, 4096);
    add(*volume, 6, 5, "$Bitmap", 0, 0, 512);
    add(*volume, 11, 5, "$Extend", found_flags::kFolder);
    // Lies inside $Extend, so it has to be left out together with its folder.
    add(*volume, 24, 11, "$Quota", 0, 0, 10);
    add(*volume, 30, 5, "Docs", found_flags::kFolder);
    add(*volume, 31, 30, "a.txt", 0, 512, 300);
    // Starts with a dollar sign like the system files, but is an ordinary user file. The name's
    // first character alone must not exclude it.
    add(*volume, 32, 5, "$Budget.xls", 0, 1024, 100);
    FoundObject* root = openRoot(*volume);
    drain();
    const auto collected = [&] {
        std::vector<FoundObject*> objects;
        rules_->CollectSelection(objects);
        return namesOf(objects);
    };
    tree_.Select(root->treeItem);
    rules_->TrackFocus(ExplorePane::Tree);
    EXPECT_THAT(collected(), UnorderedElementsAre("a.txt", "$Budget.xls"));
    // Picked in the list, it is asked for.
    files_.SelectNamed({"$MFT"});
    rules_->TrackFocus(ExplorePane::FilesList);
    EXPECT_THAT(collected(), UnorderedElementsAre("$MFT"));
}

TEST_F(ExploreCollection, ListsAndSelectionFollowTheExploredVolumeAndItsScans)
{
    const auto selectInList = [&] {
        tree_.Select(root_->treeItem);
        files_.SelectNamed({"Docs", "c.txt"});
        rules_->TrackFocus(ExplorePane::FilesList);
    };
    selectInList();
    // The four are a.txt, b.txt, Docs and c.txt. This shows that the selection really held
    // something before it is made invalid.
    ASSERT_EQ(collected().size(), 4u);

    // Another drive explored: whatever shows it first, nothing of the first
    // drive stays listed, selected or current.
    for (const auto& show : std::vector<std::function<void()>>{[&] { rules_->ShowVolumeRoot(true); },
                                                               [&] { rules_->HandleCommand(explore_commands::kRecover); },
                                                               [] {}}) {
        // The round before left another drive explored, so the first one is put back before a
        // selection is made in it.
        computer_.SetExploredVolume(volume_);
        computer_.SetCurrentVolume(volume_);
        openRoot(*volume_);
        selectInList();
        ASSERT_FALSE(files_.Rows().empty());
        auto other = storeVolume();
        add(*other, 31, 5, "elsewhere.txt", 0, 0, 10);
        // The last of the three ways does nothing at all. Then the collecting itself has to notice
        // that the explored drive has changed.
        show();
        EXPECT_TRUE(collected().empty());
        EXPECT_TRUE(files_.Rows().empty());
        EXPECT_EQ(rules_->CurrentObject(), nullptr);
    }

    // The same drive scanned again: its store starts over.
    computer_.SetExploredVolume(volume_);
    computer_.SetCurrentVolume(volume_);
    openRoot(*volume_);
    selectInList();
    // Clear frees the objects behind the listed rows while the explored volume stays the same. The
    // rules have to notice the cleared store and drop the rows without reading them.
    volume_->store.Clear();
    EXPECT_TRUE(collected().empty());
    EXPECT_TRUE(files_.Rows().empty());
}

TEST_F(ExploreCollection, ACurrentObjectOfAClearedStoreCountsAsNone)
{
    tree_.Select(docs_->treeItem);
    rules_->TrackFocus(ExplorePane::Tree);
    ASSERT_EQ(rules_->CurrentObject(), docs_);
    volume_->store.Clear();
    // docs_ is freed by now and is not read again. The rules must answer null rather than return
    // the old pointer.
    EXPECT_EQ(rules_->CurrentObject(), nullptr);
    EXPECT_TRUE(collected().empty());
    rules_->HandleCommand(explore_commands::kInformation);
    rules_->HandleCommand(explore_commands::kRecover);
    // Both commands find no current object and an empty selection, so no dialog opens.
    EXPECT_TRUE(dialogCalls.empty());
}

TEST_F(ExploreCollection, StartOfRecoveryCopiesTheSelectionOrLogsAnEmptyList)
{
    app_.Settings().SetText(SettingsText::DestinationFolder, (dir_ / "out").string());
    // With no pane focused nothing is collected, which leads to the logged error for an empty list
    // and to no progress dialog.
    rules_->TrackFocus(ExplorePane::None);
    EXPECT_TRUE(rules_->HandleMessage({.id = kMsgStartRecovery}));
    auto log = lines();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "Creating recovery list.");
    EXPECT_EQ(log.back(), "ERR: Recovery list is empty!");
    EXPECT_TRUE(dialogCalls.empty());

    tree_.Select(docs_->treeItem);
    rules_->TrackFocus(ExplorePane::Tree);
    EXPECT_TRUE(rules_->HandleMessage({.id = kMsgStartRecovery}));
    EXPECT_EQ(dialogCalls, (std::vector<std::string>{"progress"}));
    EXPECT_THAT(namesOf(computer_.Recovery().Items()), ::testing::UnorderedElementsAre("a.txt", "b.txt"));
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "out")) {
        // The recovery may create folders below the destination. Only regular files are counted as
        // written.
        if (entry.is_regular_file()) written.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no defined order, so the names are sorted before
    // the exact comparison.
    std::ranges::sort(written);
    EXPECT_EQ(written, (std::vector<std::string>{"a.txt", "b.txt"}));
    log = lines();
    EXPECT_NE(std::ranges::find(log, "Recovery started."), log.end());
}

TEST_F(ExploreCollection, TryToOpenAsksUnlessTheWarningIsOffAndOpensOnOk)
{
    app_.Settings().Set(SettingsInt::UseCustomTempFolder, 1);
    app_.Settings().SetText(SettingsText::CustomTempFolder, (dir_ / "tmp").string());
    auto shell = std::make_shared<platform::shell::FakeShell>();
    // The fake shell records the requests instead of starting a program. It replaces the one of
    // the whole process, so the previous shell is put back at the end.
    const auto previous = platform::shell::installShell(shell);
    tree_.Select(root_->treeItem);
    files_.SelectNamed({"c.txt"});
    rules_->TrackFocus(ExplorePane::FilesList);

    struct Row {
        int noWarning;
        int answer;
        bool asked;
        bool opened;
    };
    // Each opening recovers the file anew beside the earlier one, which is never replaced.
    const std::vector<std::string> openedNames = {"c.txt", "c (2).txt"};
    std::size_t openings = 0;
    // With the warning on, answer 2 ends the attempt and answer 1 goes on. With the warning off,
    // the file is opened although the canned answer is still 2, because nobody asks for it.
    for (const Row& row : {Row{0, 2, true, false}, Row{0, 1, true, true}, Row{1, 2, false, true}}) {
        SCOPED_TRACE(::testing::Message() << "byte 100 " << row.noWarning << ", answer " << row.answer);
        dialogCalls.clear();
        shell->requests.clear();
        app_.Settings().Set(SettingsInt::NoTryOpenWarning, row.noWarning);
        tryOpenAnswer = row.answer;
        rules_->HandleCommand(explore_commands::kTryOpen);
        // The recovery for opening can still be running when the command returns. Waiting for it
        // comes before any look at the dialogs and the shell's requests.
        computer_.TryOpenRecovery().Wait();
        // Only the first dialog is compared, because the progress dialog is recorded in the same
        // list.
        const bool asked = !dialogCalls.empty() && dialogCalls.front() == "try open warning";
        EXPECT_EQ(asked, row.asked);
        EXPECT_EQ(!shell->requests.empty(), row.opened);
        if (row.opened) {
            EXPECT_EQ(dialogCalls.back(), "progress, close when done");
            ASSERT_LT(openings, openedNames.size());
            // The index moves on only for rows that open the file: the second row gets "c.txt" and
            // the third "c (2).txt".
            EXPECT_EQ(fs::path(shell->requests.back().target).filename(), openedNames[openings++]);
        }
    }
    platform::shell::installShell(previous);
}

TEST_F(ExploreCollection, KeysDescendRunTryToOpenAndClimb)
{
    tree_.Select(root_->treeItem);
    rules_->ShowPanes(explore_layouts::kFolder, true);

    // Enter on a file asks for "Try to open".
    files_.SelectNamed({"c.txt"});
    rules_->OnKeyAction(kKeyEnter, ExplorePane::FilesList);
    // The key posts the command to the view itself and does not run it at once, so the message is
    // checked here and not a dialog.
    ASSERT_EQ(host_.toSelf.size(), 1u);
    EXPECT_EQ(host_.toSelf[0].id, kMsgCommand);
    EXPECT_EQ(host_.toSelf[0].wParam, static_cast<std::uint64_t>(explore_commands::kTryOpen));

    // Enter on a folder descends into it.
    files_.SelectNamed({"Docs"});
    rules_->OnKeyAction(kKeyEnter, ExplorePane::FilesList);
    EXPECT_EQ(tree_.SelectedItem(), docs_->treeItem);
    EXPECT_TRUE(tree_.IsExpanded(docs_->treeItem));
    EXPECT_THAT(files_.Names(), ::testing::UnorderedElementsAre("a.txt", "Sub"));

    // Enter in the tree does nothing; Backspace climbs, but not in find mode.
    rules_->OnKeyAction(kKeyEnter, ExplorePane::Tree);
    EXPECT_EQ(tree_.SelectedItem(), docs_->treeItem);
    rules_->OnKeyAction(kKeyBackspace, ExplorePane::FilesList);
    EXPECT_EQ(tree_.SelectedItem(), root_->treeItem);
    rules_->ShowPanes(explore_layouts::kFind, false);
    rules_->OnKeyAction(kKeyBackspace, ExplorePane::Tree);
    EXPECT_EQ(tree_.SelectedItem(), root_->treeItem);
    // Still the one message from the first Enter: descending, climbing and the ignored keys posted
    // nothing.
    EXPECT_EQ(host_.toSelf.size(), 1u);
}

TEST_F(ExploreCollection, EnterOnAFindResultOpensItsFolderAndSelectsItsRow)
{
    // Drops the items below the root, so that Enter on the result has to open the whole way again,
    // from the root through Docs to Sub.
    tree_.CollapseReset(root_->treeItem);
    find_.results.AddObject(b_);
    find_.results.SelectItem(0);
    rules_->ShowPanes(explore_layouts::kFind, false);
    rules_->OnKeyAction(kKeyEnter, ExplorePane::FindResults);
    EXPECT_EQ(rules_->CurrentLayout(), explore_layouts::kFolder);
    EXPECT_EQ(tree_.SelectedItem(), sub_->treeItem);
    EXPECT_TRUE(tree_.IsExpanded(docs_->treeItem));
    EXPECT_EQ(files_.Names(), (std::vector<std::string>{"b.txt"}));
    // b.txt is the only object in Sub, so its row is 0.
    EXPECT_EQ(files_.selected, (std::vector{0}));

    // A result whose parents loop ends its climb and selects nothing.
    const TreeItem before = tree_.SelectedItem();
    find_.results.Reset();
    // The climb from inloop.txt goes 41, 40 and then 41 again, never reaching the root. It has to
    // stop there and leave the selection alone.
    find_.results.AddObject(named(*volume_, "inloop.txt"));
    find_.results.SelectItem(0);
    rules_->OnKeyAction(kKeyEnter, ExplorePane::FindResults);
    EXPECT_EQ(tree_.SelectedItem(), before);
}

TEST_F(ExploreCollection, ResetAndSetNewSizeGiveEachObjectTheSizeOfTheChosenRule)
{
    auto volume = storeVolume();
    volume->store.EnableOffsetIndex(true);
    const auto find = [&](std::int32_t id, const char* name, std::int16_t type, std::int64_t offset) {
        FoundObject object;
        object.id = id;
        object.parentId = 5;
        object.name = name;
        object.typeId = type;
        object.offset = offset;
        object.size = 77;
        object.flags = found_flags::kOwnedName;
        // The store takes over the copy and returns the stored object. The tests keep that
        // pointer, since the local one ends with the call.
        return volume->store.Insert(std::make_unique<FoundObject>(object), true);
    };
    FoundObject* jpeg1 = find(50, "one.jpg", 83, 1000);
    FoundObject* png = find(51, "two.png", 88, 3000);
    FoundObject* jpeg2 = find(52, "three.jpg", 83, 7000);
    const std::vector<FoundObject*> finds{jpeg1, png, jpeg2};
    openRoot(*volume);
    tree_.Select(volume->store.FindById(5)->treeItem);
    files_.SelectNamed({"one.jpg", "two.png", "three.jpg"});
    rules_->TrackFocus(ExplorePane::FilesList);
    // The order of the rows is up to the list, so the offset expected in the question is read from
    // the first selected row.
    const std::int64_t firstOffset = files_.SelectedObjects().front()->offset;
    const auto sizes = [&] {
        std::vector<std::int64_t> out;
        for (const FoundObject* o : finds) out.push_back(o->size);
        return out;
    };
    const std::int64_t jpegDefault = DefaultSizeBytes(*computer_.FileTypes().FindById(83));
    const std::int64_t pngDefault = DefaultSizeBytes(*computer_.FileTypes().FindById(88));

    struct Row {
        const char* what;
        int result;
        SizeRule rule;
        std::vector<std::int64_t> sizes;
    };
    // Each row starts from the sizes the row before left. The finds lie at 1000, 3000 and 7000, so
    // the distances are 2000 and 4000, and the last find has no successor and keeps 77. By type,
    // the first JPEG reaches to 7000, which gives 6000. The PNG has no later PNG and keeps the
    // 4000 from the row before.
    const std::vector<Row> rows = {
        {"cancel", ProbableSizeAnswer::kCancel, SizeRule::Custom, {77, 77, 77}},
        {"to the next find", ProbableSizeAnswer::kOk, SizeRule::DistanceToNext, {2000, 4000, 77}},
        {"to the next of its type", ProbableSizeAnswer::kOk, SizeRule::DistanceToNextOfType, {6000, 4000, 77}},
        {"type default", ProbableSizeAnswer::kOk, SizeRule::TypeDefault, {jpegDefault, pngDefault, jpegDefault}},
        {"custom", ProbableSizeAnswer::kOk, SizeRule::Custom, {12345, 12345, 12345}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProbableSizeAnswer answer;
        answer.result = row.result;
        answer.rule = row.rule;
        // Set for every row, though only the custom rule uses it. The cancelled row carries it too
        // and must still change nothing.
        answer.customSize = 12345;
        prompt_->QueueProbableSizeAnswer(answer);
        rules_->HandleCommand(explore_commands::kSetNewSize);
        EXPECT_EQ(sizes(), row.sizes);
        EXPECT_EQ(prompt_->ProbableSizeQuestions().back().offset, firstOffset);
    }
    rules_->HandleCommand(explore_commands::kResetSize);
    // A reset does not bring back the 77 from the start: every selected object ends at -1,
    // whatever rule was used last.
    EXPECT_EQ(sizes(), (std::vector<std::int64_t>{-1, -1, -1}));
}

}  // namespace
}  // namespace recovery::ui::explore_test
