/*
 * Builds small trash folders inside a temporary directory and checks how record text is parsed,
 * which folders and items a listing yields, and what restoring or deleting an item changes on
 * disk. FakeTrash writes the "info" and "files" halves that TrashListing pairs up again, and
 * made-up mount entries steer which folders the listing looks into. The items it returns are what
 * the restore and delete calls take, so those tests run from disk to listing and back to disk.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/MountTable.h"
#include "platform/files/TrashListing.h"
#include "platform/files/TrashRestore.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

// One trash folder under construction: records and entries.
struct FakeTrash {
    fs::path folder;

    explicit FakeTrash(fs::path at) : folder(std::move(at))
    {
        fs::create_directories(folder / "info");
        fs::create_directories(folder / "files");
    }
    // Called without file(), this leaves a record with no entry; file() alone leaves an entry with
    // no record. item() writes both halves under one name.
    void record(const std::string& name, const std::string& text) const
    {
        fwtest::writeFile(folder / "info" / (name + ".trashinfo"), text);
    }
    void file(const std::string& name, const std::string& bytes) const { fwtest::writeFile(folder / "files" / name, bytes); }
    void item(const std::string& name, const std::string& encodedPath, const std::string& bytes = "x") const
    {
        // The path goes in as given, so callers must percent-encode it themselves: "a%20folder" is
        // listed as "a folder". The date is the same for every item, and the listing test compares
        // against it.
        record(name, "[Trash Info]\nPath=" + encodedPath + "\nDeletionDate=2024-05-06T07:08:09\n");
        file(name, bytes);
    }
};

// Keeps the order of the listing, so comparing the result checks the order as well as the paths.
std::vector<std::string> originals(const std::vector<TrashedItem>& items)
{
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.originalPath.string());
    return out;
}

MountEntry localMount(const fs::path& top, std::string type = "ext4", std::string source = "/dev/sdz1")
{
    return {std::move(source), top, std::move(type), "rw"};
}

}  // namespace

TEST(TrashListingTest, RecordsAreCheckedBeforeTheyCount)
{
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> path;
    };
    // No value means the whole record is refused, not just its path. In "escapes", %C3%BC becomes
    // the two bytes of one letter and %25 a plain percent sign; "cut escape" ends in the middle of
    // its escape, without a newline.
    const std::vector<Case> cases = {
        {"plain", "[Trash Info]\nPath=/home/u/a.txt\nDeletionDate=2024-01-02T03:04:05\n", "/home/u/a.txt"},
        {"escapes", "[Trash Info]\nPath=/a%20b/%C3%BC%25\n", "/a b/\xC3\xBC%"},
        {"CR LF", "[Trash Info]\r\nPath=/x\r\n", "/x"},
        {"other group first", "[Other]\nPath=/no\n", std::nullopt},
        {"Path of another group ignored", "[Trash Info]\nDeletionDate=2024\n[Other]\nPath=/no\n", std::nullopt},
        {"no header", "Path=/x\n", std::nullopt},
        {"no path", "[Trash Info]\nDeletionDate=2024-01-02T03:04:05\n", std::nullopt},
        {"bad escape", "[Trash Info]\nPath=/a%zz\n", std::nullopt},
        {"cut escape", "[Trash Info]\nPath=/a%2", std::nullopt},
        {"empty path", "[Trash Info]\nPath=\n", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto record = parseTrashInfo(c.text);
        // Stops the test on a mismatch, so the path expected below is present whenever a record
        // was parsed.
        ASSERT_EQ(record.has_value(), c.path.has_value()) << c.what;
        if (record) {
            EXPECT_EQ(record->path, *c.path) << c.what;
        }
    }
    EXPECT_EQ(parseTrashInfo("[Trash Info]\nPath=/x\nDeletionDate=2024-01-02T03:04:05\n")->deletionDate,
              "2024-01-02T03:04:05");
}

TEST(TrashListingTest, HomeTrashListsFilesFoldersAndNamesByRecordName)
{
    fwtest::TempDir dir;
    const FakeTrash home(dir / "data/Trash");
    home.item("b.txt", "/home/u/b.txt", "12345");
    home.item("a folder", "/home/u/a%20folder");
    // item() writes a regular file, so the entry is swapped for a directory. The record stays as
    // it was: what kind of thing was trashed is learned from the entry.
    fs::remove(home.folder / "files/a folder");
    fs::create_directory(home.folder / "files/a folder");
    home.item("\xC3\xA9t\xC3\xA9.odt", "/home/u/%C3%A9t%C3%A9.odt");
    // A relative path counts from the folder holding the trash: with the trash at data/Trash,
    // "docs/rel" is listed as data/docs/rel.
    home.item("rel", "docs/rel");

    const auto items = TrashListing::forUser(home.folder, MountTable(), ::getuid()).list();
    ASSERT_EQ(items.size(), 4u);
    // Not the order of creation: the byte 0xC3 that starts the last record name sorts after the
    // ASCII letters of the others.
    EXPECT_EQ(originals(items), (std::vector<std::string>{"/home/u/a folder", "/home/u/b.txt",
                                                          (dir / "data/docs/rel").string(),
                                                          "/home/u/\xC3\xA9t\xC3\xA9.odt"}));
    EXPECT_TRUE(items[0].isFolder);
    EXPECT_EQ(items[0].size, 0u);
    EXPECT_FALSE(items[1].isFolder);
    EXPECT_EQ(items[1].size, 5u);
    EXPECT_EQ(items[1].deletionDate, "2024-05-06T07:08:09");
    EXPECT_EQ(items[1].entry, home.folder / "files/b.txt");
}

TEST(TrashListingTest, BrokenRecordsAndMissingEntriesSkipTheirItem)
{
    fwtest::TempDir dir;
    const FakeTrash home(dir / "Trash");
    home.item("good", "/g");
    home.record("no-entry", "[Trash Info]\nPath=/n\n");
    home.item("bad-escape", "/b%G1");
    home.record("malformed", "Path=/m\n");
    home.file("malformed", "x");
    // The header and path are well formed, but 65536 filler bytes take the record past 64 KiB, and
    // the item is left out.
    home.record("huge", "[Trash Info]\nPath=/h\n" + std::string(64 * 1024, '#'));
    home.file("huge", "x");
    home.file("no-record", "x");
    // A link entry is listed as a link, never followed.
    home.item("link", "/l");
    fs::remove(home.folder / "files/link");
    fs::create_symlink("/etc/passwd", home.folder / "files/link");
    // A record that is a link is not read.
    fwtest::writeFile(dir / "elsewhere.trashinfo", "[Trash Info]\nPath=/e\n");
    fs::create_symlink(dir / "elsewhere.trashinfo", home.folder / "info/linked.trashinfo");
    home.file("linked", "x");

    const auto items = TrashListing::forUser(home.folder, MountTable(), ::getuid()).list();
    EXPECT_EQ(originals(items), (std::vector<std::string>{"/g", "/l"}));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_TRUE(items[1].isLink);
    EXPECT_EQ(items[1].size, 0u);
}

TEST(TrashListingTest, TopFolderTrashesFollowTheRulesForSharedAndOwnFolders)
{
    fwtest::TempDir dir;
    const uid_t uid = ::getuid();
    const std::string user = std::to_string(uid);
    const FakeTrash home(dir / "home/Trash");
    home.item("h", "/h");

    // Sticky ".Trash/$uid" and ".Trash-$uid" on one mount.
    const fs::path sticky = dir / "sticky";
    const FakeTrash stickyShared(sticky / ".Trash" / user);
    // The mode is set on the shared ".Trash", not on the user's folder below it. chmod is used
    // because, unlike directory creation, it is not subject to the umask.
    ASSERT_EQ(::chmod((sticky / ".Trash").c_str(), 01777), 0);
    stickyShared.item("s", "s/in/shared");
    const FakeTrash stickyOwn(sticky / (".Trash-" + user));
    stickyOwn.item("o", "o/rel");

    // ".Trash" without the sticky bit is not used.
    const FakeTrash plainShared(dir / "plain" / ".Trash" / user);
    plainShared.item("p", "/p");
    ASSERT_EQ(::chmod((dir / "plain/.Trash").c_str(), 0777), 0);

    // ".Trash" as a link to a sticky folder is not used either.
    const FakeTrash target(dir / "target" / user);
    // The target has the sticky bit and a folder for this user, so the link alone is what rules it
    // out.
    ASSERT_EQ(::chmod((dir / "target").c_str(), 01777), 0);
    target.item("t", "/t");
    fs::create_directories(dir / "linked");
    fs::create_symlink(dir / "target", dir / "linked/.Trash");

    // Pseudo and network file systems are not looked at.
    const FakeTrash proc(dir / "proc" / (".Trash-" + user));
    proc.item("x", "/x");
    const FakeTrash nfs(dir / "nfs" / (".Trash-" + user));
    nfs.item("y", "/y");

    // The sticky mount is listed twice, first and last, yet its two trash folders must turn up
    // once each: three places in all, counting the home trash.
    const MountTable mounts({localMount(sticky), localMount(dir / "plain"), localMount(dir / "linked"),
                             localMount(dir / "proc", "proc", "proc"),
                             localMount(dir / "nfs", "nfs4", "server:/export"), localMount(sticky)});
    const TrashListing listing = TrashListing::forUser(home.folder, mounts, uid);
    ASSERT_EQ(listing.trashes().size(), 3u);
    EXPECT_EQ(listing.trashes()[0].folder, home.folder);
    EXPECT_EQ(listing.trashes()[1].folder, stickyShared.folder);
    EXPECT_EQ(listing.trashes()[2].folder, stickyOwn.folder);
    // On a mount, relative paths count from its top folder and not from ".Trash". Items stay
    // grouped by trash folder, so "s" comes before "o".
    EXPECT_EQ(originals(listing.list()),
              (std::vector<std::string>{"/h", (sticky / "s/in/shared").string(), (sticky / "o/rel").string()}));
}

TEST(TrashRestoreTest, RestoreNeverReplacesAndDeleteTakesItemAndRecord)
{
    fwtest::TempDir dir;
    const FakeTrash trash(dir / "Trash");
    const fs::path home = dir / "home";
    fs::create_directories(home / "taken");
    trash.item("letter.txt", (home / "gone/letter.txt").string(), "letter");
    trash.item("notes.txt", (home / "taken/notes.txt").string(), "old notes");
    fwtest::writeFile(home / "taken" / "notes.txt", "new notes");
    // Made by hand, since item() can only write a regular file as the entry.
    fs::create_directories(trash.folder / "files" / "folder" / "inner");
    fwtest::writeFile(trash.folder / "files" / "folder" / "inner" / "f", "f");
    fs::create_symlink(home, trash.folder / "files" / "folder" / "link");
    trash.record("folder", "[Trash Info]\nPath=" + (home / "folder").string() + "\n");
    const TrashListing listing(std::vector<TrashListing::Place>{{trash.folder, dir.path()}});
    auto itemNamed = [&](const std::string& name) {
        // Lists afresh on each call, so a lookup sees what the earlier steps left on disk. The
        // item is returned as a copy, and its paths can still be checked once the files are gone.
        for (const TrashedItem& item : listing.list())
            if (item.recordName == name + ".trashinfo") return item;
        ADD_FAILURE() << name;
        return TrashedItem{};
    };

    // Back to a place whose folder is gone: the folder is made again.
    const TrashedItem letter = itemNamed("letter.txt");
    EXPECT_EQ(letter.infoFile, trash.folder / "info" / "letter.txt.trashinfo");
    // A result that tests false means success.
    EXPECT_FALSE(restoreTrashedItem(letter));
    EXPECT_EQ(fwtest::readFile(home / "gone" / "letter.txt"), "letter");
    EXPECT_FALSE(fs::exists(letter.entry));
    EXPECT_FALSE(fs::exists(letter.infoFile));

    // A file in its place stays, and so does the trashed one.
    const TrashedItem notes = itemNamed("notes.txt");
    EXPECT_EQ(restoreTrashedItem(notes), std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(fwtest::readFile(home / "taken" / "notes.txt"), "new notes");
    EXPECT_EQ(fwtest::readFile(notes.entry), "old notes");
    EXPECT_TRUE(fs::exists(notes.infoFile));

    // For ever: the folder with its contents; what a link points to stays.
    const TrashedItem folder = itemNamed("folder");
    EXPECT_FALSE(deleteTrashedItem(folder));
    // symlink_status does not follow links, so this shows that the name itself is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder.entry)));
    EXPECT_FALSE(fs::exists(folder.infoFile));
    // The deleted folder held a link to home; a delete that followed it would have taken this file
    // too.
    EXPECT_TRUE(fs::exists(home / "taken" / "notes.txt"));
    // Only notes.txt is left, as its restore was refused; the letter went back and the folder was
    // deleted.
    ASSERT_EQ(listing.list().size(), 1u);
}
