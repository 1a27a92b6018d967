#include <gtest/gtest.h>

#include <X11/keysym.h>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>
#include <xcb/xcb.h>

#include "platform/hotkeys/X11HotKeys.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirements.h"
#include "tests/support/XServer.h"

namespace {

using namespace platform::hotkeys;

class X11HotKeysTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (server_.display().empty()) FW_SKIP_OR_FAIL() << "Xvfb is not available";
        keyboard_.emplace(server_.display());
        ASSERT_TRUE(keyboard_->connected());
    }

    std::unique_ptr<X11HotKeys> make()
    {
        auto keys = std::make_unique<X11HotKeys>(server_.display().c_str());
        keys->setHandler([this](int id) { presses.push_back(id); });
        return keys;
    }

    // Taps the key and waits for its hot key; a press that reaches nobody
    // is given a moment to show up all the same.
    bool tapReaches(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers, int id, int waitMs = 5000)
    {
        presses.clear();
        keyboard_->tap(keysym, modifiers);
        return fwtest::waitFor([&] { return !presses.empty(); }, waitMs) && presses == std::vector<int>{id};
    }
    bool tapReachesNobody(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers)
    {
        return !tapReaches(keysym, modifiers, -1, 300) && presses.empty();
    }

    fwtest::XTestKeyboard& keyboard() { return *keyboard_; }

    std::vector<int> presses;

private:
    fwtest::XvfbServer server_;
    std::optional<fwtest::XTestKeyboard> keyboard_;
};

}  // namespace

TEST(X11HotKeysTable, VirtualKeysMapToKeysyms)
{
    EXPECT_EQ(keysymForVirtualKey('A'), XK_a);
    EXPECT_EQ(keysymForVirtualKey('Z'), XK_z);
    EXPECT_EQ(keysymForVirtualKey('7'), XK_7);
    EXPECT_EQ(keysymForVirtualKey(0x70), XK_F1);
    EXPECT_EQ(keysymForVirtualKey(0x87), XK_F24);
    EXPECT_EQ(keysymForVirtualKey(0x60), XK_KP_0);
    EXPECT_EQ(keysymForVirtualKey(0x6B), XK_KP_Add);
    EXPECT_EQ(keysymForVirtualKey(0x2E), XK_Delete);
    EXPECT_EQ(keysymForVirtualKey(0xBD), XK_minus);
    EXPECT_EQ(keysymForVirtualKey(0x07), 0u);  // no such key
    EXPECT_EQ(keysymForVirtualKey(0xFF), 0u);
}

TEST(X11HotKeysUnsupported, WithoutADisplayNothingRegisters)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string previous = saved ? saved : "";
    ::unsetenv("DISPLAY");
    X11HotKeys keys;
    if (!previous.empty()) ::setenv("DISPLAY", previous.c_str(), 1);
    EXPECT_FALSE(keys.isSupported());
    EXPECT_FALSE(keys.registerHotKey(0, kModControl, 'A'));
    EXPECT_FALSE(keys.probeHotKey(kModControl, 'A'));
    keys.unregisterHotKey(0);
}

TEST_F(X11HotKeysTest, APressReachesItsIdentifierAlsoWithCapsLockOn)
{
    auto keys = make();
    ASSERT_TRUE(keys->isSupported());
    ASSERT_TRUE(keys->registerHotKey(0, kModControl | kModShift, 'A'));
    ASSERT_TRUE(keys->registerHotKey(7, kModAlt, 0x74));  // Alt+F5

    EXPECT_TRUE(tapReaches(XK_a, {XK_Control_L, XK_Shift_L}, 0));
    EXPECT_TRUE(tapReaches(XK_F5, {XK_Alt_L}, 7));
    keyboard().toggleCapsLock();
    EXPECT_TRUE(tapReaches(XK_a, {XK_Control_L, XK_Shift_L}, 0));
    keyboard().toggleCapsLock();

    // Another combination of the same key is not ours.
    EXPECT_TRUE(tapReachesNobody(XK_a, {XK_Control_L}));
    keys->unregisterHotKey(0);
    EXPECT_TRUE(tapReachesNobody(XK_a, {XK_Control_L, XK_Shift_L}));
}

TEST_F(X11HotKeysTest, ACombinationHeldElsewhereIsRefused)
{
    ASSERT_TRUE(keyboard().grabAsAnotherClient(XK_b, XCB_MOD_MASK_CONTROL));
    auto keys = make();
    EXPECT_FALSE(keys->registerHotKey(0, kModControl, 'B'));
    EXPECT_FALSE(keys->probeHotKey(kModControl, 'B'));
    // The refused key left none of its grabs behind: the other program still
    // gets the key, we do not.
    EXPECT_TRUE(tapReachesNobody(XK_b, {XK_Control_L}));

    ASSERT_TRUE(keys->registerHotKey(1, kModControl, 'C'));
    EXPECT_FALSE(keys->registerHotKey(2, kModControl, 'C'));  // ours under another identifier
    EXPECT_FALSE(keys->registerHotKey(3, kModControl, 0x07));  // no keysym
    EXPECT_TRUE(tapReaches(XK_c, {XK_Control_L}, 1));
}

// A key without Ctrl or Alt is what every other program is typed in with:
// never taken from the desktop, whoever asks; a function key may be.
TEST_F(X11HotKeysTest, ABareKeyIsNeverGrabbed)
{
    auto keys = make();
    struct Case {
        const char* what;
        unsigned modifiers;
        std::uint16_t key;
        std::uint32_t keysym;
        std::vector<std::uint32_t> held;
        bool taken;
    };
    const Case cases[] = {
        {"a digit", 0, '1', XK_1, {}, false},
        {"a letter", 0, 'Q', XK_q, {}, false},
        {"Shift and a digit", kModShift, '1', XK_1, {XK_Shift_L}, false},
        {"Shift and Home", kModShift, 0x24, XK_Home, {XK_Shift_L}, false},
        {"a keypad digit", 0, 0x61, XK_KP_1, {}, false},
        {"Ctrl and a digit", kModControl, '1', XK_1, {XK_Control_L}, true},
        {"Alt and a digit", kModAlt, '2', XK_2, {XK_Alt_L}, true},
        {"F9 alone", 0, 0x78, XK_F9, {}, true},
        {"Shift+F10", kModShift, 0x79, XK_F10, {XK_Shift_L}, true},
    };
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(keys->probeHotKey(c.modifiers, c.key), c.taken);
        EXPECT_EQ(keys->registerHotKey(id, c.modifiers, c.key), c.taken);
        EXPECT_TRUE(c.taken ? tapReaches(c.keysym, c.held, id) : tapReachesNobody(c.keysym, c.held));
        ++id;
    }
    // Not taken while suspended either, nor kept over a resume.
    keys->setSuspended(true);
    EXPECT_FALSE(keys->registerHotKey(100, 0, '3'));
    keys->setSuspended(false);
    EXPECT_TRUE(tapReachesNobody(XK_3, {}));
}

TEST_F(X11HotKeysTest, TheProbeLeavesRegistrationsWorking)
{
    auto keys = make();
    ASSERT_TRUE(keys->registerHotKey(9999, kModControl | kModAlt, 'V'));
    EXPECT_TRUE(keys->probeHotKey(kModControl, 'Q'));
    EXPECT_FALSE(keys->probeHotKey(kModControl | kModAlt, 'V'));
    EXPECT_TRUE(tapReaches(XK_v, {XK_Control_L, XK_Alt_L}, 9999));
    // The probed key was given back: a press of it reaches nobody here.
    EXPECT_TRUE(tapReachesNobody(XK_q, {XK_Control_L}));
    EXPECT_TRUE(keyboard().grabAsAnotherClient(XK_q, XCB_MOD_MASK_CONTROL));
}

TEST_F(X11HotKeysTest, SuspendedKeysReachTheFocusedWindowAndStayRegistered)
{
    auto keys = make();
    ASSERT_TRUE(keys->registerHotKey(0, kModControl, 'A'));
    ASSERT_TRUE(keys->registerHotKey(1, kModControl, 'C'));
    keys->setSuspended(true);
    EXPECT_TRUE(tapReachesNobody(XK_a, {XK_Control_L}));
    // Still ours: refused to another identifier and not free.
    EXPECT_FALSE(keys->probeHotKey(kModControl, 'A'));
    EXPECT_FALSE(keys->registerHotKey(2, kModControl, 'A'));
    ASSERT_TRUE(keys->registerHotKey(3, kModControl, 'D'));
    EXPECT_TRUE(tapReachesNobody(XK_d, {XK_Control_L}));
    // Another program takes a key of ours meanwhile.
    EXPECT_TRUE(keyboard().grabAsAnotherClient(XK_c, XCB_MOD_MASK_CONTROL));

    keys->setSuspended(false);
    EXPECT_TRUE(tapReaches(XK_a, {XK_Control_L}, 0));
    EXPECT_TRUE(tapReaches(XK_d, {XK_Control_L}, 3));
    EXPECT_TRUE(tapReachesNobody(XK_c, {XK_Control_L}));
    EXPECT_FALSE(keys->registerHotKey(4, kModControl, 'C')) << "the other program holds it";
}
