/*
 * Runs the trash code against temporary folders and checks where each file lands and what its info
 * record says. Each put fills an Item with two paths, the moved file under files and its record
 * under info, and the tests read both back from disk. The home trash is reached by redirecting
 * XDG_DATA_HOME before Trash::forCurrentUser is called, while the top-folder cases build
 * Trash::Places by hand with the home trash blocked. A returned error that tests false means
 * success, so ASSERT_FALSE is the good outcome.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <unistd.h>

#include "platform/files/Trash.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::files::Trash;
using platform::files::trashInfoText;

namespace {

// Points XDG_DATA_HOME at a fresh folder for one test.
class ScopedDataHome {
public:
    ScopedDataHome()
    {
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    // The body runs before the members are destroyed, so the variable stops naming the folder
    // before dir_ goes.
    ~ScopedDataHome() { setenv("XDG_DATA_HOME", previous_.c_str(), 1); }
    fs::path trash() const { return dir_ / "data/Trash"; }

private:
    fwtest::TempDir dir_;
    std::string previous_;
};

// The date is checked for its shape only, since it is the time of the run. The dot does not match
// a newline, so the captured path is a single line, and regex_match has to cover the whole text,
// so extra lines fail too.
void expectRecord(const fs::path& infoFile, const std::string& encodedPath)
{
    const std::string text = fwtest::readFile(infoFile);
    const std::regex form("\\[Trash Info\\]\nPath=(.*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
    std::smatch match;
    // A failed ASSERT returns from this helper only; the calling test runs on.
    ASSERT_TRUE(std::regex_match(text, match, form)) << text;
    EXPECT_EQ(match[1].str(), encodedPath);
}

// A regular file at blockedHome means no folder can be created below it, which rules out the home
// trash even for root. topdirOf is left for the test to set.
Trash::Places noTrashAt(const fs::path& blockedHome)
{
    fwtest::writeFile(blockedHome, "a file where the trash's parent would be");
    Trash::Places places;
    places.homeTrash = blockedHome / "Trash";
    places.uid = ::getuid();
    return places;
}

}  // namespace

TEST(TrashTest, RecordTextEncodesThePathAndUsesLocalTime)
{
    // TZ is Europe/Berlin in tests: the epoch is one o'clock there.
    EXPECT_EQ(trashInfoText("/a b/\xC3\xBC%x~y", 0),
              "[Trash Info]\nPath=/a%20b/%C3%BC%25x~y\nDeletionDate=1970-01-01T01:00:00\n");
}

TEST(TrashTest, HomeTrashTakesFilesFoldersAndLinks)
{
    ScopedDataHome home;
    fwtest::TempDir dir;
    const fs::path file = dir / "my file%.txt";
    fwtest::writeFile(file, "first");
    const Trash trash = Trash::forCurrentUser();

    Trash::Item item;
    ASSERT_FALSE(trash.put(file, &item));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(item.trashedFile, home.trash() / "files/my file%.txt");
    EXPECT_EQ(item.infoFile, home.trash() / "info/my file%.txt.trashinfo");
    EXPECT_EQ(fwtest::readFile(item.trashedFile), "first");
    // The expected path is canonical, so a temporary folder reached through a link still compares
    // equal. Only spaces are encoded here, and the name is spelled out by hand: "my file%.txt"
    // becomes "my%20file%25.txt".
    const std::string encodedFolder = std::regex_replace(fs::canonical(dir.path()).string(), std::regex(" "), "%20");
    expectRecord(item.infoFile, encodedFolder + "/my%20file%25.txt");
    // The mask drops the set-id and sticky bits, leaving 0700 to compare.
    EXPECT_EQ(fs::status(home.trash()).permissions() & fs::perms::all, fs::perms::owner_all);

    // A second file of the same name does not replace the first.
    fwtest::writeFile(file, "second");
    ASSERT_FALSE(trash.put(file, &item));
    // The number follows the whole name, extension included.
    EXPECT_EQ(item.trashedFile, home.trash() / "files/my file%.txt.2");
    EXPECT_EQ(fwtest::readFile(item.trashedFile), "second");
    EXPECT_EQ(fwtest::readFile(home.trash() / "files/my file%.txt"), "first");

    fs::create_directories(dir / "folder/sub");
    fwtest::writeFile(dir / "folder/sub/f", "x");
    // With the trailing slash, filename() of this path is empty, yet the item must still be named
    // "folder".
    ASSERT_FALSE(trash.put(dir / "folder/", &item));
    EXPECT_FALSE(fs::exists(dir / "folder"));
    EXPECT_EQ(fwtest::readFile(home.trash() / "files/folder/sub/f"), "x");

    // A link goes as a link; what it points at stays.
    fwtest::writeFile(dir / "target", "kept");
    fs::create_symlink("target", dir / "link");
    ASSERT_FALSE(trash.put(dir / "link", &item));
    // The link's relative target no longer resolves from inside the trash, so the test asks about
    // the link itself; fs::exists would follow it and say no.
    EXPECT_TRUE(fs::is_symlink(item.trashedFile));
    EXPECT_EQ(fwtest::readFile(dir / "target"), "kept");

    EXPECT_EQ(trash.put(dir / "missing"), std::errc::no_such_file_or_directory);
}

TEST(TrashTest, OtherFileSystemsUseTheirTopFolderTrash)
{
    fwtest::TempDir dir;
    const fs::path topdir = dir / "volume";
    fs::create_directories(topdir / "sub");
    fwtest::writeFile(topdir / "sub/doc.txt", "data");

    Trash::Places places = noTrashAt(dir / "blocked");
    // Every path is given the same top folder, so no second file system has to be mounted. The
    // lambda holds topdir by reference, which must outlive the put.
    places.topdirOf = [&](const fs::path&) { return std::optional<fs::path>(fs::canonical(topdir)); };
    Trash::Item item;
    ASSERT_FALSE(Trash(places).put(topdir / "sub/doc.txt", &item));

    // The folder name carries the user id: for uid 1000 it is .Trash-1000.
    const fs::path trash = topdir / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(item.trashedFile, trash / "files/doc.txt");
    EXPECT_EQ(fwtest::readFile(trash / "files/doc.txt"), "data");
    expectRecord(trash / "info/doc.txt.trashinfo", "sub/doc.txt");  // relative to the top folder
    EXPECT_EQ(fs::status(trash).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(TrashTest, WithoutAUsableTrashTheFileStays)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "keep.txt", "data");

    // No top folder known.
    Trash::Places places = noTrashAt(dir / "blocked");
    EXPECT_TRUE(Trash(places).put(dir / "keep.txt"));
    EXPECT_EQ(fwtest::readFile(dir / "keep.txt"), "data");

    // A top-folder trash that is a link planted by someone else is not used.
    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directory(elsewhere);
    // The link has exactly the name the put would use for this user, and it leads to a writable
    // folder, so only a check for links can make the put fail.
    fs::create_directory_symlink(elsewhere, dir / (".Trash-" + std::to_string(::getuid())));
    places.topdirOf = [&](const fs::path&) { return std::optional<fs::path>(fs::canonical(dir.path())); };
    EXPECT_TRUE(Trash(places).put(dir / "keep.txt"));
    EXPECT_EQ(fwtest::readFile(dir / "keep.txt"), "data");
    // Still empty, so not even the files and info folders were created through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}
