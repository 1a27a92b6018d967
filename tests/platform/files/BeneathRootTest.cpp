/*
 * Checks that file operations tied to a root folder cannot reach outside it, neither through
 * symbolic links nor through dots in the path. The parameterised tests build a root next to an
 * outside folder, with links leading from one to the other, and run once for each way of
 * resolving. A plain test covers the path arithmetic alone, which needs no files.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files/BeneathRoot.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::files::BeneathRoot;

namespace {

// Both ways of resolving: the kernel's openat2 and the component walk.
class BeneathRootTest : public testing::TestWithParam<bool> {
protected:
    BeneathRootTest()
    {
        // Set before any BeneathRoot is made. The switch belongs to the process, not to an object,
        // so the destructor has to put it back or later tests would run on the wrong path.
        platform::files::useComponentWalkForTesting(GetParam());
        fs::create_directories(root / "sub/inner");
        fs::create_directories(outside);
        fwtest::writeFile(outside / "victim.txt", "keep me");
        fwtest::writeFile(root / "sub/inner/file.txt", "inside");
        // Both links lead to real targets, so an operation that followed one would succeed and
        // change something the tests can see.
        fs::create_directory_symlink(outside, root / "link");
        fs::create_symlink(outside / "victim.txt", root / "sub/file-link");
    }
    ~BeneathRootTest() override { platform::files::useComponentWalkForTesting(false); }

    // Has to stay first: members are initialised in the order they are declared, and the next two
    // are built from it.
    fwtest::TempDir dir;
    fs::path root = dir / "root";
    fs::path outside = dir / "outside";
};

}  // namespace

TEST_P(BeneathRootTest, StepsBelowTheRootNeverFollowALink)
{
    const BeneathRoot beneath(root);
    ASSERT_TRUE(beneath.ok());
    std::error_code ec;

    // Through a linked folder nothing opens, is made, removed or renamed.
    EXPECT_FALSE(beneath.open(root / "link/victim.txt", O_RDONLY, 0, ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(beneath.open(root / "link/new.txt", O_WRONLY | O_CREAT, 0600, ec));
    // These calls return an error code, so true means refused and false means done. For open it is
    // the other way round, since it returns the opened file.
    EXPECT_TRUE(beneath.removeFile(root / "link/victim.txt"));
    EXPECT_TRUE(beneath.makeFolders(root / "link/made", 0700));
    EXPECT_TRUE(beneath.makeFolders(root / "link/made/deeper", 0700));
    // The source is valid and only the target lies behind a link, so the refusal comes from the
    // target; further down the source must still be in place.
    EXPECT_TRUE(beneath.rename(root / "sub/inner/file.txt", beneath, root / "link/moved.txt"));
    // A link as the last component is not opened through either.
    EXPECT_FALSE(beneath.open(root / "sub/file-link", O_RDONLY, 0, ec));
    // Paths that leave the root lexically are refused before any look.
    EXPECT_FALSE(beneath.relativeOf(root / "../outside/victim.txt"));
    // Begins with the same letters as the root but is a sibling, so comparing characters instead
    // of whole components would let it in.
    EXPECT_FALSE(beneath.relativeOf(dir / "rootless"));
    EXPECT_TRUE(beneath.removeFile(root / "../outside/victim.txt"));

    // An error code alone does not prove that nothing happened, so the outside folder is looked at
    // too.
    EXPECT_EQ(fwtest::readFile(outside / "victim.txt"), "keep me");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_FALSE(fs::exists(outside / "moved.txt"));
    EXPECT_TRUE(fs::exists(root / "sub/inner/file.txt"));

    // Removing a link removes the link itself.
    EXPECT_FALSE(beneath.removeFile(root / "sub/file-link"));
    EXPECT_FALSE(fs::is_symlink(root / "sub/file-link"));
    EXPECT_EQ(fwtest::readFile(outside / "victim.txt"), "keep me");
}

TEST_P(BeneathRootTest, OrdinaryStepsWork)
{
    const BeneathRoot beneath(root);
    bool made = false;
    // Makes two levels at once, and the trailing slash does not count as a further one.
    ASSERT_FALSE(beneath.makeFolders(root / "new/deeper/", 0700, &made));
    EXPECT_TRUE(made);
    struct stat st {};
    ASSERT_EQ(::stat((root / "new/deeper").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // A folder that already exists is a success; only "made" tells the difference.
    ASSERT_FALSE(beneath.makeFolders(root / "new/deeper", 0700, &made));
    EXPECT_FALSE(made);
    // Asked for, the folder comes back opened for reading, made or not.
    for (const bool exists : {false, true}) {
        platform::UniqueFd opened;
        ASSERT_FALSE(beneath.makeFolders(root / "new/deeper/leaf", 0700, &made, &opened));
        EXPECT_EQ(made, !exists);
        ASSERT_TRUE(opened);
        struct stat leaf {};
        ASSERT_EQ(::fstat(opened.get(), &leaf), 0);
        ASSERT_EQ(::stat((root / "new/deeper/leaf").c_str(), &st), 0);
        // The same inode number shows that the descriptor belongs to the folder at that path.
        EXPECT_EQ(leaf.st_ino, st.st_ino);
        // An O_PATH descriptor cannot be used to list the folder, so the flag must be absent.
        EXPECT_EQ(::fcntl(opened.get(), F_GETFL) & O_PATH, 0);
    }
    // The leaf has to go now, or removing its parent below would fail as not empty.
    ASSERT_FALSE(beneath.removeFolder(root / "new/deeper/leaf"));

    EXPECT_FALSE(beneath.rename(root / "sub/inner/file.txt", beneath, root / "new/deeper/file.txt"));
    EXPECT_EQ(fwtest::readFile(root / "new/deeper/file.txt"), "inside");
    EXPECT_FALSE(beneath.removeFile(root / "new/deeper/file.txt"));
    EXPECT_FALSE(beneath.removeFolder(root / "new/deeper"));
    // Still holds "inner" and the file link; removal does not go down into a folder.
    EXPECT_EQ(beneath.removeFolder(root / "sub"), std::errc::directory_not_empty);
    EXPECT_FALSE(fs::exists(root / "new/deeper"));
    // The root itself gives an empty string, which is different from nullopt for a path outside.
    EXPECT_EQ(beneath.relativeOf(root), "");
    EXPECT_EQ(beneath.relativeOf(root / "a/b/"), "a/b");
}

// Plain paths are cut short; anything with "." or "..", doubled or trailing
// slashes, or a root that is only a prefix of the name must come out as
// the full lexical comparison gives it.
TEST(BeneathRootPaths, RelativeOfMatchesTheLexicalRule)
{
    struct Case {
        const char* root;
        const char* path;
        std::optional<std::string> relative;
    };
    // Dots are resolved before comparing: "/srv/dst/a/../../x" becomes "/srv/x" and is outside,
    // while "/srv/dst/../dst/a" leaves and comes back, giving "a". A relative path never lies
    // below an absolute root.
    const Case cases[] = {
        {"/srv/dst", "/srv/dst/a/b.txt", "a/b.txt"},
        {"/srv/dst/", "/srv/dst/a/b.txt", "a/b.txt"},
        {"/srv/dst", "/srv/dst/.hidden/..x/...", ".hidden/..x/..."},
        {"/srv/dst", "/srv/dst/a//b.txt", "a/b.txt"},
        {"/srv/dst", "/srv/dst/a/./b.txt", "a/b.txt"},
        {"/srv/dst", "/srv/dst/a/../b.txt", "b.txt"},
        {"/srv/dst", "/srv/dst/a/", "a"},
        {"/srv/dst", "/srv/dst/a/..", ""},
        {"/srv/dst", "/srv/dst/", ""},
        {"/srv/dst", "/srv/dst", ""},
        {"/srv/dst", "/srv/dst/../dst/a", "a"},
        {"/srv/dst", "/srv/dst/../other/a", std::nullopt},
        {"/srv/dst", "/srv/dst/a/../../x", std::nullopt},
        {"/srv/dst", "/srv/dstx/a", std::nullopt},
        {"/srv/dst", "/srv/ds", std::nullopt},
        {"/srv/dst", "srv/dst/a", std::nullopt},
        {"/srv/./dst", "/srv/dst/a", "a"},
        {"/", "/a/b", "a/b"},
        {"/", "/a/./b", "a/b"},
    };
    for (const Case& c : cases) {
        // There is no check of ok() here, because relativeOf works on names and the roots need not
        // exist.
        const BeneathRoot beneath(c.root);
        EXPECT_EQ(beneath.relativeOf(c.path), c.relative) << c.root << " " << c.path;
    }
}

// False selects openat2 and true the component walk, as the names given to the runs say.
INSTANTIATE_TEST_SUITE_P(Resolution, BeneathRootTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ComponentWalk" : "Openat2";
                         });
