// The explore view's rules for the engine's messages (objects added by an
// analysis or a search, volumes found, drives changed) and its commands.

#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <string_view>

#include "platform/ui/FakeFileChooser.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "tests/recovery/ui/explore/ExploreTestSupport.h"

namespace recovery::ui::explore_test {
namespace {

namespace fs = std::filesystem;

using ExploreMessages = ExploreRulesFixture;

// Feeds the explore rules with objects put into a volume's store, with hand-built messages and
// with command ids, then reads the outcome from a fake tree, a files list, a recording host and
// the log. Objects added by a test reach the panes at drain(), so the checks on panes follow it.
// Tree items are kept inside the objects themselves, which makes the order of clearing a store,
// rebuilding the tree and draining matter. Later tests run a real analysis on image bytes and
// follow the commands that start, stop, load and describe volumes.
TEST_F(ExploreMessages, ObjectsOfTheAnalysisReachTheirExpandedAndSelectedParentsOnly)
{
    auto volume = storeVolume();
    FoundObject* docs = add(*volume, 30, 5, "Docs", found_flags::kFolder);
    FoundObject* root = openRoot(*volume);
    drain();
    tree_.Select(root->treeItem);
    ASSERT_EQ(files_.Names(), (std::vector<std::string>{"Docs"}));

    add(*volume, 31, 5, "Zeta", found_flags::kFolder);  // expanded and selected parent
    add(*volume, 32, 5, "note.txt");
    // Docs has an item because the root was expanded, but Docs itself was neither expanded nor
    // selected, so Inner must not get an item yet.
    add(*volume, 33, 30, "Inner", found_flags::kFolder);  // parent neither expanded nor selected
    // The parent chain is 34 to 33 to 30 to 5, so the deleted mark has to climb through Inner and
    // Docs.
    FoundObject* gone = add(*volume, 34, 33, "gone.txt", found_flags::kDeleted);
    drain();
    // note.txt is missing here although its parent is expanded: the tree takes folders only, while
    // the list below takes files too.
    EXPECT_EQ(tree_.childNames(root->treeItem), (std::vector<std::string>{"Docs", "Zeta"}));
    EXPECT_TRUE(tree_.childNames(docs->treeItem).empty());
    EXPECT_THAT(files_.Names(), ::testing::UnorderedElementsAre("Docs", "Zeta", "note.txt"));
    // A deleted object marks its folders up to the root.
    EXPECT_TRUE(named(*volume, "Inner")->Is(found_flags::kLeadsToDeleted));
    EXPECT_TRUE(docs->Is(found_flags::kLeadsToDeleted));
    EXPECT_FALSE(gone->IsFolder());
    // The engine's sink counts folders; the view adds nothing.
    EXPECT_EQ(volume->foldersByFileSystem.load(), 0);
}

TEST_F(ExploreMessages, AMessageOfAClearedStoreANullObjectAndAStaleItemChangeNothing)
{
    auto volume = storeVolume();
    FoundObject* root = openRoot(*volume);
    tree_.Select(root->treeItem);
    // The item is copied out because Clear frees the root object, after which root->treeItem may
    // no longer be read.
    const TreeItem rootItem = root->treeItem;
    // Taken before the Clear, so it names the generation that the queued message and the
    // hand-built one below belong to.
    const std::uint64_t oldGeneration = volume->store.Generation();
    add(*volume, 30, 5, "early", found_flags::kFolder);
    // The message for "early" is still waiting at this point. It is drained only after its object
    // is gone, so the rules have to drop it by its generation.
    volume->store.Clear();
    drain();
    EXPECT_TRUE(files_.Names().empty());
    EXPECT_TRUE(tree_.childNames(rootItem).empty());

    // The generation is the current one, but no object is set. The message still counts as
    // handled, hence true, and changes nothing.
    EXPECT_TRUE(rules_->HandleMessage({.id = kMsgObjectChanged, .wParam = volume->store.Generation(), .lParam = 1}));
    AppMessage old{.id = kMsgObjectChanged, .wParam = oldGeneration, .lParam = 1};
    old.object = root;  // freed by the Clear: an older generation is never read
    EXPECT_TRUE(rules_->HandleMessage(old));

    // After a rebuild the items kept in objects are stale.
    auto fresh = storeVolume();
    FoundObject* freshRoot = openRoot(*fresh);
    tree_.Select(freshRoot->treeItem);
    // The rebuild gives out new items, while freshRoot->treeItem keeps the handle from before it.
    // "late" names this folder as its parent, so trusting that handle would insert under an item
    // that no longer exists.
    rules_->RefreshTree();
    add(*fresh, 40, 5, "late", found_flags::kFolder);
    drain();
    EXPECT_TRUE(tree_.childNames(freshRoot->treeItem).empty());
    EXPECT_TRUE(files_.Names().empty());
}

// Armed marks make the first arriving object open the volume and select its root folder. Each mark
// is used up when it has done its work, so the second object goes the ordinary way and does not
// move the selection again.
TEST_F(ExploreMessages, TheFirstObjectsOpenTheVolumeAndItsFirstFolderOnce)
{
    auto volume = storeVolume();
    rules_->RefreshTree();
    tree_.ArmFirstObjectMarks();
    add(*volume, 30, 5, "Docs", found_flags::kFolder);
    add(*volume, 31, 5, "Music", found_flags::kFolder);
    drain();
    const FirstObjectMarks& marks = tree_.Marks();
    EXPECT_FALSE(marks.expandVolume);
    EXPECT_FALSE(marks.openFirstFolder);
    // This mark waits for a signature find. Ordinary folders do not use it up, so it is still
    // armed.
    EXPECT_TRUE(marks.lostFilesRoot);
    // Two folders arrived, but only the first found the marks armed, so the root folder's item is
    // asked for once.
    EXPECT_EQ(std::ranges::count(tree_.calls, "EnsureRootFolder"), 1);
    FoundObject* root = volume->store.FindById(5);
    EXPECT_TRUE(tree_.IsExpanded(volume->root.treeItem));
    EXPECT_EQ(tree_.SelectedItem(), root->treeItem);
    EXPECT_EQ(tree_.childNames(root->treeItem), (std::vector<std::string>{"Docs", "Music"}));
    // The selection filled the list; later arrivals are not listed twice.
    EXPECT_THAT(files_.Names(), ::testing::UnorderedElementsAre("Docs", "Music"));
}

TEST_F(ExploreMessages, LostFoldersAreAddedAndLeaveWhenTheirParentArrives)
{
    auto volume = storeVolume();
    FoundObject* root = openRoot(*volume);
    tree_.Select(root->treeItem);
    // No object with id 77 exists yet, so the store makes a placeholder folder for the missing
    // parent. The check below finds it under that id.
    add(*volume, 60, 77, "orphan.txt");
    drain();
    FoundObject* placeholder = volume->store.FindById(77);
    ASSERT_TRUE(placeholder);
    EXPECT_EQ(tree_.calls.back(), "AddLostFolder " + placeholder->name);

    // The fake's group item, expanded, holding the placeholder.
    tree_.InsertFiltered({.parent = root->treeItem, .object = placeholder});
    // The root's item stands in for the group of lost folders. The rules look for a placeholder's
    // item under this group, so it must be set before the real folder arrives.
    tree_.SetLostFoldersItem(root->treeItem);
    // The real folder arrives under the placeholder's id 77. The placeholder's item then has to
    // leave the group, which is the single DeleteItem counted below.
    add(*volume, 77, 5, "Found", found_flags::kFolder);
    drain();
    EXPECT_EQ(std::ranges::count(tree_.calls, "DeleteItem"), 1);
}

// Runs the signature pass over a small image held in memory, then adds finds by hand to tell two
// cases apart: a find that brings a new group, and a find that lands in the selected group. In
// both cases the list is refilled later and only once, however many finds came in between.
TEST_F(ExploreMessages, SignatureFindsFillLostFilesAndRefillTheSelectedGroupOncePerPass)
{
    std::vector<std::uint8_t> image(512 * 1024, 0);
    using namespace std::string_view_literals;
    // Copies without a bounds check, so the offset plus the length must stay inside the image.
    const auto plant = [&](std::size_t at, std::string_view bytes) {
        std::memcpy(image.data() + at, bytes.data(), bytes.size());
    };
    // The sv suffix keeps the length of the literal. Passed as a plain C string, the header would
    // end at its first zero byte, which is the fifth byte here.
    const auto jpeg = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"sv;
    const auto png = "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR\x00\x00\x00\x10\x00\x00\x00\x10\x08\x02"sv;
    plant(4096, jpeg);
    // All four headers start at a multiple of 512, as in 66048 = 129 * 512.
    plant(66048, png);
    plant(131072, jpeg);
    plant(196608, jpeg);
    auto volume = memoryVolume(std::move(image));
    computer_.Volumes().Add(volume);
    computer_.SetCurrentVolume(volume);
    computer_.SetExploredVolume(volume);
    rules_->RefreshTree();
    tree_.ArmFirstObjectMarks();
    // Only the mark for "Lost files" stays armed, so the first signature find selects that item
    // and no folder is opened instead.
    tree_.Marks().expandVolume = tree_.Marks().openFirstFolder = false;
    // The pass is called directly rather than through the start command, so the test raises the
    // running count itself and lowers it once the call has returned.
    app_.Analysis().running = 1;
    volume->AnalyseSectors();
    app_.Analysis().running = 0;
    drain();

    // Three JPEG headers and one PNG header were planted, yet the root of the lost files is added
    // a single time.
    EXPECT_EQ(std::ranges::count(tree_.calls, "AddLostFilesRoot"), 1);
    ASSERT_TRUE(volume->lostFiles);
    const auto groups = tree_.childNames(volume->lostFiles->treeItem);
    // Both types are pictures: one group.
    ASSERT_EQ(groups, (std::vector<std::string>{"Images"}));
    // "Lost files" is selected and lists the group.
    EXPECT_EQ(tree_.SelectedItem(), volume->lostFiles->treeItem);
    EXPECT_EQ(files_.Names(), groups);
    EXPECT_EQ(host_.refillsScheduled, 0);

    // A find of a new group while "Lost files" is selected: the group's item
    // comes, and the list is refilled once the pass is over.
    FoundObject zip;
    zip.flags = found_flags::kRawFind;
    // The type differs from those planted above, so these finds need a group of their own.
    zip.typeId = 300;
    zip.offset = 250000;
    zip.size = 10;
    volume->store.AddRawFound(std::make_unique<FoundObject>(zip), target_.get());
    // make_unique copied the object, so the same local can be changed and used again for the next
    // find.
    zip.offset = 260000;
    volume->store.AddRawFound(std::make_unique<FoundObject>(zip), target_.get());
    drain();
    EXPECT_EQ(tree_.childNames(volume->lostFiles->treeItem).size(), 2u);
    // Two finds came, but the second one joins the refill that is already waiting.
    EXPECT_EQ(host_.refillsScheduled, 1);
    // The list still shows one group although the tree has two, because nothing is reread before
    // the pending refill runs.
    EXPECT_EQ(files_.Count(), 1u);
    rules_->RunPendingRefill();
    EXPECT_EQ(files_.Names(), tree_.childNames(volume->lostFiles->treeItem));
    EXPECT_EQ(rules_->CurrentObject(), volume->lostFiles);

    // A group selected: every find refills it, without making it current anew.
    FoundObject* group = tree_.ObjectOf(tree_.FirstChild(volume->lostFiles->treeItem));
    tree_.Select(group->treeItem);
    rules_->TrackFocus(ExplorePane::FilesList);
    files_.SelectItem(0);
    // Choosing a row makes its object the current one, in place of the group. The last check of
    // this test depends on that.
    rules_->OnListItemChanged(0);
    FoundObject* chosen = files_.ObjectAt(0);
    ASSERT_TRUE(chosen);
    const std::size_t before = files_.Count();
    FoundObject find;
    find.flags = found_flags::kRawFind;
    // Taking the type of a listed object makes sure that the new finds fall into the selected
    // group.
    find.typeId = chosen->typeId;
    find.offset = 300000;
    find.size = 100;
    volume->store.AddRawFound(std::make_unique<FoundObject>(find), target_.get());
    find.offset = 400000;
    volume->store.AddRawFound(std::make_unique<FoundObject>(find), target_.get());
    drain();
    // The counter runs on from the 1 above, so 2 means one more refill for both finds together.
    EXPECT_EQ(host_.refillsScheduled, 2);
    rules_->RunPendingRefill();
    EXPECT_EQ(files_.Count(), before + 2);
    // The refill rebuilt the rows but left the chosen object current. Selecting the group again
    // would have replaced it.
    EXPECT_EQ(rules_->CurrentObject(), chosen);
}

TEST_F(ExploreMessages, FoundVolumesAndDriveChangesReachTheTree)
{
    auto volume = storeVolume();
    rules_->RefreshTree();
    auto found = std::make_shared<CVolume>();
    found->kind = kFoundVolume;
    // The parent decides the place in the tree: the item is expected below the volume's own item,
    // not beside it.
    found->SetParentVolume(volume);
    computer_.Adopt(*found);
    AppMessage message{.id = kMsgVolumeFound};
    message.object = found.get();
    EXPECT_TRUE(rules_->HandleMessage(message));
    EXPECT_EQ(tree_.FirstChild(volume->root.treeItem), found->root.treeItem);
    const auto rebuilds = std::ranges::count(tree_.calls, "Rebuild");
    EXPECT_TRUE(rules_->HandleMessage({.id = kMsgDrivesChanged}));
    EXPECT_TRUE(rules_->HandleCommand(explore_commands::kRefreshTree));
    // One rebuild comes from the message about drives and one from the refresh command. The count
    // is relative because RefreshTree has already rebuilt the tree at the start.
    EXPECT_EQ(std::ranges::count(tree_.calls, "Rebuild"), rebuilds + 2);
    EXPECT_TRUE(rules_->HandleMessage({.id = kMsgLayoutPanes}));
    EXPECT_EQ(host_.splitter, (std::vector{kSplitterOnLayoutMessage}));
    // False tells the caller that the id does not belong to the explore rules. Ids they know
    // return true even when there was nothing to do.
    EXPECT_FALSE(rules_->HandleMessage({.id = kMsgLogLine}));
    EXPECT_FALSE(rules_->HandleCommand(1));
}

TEST_F(ExploreMessages, CommandsWithoutTheirSelectionDoNothing)
{
    rules_->RefreshTree();  // My Computer selected: no volume, no object
    rules_->TrackFocus(ExplorePane::FilesList);
    // Remembered so that the check at the end shows the commands logged nothing either, not merely
    // that no dialog opened.
    const auto logged = lines().size();
    for (int id : {explore_commands::kStartAnalyzing, explore_commands::kCreateDriveImage, explore_commands::kRecover, explore_commands::kInformation, explore_commands::kTryOpen,
                   explore_commands::kSetNewSize, explore_commands::kResetSize, explore_commands::kSearchLostDrives}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(rules_->HandleCommand(id));
    }
    EXPECT_TRUE(dialogCalls.empty());
    EXPECT_EQ(lines().size(), logged);
    EXPECT_TRUE(prompt_->ProbableSizeQuestions().empty());
    EXPECT_EQ(app_.Analysis().running.load(), 0);
}

TEST_F(ExploreMessages, StartAndStopAnalyzingAnImage)
{
    auto image = openFixture("fat16");
    rules_->RefreshTree();
    tree_.Select(image->root.treeItem);
    // Set to 0 first, so that the 1 read after the command can only come from the start of the
    // analysis.
    app_.Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 0);
    rules_->HandleCommand(explore_commands::kStartAnalyzing);
    EXPECT_EQ(app_.Settings().Get(SettingsInt::SectorSearchAfterAnalysis), 1);
    // The search's finds would select "Lost files"; this test follows the folders.
    tree_.Marks().lostFilesRoot = false;
    ASSERT_TRUE(pumpUntil([&] { return receiver_.Saw(kMsgAnalysisStopped); }));
    // The stop message can arrive before the threads have ended. Joining them first means that all
    // they posted is waiting when drain() runs.
    image->JoinAnalysisThreads();
    drain();

    EXPECT_TRUE(tree_.at(image->root.treeItem)->bold);
    EXPECT_TRUE(std::ranges::any_of(receiver_.received, [](const AppMessage& m) {
        return m.id == kMsgStatusText && m.wParam == 57114;
    }));
    // The first objects opened the volume's root folder, which lists what
    // the analysis found there, each once: in the order found when they came
    // while it was open, in the store's order when it was filled at once.
    FoundObject* root = rootFolder(*image);
    ASSERT_TRUE(root);
    EXPECT_EQ(tree_.SelectedItem(), root->treeItem);
    std::vector<FoundObject*> children;
    image->store.GetChildren(root->id, children);
    std::vector<std::string> expected;
    for (const FoundObject* child : children) expected.push_back(child->name);
    // Compared without order, because the order depends on whether the rows came one by one or in
    // a single fill.
    EXPECT_THAT(files_.Names(), ::testing::UnorderedElementsAreArray(expected));
    std::vector<std::string> folders;
    for (const FoundObject* child : children) {
        if (child->IsFolder()) folders.push_back(child->name);
    }
    const auto lower = [](std::string s) {
        // The parameter is unsigned char because std::tolower is undefined for negative values,
        // which a plain char can hold for bytes above 127.
        std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    // The tree orders folders without regard to case, so the expected names are sorted the same
    // way before the exact comparison.
    std::ranges::sort(folders, [&](const std::string& a, const std::string& b) { return lower(a) < lower(b); });
    EXPECT_EQ(tree_.childNames(root->treeItem), folders);

    computer_.SetCurrentVolume(image);
    rules_->HandleCommand(explore_commands::kStopAnalyzing);
    // Stopping also takes back the sector search that the start command switched on, so it does
    // not follow an aborted analysis.
    EXPECT_EQ(app_.Settings().Get(SettingsInt::SectorSearchAfterAnalysis), 0);
    EXPECT_EQ(lines().back(), "Operation aborted. Incomplete drive analysis!");
    drain();
    EXPECT_TRUE(std::ranges::any_of(receiver_.received, [](const AppMessage& m) {
        return m.id == kMsgStatusText && m.wParam == 57112;
    }));
}

TEST_F(ExploreMessages, StopAnalyzingThatTheUserDeclinesAbortsNothing)
{
    auto volume = storeVolume();
    app_.Settings().Set(SettingsInt::ConfirmScanAbort, 1);
    app_.Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 1);
    app_.Analysis().running = 1;
    // Together with the running count this makes the volume look like one in the middle of an
    // analysis, without starting any thread.
    volume->runFinished = false;
    prompt_->QueueMessageBoxAnswer(platform::ui::MessageAnswer::No);
    EXPECT_FALSE(rules_->StopAnalyzing());
    // The question was asked once, and the answer No leaves the setting, the running count and the
    // log as they were.
    EXPECT_EQ(prompt_->MessageBoxes().size(), 1u);
    EXPECT_EQ(app_.Settings().Get(SettingsInt::SectorSearchAfterAnalysis), 1);
    EXPECT_EQ(app_.Analysis().running.load(), 1);
    auto log = lines();
    EXPECT_EQ(std::ranges::count(log, "Operation aborted. Incomplete drive analysis!"), 0);

    prompt_->QueueMessageBoxAnswer(platform::ui::MessageAnswer::Yes);
    // The same state with the answer Yes: the search setting and the running count both drop to 0
    // and the abort is logged.
    EXPECT_TRUE(rules_->StopAnalyzing());
    EXPECT_EQ(app_.Settings().Get(SettingsInt::SectorSearchAfterAnalysis), 0);
    EXPECT_EQ(app_.Analysis().running.load(), 0);
    EXPECT_EQ(lines().back(), "Operation aborted. Incomplete drive analysis!");
}

TEST_F(ExploreMessages, LoadDriveImageOpensTheChosenFileAndSelectsIt)
{
    auto chooser = std::make_shared<platform::ui::FakeFileChooser>();
    // The chooser is shared by the whole process, so the previous one is kept and put back at the
    // end for later tests.
    const auto previous = platform::ui::installFileChooser(chooser);
    const fs::path image = dir_ / "disk.dsk";
    fwtest::writeFile(image, fixtureBytes("fat16"));
    // One answer for each of the two load commands: first a file that exists, then a path where
    // there is none.
    chooser->answers = {{image.string()}, {(dir_ / "missing.dsk").string()}};

    rules_->HandleCommand(explore_commands::kLoadDriveImage);
    ASSERT_EQ(chooser->requests.size(), 1u);
    const auto& request = chooser->requests[0];
    // Images by every usual name are listed at once, not only ".dsk" ones.
    ASSERT_EQ(request.filters.size(), 2u);
    EXPECT_EQ(request.filters[0].name, "Drive Image Files (*.img *.dd *.raw *.dsk)");
    EXPECT_EQ(request.filters[0].patterns, (std::vector<std::string>{"*.img", "*.dd", "*.raw", "*.dsk"}));
    EXPECT_EQ(request.filters[1].patterns, std::vector<std::string>{"*"});
    const FoundObject* selected = tree_.ObjectOf(tree_.SelectedItem());
    ASSERT_TRUE(selected && selected->volume);
    EXPECT_EQ(selected->volume->GetSystemPath(), image.string());
    EXPECT_EQ(computer_.SelectedVolume().get(), selected->volume);

    const auto volumes = computer_.Volumes().GetCount();
    const auto rebuilds = std::ranges::count(tree_.calls, "Rebuild");
    rules_->HandleCommand(explore_commands::kLoadDriveImage);
    // The missing file adds no volume, but the tree is still rebuilt, and the rebuild moves the
    // selection to My Computer.
    EXPECT_EQ(computer_.Volumes().GetCount(), volumes);
    EXPECT_EQ(std::ranges::count(tree_.calls, "Rebuild"), rebuilds + 1);
    EXPECT_EQ(tree_.SelectedItem(), tree_.MyComputerItem());
    platform::ui::installFileChooser(previous);
    for (const auto& volume : computer_.Volumes().Volumes()) keep(volume);
}

TEST_F(ExploreMessages, SelectAndPropertiesActOnTheSelectedVolumeItem)
{
    auto volume = storeVolume();
    rules_->RefreshTree();
    tree_.Select(volume->root.treeItem);
    // Cleared after the tree selection has set it, so that only the Select command can bring the
    // volume back.
    computer_.SetSelectedVolume(nullptr);
    rules_->HandleCommand(explore_commands::kSelect);
    // The command is also passed on to the parent window, as a command message that carries its id
    // in wParam.
    EXPECT_EQ(host_.toParent.back().id, kMsgCommand);
    EXPECT_EQ(host_.toParent.back().wParam, static_cast<std::uint64_t>(explore_commands::kSelect));
    EXPECT_EQ(computer_.SelectedVolume(), volume);
    rules_->HandleCommand(explore_commands::kProperties);
    EXPECT_EQ(dialogCalls, (std::vector<std::string>{"Volume Information"}));
}

TEST_F(ExploreMessages, DialogCommandsOpenTheirDialogsForTheSelection)
{
    auto volume = storeVolume();
    add(*volume, 30, 5, "Docs", found_flags::kFolder);
    openRoot(*volume);
    drain();
    tree_.Select(named(*volume, "Docs")->treeItem);
    rules_->HandleCommand(explore_commands::kRecover);
    rules_->HandleCommand(explore_commands::kInformation);
    EXPECT_EQ(dialogCalls, (std::vector<std::string>{"recover options", "file information Docs"}));

    // A drive image made of the selected drive is opened when the dialog says so.
    dialogCalls.clear();
    const fs::path image = dir_ / "made.dsk";
    fwtest::writeFile(image, fixtureBytes("fat16"));
    // The canned answer of the image dialog: a path here means that the user wants the new image
    // opened.
    imageToOpen = image;
    tree_.Select(volume->root.treeItem);
    const auto volumes = computer_.Volumes().GetCount();
    rules_->HandleCommand(explore_commands::kCreateDriveImage);
    EXPECT_EQ(dialogCalls, (std::vector<std::string>{"create drive image"}));
    EXPECT_EQ(computer_.Volumes().GetCount(), volumes + 1);
    EXPECT_EQ(tree_.SelectedItem(), tree_.MyComputerItem());  // the tree was rebuilt
    for (const auto& v : computer_.Volumes().Volumes()) keep(v);
}

TEST_F(ExploreMessages, CommandStatesFollowTheRunTheSelectedVolumeAndTheFindPane)
{
    struct Row {
        bool running;
        bool selected;
        bool find;
        bool startEnabled, stopEnabled, rescanEnabled, searchEnabled, searchChecked;
    };
    // Start needs a selected volume and no run, Stop needs a run, Rescan and Search need no run,
    // and the check mark of Search follows the find pane. The third row has a run and a selected
    // volume, so Stop alone is enabled.
    const std::vector<Row> rows = {
        {false, false, false, false, false, true, true, false},
        {false, true, false, true, false, true, true, false},
        {true, true, false, false, true, false, false, false},
        {false, true, true, true, false, true, true, true},
    };
    auto volume = storeVolume();
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << row.running << row.selected << row.find);
        app_.Analysis().running = row.running ? 1 : 0;
        computer_.SetSelectedVolume(row.selected ? volume : nullptr);
        rules_->ShowPanes(row.find ? explore_layouts::kFind : explore_layouts::kFolder, false);
        // Focus is set on the host alone. Updating the command states has to read it and remember
        // it, which LastFocused() shows below.
        host_.focused = ExplorePane::FindResults;
        rules_->UpdateCommandStates();
        const auto& states = rules_->CommandStates();
        EXPECT_EQ(states.Get(explore_commands::kStartAnalyzing).enabled, row.startEnabled);
        EXPECT_EQ(states.Get(explore_commands::kStopAnalyzing).enabled, row.stopEnabled);
        EXPECT_EQ(states.Get(explore_commands::kRescanDrives).enabled, row.rescanEnabled);
        EXPECT_EQ(states.Get(explore_commands::kSearch).enabled, row.searchEnabled);
        EXPECT_EQ(states.Get(explore_commands::kSearch).checked, row.searchChecked);
        EXPECT_EQ(rules_->LastFocused(), ExplorePane::FindResults);
    }
    app_.Analysis().running = 0;
}

}  // namespace
}  // namespace recovery::ui::explore_test
