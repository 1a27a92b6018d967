/*
 * Tests the application object: its nested mode loops, quitting, saving settings when idle, device
 * changes from another thread, help and web commands, and the text helpers beside it. The fixture
 * replaces the registry, program folder, shell, prompts and process exit with recording or
 * temporary ones, so a test can act and then read what was asked for. SwitchMode blocks until its
 * loop ends; tests that open a window therefore queue their checks with a timer first and end the
 * loop from inside with PostQuit.
 */
#include "recovery/ui/app/App.h"

#include <QLocale>
#include <QThread>
#include <QTimer>

#include <thread>

#include <gtest/gtest.h>

#include "platform/core/ProgramFolder.h"
#include "platform/registry/RegistryKey.h"
#include "platform/shell/FakeShell.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/ui/app/AppFormat.h"
#include "tests/recovery/ui/app/FakeModeWindow.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace {

using recovery::SettingsInt;
using recovery::ui::CApp;
using recovery::ui::ModeWindow;
using recovery::ui::ModeWindowFactories;
using fwtest::FakeModeWindow;
using platform::ui::MessageAnswer;

// Members are built in the order they are declared and destroyed in reverse, so the registry is in
// place before the application is made and goes last.
class AppTest : public testing::Test {
protected:
    AppTest()
    {
        // The folder and shell are set before the application is constructed, so it never sees the
        // real ones.
        platform::setProgramFolderOverride(dir.path());
        previousShell = platform::shell::installShell(shell);
        app = std::make_unique<CApp>();
        app->SetPrompt(prompt);
        // Records the exit code instead of ending the process, which would take the test run with
        // it.
        app->SetExitProcess([this](int code) { exits.push_back(code); });
    }
    ~AppTest() override
    {
        // The application goes first, while the shell and program folder it was built with are
        // still installed.
        app.reset();
        // A mode's window the test left open is the test's to close.
        for (const QPointer<FakeModeWindow>& window : created) delete window.data();
        platform::shell::installShell(previousShell);
        platform::setProgramFolderOverride({});
    }

    // Every mode opens a recording window; `created` lists them in order.
    void useFakeWindows()
    {
        // The windows are held by QPointer, which turns null when one is deleted elsewhere; the
        // destructor can then delete the whole list without freeing a window twice.
        const auto make = [this](CApp&, int mode) {
            auto* window = new FakeModeWindow(mode);
            created.push_back(window);
            return ModeWindow{window, nullptr};
        };
        // The same factory fills all three slots, so whichever one a mode uses, a recording window
        // results.
        app->SetModeFactories({make, make, make});
    }

    fwtest::ScopedRegistry registry;
    fwtest::TempDir dir;
    std::shared_ptr<platform::shell::FakeShell> shell = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::shell::Shell> previousShell;
    std::shared_ptr<recovery::ScriptedPrompt> prompt = std::make_shared<recovery::ScriptedPrompt>();
    std::unique_ptr<CApp> app;
    std::vector<int> exits;
    std::vector<QPointer<FakeModeWindow>> created;
};

TEST_F(AppTest, SwitchModeReadsTheStoredModeAndOpensTheModeWindow)
{
    useFakeWindows();
    app->Settings().Set(SettingsInt::CurrentMode, 32845);
    // With -1 SwitchMode only reports the stored mode: no window is made and no loop is entered.
    EXPECT_EQ(app->SwitchMode(-1), 32845);
    EXPECT_TRUE(created.empty());

    // Runs once the loop started by SwitchMode(0) below is waiting. Without the PostQuit at its
    // end that call would not return.
    QTimer::singleShot(0, app.get(), [this] {
        ASSERT_EQ(created.size(), 1u);
        EXPECT_EQ(created[0]->mode, 32845);  // mode 0 takes the stored one
        EXPECT_EQ(app->MainWindow(), created[0].data());
        EXPECT_EQ(app->LogWindow(), created[0].data());
        EXPECT_EQ(created[0]->windowTitle(), "Fernwright Pro");
        EXPECT_TRUE(created[0]->isVisible());
        EXPECT_TRUE(app->HasMainWindow());
        app->PostQuit();
    });
    // -1 is what a mode loop returns after a quit; the loop counter must be back at zero by then.
    EXPECT_EQ(app->SwitchMode(0), -1);
    EXPECT_EQ(app->RunningModeLoops(), 0);
}

// Covers both ways to have no window: a factory that returns an empty one, and a slot without a
// factory. Neither may start a loop, as nothing here would end it.
TEST_F(AppTest, AModeWithoutWindowReturnsWithoutALoop)
{
    app->SetModeFactories({[](CApp&, int) { return ModeWindow{}; }, {}, {}});
    EXPECT_EQ(app->SwitchMode(recovery::ui::kModeWizard), -1);
    EXPECT_EQ(app->SwitchMode(recovery::ui::kModeSignatureWizard), -1);  // no factory at all
    // The mode is stored even though no window came of it.
    EXPECT_EQ(app->Settings().Get(SettingsInt::CurrentMode), recovery::ui::kModeSignatureWizard);
}

// Two timers drive two nested loops. The outer one switches mode, which blocks in an inner loop;
// the inner one quits that loop, control returns to the middle of the outer callback, and a second
// PostQuit ends the outer loop.
TEST_F(AppTest, ASwitchInsideALoopClosesTheOldWindowAndQuitEndsOnlyTheInnerLoop)
{
    useFakeWindows();
    std::vector<int> innerResults;
    int firstWindowCloses = 0;
    QTimer::singleShot(0, app.get(), [&] {
        // The count lives in the test and not in the window, because the window is deleted before
        // the count is read.
        created[0]->closeCounter = &firstWindowCloses;
        // Has to be queued before the SwitchMode call below, which does not return until this
        // callback has quit the inner loop.
        QTimer::singleShot(0, app.get(), [&] {
            EXPECT_EQ(app->RunningModeLoops(), 2);
            EXPECT_EQ(app->MainWindow(), created[1].data());
            app->PostQuit();
        });
        innerResults.push_back(app->SwitchMode(recovery::ui::kModeDataViewer1));
        // Back in the outer loop, which still runs.
        EXPECT_EQ(app->RunningModeLoops(), 1);
        app->PostQuit();
    });
    EXPECT_EQ(app->SwitchMode(recovery::ui::kModeWizard), -1);
    EXPECT_EQ(innerResults, std::vector<int>{-1});
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(firstWindowCloses, 1);
    EXPECT_EQ(app->Settings().Get(SettingsInt::CurrentMode), recovery::ui::kModeDataViewer1);
    // The closed window is deleted later from the event loop, so the test waits for its pointer to
    // turn null.
    EXPECT_TRUE(fwtest::waitFor([&] { return created[0].isNull(); }));  // closed and deleted
    // The last window is the test's to delete. Its QPointer turns null with it, so the fixture's
    // destructor then deletes a null pointer, which does nothing.
    delete created[1].data();
}

TEST_F(AppTest, QuitAsksWhenConfiguredSavesAndPostsTheQuit)
{
    app->LoadProgramSettings();
    struct Case {
        int confirm;
        std::optional<MessageAnswer> answer;
        int endAtOnce;
        int expected;
        std::size_t questions;
        std::vector<int> exits;
    };
    // In order: asked and refused, so nothing happens; asked and agreed; not asked at all; and not
    // asked with the process ended at once, the only case that records an exit code.
    const Case cases[] = {
        {1, MessageAnswer::No, 0, 0, 1, {}},
        {1, MessageAnswer::Yes, 0, 1, 1, {}},
        {0, std::nullopt, 0, 1, 0, {}},
        {0, std::nullopt, 1, 1, 0, {0}},
    };
    for (const auto& c : cases) {
        // Labels a failure with both settings in one number: confirm 1 and endAtOnce 0 give 10,
        // and 0 and 1 give 1.
        SCOPED_TRACE(c.confirm * 10 + c.endAtOnce);
        // A new prompt for each case, so that its list of boxes and its queued answers start
        // empty.
        prompt = std::make_shared<recovery::ScriptedPrompt>();
        app->SetPrompt(prompt);
        if (c.answer) prompt->QueueMessageBoxAnswer(*c.answer);
        exits.clear();
        app->Settings().Set(SettingsInt::ConfirmExit, c.confirm);
        app->Settings().Set(SettingsInt::EndProcessOnQuit, c.endAtOnce);
        EXPECT_EQ(app->QuitApplication(), c.expected);
        ASSERT_EQ(prompt->MessageBoxes().size(), c.questions);
        if (c.questions) {
            const auto box = prompt->MessageBoxes()[0];
            EXPECT_EQ(box.caption, "Confirmation");
            EXPECT_EQ(box.text, "Are you sure you want to exit the application?");
            EXPECT_EQ(box.buttons, platform::ui::MessageButtons::YesNo);
            EXPECT_EQ(box.icon, platform::ui::MessageIcon::Question);
        }
        EXPECT_EQ(exits, c.exits);
        // A quit saves the changed block.
        if (c.expected) {
            // Equal checksums mean that the block in memory is the one last stored.
            EXPECT_EQ(app->Settings().StoredChecksum(), app->Settings().ComputeChecksum());
        }
    }
}

TEST_F(AppTest, TheIdleHandlerWritesAChangedBlockOnce)
{
    namespace reg = platform::registry;
    app->LoadProgramSettings();
    app->Settings().Set(SettingsInt::MaxLogSizeKb, 12345);
    // Reads the registry itself, so the test sees what was really written and not what the
    // application holds in memory.
    const auto stored = [] {
        reg::RegistryKey key;
        EXPECT_TRUE(key.openKeyReadOnly(recovery::kProgramRegistryKey));
        auto value = key.readValue("Settings");
        return value ? value->data : reg::Bytes{};
    };
    const auto idle = [] {
        // Let the loop wait once, which is when the handler runs.
        QEventLoop loop;
        // With nothing else to do for 20 ms the loop goes idle before the timer ends it.
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    };
    idle();
    const auto bytes = app->Settings().Bytes();
    const reg::Bytes written = stored();
    ASSERT_EQ(written.size(), bytes.size());
    EXPECT_TRUE(std::equal(written.begin(), written.end(), bytes.begin()));
    // The number is stored low byte first: 12345 is 0x3039, so byte 124 holds 0x39 and byte 125
    // holds 0x30, and 57 + 48 * 256 is 12345 again.
    EXPECT_EQ(written[124] | written[125] << 8, 12345);

    // Unchanged, the block is not written again: a value put there stays.
    {
        // Three bytes that no real block could be mistaken for. Another write during the second
        // idle would replace them.
        reg::RegistryKey key;
        ASSERT_TRUE(key.openKey(recovery::kProgramRegistryKey, true));
        ASSERT_TRUE(key.writeValue("Settings", reg::REG_BINARY, reg::Bytes{1, 2, 3}));
    }
    idle();
    EXPECT_EQ(stored(), (reg::Bytes{1, 2, 3}));
}

TEST_F(AppTest, DeviceChangesReachTheHandlerOnceEachOnTheInterfaceThread)
{
    std::vector<std::pair<std::uint32_t, std::string>> changes;
    std::vector<bool> onMainThread;
    app->SetDeviceChangeHandler([&](std::uint32_t event, const std::string& name) {
        changes.emplace_back(event, name);
        // The application object lives in the interface thread, so its thread() is what the
        // handler's thread is compared with.
        onMainThread.push_back(QThread::currentThread() == app->thread());
    });
    std::thread monitor([this] {
        app->PostDeviceChange(0x8000, "sdb1");
        app->PostDeviceChange(0x8004, "sdc");
    });
    // Joining first shows that posting does not wait for the handler: the interface thread is
    // blocked here and handles no events until the monitor has finished.
    monitor.join();
    ASSERT_TRUE(fwtest::waitFor([&] { return changes.size() == 2; }));
    // One more round of events after both changes have arrived, so that a second delivery of
    // either would show in the comparison.
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, (std::vector<std::pair<std::uint32_t, std::string>>{{0x8000, "sdb1"}, {0x8004, "sdc"}}));
    EXPECT_EQ(onMainThread, (std::vector<bool>{true, true}));
}

TEST_F(AppTest, HelpAndWebCommandsOpenTheirPages)
{
    // Notes the file and topic of each call, so that one list shows which kind of help was asked
    // for and in what order.
    struct RecordingViewer : recovery::ui::HelpDestination {
        std::vector<std::string> calls;
        void DisplayTopic(const std::filesystem::path& file, const std::string& topic) override
        {
            calls.push_back("topic " + file.string() + " " + topic);
        }
        void DisplaySearch(const std::filesystem::path& file) override { calls.push_back("search " + file.string()); }
        void DisplayContents(const std::filesystem::path& file) override
        {
            calls.push_back("contents " + file.string());
        }
    };
    auto viewer = std::make_shared<RecordingViewer>();
    app->SetHelpDestination(viewer);
    const std::string helpFile = (dir.path() / "help" / "index.html").string();
    EXPECT_EQ(CApp::GetHelpFilePath().string(), helpFile);

    const std::string site = CApp::kMakerSite;
    struct Case {
        int command;
        std::string opened;
    };
    const Case cases[] = {
        {32789, site + "/products/fernwrightpro/?event1=FernwrightPro&event2=Application&event3=OnHelp"},
        {32795, site + "/support/?event1=FernwrightPro&event2=Application&event3=OnHelp"},
        {32838, site + "/testimonials/?event1=FernwrightPro&event2=Application&event3=OnHelp"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        shell->requests.clear();
        app->OnHelpCommand(c.command);
        ASSERT_EQ(shell->requests.size(), 1u);
        EXPECT_EQ(shell->requests[0].target, c.opened);
        // The target is to be opened as a document or link, not started as a program.
        EXPECT_FALSE(shell->requests[0].program);
    }
    shell->requests.clear();
    // The help commands go to the viewer; any other command shows its contents.
    for (const int command : {32817, 32818, 57670, 0, 32790}) app->OnHelpCommand(command);
    EXPECT_TRUE(shell->requests.empty());
    EXPECT_EQ(viewer->calls, (std::vector<std::string>{"topic " + helpFile + " files/basics.quickstart.html",
                                                       "search " + helpFile, "contents " + helpFile,
                                                       "contents " + helpFile, "contents " + helpFile}));

    app->Settings().SetText(recovery::SettingsText::DestinationFolder, "/srv/recovered files");
    shell->requests.clear();
    // The folder name contains a space and must reach the shell unchanged, neither quoted nor
    // escaped.
    app->ExploreOutputFolder();
    ASSERT_EQ(shell->requests.size(), 1u);
    EXPECT_EQ(shell->requests[0].target, "/srv/recovered files");
}

TEST_F(AppTest, SettingsOpenOnThePageOfTheCommand)
{
    std::vector<std::pair<std::string, int>> opened;
    app->SetSettingsSheetFactory(
        [&](CApp&, QWidget*, const std::string& title, int page) { opened.emplace_back(title, page); });
    // Commands and the page each opens on. The last three share page 0 with the first, and 0 shows
    // that a call without a real command still opens the sheet.
    const std::pair<int, int> cases[] = {{32802, 0}, {32799, 1}, {32829, 2}, {32810, 3}, {32800, 4},
                                         {32811, 5}, {32801, 6}, {32798, 0}, {32792, 0}, {0, 0}};
    for (const auto& [command, page] : cases) {
        opened.clear();
        app->ShowSettings(command);
        EXPECT_EQ(opened, (std::vector<std::pair<std::string, int>>{{"Settings", page}})) << command;
    }
}

TEST(AppText, TrackedUrls)
{
    struct Case {
        std::string_view url;
        std::optional<std::string_view> topic;
        std::string expected;
    };
    // Whether the address ends in no slash, one or two, exactly one stands before the query, and
    // even an empty address gets one. The third event is added only when a topic is given.
    const Case cases[] = {
        {"x//", std::nullopt, "x/?event1=FernwrightPro&event2=Application"},
        {"https://h/support/", "OnHelp", "https://h/support/?event1=FernwrightPro&event2=Application&event3=OnHelp"},
        {"https://h/page", "T", "https://h/page/?event1=FernwrightPro&event2=Application&event3=T"},
        {"", std::nullopt, "/?event1=FernwrightPro&event2=Application"},
    };
    for (const auto& c : cases) EXPECT_EQ(CApp::MakeTrackedUrl(c.url, c.topic), c.expected) << c.url;
}

TEST(AppText, GroupedNumbers)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"1", "1"}, {"123", "123"}, {"1234", "1 234"}, {"123456", "123 456"}, {"1234567", "1 234 567"},
    };
    // Taken by value because the function rewrites the string in place and returns its new length:
    // "1234567" has 7 characters and comes back as "1 234 567" with 9.
    for (auto [digits, expected] : cases) {
        EXPECT_EQ(recovery::ui::FormatGroupedNumber(digits), expected.size());
        EXPECT_EQ(digits, expected);
    }
}

TEST(AppText, FileTimesInLocalTime)
{
    // TZ is pinned to Europe/Berlin for every test; the C locale's short forms
    // (a 24-hour clock that shows no seconds, which are added).
    QLocale::setDefault(QLocale::c());
    // FILETIME counts 100 ns steps from 1601. Divided by 10,000,000 this is 13334580245 seconds;
    // less the 11644473600 up to 1970 it is Unix time 1690106645.
    const std::uint64_t summer = 133345802450000000ULL;  // 2023-07-23 10:04:05 UTC
    const std::uint64_t winter = 133170906000000000ULL;  // 2023-01-01 23:50:00 UTC
    // Berlin is two hours ahead of UTC in summer and one in winter, so 10:04:05 becomes 12:04:05,
    // while 23:50 on 1 January passes midnight into the 2nd.
    EXPECT_EQ(recovery::ui::FormatFileTimeLocal(&summer), "23 Jul 2023 12:04:05");
    EXPECT_EQ(recovery::ui::FormatFileTimeLocal(&winter), "2 Jan 2023 00:50:00");
    EXPECT_EQ(recovery::ui::FormatFileTimeLocal(nullptr), "");
    // The default locale is shared by the whole process, so it is set back for the tests that
    // follow.
    QLocale::setDefault(QLocale::system());
}

TEST(AppText, SpecialFolders)
{
    recovery::ui::SpecialFolderInfo info;
    EXPECT_EQ(recovery::ui::GetSpecialFolderInfo(recovery::ui::kCsidlDrives, info), 0);
    EXPECT_EQ(info.displayName, "Computer");
    EXPECT_EQ(recovery::ui::GetSpecialFolderInfo(recovery::ui::kCsidlBitBucket, info), 0);
    EXPECT_EQ(info.displayName, "Trash");
    // A folder number the function does not serve gives an error code instead of a name.
    EXPECT_EQ(recovery::ui::GetSpecialFolderInfo(0x0005, info), recovery::ui::kEFail);
}

}  // namespace
