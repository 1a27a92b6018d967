/*
 * Checks how the program log turns a call into a finished line and where that line goes. A logging
 * call formats its text, adds the level's prefix and, if wanted, the time, keeps the line in a
 * bounded list and posts a copy to the log window when there is one. The fixture fixes the clock,
 * so stamped lines can be compared as whole strings. The log reaches its windows through CApp,
 * where recording targets or one that logs again take their place. Saving runs against the real
 * temporary folder, with a fake shell that notes the request to open the file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/shell/FakeShell.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/common/StringTable.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

// Info and Trace lines carry no prefix, so their text alone does not tell the two apart. Without a
// time the separating dash goes too, and the line starts with the prefix or the text itself.
TEST(ProgramLogLine, FormatsByLevel)
{
    struct Case {
        LogLevel level;
        const char* stamped;
        const char* plain;
    };
    const Case cases[] = {
        {LogLevel::Debug, "12.12.2026 19:04:26 - DBG: text", "DBG: text"},
        {LogLevel::Error, "12.12.2026 19:04:26 - ERR: text", "ERR: text"},
        {LogLevel::Info, "12.12.2026 19:04:26 - text", "text"},
        {LogLevel::Critical, "12.12.2026 19:04:26 - CRITICALERR: text", "CRITICALERR: text"},
        {LogLevel::Trace, "12.12.2026 19:04:26 - text", "text"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatLogLine(c.level, "text", "12.12.2026 19:04:26"), c.stamped);
        EXPECT_EQ(FormatLogLine(c.level, "text", std::nullopt), c.plain);
    }
}

TEST(ProgramLogLine, ControlCharactersBecomeVisibleEscapes)
{
    // A name from a disk cannot start a line of its own or drive a terminal.
    EXPECT_EQ(FormatLogLine(LogLevel::Info, "File 'a\nERR: forged\r.txt'", std::nullopt),
              "File 'a\\nERR: forged\\r.txt'");
    // Control bytes without a short escape become \x and two hex digits: the bell, byte 7, gives
    // \x07, and DEL, byte 127, gives \x7f although it lies above the printable range.
    EXPECT_EQ(FormatLogLine(LogLevel::Error, "Bell\aEsc\x1b[31m\x7f", std::nullopt), "ERR: Bell\\x07Esc\\x1b[31m\\x7f");
    // Tab passes unchanged, and so do the bytes C3 A9, which are one UTF-8 letter: bytes from 80
    // up must not be taken for control characters.
    EXPECT_EQ(FormatLogLine(LogLevel::Info, "tab\tand \xC3\xA9", std::nullopt), "tab\tand \xC3\xA9");
}

// Installs a fake desktop opener for one test.
class ScopedFakeShell {
public:
    ScopedFakeShell() : fake(std::make_shared<platform::shell::FakeShell>())
    {
        // installShell returns the shell it replaces. The destructor installs that one again,
        // since the fake would otherwise stay in place for later tests.
        previous_ = platform::shell::installShell(fake);
    }
    ~ScopedFakeShell() { platform::shell::installShell(previous_); }
    std::shared_ptr<platform::shell::FakeShell> fake;

private:
    std::shared_ptr<platform::shell::Shell> previous_;
};

class ProgramLogTest : public testing::Test {
protected:
    ProgramLogTest()
    {
        // A fixed time makes the stamp a constant, so no test depends on when it runs.
        log_.SetTimeTextSource([] { return std::string("12.12.2026 19:04:26"); });
    }

    CApp app_;
    // Declared after app_, which it is built on, so it is also destroyed first.
    ProgramLog log_{app_};
};

TEST_F(ProgramLogTest, WizardAndMainFrameLines)
{
    log_.Error("Volume %s: %d", "sda1", 3);
    // The switch affects later lines only: the first line keeps the stamp it was stored with.
    log_.SetTimeStamp(false);
    log_.Error("Volume %s: %d", "sda1", 3);
    log_.Info("plain");
    log_.Trace("CVolume::ReadSectors except");
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"12.12.2026 19:04:26 - ERR: Volume sda1: 3",
                                                      "ERR: Volume sda1: 3", "plain",
                                                      "CVolume::ReadSectors except"}));
}

TEST_F(ProgramLogTest, LocalTimeTextIsDateThenTime)
{
    const std::string text = LocalTimeText();
    // One space means one date and one time; ten characters is the length of a date such as
    // 12.12.2026. The real clock is read here, so the exact text can't be compared.
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 1) << text;
    EXPECT_GE(text.size(), 10u);
}

TEST_F(ProgramLogTest, EveryLineIsPostedToTheLogWindowAsACopy)
{
    auto window = std::make_shared<RecordingMessageTarget>();
    app_.SetLogWindow(window);
    log_.SetTimeStamp(false);
    log_.InfoRes(136, 3, 4);
    {
        std::string transient = "Found file: a.txt";
        log_.Info(transient);
        // Overwrites the caller's text before the message is read. A message that only pointed at
        // it would now show hash signs.
        transient.assign(transient.size(), '#');
    }
    const auto messages = window->Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], (AppMessage{.id = 0x8069, .text = "Analysis completed. Found 3 folder(s) and 4 file(s)."}));
    EXPECT_EQ(messages[1].id, 0x8069u);
    EXPECT_EQ(messages[1].text, "Found file: a.txt");
    EXPECT_EQ(messages[1].wParam, 0u);
}

TEST_F(ProgramLogTest, LinesAreKeptWithoutALogWindow)
{
    auto window = std::make_shared<RecordingMessageTarget>();
    app_.SetLogWindow(window);
    window.reset();  // the window closed
    // The app must not own the window: dropping the last reference outside it is enough for the
    // window to count as gone.
    EXPECT_FALSE(app_.HasLogWindow());
    log_.Info("still kept");
    EXPECT_EQ(log_.LineCount(), 1u);
}

TEST_F(ProgramLogTest, KeepsABoundedNumberOfLinesNewestLast)
{
    log_.SetTimeStamp(false);
    const std::size_t extra = 5;
    // Logs the numbers from 0 to the limit plus 4. The five oldest, 0 to 4, are dropped, so the
    // first line kept is 5.
    for (std::size_t i = 0; i < ProgramLog::kMaxKeptLines + extra; ++i) log_.Info(std::to_string(i));
    EXPECT_EQ(log_.LineCount(), ProgramLog::kMaxKeptLines);
    EXPECT_EQ(log_.DroppedLineCount(), extra);
    const auto lines = log_.Lines();
    EXPECT_EQ(lines.front(), std::to_string(extra));
    EXPECT_EQ(lines.back(), std::to_string(ProgramLog::kMaxKeptLines + extra - 1));
}

TEST_F(ProgramLogTest, StatusTextGoesToTheMainWindow)
{
    auto main = std::make_shared<RecordingMessageTarget>();
    EXPECT_TRUE(log_.ShowStatus(57211, 0));  // no main window yet: nothing to tell
    app_.SetMainWindow(main);
    EXPECT_TRUE(log_.ShowStatus(57311, 2));
    // The status travels as numbers, the string's id in wParam and its argument in lParam; the
    // message carries no text. The earlier call without a window is not made up for later.
    EXPECT_EQ(main->Messages(), (std::vector<AppMessage>{{.id = 0x806A, .wParam = 57311, .lParam = 2}}));
}

TEST_F(ProgramLogTest, InfoResFallsBackToEnglishWhenTheTranslationDoesNotFit)
{
    // The translation of 134 wants a number where the caller passes a text, so using it would
    // misread the argument. The one of 57111 takes a text as the call does, and is used.
    SetTranslationSource(std::make_shared<StringsTableTranslation>(
        std::map<int, std::string>{{134, "Datei gefunden: %d"}, {57111, "Initialisiere %s"}}));
    log_.SetTimeStamp(false);
    log_.InfoRes(134, "photo.jpg");
    log_.InfoRes(57111, "Drive 0");
    // The source is set by a free function and not on this log, so it has to be taken out again
    // for the tests that follow.
    SetTranslationSource(nullptr);
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"Found file: photo.jpg", "Initialisiere Drive 0"}));
}

TEST_F(ProgramLogTest, SaveAndShowWritesUtf16LinesIntoAPrivateFolder)
{
    ScopedFakeShell shell;
    log_.SetTimeStamp(false);
    log_.Info("one");
    log_.Error("two \u00e9");
    log_.Info("three");

    // A link planted at the old fixed place must not be followed.
    const fs::path temp = fs::temp_directory_path();
    fwtest::TempDir elsewhere;
    // If the save wrote to the fixed name in the temporary folder, it would go through this link
    // and create the victim file.
    fs::create_symlink(elsewhere / "victim", temp / "Recovery log file.txt");

    const auto file = log_.SaveAndShow();
    ASSERT_TRUE(file.has_value());
    EXPECT_EQ(file->filename(), "Recovery log file.txt");
    // Two levels up is the temporary folder, so the file lies in a folder made for it and not
    // beside the link.
    EXPECT_EQ(file->parent_path().parent_path(), temp);
    EXPECT_FALSE(fs::exists(elsewhere / "victim"));

    const std::string expectedText = "one\r\nERR: two \u00e9\r\nthree\r\n";
    // Builds UTF-16 little-endian by hand: each ASCII character gets a zero byte after it, and the
    // accented letter is E9 00. There is no byte order mark. The explicit length 2 keeps the zero
    // byte, at which a plain literal would end.
    std::string expected;
    for (char c : std::string("one\r\nERR: two ")) expected += std::string{c, '\0'};
    expected += std::string("\xe9\0", 2);
    for (char c : std::string("\r\nthree\r\n")) expected += std::string{c, '\0'};
    EXPECT_EQ(fwtest::readFile(*file), expected);

    struct stat folder {};
    ASSERT_EQ(::stat(file->parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    struct stat st {};
    ASSERT_EQ(::stat(file->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(shell.fake->requests.size(), 1u);
    EXPECT_EQ(shell.fake->requests[0].target, file->string());
    // No program is named, so the choice of viewer is left to the desktop.
    EXPECT_FALSE(shell.fake->requests[0].program);

    // A second save gets a folder of its own and removes the one before;
    // the last goes with the log.
    const auto again = log_.SaveAndShow();
    ASSERT_TRUE(again.has_value());
    EXPECT_NE(again->parent_path(), file->parent_path());
    EXPECT_FALSE(fs::exists(file->parent_path()));
    EXPECT_TRUE(fs::exists(*again));
    CApp app;
    auto other = std::make_unique<ProgramLog>(app);
    other->Info("short-lived");
    const auto last = other->SaveAndShow();
    ASSERT_TRUE(last.has_value());
    // Takes the planted link away, as the temporary folder outlives the test and creating the link
    // again would throw.
    fs::remove(temp / "Recovery log file.txt");
    fwtest::writeFile(elsewhere / "kept", "x");
    fs::create_symlink(elsewhere.path(), last->parent_path() / "link");  // removed, not followed
    other.reset();
    EXPECT_FALSE(fs::exists(last->parent_path()));
    EXPECT_TRUE(fs::exists(elsewhere / "kept"));
}

// A log window whose Post writes to the log (as a window that reports a
// failed display would) must not deadlock, and the lines keep their order.
class LoggingTarget final : public MessageTarget {
public:
    explicit LoggingTarget(ProgramLog& log) : log_(log) {}
    void Post(AppMessage message) override
    {
        posted.push_back(message.text);
        // Only lines that do not start with "echo" are answered, which ends the recursion: "one"
        // causes "echo one", and that causes nothing more.
        if (message.text.rfind("echo", 0) != 0) log_.Info("echo " + message.text);
    }
    std::vector<std::string> posted;

private:
    ProgramLog& log_;
};

TEST_F(ProgramLogTest, ALogWindowThatLogsFromPostGetsEveryLineInOrder)
{
    log_.SetTimeStamp(false);
    auto window = std::make_shared<LoggingTarget>(log_);
    app_.SetLogWindow(window);
    log_.Info("one");
    log_.Info("two");
    const std::vector<std::string> expected{"one", "echo one", "two", "echo two"};
    EXPECT_EQ(window->posted, expected);
    EXPECT_EQ(log_.Lines(), expected);
}

TEST_F(ProgramLogTest, SaveAndShowReportsATemporaryFolderItCannotUse)
{
    ScopedFakeShell shell;
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "file", "x");
    // A copy, because the pointer getenv returns may no longer be valid after setenv.
    const std::string previous = std::getenv("TMPDIR");
    // Points the temporary folder at a plain file, inside which no folder can be created.
    setenv("TMPDIR", (dir / "file").c_str(), 1);
    log_.SetTimeStamp(false);
    const auto file = log_.SaveAndShow();
    setenv("TMPDIR", previous.c_str(), 1);
    EXPECT_FALSE(file.has_value());
    // The failure is reported through the same log, and nothing is handed to the shell.
    EXPECT_EQ(log_.Lines(), (std::vector<std::string>{"ERR: Can't create temporary file"}));
    EXPECT_TRUE(shell.fake->requests.empty());
}

TEST_F(ProgramLogTest, LinesFromManyThreadsReachLogAndWindowInTheSameOrder)
{
    auto window = std::make_shared<RecordingMessageTarget>();
    app_.SetLogWindow(window);
    log_.SetTimeStamp(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < 250; ++i) log_.Info("thread " + std::to_string(t) + " line " + std::to_string(i));
        });
    for (auto& t : threads) t.join();
    const auto lines = log_.Lines();
    const auto messages = window->Messages();
    ASSERT_EQ(lines.size(), 1000u);
    ASSERT_EQ(messages.size(), 1000u);
    // Four threads with 250 lines each mix in an unknown order, so only the two records can be
    // compared with each other. They differ if another thread gets between keeping a line and
    // posting it.
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(messages[i].text, lines[i]);
}

}  // namespace
}  // namespace recovery
