/*
 * Drives RunFernwrightPro from an argument list to its exit code, with its surroundings replaced
 * by fakes. Two tests check the parts that need no program start, the command line parser and the
 * admin check. The fixture then fills an EntryServices with lambdas that log into calls and
 * opened, and run() passes it on with a made-up argv. A run either imports a signature file
 * without a window or opens a mode window that closes itself, which ends the event loop. The last
 * test starts nothing and looks at the folder tree the build produced.
 */
#include "recovery/ui/app/ProgramEntry.h"

#include <QTimer>

#include <gtest/gtest.h>

#include "platform/core/ProgramFolder.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/ui/app/LocalComputerModel.h"
#include "tests/recovery/ui/app/FakeModeWindow.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using recovery::ui::StartRequest;

namespace {

using Kind = StartRequest::Kind;

// ParseCommandLine recognises a switch where an argument begins, so a path such as /home/u/csv,
// which merely contains "/cs", still starts the wizard.
TEST(CommandLine, SwitchesCountAtTheStartOfAnArgument)
{
    struct Case {
        std::vector<std::string> arguments;
        StartRequest expected;
    };
    // What follows /addsig is joined with blanks into one path: "/tmp/c.filesig" and "/cs" give
    // "/tmp/c.filesig /cs", so a later /cs belongs to the name. An earlier /cs loses to /addsig.
    // Quotes stay in the parsed path, and a missing path gives an empty one rather than another
    // kind.
    const Case cases[] = {
        {{}, {Kind::Wizard, ""}},
        {{"/addsig", "/tmp/a.filesig"}, {Kind::AddSignatureFile, "/tmp/a.filesig"}},
        {{"/addsig", "/tmp/with blanks/a b.filesig"}, {Kind::AddSignatureFile, "/tmp/with blanks/a b.filesig"}},
        {{"/addsig", "/tmp/with", "blanks/a.filesig"}, {Kind::AddSignatureFile, "/tmp/with blanks/a.filesig"}},
        {{"/addsig", "\"/tmp/q.filesig\""}, {Kind::AddSignatureFile, "\"/tmp/q.filesig\""}},
        {{"/addsig /tmp/joined.filesig"}, {Kind::AddSignatureFile, "/tmp/joined.filesig"}},
        {{"/cs", "/addsig", "/tmp/b.filesig"}, {Kind::AddSignatureFile, "/tmp/b.filesig"}},
        {{"/addsig", "/tmp/c.filesig", "/cs"}, {Kind::AddSignatureFile, "/tmp/c.filesig /cs"}},
        {{"/addsig"}, {Kind::AddSignatureFile, ""}},
        {{"/addsig", ""}, {Kind::AddSignatureFile, ""}},
        {{"/cs"}, {Kind::SignatureWizard, ""}},
        {{"/home/u/csv"}, {Kind::Wizard, ""}},
        {{"/home/u/addsig"}, {Kind::Wizard, ""}},
        {{"-v", "/cs"}, {Kind::SignatureWizard, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(recovery::ui::JoinCommandLine(c.arguments));
        EXPECT_EQ(recovery::ui::ParseCommandLine(c.arguments), c.expected);
    }
}

TEST(UserAdmin, RootOrTheDiskGroup)
{
    struct Case {
        recovery::ui::ProcessCredentials credentials;
        std::optional<gid_t> disk;
        bool expected;
    };
    // With disk group 6 a user passes through the primary group (third row) or a supplementary one
    // (fourth row). Root passes even when the disk group is unknown, but for others nullopt means
    // no, even for a member of group 6.
    const Case cases[] = {
        {{0, 0, {}}, std::nullopt, true},
        {{0, 1000, {1000}}, 6, true},
        {{1000, 6, {1000}}, 6, true},
        {{1000, 1000, {24, 6, 27}}, 6, true},
        {{1000, 1000, {24, 27}}, 6, false},
        {{1000, 1000, {6}}, std::nullopt, false},
    };
    for (const auto& c : cases) EXPECT_EQ(recovery::ui::IsUserAdmin(c.credentials, c.disk), c.expected);
}

// Records what the entry asks of the computer model.
struct FakeComputer : recovery::ui::ComputerModel {
    // Points to the fixture's list because the entry owns the computer through a unique_ptr; the
    // log has to survive it for the checks after the run.
    std::vector<std::string>* calls;
    explicit FakeComputer(std::vector<std::string>* calls) : calls(calls) {}
    // push_back returns nothing, so the comma expression logs the call and then yields true as the
    // result of loading.
    bool LoadFileTypes() override { return calls->push_back("load"), true; }
    void AddSignatureFile(std::string_view path) override { calls->push_back("add " + std::string(path)); }
};

class EntryTest : public testing::Test {
protected:
    EntryTest()
    {
        platform::setProgramFolderOverride(dir.path());
        // Stands in for opening a mode window. The zero timer fires once the event loop runs,
        // closes the window and posts the quit; without it a run would wait for a user. The window
        // is also the timer's context, so nothing fires if it is destroyed first.
        const auto open = [this](recovery::ui::CApp& app, int mode) {
            opened.push_back(mode);
            auto* window = new fwtest::FakeModeWindow(mode);
            QTimer::singleShot(0, window, [&app, window] {
                window->close();
                app.PostQuit();
            });
            return recovery::ui::ModeWindow{window, nullptr};
        };
        // The three slots share one opener, so the mode number logged in opened is what tells the
        // modes apart.
        services.modes = {open, open, open};
        services.prompt = prompt;
        // Group 6 here matches the disk group below, so runs pass the admin check unless a test
        // replaces the credentials.
        services.credentials = [] { return recovery::ui::ProcessCredentials{1000, 1000, {6}}; };
        services.diskGroup = [] { return std::optional<gid_t>(6); };
        services.makeComputer = [this](recovery::ui::CApp&) { return std::make_unique<FakeComputer>(&calls); };
        // Stores a mode that no case expects to be opened, so a run that followed the stored mode
        // would show up in opened. The splash setting is switched on because the expected calls
        // include "splash".
        services.prepare = [this](recovery::ui::CApp& app) {
            app.Settings().Set(recovery::SettingsInt::CurrentMode, 32845);
            app.Settings().Set(recovery::SettingsInt::ShowSplash, 1);
        };
        services.splash = [this] { calls.push_back("splash"); };
    }
    // Clears the process-wide override while dir still exists, since the destructor body runs
    // before the members are destroyed. Later tests would otherwise inherit this test's folder.
    ~EntryTest() override { platform::setProgramFolderOverride({}); }

    int run(std::vector<std::string> arguments)
    {
        // The program name takes the place of argv[0]. It must go in before the pointers are
        // collected, because an insertion moves the strings and would leave argv dangling.
        arguments.insert(arguments.begin(), "FernwrightPro");
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        return recovery::ui::RunFernwrightPro(static_cast<int>(argv.size()), argv.data(), services);
    }

    // Declared first, so it is in place before the other members are built and is taken down after
    // them.
    fwtest::ScopedRegistry registry;
    fwtest::TempDir dir;
    std::shared_ptr<recovery::ScriptedPrompt> prompt = std::make_shared<recovery::ScriptedPrompt>();
    recovery::ui::EntryServices services;
    std::vector<std::string> calls;
    std::vector<int> opened;
};

TEST_F(EntryTest, StartsTheModeOfTheCommandLine)
{
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> calls;
        std::vector<int> opened;
    };
    // Importing shows no splash, loads no file types here and opens no window. A bare /addsig
    // still reaches the computer with an empty path, logged as "add ".
    const Case cases[] = {
        {{}, {"splash", "load"}, {32840}},  // whatever mode is stored
        {{"/cs"}, {"splash", "load"}, {100}},
        {{"/home/u/csv"}, {"splash", "load"}, {32840}},
        {{"/addsig", "/tmp/x y.filesig", "/cs"}, {"add /tmp/x y.filesig /cs"}, {}},
        {{"/addsig"}, {"add "}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(recovery::ui::JoinCommandLine(c.arguments));
        // The rows share one fixture, so both logs start empty for each run. The prompt is not
        // reset: its check also covers the rows before.
        calls.clear();
        opened.clear();
        EXPECT_EQ(run(c.arguments), 0);
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(opened, c.opened);
        EXPECT_TRUE(prompt->MessageBoxes().empty());
    }
}

TEST_F(EntryTest, RefusesUsersWithoutDiskAccess)
{
    // Neither 1000, 24 nor 27 is the disk group 6, so the check fails before the splash, the
    // import or a window. Refusal still exits with 0 and shows one box per run, hence two boxes
    // below.
    services.credentials = [] { return recovery::ui::ProcessCredentials{1000, 1000, {24, 27}}; };
    EXPECT_EQ(run({"/addsig", "/tmp/a.filesig"}), 0);
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(opened.empty());
    ASSERT_EQ(prompt->MessageBoxes().size(), 2u);
    const auto box = prompt->MessageBoxes()[0];
    EXPECT_EQ(box.text, "Error: Administrator access necessary");
    EXPECT_EQ(box.caption, recovery::EnglishString(154));
    EXPECT_EQ(box.icon, platform::ui::MessageIcon::Error);
    EXPECT_EQ(box.owner, nullptr);
}

TEST_F(EntryTest, ImportsARealSignatureFileWithoutAWindow)
{
    services.makeComputer = [](recovery::ui::CApp& app) {
        return std::make_unique<recovery::ui::LocalComputerModel>(app);
    };
    const fs::path file = dir.path() / "with blanks" / "mine.filesig";
    fs::create_directories(file.parent_path());
    recovery::CFileType type;
    type.Init(-115, 1000, 3072, 0, "Mine", "My pictures", std::nullopt, "mine", "MINE", "http://x");
    const std::string magic = "MINE";
    type.AddSignature(recovery::SignatureElementKind::ExactBytes,
                      std::vector<std::uint8_t>(magic.begin(), magic.end()), 0, 4);
    ASSERT_TRUE(type.WriteSignatureFile(file));

    // Split over several arguments, then in quotes as the file association passes it.
    EXPECT_EQ(run({"/addsig", (dir.path() / "with").string(), "blanks/mine.filesig"}), 0);
    // The two arguments "with" and "blanks/mine.filesig" join into the real path with its blank.
    // The parser keeps the quotes of the second run, yet the message names the bare path, so they
    // are dropped after parsing.
    EXPECT_EQ(run({"/addsig", "\"" + file.string() + "\""}), 0);
    EXPECT_TRUE(opened.empty());
    const auto boxes = prompt->MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    // The same file is reported as added and then as updated, because the second run finds the
    // type that the first one stored in the registry.
    EXPECT_EQ(boxes[0].text, "Signature file '" + file.string() + "' added!");
    EXPECT_EQ(boxes[1].text, "Signature file '" + file.string() + "' updated!");

    recovery::CFileTypeDB stored;  // what the registry holds now
    stored.LoadFileTypes();
    ASSERT_NE(stored.FindById(1000), nullptr);
    EXPECT_EQ(stored.FindById(1000)->ShortName(), "Mine");
}

// Settings that cannot be read are told, and the program ends without a
// window and without writing to them.
TEST_F(EntryTest, ADamagedSettingsDatabaseIsToldAndLeftAsItIs)
{
    const auto boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    // These boxes replace the process-wide ones, since the damage is reported there and not
    // through services.prompt. The previous ones are put back at the end.
    const auto previous = platform::ui::installMessageBoxes(boxes);
    for (const auto& damage : fwtest::kDamageCases) {
        SCOPED_TRACE(std::string(damage.name));
        // The default database is reset before its files are replaced, so that a run does not go
        // on with the one from the round before.
        platform::registry::Database::resetDefault();
        fs::remove_all(registry.databasePath());
        fwtest::makeDamagedDatabase(registry.databasePath(), damage.kind);
        // Taken after the damage is done and before the run, so a repair, a rewrite or an extra
        // file beside the database would make the comparison below fail.
        const auto before = fwtest::folderContents(registry.databasePath().parent_path());
        boxes->shown.clear();
        calls.clear();
        // Unlike the refusal of a user, which ends with 0, unreadable settings end with 1.
        EXPECT_EQ(run({}), 1);
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].icon, platform::ui::MessageIcon::Error);
        EXPECT_NE(boxes->shown[0].text.find(damage.cause), std::string::npos) << boxes->shown[0].text;
        EXPECT_NE(boxes->shown[0].text.find(registry.databasePath().string()), std::string::npos);
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(fwtest::folderContents(registry.databasePath().parent_path()), before);
    }
    platform::ui::installMessageBoxes(previous);
    platform::registry::Database::resetDefault();
}

TEST(BuiltTree, TheProgramLiesWhereTheBackupProgramStartsIt)
{
    const fs::path folder = FW_RECOVERY_PROGRAM_DIR;
    EXPECT_EQ(folder.parent_path(), fs::path(FW_RUNTIME_DIR));
    EXPECT_TRUE(fs::is_regular_file(folder / "FernwrightPro"));
    EXPECT_TRUE(fs::is_regular_file(folder / "help" / "index.html"));
    EXPECT_TRUE(fs::is_regular_file(folder / "help" / "files" / "basics.quickstart.html"));
    const fs::path english = folder / "Languages" / "English.lng";
    ASSERT_TRUE(fs::is_regular_file(english));
    const auto file = platform::profile::PrivateProfile::load(english);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->read("LanguageInfo", "TranslatorName"), "Fern Wright");
    // The same text as in the box that refuses a user, here read from the language file that lies
    // beside the program.
    EXPECT_EQ(file->read("StringsTable", "153"), "Error: Administrator access necessary");
}

}  // namespace
