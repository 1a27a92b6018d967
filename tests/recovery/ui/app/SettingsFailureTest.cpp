// FernwrightPro when its settings database cannot be used: the built program
// on a damaged file and on one that refuses the last save, and the program's
// body under the application object its main makes (no test main makes one).

#include <QTimer>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/ProgramFolder.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "platform/ui/widgets/SettingsFailure.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "recovery/ui/app/ProgramEntry.h"
#include "tests/recovery/ui/app/FakeModeWindow.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/ProgramTraces.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"
#include "tests/support/Waits.h"
#include "tests/support/XServer.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;
using recovery::SettingsInt;

namespace {

constexpr std::chrono::milliseconds kLost{fwtest::kLostEventMs};

std::string programPath()
{
    return (fs::path(FW_RECOVERY_PROGRAM_DIR) / "FernwrightPro").string();
}

// A database with the registry's tables and nothing in them.
void makeEmptyDatabase(const fs::path& file)
{
    reg::Database::resetDefault();
    reg::Database db(file);
}

class BuiltFernwrightPro : public testing::Test {
protected:
    // The database file damaged in this way; what its folder holds then.
    std::map<std::string, std::string> damage(fwtest::Damage kind)
    {
        reg::Database::resetDefault();
        fs::remove_all(database_);
        fwtest::makeDamagedDatabase(database_, kind);
        return fwtest::folderContents(database_.parent_path());
    }

    fwtest::ScopedRegistry registry_;
    const fs::path database_ = registry_.databasePath();
    fwtest::TempDir files_;
};

// Started where nobody sees its windows, the program tells the damage on
// standard error, ends with status 1 and leaves the file as it is.
TEST_F(BuiltFernwrightPro, ADamagedSettingsDatabaseEndsTheStartWithStatusOneAndLeavesTheFileAsItIs)
{
    for (const auto& c : fwtest::kDamageCases) {
        SCOPED_TRACE(std::string(c.name));
        const auto before = damage(c.kind);
        fwtest::TestProcess program({programPath()}, {.environment = {{"QT_QPA_PLATFORM", "offscreen"}}});
        ASSERT_TRUE(program.started());
        const std::optional<int> rc = program.waitForExit(kLost);
        const std::string errors = program.takeErrors();
        ASSERT_TRUE(rc.has_value()) << "it did not end; " << errors;
        EXPECT_EQ(*rc, 1) << errors;
        EXPECT_NE(errors.find("FernwrightPro: registry database " + database_.string()), std::string::npos)
            << errors;
        EXPECT_NE(errors.find(c.cause), std::string::npos) << errors;
        EXPECT_NE(errors.find("leaves the file as it is"), std::string::npos) << errors;
        EXPECT_EQ(fwtest::folderContents(database_.parent_path()), before);
    }
}

// On a display the damage is told in a window too, which holds the end until
// it is closed (here by its keyboard).
TEST_F(BuiltFernwrightPro, OnADisplayTheDamageIsToldInAWindowThatHoldsTheEnd)
{
    fwtest::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb is not available";
    fwtest::XTestKeyboard keyboard(server.display());
    ASSERT_TRUE(keyboard.connected());
    const auto before = damage(fwtest::Damage::ZeroedPages);
    // An empty platform name is Qt's default: the X server.
    fwtest::TestProcess program({programPath()},
                                {.environment = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", server.display()}}});
    ASSERT_TRUE(program.started());
    std::string errors;
    std::optional<int> rc;
    ASSERT_TRUE(fwtest::pollUntil([&] {
        rc = program.waitForExit(std::chrono::milliseconds(50));
        errors += program.takeErrors();
        return rc || errors.find("malformed") != std::string::npos;
    })) << errors;
    ASSERT_FALSE(rc) << "ended before telling it: " << errors;
    ASSERT_FALSE(program.waitForExit(std::chrono::milliseconds(500))) << "ended without the window: " << errors;
    // Return on the box's OK, until it took it.
    ASSERT_TRUE(fwtest::pollUntil(
        [&] {
            keyboard.focusTopWindow();
            keyboard.tap(0xff0d);  // Return
            rc = program.waitForExit(std::chrono::milliseconds(200));
            return rc.has_value();
        },
        std::chrono::milliseconds(1), 60000))
        << keyboard.describe() << "\n" << program.takeErrors();
    EXPECT_EQ(*rc, 1) << errors << program.takeErrors();
    EXPECT_EQ(fwtest::folderContents(database_.parent_path()), before);
}

// The settings the program changed (its start marks a pending action) are
// saved as it ends; where the database refuses that save, the program says
// so and ends with status 1. The missing signature file keeps it windowless.
TEST_F(BuiltFernwrightPro, ASettingsSaveThatFailsAtTheEndIsToldAndEndsWithStatusOne)
{
    for (const bool refused : {false, true}) {
        SCOPED_TRACE(refused ? "the save refused" : "the save taken");
        fs::remove_all(database_);
        makeEmptyDatabase(database_);
        std::optional<fwtest::RegistryFaults> faults;
        if (refused) faults.emplace(database_).failValueWrites(recovery::ProgramSettingsBlock::kValueName);

        const fs::path missing = files_ / "missing.filesig";
        fwtest::TestProcess program({programPath(), "/addsig", missing.string()},
                                    {.environment = {{"QT_QPA_PLATFORM", "offscreen"}}});
        ASSERT_TRUE(program.started());
        const std::optional<int> rc = program.waitForExit(kLost);
        const std::string errors = program.takeErrors();
        ASSERT_TRUE(rc.has_value()) << "it did not end; " << errors;
        EXPECT_EQ(*rc, refused ? 1 : 0) << errors;
        const bool told = errors.find("FernwrightPro: The settings were not saved: registry database " +
                                      database_.string()) != std::string::npos;
        EXPECT_EQ(told, refused) << errors;
        faults.reset();

        reg::Database::resetDefault();
        recovery::ProgramSettingsBlock stored;
        EXPECT_EQ(stored.Load(), !refused);
    }
}

// The end of the session closes the box of the start: the program ends with
// its failure status on SIGTERM, and on SIGHUP, instead of waiting for an
// answer nobody gives.
TEST_F(BuiltFernwrightPro, AnEndSignalClosesTheFailureBoxAndEndsWithStatusOne)
{
    fwtest::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb is not available";
    for (const int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGHUP");
        const auto before = damage(fwtest::Damage::ZeroedPages);
        fwtest::TestProcess program({programPath()},
                                    {.environment = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", server.display()}}});
        ASSERT_TRUE(program.started());
        std::string errors;
        std::optional<int> rc;
        ASSERT_TRUE(fwtest::pollUntil([&] {
            rc = program.waitForExit(std::chrono::milliseconds(50));
            errors += program.takeErrors();
            return rc || errors.find("malformed") != std::string::npos;
        })) << errors;
        ASSERT_FALSE(rc) << "ended before telling it: " << errors;
        ASSERT_EQ(::kill(program.pid(), number), 0);
        rc = program.waitForExit(kLost);
        ASSERT_TRUE(rc.has_value()) << "the box held the end: " << errors << program.takeErrors();
        EXPECT_EQ(*rc, 1) << errors << program.takeErrors();
        EXPECT_EQ(fwtest::folderContents(database_.parent_path()), before);
    }
}

// ---- The end of the session ----

namespace {

// The stored settings block once the program's first idle moment saved the
// mode its start chose.
bool startSaved()
{
    reg::Database::resetDefault();
    recovery::ProgramSettingsBlock stored;
    const bool saved = stored.Load() && stored.Get(SettingsInt::CurrentMode) == recovery::ui::kModeWizard;
    reg::Database::resetDefault();
    return saved;
}

}  // namespace

// At rest, its wizard open: SIGTERM and SIGHUP end the program with status
// 0, its settings on file.
TEST_F(BuiltFernwrightPro, AnEndSignalAtRestEndsTheProgramWithStatusZero)
{
    for (const int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGHUP");
        fs::remove_all(database_);
        makeEmptyDatabase(database_);
        fwtest::TestProcess program({programPath()}, {.environment = {{"QT_QPA_PLATFORM", "offscreen"}}});
        ASSERT_TRUE(program.started());
        std::optional<int> rc;
        ASSERT_TRUE(fwtest::pollUntil([&] {
            rc = program.waitForExit(std::chrono::milliseconds(20));
            return rc || startSaved();
        })) << program.takeErrors();
        ASSERT_FALSE(rc) << "ended by itself: " << program.takeErrors();
        ASSERT_EQ(::kill(program.pid(), number), 0);
        rc = program.waitForExit(kLost);
        ASSERT_TRUE(rc.has_value()) << "it did not end: " << program.takeErrors();
        EXPECT_EQ(*rc, 0) << program.takeErrors();
        EXPECT_TRUE(startSaved());
    }
}

// The settings file damaged under the program, then its wizard closed by the
// close box: the placement it saves cannot be written, and the failure box
// opens over the exit question. SIGTERM or SIGHUP then ends the program at
// once with status 1, the file as it was and the settings kept beside it,
// instead of closing the boxes and going on.
TEST_F(BuiltFernwrightPro, AnEndSignalWithTheFailureBoxOpenEndsTheProgramWithStatusOne)
{
    fwtest::XvfbServer server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb is not available";
    fwtest::XTestKeyboard keyboard(server.display());
    ASSERT_TRUE(keyboard.connected());
    const fs::path folder = database_.parent_path();
    for (const int number : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(number == SIGTERM ? "SIGTERM" : "SIGHUP");
        reg::Database::resetDefault();
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        fwtest::fillDatabase(database_);
        {
            // Without the splash, the wizard is the only window.
            recovery::ProgramSettingsBlock block;
            block.Set(SettingsInt::ShowSplash, 0);
            ASSERT_TRUE(block.Save());
        }
        reg::Database::resetDefault();
        fwtest::TestProcess program({programPath()},
                                    {.environment = {{"QT_QPA_PLATFORM", ""}, {"DISPLAY", server.display()}}});
        ASSERT_TRUE(program.started());
        std::string errors;
        std::optional<int> rc;
        ASSERT_TRUE(fwtest::pollUntil([&] {
            rc = program.waitForExit(std::chrono::milliseconds(20));
            return rc || startSaved();
        })) << program.takeErrors();
        ASSERT_FALSE(rc) << "ended by itself: " << program.takeErrors();
        ASSERT_TRUE(fwtest::changeDatabase(database_, fwtest::Change::FlippedPages));
        const auto before = fwtest::settingsFiles(folder);
        ASSERT_TRUE(fwtest::pollUntil([&] { return keyboard.closeTopWindow(); })) << keyboard.describe();
        ASSERT_TRUE(fwtest::pollUntil([&] {
            rc = program.waitForExit(std::chrono::milliseconds(20));
            errors += program.takeErrors();
            return rc || errors.find("are kept in") != std::string::npos;
        })) << errors;
        ASSERT_FALSE(rc) << "ended before the signal: " << errors;

        ASSERT_EQ(::kill(program.pid(), number), 0);
        rc = program.waitForExit(kLost);
        ASSERT_TRUE(rc.has_value()) << "it went on: " << errors << program.takeErrors();
        EXPECT_EQ(*rc, 1) << errors << program.takeErrors();
        EXPECT_EQ(fwtest::settingsFiles(folder), before);
        EXPECT_TRUE(fs::exists(folder / (database_.filename().string() + ".unsaved.reg")));
    }
    reg::Database::resetDefault();
}

// ---- The program's body under its own application object ----

struct Fault {
    bool refused;       // the database refuses the settings' writes from the window on
    bool endsAtOnce;    // "end the process on quit"
    int rc;
    std::vector<int> exits;  // the codes of an end at once
};

class FernwrightProEntry : public testing::Test {
protected:
    FernwrightProEntry()
    {
        platform::setProgramFolderOverride(folder_.path());
        previousBoxes_ = platform::ui::installMessageBoxes(boxes_);
    }
    ~FernwrightProEntry() override
    {
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::setProgramFolderOverride({});
    }

    // Runs the entry under the application object of the program's main;
    // `inWindow` runs from the mode window's first event.
    int run(const std::function<void(recovery::ui::CApp&, QWidget&)>& inWindow,
            std::function<void(recovery::ui::CApp&)> prepare = {})
    {
        int argc = 1;
        char name[] = "FernwrightPro";
        char* argv[] = {name, nullptr};
        platform::ui::SettingsGuardedApplication application(argc, argv, "FernwrightPro");
        recovery::ui::EntryServices services;
        const auto open = [&](recovery::ui::CApp& app, int mode) {
            auto* window = new fwtest::FakeModeWindow(mode);
            QTimer::singleShot(0, window, [&app, window, &inWindow] { inWindow(app, *window); });
            return recovery::ui::ModeWindow{window, nullptr};
        };
        services.modes = {open, open, open};
        services.prompt = std::make_shared<recovery::ScriptedPrompt>();
        services.credentials = [] { return recovery::ui::ProcessCredentials{0, 0, {}}; };
        services.diskGroup = [] { return std::optional<gid_t>(6); };
        services.splash = [] {};
        services.prepare = [this, prepare = std::move(prepare)](recovery::ui::CApp& app) {
            app.Settings().Set(SettingsInt::ConfirmExit, 0);
            app.SetExitProcess([this](int code) { exits_.push_back(code); });
            if (prepare) prepare(app);
        };
        const int rc = recovery::ui::RunFernwrightPro(argc, argv, std::move(services));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return rc;
    }

    // The names and locale the application object sets.
    fwtest::ProgramTraces traces_;
    fwtest::ScopedRegistry registry_;
    fwtest::TempDir folder_;
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::vector<int> exits_;
};

// A quit whose save of the settings fails is told, once, and the program
// ends with status 1, also when the quit ends the process at once; a quit
// whose save is taken ends with 0 and the change kept.
TEST_F(FernwrightProEntry, ASettingsSaveThatFailsAtTheQuitIsToldAndEndsWithStatusOne)
{
    const Fault cases[] = {
        {false, false, 0, {}},
        {false, true, 0, {0}},
        {true, false, 1, {}},
        {true, true, 1, {1}},
    };
    for (const Fault& c : cases) {
        SCOPED_TRACE(std::string(c.refused ? "refused" : "taken") + (c.endsAtOnce ? ", ends at once" : ""));
        fs::remove_all(registry_.databasePath());
        makeEmptyDatabase(registry_.databasePath());
        boxes_->shown.clear();
        exits_.clear();
        std::optional<fwtest::RegistryFaults> faults;
        const int rc = run(
            [&](recovery::ui::CApp& app, QWidget& window) {
                app.Settings().Set(SettingsInt::ReadRetries, 7);
                if (c.refused)
                    faults.emplace(registry_.databasePath())
                        .failValueWrites(recovery::ProgramSettingsBlock::kValueName);
                EXPECT_EQ(app.QuitApplication(), 1);
                window.close();
            },
            [&](recovery::ui::CApp& app) { app.Settings().Set(SettingsInt::EndProcessOnQuit, c.endsAtOnce); });
        faults.reset();
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(exits_, c.exits);
        if (c.refused) {
            // An end at once never comes back to tell it again.
            ASSERT_EQ(boxes_->shown.size(), c.endsAtOnce ? 2u : 1u);
            const std::string& text = boxes_->shown[0].text;
            EXPECT_EQ(boxes_->shown[0].icon, platform::ui::MessageIcon::Error);
            EXPECT_NE(text.find("The settings were not saved"), std::string::npos) << text;
            EXPECT_NE(text.find(registry_.databasePath().string()), std::string::npos) << text;
        } else {
            EXPECT_TRUE(boxes_->shown.empty());
            reg::Database::resetDefault();
            recovery::ProgramSettingsBlock stored;
            ASSERT_TRUE(stored.Load());
            EXPECT_EQ(stored.Get(SettingsInt::ReadRetries), 7);
        }
    }
}

// The settings file damaged, given away, replaced by a folder or deleted
// while a window is open, with a change of the user's not saved yet: the
// quit tells it once, naming where the settings are kept beside the file,
// writes nothing to the file, and the program ends with status 1. fwreg's
// import takes the kept settings back, with the change.
TEST_F(FernwrightProEntry, ASettingsFileChangedUnderTheWindowIsToldAndItsSettingsKeptBesideIt)
{
    const fs::path database = registry_.databasePath();
    const fs::path folder = database.parent_path();
    bool needsRoot = false;
    for (const auto& c : fwtest::kChangeCases) {
        SCOPED_TRACE(std::string(c.name));
        reg::Database::resetDefault();
        for (const auto& entry : fs::directory_iterator(folder)) fs::remove_all(entry.path());
        fwtest::fillDatabase(database);
        boxes_->shown.clear();
        bool changed = false;
        std::map<std::string, std::string> before;
        const int rc = run([&](recovery::ui::CApp& app, QWidget& window) {
            app.Settings().Set(SettingsInt::ReadRetries, 9);
            changed = fwtest::changeDatabase(database, c.kind);
            before = fwtest::settingsFiles(folder);
            EXPECT_EQ(app.QuitApplication(), 1);
            window.close();
        });
        if (!changed) {
            needsRoot = true;
            continue;
        }
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(fwtest::settingsFiles(folder), before);
        ASSERT_EQ(boxes_->shown.size(), 1u);
        const std::string& text = boxes_->shown[0].text;
        EXPECT_NE(text.find("registry database " + database.string()), std::string::npos) << text;
        EXPECT_NE(text.find(c.cause), std::string::npos) << text;
        const fs::path kept = folder / (database.filename().string() + ".unsaved.reg");
        EXPECT_NE(text.find("kept in " + kept.string()), std::string::npos) << text;

        fwtest::TempDir fresh;
        const fs::path restored = fresh / "registry.db";
        fwtest::TestProcess import({FWREG_PATH, "import", kept.string()},
                                   {.environment = {{"FW_REGISTRY_DB", restored.string()}}});
        EXPECT_EQ(import.waitForExit(kLost), 0) << import.takeErrors();
        fwtest::ScopedEnvironmentVariable onRestored(reg::kDatabaseEnvironmentVariable, restored.string());
        reg::Database::resetDefault();
        recovery::ProgramSettingsBlock stored;
        ASSERT_TRUE(stored.Load());
        EXPECT_EQ(stored.Get(SettingsInt::ReadRetries), 9);
    }
    reg::Database::resetDefault();
    if (needsRoot) FW_SKIP_OR_FAIL() << "giving the file to another user needs root";
}

// A database error met in a window's handler is told in a box and the
// program goes on; one met outside the event loop (here where the mode's
// window is made) is told and ends the program with status 1.
TEST_F(FernwrightProEntry, ADatabaseErrorUnderAWindowIsToldAndOneOutsideItEndsWithStatusOne)
{
    const std::string malformed = "registry database here: database disk image is malformed";
    bool visibleAfter = false;
    const int rc = run([&](recovery::ui::CApp& app, QWidget& window) {
        QTimer::singleShot(0, &window, [&malformed] { throw reg::DatabaseError(SQLITE_CORRUPT, malformed); });
        QTimer::singleShot(10, &window, [&visibleAfter, &app, shown = &window] {
            visibleAfter = shown->isVisible();
            shown->close();
            app.PostQuit();
        });
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(visibleAfter);
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].text, malformed);

    boxes_->shown.clear();
    const int failedRc = run([](recovery::ui::CApp&, QWidget&) { ADD_FAILURE() << "a window came up"; },
                             [&](recovery::ui::CApp& app) {
                                 recovery::ui::ModeWindowFactories modes;
                                 const auto fail = [&](recovery::ui::CApp&, int) -> recovery::ui::ModeWindow {
                                     throw reg::DatabaseError(SQLITE_CORRUPT, malformed);
                                 };
                                 modes = {fail, fail, fail};
                                 app.SetModeFactories(std::move(modes));
                             });
    EXPECT_EQ(failedRc, 1);
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].text, malformed);
}

}  // namespace
