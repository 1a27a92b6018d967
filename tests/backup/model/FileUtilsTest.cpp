/*
 * Runs the path, drive, folder, date, delete and copy helpers, partly on tables of path texts and
 * partly on real files in temporary folders. The text helpers understand both Windows and POSIX
 * paths, while the folder and deletion tests accept only absolute POSIX ones. Drive tests use
 * either a parsed mount table, for fixed results, or the running system's own. Failures come back
 * as a false, zero or empty result, in some helpers with errno or a code beside it. The working
 * directory and XDG_DATA_HOME belong to the whole process, so tests that change them put them
 * back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "backup/model/FileUtils.h"
#include "platform/files/Drives.h"
#include "platform/files/FileAttributes.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// ASSERT macros leave a function without a value, so this helper has to return void. Such a
// failure ends only the helper and not the calling test.
void setModified(const fs::path& file, std::chrono::system_clock::time_point t)
{
    // floor rounds towards the past for times before 1970 too, where a plain cast would round
    // towards zero.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch());
    // The first entry is the access time, which UTIME_OMIT leaves alone; the second is the
    // modification time in whole seconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds.count()), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Gives the permission bits in octal, such as "444". The mask drops the file type, so at most
// three digits are written and the buffer is large enough. As the structure starts zeroed, a
// failed stat gives "0".
std::string modeOf(const fs::path& file)
{
    struct stat st {};
    ::stat(file.c_str(), &st);
    char text[8];
    std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(st.st_mode & 0777));
    return text;
}

// Points XDG_DATA_HOME at a fresh folder for one test.
class ScopedDataHome {
public:
    ScopedDataHome()
    {
        // The old value is copied into a string because the setenv that follows may invalidate the
        // pointer getenv returned.
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
    }
    // A variable that was unset before comes back as empty, which the XDG convention treats the
    // same way.
    ~ScopedDataHome() { setenv("XDG_DATA_HOME", previous_.c_str(), 1); }
    fs::path trash() const { return dir_ / "Trash"; }

private:
    fwtest::TempDir dir_;
    std::string previous_;
};

}  // namespace

// The name starts after the last separator of either kind, or after a drive prefix such as "C:",
// and ends before its last dot. So "archive.tar.gz" loses only ".gz", and ".profile" becomes
// empty.
TEST(FileUtilsTest, FileNameWithoutExtension)
{
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\a\\archive.tar.gz", "archive.tar"},
        {"/home/u/archive.tar.gz", "archive.tar"},
        {"/home/u/.profile", ""},  // the only dot starts the name
        {"/home/u/README", "README"},
        {"/home/u/name.", "name"},
        {"/home/u.d/file", "file"},  // a dot in a folder is no extension
        {"C:name.txt", "name"},
        {"\\dir\\file.txt", "file"},
        {"/a/b:c.txt", "b:c"},  // ":" is a plain character in POSIX names
        {"file.txt", "file"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(ExtractFileNameNoExt(path), expected) << path;
    // The extension is appended as given, so the caller has to supply the dot.
    EXPECT_EQ(AddFileExt("name", ".idx"), "name.idx");
}

TEST(FileUtilsTest, PathWithoutRoot)
{
    // A fixed table keeps the results the same on each machine. The deepest mount holding the path
    // is its root, compared by whole folder names: "/media/usb/Work/Sub" gives "Work/Sub", while
    // "/media/usb2/x" is not below "/media/usb" and falls to "/", giving "media/usb2/x".
    const auto mounts = platform::files::MountTable::parse("/dev/sda1 / ext4 rw 0 0\n"
                                                           "/dev/sdb1 /media/usb vfat rw 0 0\n");
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\a\\b", "a\\b"},
        {"C:\\a\\b\\", "a\\b\\"},
        {"C:\\", ""},
        {"C:a", ""},
        {"\\\\srv\\share\\a", "a"},
        {"\\\\srv\\share\\a\\b", "a\\b"},
        {"\\\\srv\\share", ""},
        {"\\\\srv", ""},
        {"a\\b", ""},
        {"ab", ""},
        {"/media/usb/Work/Sub", "Work/Sub"},
        {"/media/usb", ""},
        {"/media/usb2/x", "media/usb2/x"},
        {"/home/u/", "home/u/"},
        {"relative/path", ""},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(ExtractPathNoRoot(path, mounts), expected) << path;

    // Against the running system's table, a folder is below the drive holding it.
    fwtest::TempDir dir;
    const auto live = platform::files::MountTable::current();
    const auto* entry = live.find(dir.path());
    ASSERT_TRUE(entry);
    // Joining the mount point and the remainder must give the full path again. The folder does not
    // exist, which shows that the split works on the text alone.
    EXPECT_EQ(entry->mountPoint / ExtractPathNoRoot((dir / "new/folder").string()), (dir / "new/folder").lexically_normal());
}

// A suffix is removed only as the last part of the name or directly before the extension, and only
// with two-digit months; the folder is dropped as well. In "a (b) (Obsolete 2008-01-31
// 12-00-00).txt" just the dated group goes, leaving "a (b).txt".
TEST(FileUtilsTest, DatedSuffixIsStrippedOnlyFromDatedNames)
{
    struct Case {
        const char* name;
        // The word is compared without regard to case. "*" accepts different words but still needs
        // one: a bare date in brackets stays.
        const char* word;
        const char* expected;
    };
    const Case cases[] = {
        {"Report (Version 2008-01-31 12-00-00).doc", "Version", "Report.doc"},
        {"a (b) (Obsolete 2008-01-31 12-00-00).txt", "Obsolete", "a (b).txt"},
        // No extension, a hidden name, a compound ending.
        {"README (Version 2008-01-31 12-00-00)", "Version", "README"},
        {".hidden (Obsolete 2008-01-31 12-00-00)", "*", ".hidden"},
        {" (Version 2008-01-31 12-00-00).hidden", "Version", ".hidden"},
        {"backup (Conflict 2008-01-31 12-00-00).tar.gz", "*", "backup.tar.gz"},
        {"Makefile (Conflict 2008-01-31 12-00-00)", "*", "Makefile"},
        {"long na~1a2b3c4d (Version 2008-01-31 12-00-00).txt", "Version", "long na~1a2b3c4d.txt"},
        {"Report (Version 2008-01-31 12-00-00) draft.doc", "Version", "Report (Version 2008-01-31 12-00-00) draft.doc"},
        {"Report (2008-01-31 12-00-00).doc", "*", "Report (2008-01-31 12-00-00).doc"},
        {"Report (version 2008-01-31 12-00-00).DOC", "Version", "Report.DOC"},
        {"Report (Version 2008-01-31 12-00-00).doc", "Obsolete", "Report (Version 2008-01-31 12-00-00).doc"},
        {"Report (Obsolete 2008-01-31 12-00-00).doc", "*", "Report.doc"},
        {"Report (Version 2008-1-31 12-00-00).doc", "Version", "Report (Version 2008-1-31 12-00-00).doc"},
        {"/backup/dir (x)/Report (Version 2008-01-31 12-00-00).doc", "Version", "Report.doc"},
        {"C:\\dir\\a.tar (Version 2008-01-31 12-00-00).gz", "Version", "a.tar.gz"},
        {"plain.txt", "Version", "plain.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripDatedSuffix(c.name, c.word), c.expected) << c.name;
}

TEST(FileUtilsTest, DriveTextsAndRoots)
{
    const std::pair<int, const char*> types[] = {{0, "Unknown"}, {1, "Unknown"}, {2, "Removable"}, {3, "Fixed"},
                                                 {4, "Network"}, {5, "CDROM"},   {6, "RAM"},       {7, "Unknown"}};
    for (const auto& [type, name] : types) EXPECT_EQ(DriveTypeName(type), name) << type;

    // Only the bare root is refused. "Q:\data" passes although its root does not, so true is no
    // proof that the drive exists.
    EXPECT_FALSE(IsDriveRootValid("Q:\\"));
    EXPECT_TRUE(IsDriveRootValid("Q:\\data"));
    EXPECT_TRUE(IsDriveRootValid("/"));
    EXPECT_TRUE(IsDriveRootValid("/media/usb"));

    EXPECT_THROW(IsDriveReadOnly(""), std::invalid_argument);
    EXPECT_THROW(IsDriveReadOnly("C:"), std::invalid_argument);
}

TEST(FileUtilsTest, DriveParamsOfTheRunningSystem)
{
    const auto live = platform::files::MountTable::current();
    fwtest::TempDir dir;
    const auto* entry = live.find(dir.path());
    ASSERT_TRUE(entry);
    const std::string root = entry->mountPoint.string();

    TViewDriveParams params;
    GetDriveParams(root, params);
    EXPECT_TRUE(params.Ready);
    EXPECT_TRUE(IsDriveReady(root));
    EXPECT_EQ(params.Drive, root);
    // The numeric value of driveKind is used directly as the type code, so that enumeration and
    // the codes of DriveTypeName have to stay in step.
    EXPECT_EQ(params.TypeName, DriveTypeName(static_cast<int>(platform::files::driveKind(*entry))));
    EXPECT_EQ(params.Access, entry->readOnly() ? "R/O" : "R/W");
    EXPECT_GT(params.Size, 0);
    EXPECT_GE(params.Free, 0);

    // A folder that is no mount point is no drive.
    GetDriveParams(dir.path().string(), params);
    // The same params object is used again on purpose: values from the successful call must not
    // survive, so access and size have to be reset when the drive is not ready.
    EXPECT_FALSE(params.Ready);
    EXPECT_FALSE(IsDriveReady(dir.path().string()));
    EXPECT_EQ(params.Drive, dir.path().string());
    EXPECT_EQ(params.TypeName, "Unknown");
    EXPECT_EQ(params.Access, "");
    EXPECT_EQ(params.Size, 0);
}

TEST(FileUtilsTest, FreeSpaceOfFoldersNotMadeYet)
{
    fwtest::TempDir dir;
    // None of these three levels exists, so the answer has to come from an existing folder above
    // them.
    const std::int64_t free = GetFreeDiskSpace((dir / "backup/2024/new").string());
    EXPECT_GT(free, 0);
    // LLONG_MAX is the answer for "unlimited", so a measured value has to lie below it.
    EXPECT_LT(free, LLONG_MAX);
    // Nothing here answers for a lettered drive or a share: unlimited.
    EXPECT_EQ(GetFreeDiskSpace("C:\\data"), LLONG_MAX);
    EXPECT_EQ(GetFreeDiskSpace("\\\\srv\\share\\a"), LLONG_MAX);
    EXPECT_EQ(GetFreeDiskSpace(""), LLONG_MAX);
}

TEST(FileUtilsTest, FolderInfoCountsEverythingButPlainSubfolders)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "a.txt", "abc");
    fwtest::writeFile(dir / ".b", "hello");
    fs::create_directories(dir / "plain/deeper");
    fwtest::writeFile(dir / "plain/deeper/not-counted", "0123456789");

    // Starting at -1 shows that both results are really written, also when they are zero.
    std::int64_t size = -1;
    int count = -1;
    GetFolderFilesInfo(dir.path().string(), size, count);
    // "abc" and "hello" make 3 + 5 = 8 bytes in 2 files. The 10 bytes further down are left out
    // because subfolders are not entered.
    EXPECT_EQ(size, 8);
    EXPECT_EQ(count, 2);
    GetFolderFilesInfo((dir / "missing").string(), size, count);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(count, 0);

    fs::create_directory(dir / "only-plain");
    fs::create_directory(dir / "only-plain/sub");
    // Empty here means that nothing was counted, so a folder holding only plain subfolders
    // qualifies. A caller must not take true to mean that nothing lies below. A hidden or
    // read-only subfolder is counted and makes the answer false.
    EXPECT_TRUE(IsFolderEmpty((dir / "only-plain").string()));
    fs::create_directory(dir / "only-plain/.hidden");
    EXPECT_FALSE(IsFolderEmpty((dir / "only-plain").string()));

    fs::create_directory(dir / "read-only");
    fs::create_directory(dir / "read-only/sub");
    ::chmod((dir / "read-only/sub").c_str(), 0555);
    EXPECT_FALSE(IsFolderEmpty((dir / "read-only").string()));
}

TEST(FileUtilsTest, CheckFolderCreatesOnlyAbsolutePaths)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "file", "x");
    const fs::path cwd = fs::current_path();
    // Relative names resolve against the working directory, so a folder created by mistake would
    // land in the temporary folder, where the checks below can find it.
    fs::current_path(dir.path());

    EXPECT_FALSE(CheckFolder("", true));
    // To POSIX this is a relative name containing a colon and a backslash; creating it would leave
    // an oddly named folder in the working directory.
    EXPECT_FALSE(CheckFolder("E:\\Backup", true));
    EXPECT_FALSE(CheckFolder("relative/folder", true));
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(fs::exists(dir / "E:\\Backup"));
    EXPECT_FALSE(fs::exists(dir / "relative"));

    EXPECT_TRUE(CheckFolder(dir.path().string(), false));
    // With false the call only tests for the folder, so the next one still finds it missing and
    // has to create all three levels.
    EXPECT_FALSE(CheckFolder((dir / "a/b/c").string(), false));
    EXPECT_TRUE(CheckFolder((dir / "a/b/c").string(), true));
    EXPECT_TRUE(fs::is_directory(dir / "a/b/c"));
    EXPECT_TRUE(CheckFolder((dir / "a/b/c/").string(), true));
    EXPECT_FALSE(CheckFolder((dir / "file").string(), false));
    EXPECT_FALSE(CheckFolder((dir / "file").string(), true));
    EXPECT_FALSE(CheckFolder((dir / "file/sub").string(), true));
    EXPECT_NE(errno, 0);
    // Restored before dir is destroyed, so the process does not stay in a removed folder. Failed
    // EXPECT checks do not leave the test, so this line is still reached after them.
    fs::current_path(cwd);
}

TEST(FileUtilsTest, DeletingFoldersAndToTheTrash)
{
    // Has to come before the first deletion to the trash, or the files would go to the trash of
    // the user running the test.
    ScopedDataHome home;
    fwtest::TempDir dir;
    fs::create_directories(dir / "tree/sub");
    fwtest::writeFile(dir / "tree/sub/f", "x");
    fwtest::writeFile(dir / "outside", "kept");
    // The link points out of the tree, so the deletion must remove the link itself and leave its
    // target alone.
    fs::create_symlink(dir / "outside", dir / "tree/link");

    EXPECT_TRUE(DeleteFolder((dir / "tree/").string()));
    EXPECT_FALSE(fs::exists(dir / "tree"));
    EXPECT_EQ(fwtest::readFile(dir / "outside"), "kept");
    EXPECT_FALSE(DeleteFolder((dir / "tree").string()));
    EXPECT_FALSE(DeleteFolder("tree"));

    fwtest::writeFile(dir / "old.txt", "old");
    EXPECT_TRUE(DeleteToRecycleBin((dir / "old.txt").string()));
    EXPECT_FALSE(fs::exists(dir / "old.txt"));
    // The trash keeps the file under "files" and a record of the same name plus ".trashinfo" under
    // "info"; both have to be there for a desktop to restore it.
    EXPECT_EQ(fwtest::readFile(home.trash() / "files/old.txt"), "old");
    EXPECT_TRUE(fs::exists(home.trash() / "info/old.txt.trashinfo"));
    EXPECT_FALSE(DeleteToRecycleBin((dir / "old.txt").string()));
    EXPECT_FALSE(DeleteToRecycleBin("old.txt"));
}

TEST(FileUtilsTest, FileDatesSizesAndAttributes)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "f", "12345");
    // An odd second: kept to two seconds, as the index file records it.
    setModified(dir / "f", platform::fromDateTime(platform::encodeDateTime(2008, 1, 31, 12, 0, 1)));
    // 12:00:01 becomes 12:00:02: an odd second is rounded up to the next even one, not down.
    EXPECT_EQ(GetFileDateTime((dir / "f").string()), platform::encodeDateTime(2008, 1, 31, 12, 0, 2));
    setModified(dir / "f", platform::fromDateTime(platform::encodeDateTime(1975, 6, 1, 0, 0, 0)));
    // A date this early gives 0.0, the same answer as a folder or a missing file, so callers
    // cannot tell these cases apart by the result.
    EXPECT_EQ(GetFileDateTime((dir / "f").string()), 0.0);
    EXPECT_EQ(GetFileDateTime(dir.path().string()), 0.0);
    EXPECT_EQ(GetFileDateTime((dir / "missing").string()), 0.0);

    EXPECT_EQ(FileSizeByName((dir / "f").string()), 5);
    EXPECT_EQ(FileSizeByName(dir.path().string()), 0);
    EXPECT_EQ(FileSizeByName((dir / "missing").string()), 0);
    {
        const int fd = ::open((dir / "big").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        // Sets a length of 5 * 2^30 bytes without writing data. Cut to 32 bits it would read as
        // 1073741824, so the check below would reveal a narrow size type.
        ASSERT_EQ(::ftruncate(fd, 5368709120LL), 0);  // sparse
        ::close(fd);
    }
    EXPECT_EQ(FileSizeByName((dir / "big").string()), 5368709120LL);

    using namespace platform::files;
    fwtest::writeFile(dir / ".hidden", "x");
    ::chmod((dir / ".hidden").c_str(), 0444);
    // Each attribute asked for has to be present: the leading dot makes the file hidden and mode
    // 0444 makes it read-only. Asking for read-only and system together fails because one is
    // missing.
    EXPECT_TRUE(FileHasAttr((dir / ".hidden").string(), kAttrReadOnly | kAttrHidden));
    EXPECT_FALSE(FileHasAttr((dir / ".hidden").string(), kAttrReadOnly | kAttrSystem));
    // An empty mask asks for nothing, so it holds even for a missing file; this call is no test of
    // existence.
    EXPECT_TRUE(FileHasAttr((dir / "missing").string(), 0));
    EXPECT_FALSE(FileHasAttr((dir / "missing").string(), kAttrReadOnly));
    EXPECT_FALSE(IsFileInUse((dir / "f").string()));
}

TEST(FileUtilsTest, CrcCompareNeedsTwoReadableFiles)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "a", "same bytes");
    fwtest::writeFile(dir / "b", "same bytes");
    fwtest::writeFile(dir / "c", "other bytes");
    EXPECT_TRUE(SameFileCrc((dir / "a").string(), (dir / "b").string()));
    EXPECT_FALSE(SameFileCrc((dir / "a").string(), (dir / "c").string()));
    EXPECT_FALSE(SameFileCrc((dir / "a").string(), (dir / "missing").string()));
    EXPECT_FALSE(SameFileCrc((dir / "missing").string(), (dir / "missing2").string()));
    fwtest::writeFile(dir / "empty", "");
    // An empty file and a failed read give the same checksum text, so comparing the texts alone
    // would call these two equal. Whether each file could be read has to count separately.
    EXPECT_FALSE(SameFileCrc((dir / "empty").string(), (dir / "missing").string()));  // both "0"
}

TEST(FileUtilsTest, ForceDeleteClearsReadOnlyButNeverThroughALink)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "ro", "x");
    ::chmod((dir / "ro").c_str(), 0444);
    EXPECT_TRUE(ForceDeleteFile((dir / "ro").string()));
    EXPECT_FALSE(fs::exists(dir / "ro"));

    fwtest::writeFile(dir / "target", "x");
    ::chmod((dir / "target").c_str(), 0444);
    // The relative target is resolved against the folder of the link, not the working directory.
    fs::create_symlink("target", dir / "link");
    EXPECT_TRUE(ForceDeleteFile((dir / "link").string()));
    EXPECT_FALSE(fs::is_symlink(dir / "link"));
    // chmod follows links, so clearing the read-only state through the link would have changed
    // this file, which was never to be touched.
    EXPECT_EQ(modeOf(dir / "target"), "444");

    fs::create_directory(dir / "folder");
    EXPECT_FALSE(ForceDeleteFile((dir / "folder").string()));
    EXPECT_TRUE(fs::is_directory(dir / "folder"));
    EXPECT_FALSE(ForceDeleteFile((dir / "missing").string()));
    EXPECT_EQ(errno, ENOENT);
}

TEST(FileUtilsTest, ThrottledCopyResults)
{
    fwtest::TempDir dir;
    fwtest::writeFile(dir / "src", "new");
    fwtest::writeFile(dir / "dst", "old");
    ::chmod((dir / "dst").c_str(), 0444);
    fs::create_symlink("src", dir / "alias");
    // A start value that no call here returns, so the first check proves that code was written.
    int code = 12345;

    EXPECT_FALSE(CopyFileThrottled((dir / "src").string(), (dir / "src").string(), nullptr, nullptr, code, true, -1));
    EXPECT_EQ(code, 87);
    // The paths differ but lead to the same file, so comparing the path texts would not be enough
    // to catch this.
    EXPECT_FALSE(CopyFileThrottled((dir / "src").string(), (dir / "alias").string(), nullptr, nullptr, code, false, -1));
    EXPECT_EQ(code, 87);
    // Opening the destination for writing could have emptied the source, so the refusal has to
    // come before either file is changed.
    EXPECT_EQ(fwtest::readFile(dir / "src"), "new");

    const std::atomic<bool> stop{true};
    // The flag is set before the start, so the copy ends with -1 and the old destination is still
    // complete.
    EXPECT_FALSE(CopyFileThrottled((dir / "src").string(), (dir / "dst").string(), nullptr, &stop, code, false, -1));
    EXPECT_EQ(code, -1);
    EXPECT_EQ(fwtest::readFile(dir / "dst"), "old");

    EXPECT_FALSE(CopyFileThrottled((dir / "missing").string(), (dir / "dst").string(), nullptr, nullptr, code, false, -1));
    EXPECT_EQ(code, ENOENT);

    const std::atomic<bool> go{false};
    // A flag that stays false does not stop the copy. The destination is replaced although its
    // mode is 0444, and success resets code to 0 from the ENOENT of the call before.
    EXPECT_TRUE(CopyFileThrottled((dir / "src").string(), (dir / "dst").string(), nullptr, &go, code, true, 0));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(fwtest::readFile(dir / "dst"), "new");
}
