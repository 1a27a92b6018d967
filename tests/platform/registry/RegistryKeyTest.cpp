/*
 * Checks registry keys and the database under them: naming and order, stored types and bytes,
 * read-only access, transactions, bulk loads and writers in other processes. Default-constructed
 * keys and Database::openDefault work on the registry the fixture sets up, while tests about
 * files, modes and locks open a Database on a path in a temporary folder. A path with a leading
 * backslash starts at the hive's root, any other at the open key. The tests with several writers
 * use separate connections to one file, and pipes or polling tell them when the other side holds
 * the write lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/registry/RegistryKey.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Waits.h"

using namespace platform::registry;

namespace {

// gtest builds a new fixture object for each test, so the registry member lives for one test only.
class RegistryKeyTest : public testing::Test {
protected:
    fwtest::ScopedRegistry registry;
};

// The first spelling wins: writing VALUENAME replaces the data of ValueName without renaming it,
// so the list still has one entry in its original case. Opening with false as the second argument
// creates nothing, so the differently spelled path must find the existing key. Case is ignored
// outside ASCII too, as the umlauts show.
TEST_F(RegistryKeyTest, NamesCompareWithoutCaseAndKeepTheirCase)
{
    RegistryKey key;
    ASSERT_TRUE(key.openKey("\\Software\\Fern Wright\\MixedCase", true));
    EXPECT_TRUE(key.writeString("ValueName", "a"));
    EXPECT_TRUE(key.writeString("VALUENAME", "b"));  // the same value

    RegistryKey other;
    ASSERT_TRUE(other.openKey("\\SOFTWARE\\fern wright\\mixedcase", false));
    EXPECT_EQ(other.readString("valuename"), "b");
    EXPECT_EQ(other.getValueNames(), std::vector<std::string>{"ValueName"});

    ASSERT_TRUE(other.openKey("\\Software\\Fern Wright", false));
    EXPECT_EQ(other.getKeyNames(), std::vector<std::string>{"MixedCase"});
    EXPECT_TRUE(namesEqual("Ärger", "äRGER"));
}

TEST_F(RegistryKeyTest, SubkeysListInCaseInsensitiveOrderValuesInCreationOrder)
{
    RegistryKey key;
    ASSERT_TRUE(key.openKey("\\Order", true));
    for (const char* name : {"beta", "Alpha", "_under", "Gamma", "alpha2"}) ASSERT_TRUE(key.createKey(name));
    // The underscore sorts after the letters, as it does when names are compared in upper case:
    // "_" is 0x5F, above "Z" at 0x5A. Compared in lower case it would come first, since "a" is
    // 0x61.
    EXPECT_EQ(key.getKeyNames(), (std::vector<std::string>{"Alpha", "alpha2", "beta", "Gamma", "_under"}));

    for (const char* name : {"z", "A", "m"}) ASSERT_TRUE(key.writeInteger(name, 1));
    ASSERT_TRUE(key.writeInteger("a", 2));  // overwrite keeps the place
    EXPECT_EQ(key.getValueNames(), (std::vector<std::string>{"z", "A", "m"}));
    EXPECT_EQ(key.readInteger("A"), 2);
}

TEST_F(RegistryKeyTest, ValuesKeepTheirTypeAndExactBytes)
{
    RegistryKey key;
    ASSERT_TRUE(key.openKey("\\Types", true));
    // Positions matter below: value i is stored as "v" plus i, so v0 is the empty REG_NONE, v1
    // text, v4 the dword, v5 the multi-string and v7 the text with a NUL inside. A type is kept as
    // a plain number, so 0x20000 comes back as it was written.
    const std::vector<Value> values{
        {REG_NONE, {}},
        {REG_SZ, encodeString("text")},
        {REG_EXPAND_SZ, encodeString("%HOME%/x")},
        {REG_BINARY, {0, 1, 2, 255}},
        {REG_DWORD, encodeDword(0xDEADBEEF)},
        {REG_MULTI_SZ, encodeMultiString({"one", "two"})},
        {0x20000, {9, 8, 7}},
        {REG_SZ, {'a', 0, 'b', 0}},  // embedded NUL kept in storage
    };
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_TRUE(key.writeValue("v" + std::to_string(i), values[i].type, values[i].data));
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(key.readValue("v" + std::to_string(i)), values[i]) << i;

    EXPECT_EQ(key.readString("v7"), "a");  // text readers stop at the first NUL
    EXPECT_EQ(key.readMultiString("v5"), (std::vector<std::string>{"one", "two"}));
    // The same 32 bits are read as signed: 0xDEADBEEF is 3735928559 unsigned and -559038737 here.
    EXPECT_EQ(key.readInteger("v4"), static_cast<std::int32_t>(0xDEADBEEF));
    // A reader asked for the wrong type returns nothing instead of converting.
    EXPECT_FALSE(key.readInteger("v1"));
    EXPECT_FALSE(key.readString("v4"));
    EXPECT_FALSE(key.readBinary("v1"));
    // The binary reader refuses plain text but takes a multi-string, and also REG_NONE without any
    // bytes: an empty result there still counts as a value.
    EXPECT_TRUE(key.readBinary("v5"));
    EXPECT_TRUE(key.readBinary("v0"));

    ASSERT_TRUE(key.writeDateTime("when", 45000.75));
    // Exact comparison works because 45000.75 has an exact binary form; the value is stored in the
    // 8 bytes of a double.
    EXPECT_EQ(key.readDateTime("when"), 45000.75);
    EXPECT_EQ(key.getDataSize("when"), 8u);
}

// The empty name is a value name like any other: absent in a new key, listed as "" once written.
TEST_F(RegistryKeyTest, UnnamedValueExists)
{
    RegistryKey key;
    ASSERT_TRUE(key.openKey("\\Unnamed", true));
    EXPECT_FALSE(key.valueExists(""));
    ASSERT_TRUE(key.writeString("", "default"));
    EXPECT_EQ(key.readString(""), "default");
    EXPECT_EQ(key.getValueNames(), std::vector<std::string>{""});
}

TEST_F(RegistryKeyTest, ReadOnlyOpenRefusesWrites)
{
    RegistryKey key;
    ASSERT_TRUE(key.openKey("\\RO", true));
    ASSERT_TRUE(key.writeInteger("x", 1));
    // Opening again through the same object replaces the writable access it had. The writes below
    // must all be refused, even deleting by absolute path.
    ASSERT_TRUE(key.openKeyReadOnly("\\RO"));
    EXPECT_TRUE(key.isReadOnly());
    EXPECT_EQ(key.readInteger("x"), 1);
    EXPECT_FALSE(key.writeInteger("x", 2));
    EXPECT_FALSE(key.deleteValue("x"));
    EXPECT_FALSE(key.createKey("sub"));
    EXPECT_FALSE(key.deleteKey("\\RO"));
    // Reads the value again to show that the refused calls changed nothing, not merely that they
    // returned false.
    EXPECT_EQ(key.readInteger("x"), 1);
    EXPECT_FALSE(key.openKeyReadOnly("\\Missing"));
}

TEST_F(RegistryKeyTest, DeleteKeyRemovesTheWholeTree)
{
    RegistryKey key;
    // With true, each missing level on the path is created, so this makes four keys at once.
    ASSERT_TRUE(key.openKey("\\Tree\\A\\B\\C", true));
    ASSERT_TRUE(key.writeString("deep", "x"));
    // Moves the object up to Tree, so the "A" below is a relative name.
    ASSERT_TRUE(key.openKey("\\Tree", false));
    EXPECT_TRUE(key.deleteKey("A"));
    EXPECT_FALSE(key.keyExists("\\Tree\\A\\B\\C"));
    EXPECT_FALSE(key.keyExists("A"));
    EXPECT_TRUE(key.keyExists("\\Tree"));
    // Deleting a key that is already gone reports false.
    EXPECT_FALSE(key.deleteKey("A"));
}

TEST_F(RegistryKeyTest, RelativePathsStartAtTheOpenKey)
{
    RegistryKey key;
    ASSERT_TRUE(key.openKey("\\Software\\App", true));
    ASSERT_TRUE(key.openKey("Sub\\Deeper", true));
    // The path is given without a leading backslash and without the hive's name.
    EXPECT_EQ(key.currentPath(), "Software\\App\\Sub\\Deeper");
    EXPECT_TRUE(key.keyExists("\\Software\\App\\Sub\\Deeper"));
}

TEST_F(RegistryKeyTest, FailedOpenLeavesNoKeyOpen)
{
    RegistryKey key;
    ASSERT_TRUE(key.openKey("\\First", true));
    // A failed open also closes the key opened before. If First stayed open, the stray write below
    // would land in it unnoticed.
    EXPECT_FALSE(key.openKey("\\DoesNotExist", false));
    EXPECT_FALSE(key.hasOpenKey());
    EXPECT_FALSE(key.writeString("stray", "x"));
    ASSERT_TRUE(key.openKey("\\First", false));
    EXPECT_FALSE(key.valueExists("stray"));
}

TEST_F(RegistryKeyTest, HivesAreSeparate)
{
    RegistryKey user;
    ASSERT_TRUE(user.openKey("\\Shared", true));
    ASSERT_TRUE(user.writeInteger("hive", 1));
    RegistryKey machine;
    // Without this call the second object would be on the first one's hive and find its key.
    machine.setRootKey(Hive::LocalMachine);
    EXPECT_FALSE(machine.keyExists("\\Shared"));
    ASSERT_TRUE(machine.openKey("\\Shared", true));
    EXPECT_FALSE(machine.valueExists("hive"));
    EXPECT_EQ(hiveFromName("hklm"), Hive::LocalMachine);
    EXPECT_EQ(hiveName(Hive::ClassesRoot), "HKEY_CLASSES_ROOT");
}

// Object b deletes the key that a still has open, and a is not told. Its later calls have to come
// back false or empty: they must neither throw nor bring the key back.
TEST_F(RegistryKeyTest, KeyDeletedUnderAnOpenObjectFailsQuietly)
{
    RegistryKey a, b;
    ASSERT_TRUE(a.openKey("\\Gone", true));
    ASSERT_TRUE(b.openKey("\\", false));
    ASSERT_TRUE(b.deleteKey("Gone"));
    EXPECT_FALSE(a.writeString("x", "y"));
    EXPECT_FALSE(a.readString("x"));
    EXPECT_TRUE(a.getValueNames().empty());
}

// Both objects have keys open while another process commits. Had either left a read snapshot open
// on the shared connection, the child's value would stay hidden, and SQLite would refuse a write
// from such an outdated snapshot as busy.
TEST_F(RegistryKeyTest, TwoOpenKeysInOneThreadSeeAnotherProcessWrites)
{
    RegistryKey section;
    ASSERT_TRUE(section.openKey("\\Software\\Section", true));
    ASSERT_TRUE(section.writeInteger("before", 1));
    RegistryKey item;
    ASSERT_TRUE(item.openKey("\\Software\\Section\\Item", true));
    ASSERT_TRUE(item.writeString("name", "first"));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A separate connection, as the other program would have.
        auto db = std::make_shared<Database>(registry.databasePath());
        RegistryKey writer(db);
        const bool ok = writer.openKey("\\Software\\Section", false) && writer.writeInteger("fromChild", 7);
        // _exit skips the destructors and exit handlers inherited from the parent, so the child
        // neither touches the parent's connection nor goes on running tests.
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(section.readInteger("fromChild"), 7);
    EXPECT_TRUE(section.writeInteger("after", 2));
    EXPECT_TRUE(item.writeString("name", "second"));
    EXPECT_EQ(item.readString("name"), "second");
}

TEST_F(RegistryKeyTest, DatabaseFileIsPrivate)
{
    fwtest::TempDir dir;
    // The folder "sub" does not exist yet, so opening the database has to create it as well as the
    // file, and both modes are checked.
    const auto file = dir.path() / "sub" / "reg.db";
    Database db(file);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(RegistryKeyTest, TransactionRollsBackUnlessCommitted)
{
    auto db = Database::openDefault();
    const KeyId root = db->hiveRoot(Hive::CurrentUser);
    {
        // Leaving the scope without commit undoes everything since the start. The check is on Tx,
        // the parent created along the way, which must vanish together with Dropped.
        Database::Transaction t(*db);
        ASSERT_TRUE(db->createKey(root, "Tx\\Dropped"));
    }
    EXPECT_FALSE(db->findKey(root, "Tx"));
    {
        Database::Transaction t(*db);
        ASSERT_TRUE(db->createKey(root, "Tx\\Kept"));
        t.commit();
    }
    EXPECT_TRUE(db->findKey(root, "Tx\\Kept"));
}

// Looks the key up again on each call and through the connection it is given, so it shows what
// that connection sees at that moment. A missing key and a missing value both give nullopt.
std::optional<std::string> readState(Database& db, std::string_view name)
{
    const auto key = db.findKey(db.hiveRoot(Hive::CurrentUser), "Software\\Import");
    if (!key) return std::nullopt;
    const auto value = db.readValue(*key, name);
    if (!value) return std::nullopt;
    return decodeString(value->data);
}

// What a bulk load writes is kept and seen by others once it ends, also when
// the load throws; another connection's open write neither blocks it nor is
// seen; a bulk load inside another adds nothing of its own.
TEST_F(RegistryKeyTest, ABulkLoadKeepsItsWritesAndWaitsForNoOtherWriter)
{
    fwtest::TempDir dir;
    const auto file = dir / "bulk.db";
    Database db(file);
    const auto key = db.createKey(db.hiveRoot(Hive::CurrentUser), "Software\\Import");
    ASSERT_TRUE(key);
    // The key's id was obtained through db but is used on other connections as well: ids belong to
    // the file, not to the connection.
    const auto write = [&](Database& to, const char* name, const char* text) {
        ASSERT_TRUE(to.writeValue(*key, name, Value{REG_SZ, encodeString(text)}));
    };
    write(db, "state", "old");
    Database reader(file, Access::ReadOnly);

    try {
        Database::BulkLoad bulk(db);
        write(db, "a", "1");
        // The exception leaves the scope before finish is called. Unlike a Transaction, the bulk
        // load then keeps what was written, which the reader confirms.
        throw std::runtime_error("the load failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(readState(reader, "a"), "1");

    {
        Database writer(file);
        Database::Transaction open(writer);
        write(writer, "state", "new");
        // Waiting here would wait for this thread itself.
        Database::BulkLoad bulk(db);
        // The other connection's "new" is written but not committed, so this one still reads the
        // last committed text. The bulk load wrote nothing, so ending it needs no write lock
        // either.
        EXPECT_EQ(readState(db, "state"), "old");
        bulk.finish();
        open.commit();
    }
    EXPECT_EQ(readState(db, "state"), "new");

    {
        Database::BulkLoad outer(db);
        {
            Database::BulkLoad inner(db);
            write(db, "b", "2");
            inner.finish();
        }
        // Finishing the inner load commits nothing: the value stays invisible to other connections
        // until the outer load finishes.
        EXPECT_EQ(readState(reader, "b"), std::nullopt);
        outer.finish();
    }
    EXPECT_EQ(readState(reader, "b"), "2");

    // A read-only connection may start a bulk load too, as long as it only reads.
    Database::BulkLoad readOnly(reader);
    EXPECT_EQ(readState(reader, "state"), "new");
    readOnly.finish();
}

// Another process holds an import open until told to commit; this one reads
// meanwhile (which must not wait: a wait would run into the child's wait for
// us) and writes (which must wait and then land).
TEST_F(RegistryKeyTest, ReadersDoNotWaitForAnImportAndWritersLandAfterIt)
{
    fwtest::TempDir dir;
    const auto file = dir / "shared.db";
    {
        // Closed at the end of this block, before the fork: an SQLite connection must not be used
        // across one, so parent and child each open their own.
        Database db(file);
        const auto key = db.createKey(db.hiveRoot(Hive::CurrentUser), "Software\\Import");
        ASSERT_TRUE(key);
        db.writeValue(*key, "state", Value{REG_SZ, encodeString("old")});
    }
    // Through ready the child reports that its transaction is open and written; through release
    // the parent lets it commit.
    int ready[2], release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 1;
        try {
            Database db(file);
            Database::Transaction import(db);
            const auto key = db.createKey(db.hiveRoot(Hive::CurrentUser), "Software\\Import");
            db.writeValue(*key, "state", Value{REG_SZ, encodeString("imported")});
            for (int i = 0; i < 500; ++i) db.writeValue(*key, "v" + std::to_string(i), Value{REG_DWORD, encodeDword(1)});
            char c = 'r';
            // The byte goes out only after the writes, so by then the child holds the write lock.
            // It keeps the lock until the answer arrives.
            if (write(ready[1], &c, 1) == 1 && read(release[0], &c, 1) == 1) {
                import.commit();
                code = 0;
            }
        } catch (...) {
        }
        _exit(code);
    }
    // Without its own copy of this write end, the parent's read below returns 0 if the child dies
    // early, instead of blocking for good.
    close(ready[1]);
    close(release[0]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);

    Database reader(file, Access::ReadOnly);
    EXPECT_EQ(readState(reader, "state"), "old");
    Database writerConnection(file);  // opening to write waits for nothing either
    EXPECT_EQ(readState(writerConnection, "state"), "old");

    bool landed = false;
    // The write needs a thread of its own, because it waits for a lock that the child gives up
    // only after this thread sends the release byte.
    std::thread writer([&] {
        RegistryKey key(std::make_shared<Database>(file));
        landed = key.openKey("\\Software\\Import", false) && key.writeString("after", "written");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it start waiting
    ASSERT_EQ(write(release[1], &c, 1), 1);
    writer.join();
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Read after the join, so the plain bool needs no lock.
    EXPECT_TRUE(landed);
    EXPECT_EQ(readState(reader, "state"), "imported");
    EXPECT_EQ(readState(reader, "after"), "written");
    close(ready[0]);
    close(release[1]);
}

namespace {

// Whether a thread of this process is asleep (in a wait of its own).
bool sleeping(pid_t thread)
{
    // The line looks like "123 (name) S ...", with the state right after the name. If the thread
    // has ended, the file cannot be read, the text stays empty and the answer is false.
    std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Searches from the end because a thread's name may itself contain a closing parenthesis.
    const std::size_t end = text.rfind(')');
    return end != std::string::npos && text.compare(end, 3, ") S") == 0;
}

}  // namespace

// A key made while another connection holds the write lock waits for it, as
// every other write does, and lands after it (made within a read snapshot,
// it would fail as busy at once); one made inside a transaction stays part
// of it.
TEST_F(RegistryKeyTest, MakingAKeyWaitsForAnotherWriterAndLandsAfterIt)
{
    fwtest::TempDir dir;
    const auto file = dir / "keys.db";
    Database db(file);
    const KeyId root = db.hiveRoot(Hive::CurrentUser);
    ASSERT_TRUE(db.createKey(root, "Software"));
    Database other(file);
    // Held in an optional so that the transaction can be ended in the middle of the test and not
    // only at the end of the scope.
    std::optional<Database::Transaction> open(std::in_place, other);
    ASSERT_TRUE(other.createKey(root, "Software\\Other"));
    // Zero means the thread has not started yet; it stores its id before it tries to create the
    // key, so the poll knows which thread to look at.
    std::atomic<pid_t> thread{0};
    auto made = std::async(std::launch::async, [&] {
        thread = ::gettid();
        return db.createKey(root, "Software\\Here\\Deeper");
    });
    // Ended (failed) or waiting: a rare other sleep of the thread only lets
    // the lock go early, which the key's landing holds to as well.
    ASSERT_TRUE(fwtest::pollUntil([&] {
        return made.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               (thread != 0 && sleeping(thread));
    }));
    // Releases the write lock the other thread is waiting for.
    open->commit();
    open.reset();
    std::optional<KeyId> key;
    // get passes on an exception thrown in the thread, so a busy error from createKey would
    // surface here.
    EXPECT_NO_THROW(key = made.get());
    ASSERT_TRUE(key);
    // createKey returns the id of the last key on the path, Deeper, and a lookup has to give the
    // same one.
    EXPECT_EQ(db.findKey(root, "Software\\Here\\Deeper"), key);
    EXPECT_TRUE(db.findKey(root, "Software\\Other"));

    // Rolled back with the transaction it was made in.
    {
        // Had createKey committed on its own inside the transaction, the key would outlive the
        // rollback.
        Database::Transaction undone(other);
        ASSERT_TRUE(other.createKey(root, "Software\\Undone"));
    }
    EXPECT_FALSE(db.findKey(root, "Software\\Undone"));
}

TEST_F(RegistryKeyTest, AReaderWritesNothing)
{
    fwtest::TempDir dir;
    const auto file = dir / "r.db";
    EXPECT_THROW(Database(file, Access::ReadOnly), DatabaseError);  // no file: nothing is created
    EXPECT_FALSE(std::filesystem::exists(file));

    { Database created(file); }  // tables, no hives yet
    // Taken once the creating connection is closed, so what the last close writes is already
    // included.
    const auto before = fwtest::readFile(file);
    Database reader(file, Access::ReadOnly);
    // Asking for a hive that is not stored yet must not create it; the lookup below it simply
    // finds nothing.
    EXPECT_FALSE(reader.findKey(reader.hiveRoot(Hive::CurrentUser), "Software"));
    try {
        reader.createKey(reader.hiveRoot(Hive::CurrentUser), "Software");
        ADD_FAILURE() << "a reader wrote";
    } catch (const DatabaseError& error) {
        // The refusal arrives as an exception carrying SQLite's read-only code, not as an empty
        // result.
        EXPECT_EQ(error.code(), SQLITE_READONLY);
    }
    RegistryKey key(std::make_shared<Database>(file, Access::ReadOnly));
    // Opening without creating just reports a missing key, while asking to create it needs a write
    // and so throws.
    EXPECT_FALSE(key.openKey("\\Software", false));
    EXPECT_THROW(key.openKey("\\Software", true), DatabaseError);
    EXPECT_EQ(fwtest::readFile(file), before);
}

}  // namespace
