// A settings file changed under an open connection (damaged, given away,
// replaced, deleted) takes no more writes and keeps its bytes; what a save
// could not write to it is kept beside it, where "fwreg import" takes it back.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/registry/RegistryKey.h"
#include "platform/registry/UnsavedSettings.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

constexpr std::string_view kKey = "Software\\Fern Wright\\Changed";

void writeText(reg::Database& db, std::string_view name, std::string_view text)
{
    const auto key = db.createKey(db.hiveRoot(reg::Hive::CurrentUser), kKey);
    ASSERT_TRUE(key);
    ASSERT_TRUE(db.writeValue(*key, name, reg::Value{reg::REG_SZ, reg::encodeString(text)}));
}

std::optional<std::string> readText(reg::Database& db, std::string_view name)
{
    const auto key = db.findKey(db.hiveRoot(reg::Hive::CurrentUser), kKey);
    if (!key) return std::nullopt;
    const auto value = db.readValue(*key, name);
    if (!value) return std::nullopt;
    return reg::decodeString(value->data);
}

std::string messageOf(const std::function<void()>& step)
{
    try {
        step();
    } catch (const reg::DatabaseError& error) {
        return error.what();
    }
    return {};
}

}  // namespace

TEST(RegistryChangedFile, AFileChangedUnderTheConnectionTakesNoMoreWritesAndKeepsItsBytes)
{
    bool needsRoot = false;
    for (const auto& c : fwtest::kChangeCases) {
        SCOPED_TRACE(std::string(c.name));
        fwtest::TempDir dir;
        const fs::path file = dir / "registry.db";
        fwtest::fillDatabase(file);
        auto db = std::make_shared<reg::Database>(file);
        // Something of its own in the write-ahead log, as a running program has.
        writeText(*db, "Before", "written before the change");
        if (!fwtest::changeDatabase(file, c.kind)) {
            needsRoot = true;
            continue;
        }
        const auto before = fwtest::settingsFiles(dir.path());

        const std::string told = messageOf([&] { db->verifyFile(); });
        EXPECT_NE(told.find("registry database " + file.string()), std::string::npos) << told;
        EXPECT_NE(told.find(c.cause), std::string::npos) << told;
        ASSERT_TRUE(db->writesRefused());
        // Every later write is refused before it reads or writes anything.
        EXPECT_EQ(messageOf([&] { db->writeValue(0, "After", reg::Value{reg::REG_SZ, {}}); }), told);
        EXPECT_EQ(messageOf([&] { reg::Database::Transaction transaction(*db); }), told);

        db.reset();  // the last close copies nothing into what is there now
        EXPECT_EQ(fwtest::settingsFiles(dir.path()), before);
    }
    if (needsRoot) FW_SKIP_OR_FAIL() << "giving the file to another user needs root";
}

// Another program's writes (fwreg, a second instance) and the checkpoints
// that move them into the file change it too: the file is checked whole
// once, and the writes go on.
TEST(RegistryChangedFile, AnotherWritersChangesAreCheckedAndTaken)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "registry.db";
    fwtest::fillDatabase(file);
    reg::Database ours(file);
    writeText(ours, "Ours", "1");
    {
        reg::Database theirs(file);
        writeText(theirs, "Theirs", "2");
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }
    EXPECT_NO_THROW(ours.verifyFile());
    writeText(ours, "Ours", "3");
    EXPECT_FALSE(ours.writesRefused());
    EXPECT_EQ(readText(ours, "Theirs"), "2");
    EXPECT_EQ(readText(ours, "Ours"), "3");
}

// A save the file refused runs into a stand-in and lands beside the file
// under a name no other file has; later saves add to it, and fwreg's import
// brings it all into a sound database.
TEST(RegistryChangedFile, UnsavedSettingsAreKeptBesideTheFileUnderAFreeName)
{
    fwtest::ScopedRegistry registry;
    const fs::path file = registry.databasePath();
    reg::Database::resetDefault();
    auto db = reg::Database::openDefault();
    writeText(*db, "Saved", "on the file");
    fwtest::changeDatabase(file, fwtest::Change::Deleted);
    EXPECT_NE(messageOf([&] { db->verifyFile(); }), "");
    // The user's own file of the first name stays as it is.
    const fs::path users = file.parent_path() / (file.filename().string() + ".unsaved.reg");
    fwtest::writeFile(users, "the user's own");

    const auto save = [](std::string_view name, std::string_view text) {
        return [=] { writeText(*reg::Database::openDefault(), name, text); };
    };
    const reg::KeptSettings first = reg::KeepUnsavedSettings(db, save("First", "one"));
    EXPECT_EQ(first.failure, "");
    EXPECT_EQ(first.file, file.parent_path() / (file.filename().string() + ".unsaved-2.reg"));
    EXPECT_TRUE(first.first);
    EXPECT_TRUE(first.changed);
    EXPECT_EQ(fwtest::readFile(users), "the user's own");
    EXPECT_EQ(reg::Database::openDefault(), db) << "the stand-in is gone with the save";
    EXPECT_FALSE(fs::exists(file));

    const reg::KeptSettings again = reg::KeepUnsavedSettings(db, save("First", "one"));
    EXPECT_EQ(again.file, first.file);
    EXPECT_FALSE(again.first);
    EXPECT_FALSE(again.changed);
    const reg::KeptSettings second = reg::KeepUnsavedSettings(db, save("Second", "two"));
    EXPECT_EQ(second.file, first.file);
    EXPECT_TRUE(second.changed);

    fwtest::TempDir fresh;
    reg::Database restored(fresh / "registry.db");
    const reg::RegFileResult imported = reg::importRegFile(restored, second.file);
    EXPECT_TRUE(imported.ok) << imported.describe();
    EXPECT_EQ(readText(restored, "First"), "one");
    EXPECT_EQ(readText(restored, "Second"), "two");
}
