// The hot-key box and the Hot Key page: key events against the stored word
// and its text, the validity label through a recording registrar.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/ui/taskprop/HotKeyEdit.h"
#include "platform/hotkeys/FakeGlobalHotKeys.h"
#include "tests/backup/model/RecordingHotKeys.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Tests the hot-key box alone, then the page around it. A key press goes through THotKeyEdit,
// which takes, ignores, clears or refuses it; on the page, a taken key is tried with the
// registered hot-key registrar and the label reports the outcome. The registrar must be registered
// before the dialog opens, either as a recorder or as the system one over a fake desktop.
TEST(HotKeyEdit, KeyEventsGiveTheWordAndItsText)
{
    struct Case {
        const char* what;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // The low byte is the virtual key code; above it, 0x2000 is Shift, 0x4000 Ctrl and 0x8000
        // Alt. Ctrl+Alt+B is thus 0x4000 + 0x8000 + 0x42 = 0xC042.
        std::uint16_t word;  // after the press, starting from Ctrl+Alt+B
        const char* text;
        // Set apart from keys that are merely ignored: a modifier alone or an unusable key also
        // leaves the word as it was, but reports no refusal.
        bool refused = false;  // a key the desktop must not lose to us
    };
    const Case cases[] = {
        {"Ctrl+Alt+B", Qt::Key_B, Qt::ControlModifier | Qt::AltModifier, 0xC042, "Ctrl+Alt+B"},
        {"Shift+F5", Qt::Key_F5, Qt::ShiftModifier, 0x2074, "Shift+F5"},
        {"F5 alone", Qt::Key_F5, Qt::NoModifier, 0x0074, "F5"},
        {"Ctrl+1", Qt::Key_1, Qt::ControlModifier, 0x4031, "Ctrl+1"},
        {"Alt+Space", Qt::Key_Space, Qt::AltModifier, 0x8020, "Alt+Space"},
        {"keypad 7", Qt::Key_7, Qt::KeypadModifier | Qt::ControlModifier, 0x4067, "Ctrl+Num 7"},
        {"a bare digit", Qt::Key_1, Qt::NoModifier, 0xC042, "Ctrl+Alt+B", true},
        {"a bare letter", Qt::Key_B, Qt::NoModifier, 0xC042, "Ctrl+Alt+B", true},
        {"Shift and a digit", Qt::Key_1, Qt::ShiftModifier, 0xC042, "Ctrl+Alt+B", true},
        {"Shift and a letter", Qt::Key_B, Qt::ShiftModifier, 0xC042, "Ctrl+Alt+B", true},
        {"a bare keypad digit", Qt::Key_7, Qt::KeypadModifier, 0xC042, "Ctrl+Alt+B", true},
        {"Shift+Home", Qt::Key_Home, Qt::ShiftModifier, 0xC042, "Ctrl+Alt+B", true},
        {"a bare Enter", Qt::Key_Return, Qt::NoModifier, 0xC042, "Ctrl+Alt+B", true},
        {"a modifier alone changes nothing", Qt::Key_Control, Qt::ControlModifier, 0xC042, "Ctrl+Alt+B"},
        {"a key no hot key can use", Qt::Key_VolumeUp, Qt::NoModifier, 0xC042, "Ctrl+Alt+B"},
        {"Backspace alone clears", Qt::Key_Backspace, Qt::NoModifier, 0, "None"},
        {"Delete alone clears", Qt::Key_Delete, Qt::NoModifier, 0, "None"},
        {"Ctrl+Delete is a key", Qt::Key_Delete, Qt::ControlModifier, 0x402E, "Ctrl+Del"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        THotKeyEdit box;
        // Set before the callbacks are attached, so the counters see only the key press.
        box.SetHotKey(0xC042);
        int changes = 0, refusals = 0;
        box.OnChange = [&] { ++changes; };
        box.OnRefused = [&] { ++refusals; };
        QTest::keyClick(&box, c.key, c.modifiers);
        EXPECT_EQ(box.HotKey(), c.word);
        EXPECT_EQ(box.text().toStdString(), c.text);
        // A press that leaves the word as it was reports no change, even when the key is valid:
        // the first case types the Ctrl+Alt+B already in the box.
        EXPECT_EQ(changes, c.word != 0xC042 ? 1 : 0);
        EXPECT_EQ(refusals, c.refused ? 1 : 0);
    }
}

class HotKeyPage : public testing::Test {
protected:
    HotKeyPage() { ResetRememberedTaskPropPage(); }
    fwtest::ScopedRegistry registry_;
    taskproptest::TaskDialogHarness harness_;
    modeltest::RecordingHotKeys keys_;
};

TEST_F(HotKeyPage, ValidityLabelResetAndStore)
{
    HotKeyRegistrarRegistration registration(keys_);
    // Makes Ctrl+Alt+U count as held by another program, so trying it has to fail.
    keys_.takenElsewhere.insert({MOD_CONTROL | MOD_ALT, std::uint16_t('U')});
    TTask task;
    task.Name = "Hot";
    task.SourceFolders.Add("/src");
    task.DestLocal = "/dst";
    task.Filters.Add();
    task.SetHotKey(0x4046);  // Ctrl+F
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        auto* box = form.ControlAs<THotKeyEdit>("TaskNameHotKey");
        auto* label = form.ControlAs<QLabel>("TaskNameHotKeyValidLabel");
        EXPECT_EQ(box->text(), "Ctrl+F");
        EXPECT_EQ(keys_.probes, 0);  // no test at opening
        EXPECT_EQ(label->text(), "");

        QTest::keyClick(box, Qt::Key_U, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(label->text(), "Hot key invalid or already used by another action!");
        QTest::keyClick(box, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(label->text(), "Hot key valid!");
        // Ctrl+Alt+J is free, yet it gets the same message when the registrar cannot register keys
        // at all. The box still takes the key, as the check for its text further down shows.
        keys_.supported = false;
        QTest::keyClick(box, Qt::Key_J, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(label->text(), "Hot key invalid or already used by another action!");
        keys_.supported = true;

        // A bare digit would be taken from every program: refused, and said why.
        const int probes = keys_.probes;
        // The box keeps Ctrl+Alt+J from before. The probe count was saved just ahead, because a
        // refused key must not reach the registrar.
        QTest::keyClick(box, Qt::Key_1);
        EXPECT_EQ(box->text(), "Ctrl+Alt+J");
        EXPECT_EQ(label->text(), "Not taken: a hot key needs Ctrl or Alt, or is one of F1 to F24.");
        EXPECT_EQ(keys_.probes, probes) << "a refused key is not tried on the desktop";
        // The same digit with Ctrl is accepted, and the refusal text gives way to the result of a
        // new probe.
        QTest::keyClick(box, Qt::Key_1, Qt::ControlModifier);
        EXPECT_EQ(box->text(), "Ctrl+1");
        EXPECT_EQ(label->text(), "Hot key valid!");
        // Function keys need no modifier.
        QTest::keyClick(box, Qt::Key_F7);
        EXPECT_EQ(box->text(), "F7");
        EXPECT_EQ(label->text(), "Hot key valid!");

        // Clears the key and the label together, so no verdict on the former key stays behind.
        form.ControlAs<QPushButton>("TaskNameResetButton")->click();
        EXPECT_EQ(box->text(), "None");
        EXPECT_EQ(label->text(), "");
        // Shift is 0x2000 and F5 is 0x74, hence the 0x2074 expected in the task after OK.
        QTest::keyClick(box, Qt::Key_F5, Qt::ShiftModifier);
        form.ControlAs<QCheckBox>("TaskNameHotKeyBringToFrontCheckBox")->setChecked(true);
        form.OkButton()->click();
    }));
    EXPECT_EQ(task.GetHotKey(), 0x2074);
    EXPECT_TRUE(task.GetHotKeyBringToFront());

    // Stored and loaded back.
    ASSERT_TRUE(task.SaveToRegistry("\\Software\\Test\\HotKey"));
    // A fresh task, so the hot key can only have come from the registry.
    TTask loaded;
    loaded.LoadFromRegistry("\\Software\\Test\\HotKey");
    EXPECT_EQ(loaded.GetHotKey(), 0x2074);
}

// Another task's key typed into the box: while the box has the focus the
// program's keys do not fire, so the box gets the key and says it is taken.
TEST_F(HotKeyPage, TheProgramsOwnKeysReachTheBoxWhileItHasTheFocus)
{
    // The three objects build on each other in this order and are destroyed in reverse, so the
    // registration ends before the registrar and the desktop it relies on.
    platform::hotkeys::FakeGlobalHotKeys desktop;
    SystemHotKeyRegistrar system(desktop);
    HotKeyRegistrarRegistration registration(system);
    int fired = 0;
    // Counts the presses that the desktop delivers to the program as hot keys.
    desktop.setHandler([&](int) { ++fired; });
    ASSERT_TRUE(system.RegisterHotKey(0, MOD_CONTROL | MOD_ALT, 'B'));  // another task's key

    TTask task;
    task.Name = "Hot";
    task.SourceFolders.Add("/src");
    task.DestLocal = "/dst";
    task.Filters.Add();
    EXPECT_FALSE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        auto* box = form.ControlAs<THotKeyEdit>("TaskNameHotKey");
        auto* label = form.ControlAs<QLabel>("TaskNameHotKeyValidLabel");
        // Sent by hand, so the test does not depend on the window system giving the box real
        // focus.
        QFocusEvent focusIn(QEvent::FocusIn, Qt::TabFocusReason);
        QCoreApplication::sendEvent(box, &focusIn);
        EXPECT_TRUE(desktop.suspended);
        // A suspended desktop does not deliver the press, so nothing fires and the key is left for
        // the box.
        EXPECT_FALSE(desktop.press(MOD_CONTROL | MOD_ALT, 'B'));
        QTest::keyClick(box, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
        EXPECT_EQ(box->text(), "Ctrl+Alt+B");
        // Suspending stops delivery but keeps the registration, so the probe still finds the key
        // in use.
        EXPECT_EQ(label->text(), "Hot key invalid or already used by another action!");

        QFocusEvent focusOut(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(box, &focusOut);
        EXPECT_FALSE(desktop.suspended);
        // Delivery works again after the focus leaves; this is the single press counted at the
        // end.
        EXPECT_TRUE(desktop.press(MOD_CONTROL | MOD_ALT, 'B'));
        // Suspends the keys once more and closes the dialog without sending a focus-out, so the
        // last check depends on the box giving the keys back as it goes.
        QCoreApplication::sendEvent(box, &focusIn);
        form.reject();
    }));
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(desktop.suspended) << "a box that goes gives the keys back";
}

}  // namespace
