// The main frame's decisions without its window: command states, the
// progress bar, grey pictures and the tree's check marks.

#include <gtest/gtest.h>

#include <QImage>

#include <map>

#include "recovery/engine/common/FoundObject.h"
#include "recovery/ui/frame/MainFrameRules.h"

namespace recovery::ui {
namespace {

TEST(FrameCommandStates, FollowTheSelectionTheCurrentObjectAndTheRun)
{
    constexpr int kFile[] = {kCmdRecover, kCmdTryToOpen, kCmdResetSize, kCmdSetNewSize, kCmdInformation};
    struct Case {
        CommandInputs in;
        bool start, stop, image, lost, rescan, search, searchChecked;
        std::optional<bool> file;     // the five file commands; nullopt: kept
        std::optional<bool> recover;  // Recover when it differs from the others
    };
    const Case cases[] = {
        // Nothing selected, nothing runs: the drive commands off, the file commands kept.
        {{false, false, false, false}, false, false, false, false, true, true, false, std::nullopt, std::nullopt},
        // A volume: drive commands on, file commands off.
        {{true, false, false, false}, true, false, true, true, true, true, false, false, std::nullopt},
        // A volume while a run goes on: Start, Search and Rescan off, Stop on.
        {{true, false, true, true}, false, true, true, true, false, false, true, false, std::nullopt},
        // A current object: file commands on, Recover only while nothing runs.
        {{false, true, false, false}, false, false, false, false, true, true, false, true, std::nullopt},
        {{false, true, true, false}, false, true, false, false, false, false, false, true, false},
    };
    for (const bool startEnabled : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.in.volumeSelected << c.in.currentObject << c.in.running
                                            << c.in.findShown << " file commands before " << startEnabled);
            platform::ui::CUpdateUI states;
            for (int id : FrameStateCommands()) states.AddCommand(id);
            for (int id : kFile) states.UIEnable(id, startEnabled);
            UpdateCommandStates(c.in, states);
            EXPECT_EQ(states.Get(kCmdStartAnalyzing).enabled, c.start);
            EXPECT_EQ(states.Get(kCmdStopAnalyzing).enabled, c.stop);
            EXPECT_EQ(states.Get(kCmdCreateDriveImage).enabled, c.image);
            EXPECT_EQ(states.Get(kCmdSearchLostDrives).enabled, c.lost);
            EXPECT_EQ(states.Get(kCmdRescanDrives).enabled, c.rescan);
            EXPECT_EQ(states.Get(frame_commands::kSearch).enabled, c.search);
            EXPECT_EQ(states.Get(frame_commands::kSearch).checked, c.searchChecked);
            for (int id : kFile) {
                const bool expected = id == kCmdRecover && c.recover ? *c.recover : c.file.value_or(startEnabled);
                EXPECT_EQ(states.Get(id).enabled, expected) << id;
            }
        }
    }
}

TEST(FrameProgress, ShowsWhileRunningAndMovesOnlyWithUsableFigures)
{
    struct Case {
        ProgressInputs in;
        bool show;
        std::optional<int> position;
    };
    const Case cases[] = {
        {{false, 1, 50, 100}, false, std::nullopt},         // not running: hidden
        {{true, 0, 500, 1000}, true, std::nullopt},         // FAT reports no progress
        {{true, 1, 50, 99}, true, std::nullopt},            // total / 100 is 0
        {{true, 1, 0, 1000}, true, std::nullopt},           // nothing done yet
        {{true, 1, 250, 1000}, true, 25},                   // NTFS
        {{true, 2, 999, 1000}, true, 99},
        {{true, 1, 5000, 1000}, true, 100},                 // current above total: clamped
        {{true, 1, 123456789012ULL, 987654321098ULL}, true, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.running << " kind " << c.in.fileSystemKind << " " << c.in.currentUnit
                                        << "/" << c.in.totalUnits);
        const ProgressStep step = DecideProgress(c.in);
        EXPECT_EQ(step.showBar, c.show);
        EXPECT_EQ(step.position, c.position);
    }
}

TEST(FrameIcons, GreyLevelsKeepBlackAndAlpha)
{
    QImage icon(3, 2, QImage::Format_ARGB32);
    icon.setPixel(0, 0, qRgba(255, 0, 0, 255));     // 0.299 * 255 = 76.2
    icon.setPixel(1, 0, qRgba(0, 255, 0, 128));     // 149.6, alpha kept
    icon.setPixel(2, 0, qRgba(0, 0, 255, 255));     // 29.07
    icon.setPixel(0, 1, qRgba(0, 0, 0, 255));       // black stays
    icon.setPixel(1, 1, qRgba(100, 50, 0, 0));      // 29.9 + 29.35 = 59.25, alpha 0
    icon.setPixel(2, 1, qRgba(10, 20, 30, 255));    // 2.99 + 11.74 + 3.42 = 18.15
    const QImage grey = MakeGrayIcon(icon);
    ASSERT_EQ(grey.size(), icon.size());
    const QRgb expected[2][3] = {
        {qRgba(76, 76, 76, 255), qRgba(149, 149, 149, 128), qRgba(29, 29, 29, 255)},
        {qRgba(0, 0, 0, 255), qRgba(59, 59, 59, 0), qRgba(18, 18, 18, 255)},
    };
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) EXPECT_EQ(grey.pixel(x, y), expected[y][x]) << x << "," << y;
    EXPECT_TRUE(MakeGrayIcon(QImage()).isNull());
}

// Items by number: parent and children as given, each with an object.
class FakeCheckTree final : public CheckableTree {
public:
    void add(TreeItem item, TreeItem parent)
    {
        objects[item].id = static_cast<std::int32_t>(item);
        parents[item] = parent;
        if (parent) children[parent].push_back(item);
    }
    FoundObject* ObjectOf(TreeItem item) const override
    {
        const auto it = objects.find(item);
        return it == objects.end() ? nullptr : const_cast<FoundObject*>(&it->second);
    }
    TreeItem ParentOf(TreeItem item) const override
    {
        const auto it = parents.find(item);
        return it == parents.end() ? 0 : it->second;
    }
    std::vector<TreeItem> ChildrenOf(TreeItem item) const override
    {
        const auto it = children.find(item);
        return it == children.end() ? std::vector<TreeItem>{} : it->second;
    }
    void SetStateImage(TreeItem item, int image) override { images[item] = image; }

    bool marked(TreeItem item) const { return ObjectOf(item)->Is(found_flags::kChecked); }
    int counter(TreeItem item) const { return ObjectOf(item)->checkedBelow; }

    std::map<TreeItem, FoundObject> objects;
    std::map<TreeItem, TreeItem> parents;
    std::map<TreeItem, std::vector<TreeItem>> children;
    std::map<TreeItem, int> images;
};

// 1 root > 2 folder > 3 sub > {4, 5}; 2 > 6.
FakeCheckTree sampleTree()
{
    FakeCheckTree tree;
    tree.add(1, 0);
    tree.add(2, 1);
    tree.add(3, 2);
    tree.add(4, 3);
    tree.add(5, 3);
    tree.add(6, 2);
    return tree;
}

TEST(FrameTreeChecks, CheckingMarksTheItemAndItsChildrenAndCountsInEveryAncestor)
{
    FakeCheckTree tree = sampleTree();
    ToggleTreeCheck(tree, 3);
    EXPECT_TRUE(tree.marked(3));
    EXPECT_TRUE(tree.marked(4));
    EXPECT_TRUE(tree.marked(5));
    EXPECT_FALSE(tree.marked(2));
    EXPECT_EQ(tree.images, (std::map<TreeItem, int>{{1, 3}, {2, 3}, {3, 2}, {4, 2}, {5, 2}}));
    EXPECT_EQ(tree.counter(2), 1);
    EXPECT_EQ(tree.counter(1), 1);

    // A second checked folder under the same ancestors: unchecking one keeps them partly checked.
    ToggleTreeCheck(tree, 6);
    EXPECT_EQ(tree.counter(2), 2);
    tree.images.clear();
    ToggleTreeCheck(tree, 3);
    EXPECT_FALSE(tree.marked(3));
    EXPECT_TRUE(tree.marked(4));  // the children's marks stay, only their pictures change
    EXPECT_EQ(tree.images, (std::map<TreeItem, int>{{1, 3}, {2, 3}, {3, 1}, {4, 1}, {5, 1}}));
    EXPECT_EQ(tree.counter(2), 1);
    EXPECT_EQ(tree.counter(1), 1);

    // The last one: the counters fall to 0 and the ancestors show unchecked.
    ToggleTreeCheck(tree, 6);
    EXPECT_EQ(tree.counter(2), 0);
    EXPECT_EQ(tree.counter(1), 0);
    EXPECT_EQ(tree.images[2], kStateUnchecked);
    EXPECT_EQ(tree.images[1], kStateUnchecked);
}

TEST(FrameTreeChecks, UncheckingUnderACheckedParentCountsItsMarkedChildren)
{
    FakeCheckTree tree = sampleTree();
    ToggleTreeCheck(tree, 2);  // marks 2, 3 and 6; 1 counts 1
    ASSERT_TRUE(tree.marked(3));
    ASSERT_TRUE(tree.marked(6));
    ToggleTreeCheck(tree, 3);
    // 2 loses its mark; 1 gets -1, then D = 1 (6 is still marked) for 2 and 1.
    EXPECT_FALSE(tree.marked(2));
    EXPECT_EQ(tree.counter(2), 1);
    EXPECT_EQ(tree.counter(1), 1);
    EXPECT_EQ(tree.images[2], kStatePartly);
    EXPECT_EQ(tree.images[1], kStatePartly);

    // Counters never go below 0.
    FakeCheckTree fresh = sampleTree();
    fresh.objects[4].flags |= found_flags::kChecked;
    ToggleTreeCheck(fresh, 4);
    EXPECT_EQ(fresh.counter(3), 0);
    EXPECT_EQ(fresh.counter(1), 0);
    EXPECT_EQ(fresh.images[3], kStateUnchecked);
}

TEST(FrameTreeChecks, ANullOrUnknownItemChangesNothingAndLaterItemsShowTheirState)
{
    FakeCheckTree tree = sampleTree();
    ToggleTreeCheck(tree, 0);
    ToggleTreeCheck(tree, 99);
    EXPECT_TRUE(tree.images.empty());
    FoundObject object;
    EXPECT_EQ(StateImageOf(object), kStateUnchecked);
    object.checkedBelow = 2;
    EXPECT_EQ(StateImageOf(object), kStatePartly);
    object.flags |= found_flags::kChecked;
    EXPECT_EQ(StateImageOf(object), kStateChecked);
}

}  // namespace
}  // namespace recovery::ui
