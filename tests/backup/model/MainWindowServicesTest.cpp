/*
 * Checks that the model's pointers to the main window and the hot-key registrar are set while a
 * registration object lives and null before and after it, and that program-wide values can be
 * changed and read back. Recording doubles show which calls arrived through those pointers. The
 * values outlive a single test, so the tests put them back at their end.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "tests/backup/model/RecordingHotKeys.h"
#include "tests/backup/model/RecordingMainWindow.h"

namespace {

using modeltest::RecordingHotKeys;

TEST(MainWindowServices, WindowIsAbsentUntilItRegisters)
{
    EXPECT_EQ(VellumkeepMainForm(), nullptr);
    modeltest::RecordingMainWindow form;
    {
        MainFormRegistration registration(form);
        ASSERT_EQ(VellumkeepMainForm(), &form);
        VellumkeepMainForm()->CheckState();
        VellumkeepMainForm()->ShowTrayBalloon(TBalloonIcon::Info, "Docs", "Task started.", 5000);
    }
    EXPECT_EQ(VellumkeepMainForm(), nullptr);
    // Icon and duration were passed too, but the double leaves them out.
    EXPECT_EQ(form.calls, (std::vector<std::string>{"CheckState", "Balloon Docs: Task started."}));
}

TEST(MainWindowServices, HotKeyRegistrar)
{
    EXPECT_EQ(MainHotKeyRegistrar(), nullptr);
    RecordingHotKeys keys;
    {
        HotKeyRegistrarRegistration registration(keys);
        ASSERT_EQ(MainHotKeyRegistrar(), &keys);
        EXPECT_TRUE(MainHotKeyRegistrar()->RegisterHotKey(kFirstTaskHotKeyId, 2, 'B'));
        // 'C' is free, but the identifier still holds 'B', and the double refuses it a second key.
        EXPECT_FALSE(MainHotKeyRegistrar()->RegisterHotKey(kFirstTaskHotKeyId, 2, 'C'));
        MainHotKeyRegistrar()->UnregisterHotKey(kFirstTaskHotKeyId);
    }
    EXPECT_EQ(MainHotKeyRegistrar(), nullptr);
    EXPECT_TRUE(keys.registered.empty());
    EXPECT_EQ(kLastTaskHotKeyId, 99);
    EXPECT_EQ(kProgramHotKeyId, 9999);
}

TEST(MainWindowServices, ProgramWideValues)
{
    EXPECT_FALSE(SilentRun());
    SetSilentRun(true);
    EXPECT_TRUE(SilentRun());
    SetSilentRun(false);

    TSmartDetectTest& test = SmartDetectTest();
    EXPECT_FALSE(test.SmartDetectTestMode);
    test.SmartDetectTestMode = true;
    test.SmartDetectTestSerialNumber = "ABCD1234";
    EXPECT_EQ(SmartDetectTest().SmartDetectTestSerialNumber, "ABCD1234");
    // The reference is the shared object itself, so this clears it for later tests.
    test = {};

    EXPECT_EQ(std::string_view(kEditTaskKey), "\\Software\\Fern Wright\\Vellumkeep\\1.0\\Temp\\EditTask");
}

}  // namespace
