// Where the help window first shows: beside its caller, over as little of it
// as the screen allows, and always whole on the screen with its frame.

#include <gtest/gtest.h>

#include "platform/help/widgets/HelpWindowPlacement.h"

namespace {

using platform::help::helpWindowFrame;

TEST(HelpWindowPlacement, BesideTheCallerAndWholeOnTheScreen)
{
    const QRect screen(0, 0, 1920, 1080);
    const QSize size(760, 560);
    const QMargins frame(1, 20, 1, 5);  // what the frame adds: 762 x 585
    struct Case {
        const char* what;
        QRect available;
        QRect caller;
        QRect expected;
    };
    const Case cases[] = {
        {"no caller: the screen's middle", screen, {}, {579, 247, 762, 585}},
        {"room on the right: beside, tops level", screen, {100, 100, 800, 560}, {900, 100, 762, 585}},
        {"right edge near: on the left", screen, {1000, 200, 800, 560}, {238, 200, 762, 585}},
        {"no room either side: the roomier right, moved in", screen, {400, 100, 1100, 700}, {1158, 100, 762, 585}},
        {"no room either side: the roomier left, moved in", screen, {600, 100, 1100, 700}, {0, 100, 762, 585}},
        {"caller at the top-left corner", screen, {0, 0, 1500, 900}, {1158, 0, 762, 585}},
        {"caller low on the screen: lifted to fit", screen, {100, 700, 800, 300}, {900, 495, 762, 585}},
        {"caller partly off the screen: pulled in", screen, {-600, -400, 1900, 700}, {1158, 0, 762, 585}},
        {"a panel above: below it", QRect(0, 30, 1920, 1050), {400, 0, 1100, 200}, {1158, 30, 762, 585}},
        {"a second screen to the right", QRect(1920, 0, 1280, 1024), {1950, 10, 400, 300}, {2350, 10, 762, 585}},
        {"a small screen: shrunk to it", QRect(0, 0, 800, 570), {0, 0, 800, 570}, {38, 0, 762, 570}},
    };
    for (const Case& c : cases) {
        const QRect placed = helpWindowFrame(c.caller, c.available, size, frame);
        EXPECT_EQ(placed, c.expected) << c.what;
        EXPECT_TRUE(c.available.contains(placed)) << c.what;
        // The title bar starts on the screen, so its buttons can be reached.
        EXPECT_GE(placed.top(), c.available.top()) << c.what;
    }
}

}  // namespace
