// The archive writer on real trees: every archive it makes passes unzip,
// 7z, Python's zipfile and bsdtar; the entries are what the options say.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "backup/zip/VCLZip.h"
#include "backup/zip/ZipErrors.h"
#include "platform/files/FileAttributes.h"
#include "tests/backup/zip/ZipPeers.h"
#include "tests/support/PermissionsBound.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using ziptest::ExpectPeersAccept;
using ziptest::ListWithPython;

namespace {

// Parent folders are made first, so a test can name a nested path at once; folders that already
// exist are no error, so repeated calls for one file work.
void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    fwtest::writeFile(file, text);
}

std::string Text(std::size_t size)
{
    std::string text;
    // The loop runs on the size reached, not on a line count, so it may overshoot by part of a
    // line and resize cuts it. Text(30) builds two lines of 20 bytes and keeps 30; Text(0) stays
    // empty.
    for (std::size_t i = 0; text.size() < size; ++i) text += "line " + std::to_string(i) + " of some text\n";
    text.resize(size);
    return text;
}

struct Skip {
    TSkipReason reason;
    std::string name;
};

// A writer with the compressor's usual settings, recording what it reports.
struct Writer {
    TVCLZip zip;
    std::vector<Skip> skipped;
    std::vector<std::string> missing;
    std::vector<std::string> messages;

    // The handlers capture this, so a Writer has to stay where it was built: a copied or moved one
    // would go on recording into the first object.
    explicit Writer(const fs::path& root)
    {
        zip.SetRelativePaths(true);
        zip.SetRootDir(root.string());
        // The last parameter is left unnamed and untouched, so the writer's own choice about the
        // skipped file stands.
        zip.OnSkippingFile = [this](TSkipReason r, const std::string& n, int, bool&) { skipped.push_back({r, n}); };
        zip.OnNoSuchFile = [this](const std::string& n) { missing.push_back(n); };
        zip.OnHandleMessage = [this](int id, const std::string&, const std::string& name, unsigned, int&) {
            messages.push_back(std::to_string(id) + " " + name);
        };
    }
    // The list is set anew for each run because the writer empties FilesList when it ends, even by
    // an exception. The result is the number of entries written in this run, folder entries
    // included.
    int Zip(const fs::path& archive, const std::vector<std::string>& files)
    {
        zip.SetZipName(archive.string());
        zip.FilesList = files;
        return zip.Zip();
    }
};

// Gives names in entry order as FullName decodes them to text. To compare the bytes in the
// archive, use StoredName instead.
std::vector<std::string> Names(TVCLZip& zip)
{
    std::vector<std::string> names;
    for (std::size_t i = 0; i < zip.EntryCount(); ++i) names.push_back(zip.Entry(static_cast<long long>(i)).FullName());
    return names;
}

}  // namespace

TEST(VCLZip, LevelsPasswordsAndEmptyFiles)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "src";
    Write(root / "text.txt", Text(100000));
    Write(root / "empty.txt", "");
    struct Row {
        int level;
        std::string password;
        std::uint16_t levelBits;
        std::uint64_t emptyCompressed;
        std::uint16_t method;
    };
    // Bits 1 and 2 of the flags tell the deflate effort: 0x0004 for levels 0 and 1, none for 6,
    // 0x0002 for 9. An empty file takes 0 bytes stored and 2 deflated, and encryption puts 12
    // bytes in front, hence 12 + 2 = 14 and 12 + 0 = 12.
    const std::vector<Row> rows{
        {0, "", 0x0004, 0, 0}, {1, "", 0x0004, 2, 8}, {6, "", 0, 2, 8}, {9, "", 0x0002, 2, 8},
        {6, "secret", 0, 14, 8}, {0, "pässwörd", 0x0004, 12, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.level) + " " + row.password);
        Writer w(root);
        w.zip.PackLevel = row.level;
        w.zip.Password = row.password;
        // The password's first byte keeps the names apart, level6.zip from level6s.zip, since
        // zipping to an existing archive would update it instead of starting afresh.
        const fs::path archive = dir / ("level" + std::to_string(row.level) + row.password.substr(0, 1) + ".zip");
        EXPECT_EQ(w.Zip(archive, {(root / "text.txt").string(), (root / "empty.txt").string()}), 2);
        ExpectPeersAccept(archive, row.password);
        TVCLUnZip read;
        read.SetZipName(archive.string());
        // The comma expression opens the archive only if no entries are known yet, then counts
        // again. It has to be an ASSERT, as the lines below index entries 0 and 1.
        ASSERT_EQ(read.EntryCount() == 0 ? (read.OpenArchive(), read.EntryCount()) : read.EntryCount(), 2u);
        const TZipHeaderInfo& text = read.Entry(0);
        const TZipHeaderInfo& empty = read.Entry(1);
        // Bit 0 marks an encrypted entry, so the last row expects 0x0004 | 1 = 5.
        const std::uint16_t encrypted = row.password.empty() ? 0 : 1;
        EXPECT_EQ(text.GeneralFlags, row.levelBits | encrypted);
        EXPECT_EQ(text.CompressionMethod, row.method);
        EXPECT_EQ(text.UncompressedSize(), 100000u);
        EXPECT_EQ(empty.GeneralFlags, row.levelBits | encrypted);
        EXPECT_EQ(empty.CompressedSize(), row.emptyCompressed);
        EXPECT_EQ(empty.Crc32, 0u);
        // The low byte 0x2D is 45, meaning version 4.5 of the format; the high byte, the host, is
        // 0 for these ASCII names.
        EXPECT_EQ(empty.VersionMadeBy, 0x2D);
    }
}

TEST(VCLZip, NamesFoldersAndLeftOutFiles)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "src";
    Write(root / "café" / "€uro.txt", "euro");
    Write(root / "日本.txt", "nihon");
    // The two names differ only in case and must become two entries, not a duplicate.
    Write(root / "a.txt", "lower");
    Write(root / "A.txt", "upper");
    // An existing file whose name holds a question mark is to be taken literally; whatX.txt lies
    // beside it as the file a wildcard would also match.
    Write(root / "what?.txt", "question");
    Write(root / "whatX.txt", "x");
    Write(root / ".hidden", "hidden");
    Write(root / "sub" / "deep" / "f.txt", "deep");
    fs::create_directories(root / "emptydir");

    Writer w(root);
    const std::vector<std::string> files{
        (root / "café" / "€uro.txt").string(), (root / "日本.txt").string(), (root / "a.txt").string(),
        (root / "A.txt").string(), (root / "what?.txt").string(), (root / "whatX.txt").string(),
        (root / "a.txt").string(),        // a duplicate name
        (root / "missing.txt").string(),  // gone
        (root / ".hidden").string(),      // hidden, not asked for
        (root / "emptydir").string() + "/",
        (root / "sub" / "*.txt").string(),  // wildcard: recursing with RelativePaths
    };
    // Gives the folder sub/deep/ an entry of its own when the wildcard recurses. The folder the
    // wildcard starts in, sub/, gets none.
    w.zip.AddDirEntriesOnRecurse = true;
    const fs::path archive = dir / "names.zip";
    // Of the 11 items the duplicate, the missing and the hidden file drop out, which leaves 8; the
    // wildcard yields two entries, a folder and a file, so 9.
    EXPECT_EQ(w.Zip(archive, files), 9);
    ExpectPeersAccept(archive);
    EXPECT_EQ(Names(w.zip), (std::vector<std::string>{"café/€uro.txt", "日本.txt", "a.txt", "A.txt", "what?.txt",
                                                      "whatX.txt", "emptydir/", "sub/deep/", "sub/deep/f.txt"}));
    // Only the duplicate counts as skipped. The hidden file, although it exists, is reported
    // through OnNoSuchFile like the missing one.
    ASSERT_EQ(w.skipped.size(), 1u);
    EXPECT_EQ(w.skipped[0].reason, TSkipReason::srNoOverwrite);
    EXPECT_EQ(w.missing, (std::vector<std::string>{(root / "missing.txt").string(), (root / ".hidden").string()}));
    EXPECT_TRUE(w.zip.FilesList.empty());
    // Non-ASCII names carry bit 11 and host 11; others host 0.
    EXPECT_EQ(w.zip.Entry(0).VersionMadeBy, 0x0B2D);
    EXPECT_EQ(w.zip.Entry(0).GeneralFlags & kFlagUtf8, kFlagUtf8);
    EXPECT_EQ(w.zip.Entry(2).VersionMadeBy, 0x002D);
    // Entry 6 is emptydir/: a folder has no data and is stored, not deflated.
    EXPECT_EQ(w.zip.Entry(6).CompressionMethod, 0);
}

// A Linux name is any bytes. Bit 11 over bytes that are not UTF-8 makes
// Python's zipfile and bsdtar refuse the whole archive; without it every
// reader takes the name as the bytes it is. An entry carried over from an
// archive written that way loses the bit as well.
TEST(VCLZip, NamesThatAreNotUtf8)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "src";
    // The first two names are Windows-1252 bytes and not valid UTF-8; the third is the UTF-8
    // spelling of the first. Names 0 and 2 thus read alike as text, yet they are different files,
    // and all four must be written.
    const std::vector<std::string> names{"caf\xE9.txt", "caf\xE8.txt", "caf\xC3\xA9.txt", "plain.txt"};
    for (const std::string& name : names) Write(root / name, "contents of " + name);
    std::vector<std::string> files;
    for (const std::string& name : names) files.push_back((root / name).string());

    Writer w(root);
    const fs::path archive = dir / "raw.zip";
    ASSERT_EQ(w.Zip(archive, files), 4);
    ExpectPeersAccept(archive);
    std::string listed;
    EXPECT_EQ(ziptest::Run({"bsdtar", "-tf", archive.string()}, &listed), 0) << listed;
    // bsdtar shows bytes that are not text as octal escapes.
    EXPECT_EQ(listed, "caf\\351.txt\ncaf\\350.txt\ncaf\xC3\xA9.txt\nplain.txt\n");
    const auto python = ListWithPython(archive);
    ASSERT_TRUE(python.ok) << python.output;
    ASSERT_EQ(python.entries.size(), 4u);
    const unsigned utf8 = kFlagUtf8;
    EXPECT_EQ(python.entries[0].flags & utf8, 0u);
    EXPECT_EQ(python.entries[1].flags & utf8, 0u);
    EXPECT_EQ(python.entries[2].flags & utf8, utf8);
    EXPECT_EQ(python.entries[2].name, "caf\xC3\xA9.txt");
    // Our reader keeps the bytes, and takes the names as text.
    TVCLUnZip read;
    read.SetZipName(archive.string());
    read.OpenArchive();
    ASSERT_EQ(read.EntryCount(), 4u);
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(read.Entry(static_cast<long long>(i)).StoredName(), names[i]);
    EXPECT_EQ(read.Entry(0).FullName(), "caf\xC3\xA9.txt");  // Windows-1252, as a foreign archive's
    EXPECT_EQ(read.Entry(2).FullName(), "caf\xC3\xA9.txt");

    // An archive whose entry carries bit 11 over such bytes, as written
    // before: read, and updated into one that every reader takes.
    std::string bytes = fwtest::readFile(archive);
    // The name stands in both the local header and the central directory, and both copies of the
    // flags have to change, so the search goes on after the first hit.
    for (std::size_t at = bytes.find("caf\xE9.txt"); at != std::string::npos; at = bytes.find("caf\xE9.txt", at + 1)) {
        // The name follows a fixed part of 30 bytes in a local header and 46 in a central one,
        // with the flags at offset 6 and 8. The first local header starts at 0, so its name is at
        // 30 and its flags at 6. The test for 30 comes first to keep the subtraction from
        // wrapping.
        const bool local = at >= 30 && bytes.compare(at - 30, 4, "PK\x03\x04") == 0;
        const std::size_t flags = local ? at - 30 + 6 : at - 46 + 8;
        // Flags are little-endian, so bit 11 (0x0800) is bit 3 of the second byte.
        bytes[flags + 1] = static_cast<char>(bytes[flags + 1] | 0x08);
    }
    const fs::path old = dir / "old.zip";
    fwtest::writeFile(old, bytes);
    // Proves that the changed archive really is refused; otherwise the acceptance after the update
    // would show nothing.
    EXPECT_FALSE(ListWithPython(old).ok);
    Write(root / "added.txt", "added");
    Writer update(root);
    // The target exists, so its four entries are carried over and only the new one is counted: 1
    // here, 5 in the archive.
    EXPECT_EQ(update.Zip(old, {(root / "added.txt").string()}), 1);
    ExpectPeersAccept(old);
    TVCLUnZip again;
    again.SetZipName(old.string());
    again.OpenArchive();
    ASSERT_EQ(again.EntryCount(), 5u);
    EXPECT_EQ(again.Entry(0).StoredName(), names[0]);
    EXPECT_EQ(again.Entry(0).GeneralFlags & kFlagUtf8, 0);
}

// A backslash in a Linux name is part of it: every reader unpacks the file
// under that one name, never as a folder and a file below it.
TEST(VCLZip, ABackslashStaysInItsName)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "src";
    Write(root / "back\\slash.txt", "top");
    // A real folder above a name with a backslash: the slash must divide the path while the
    // backslash does not.
    Write(root / "a" / "b\\c.txt", "below");
    Writer w(root);
    const fs::path archive = dir / "names.zip";
    ASSERT_EQ(w.Zip(archive, {(root / "back\\slash.txt").string(), (root / "a" / "b\\c.txt").string()}), 2);
    ExpectPeersAccept(archive);
    const fs::path out = dir / "out";
    // Unpacking to disk shows what a listing could hide, namely where the file really lands.
    EXPECT_EQ(ziptest::Run({"unzip", "-q", archive.string(), "-d", out.string()}), 0);
    EXPECT_EQ(fwtest::readFile(out / "back\\slash.txt"), "top");
    EXPECT_EQ(fwtest::readFile(out / "a" / "b\\c.txt"), "below");
    EXPECT_FALSE(fs::exists(out / "back"));
}

TEST(VCLZip, RelativePathsOfTheExample)
{
    fwtest::TempDir dir;
    Write(dir / "Data" / "Sub" / "a.txt", "a");
    Write(dir / "Other" / "b.txt", "b");
    Writer w(dir / "Data");
    const fs::path archive = dir / "rel.zip";
    w.Zip(archive, {(dir / "Data" / "Sub" / "a.txt").string(), (dir / "Other" / "b.txt").string()});
    // A file outside the root keeps its whole path without the leading slash, since entry names
    // must be relative: /x/Other/b.txt becomes x/Other/b.txt.
    const std::string outside = ((dir / "Other").string() + "/b.txt").substr(1);
    EXPECT_EQ(Names(w.zip), (std::vector<std::string>{"Sub/a.txt", outside}));
    ExpectPeersAccept(archive);
    // The root may come per path from the owner.
    Writer perPath(dir.path());
    // RootFor wins over SetRootDir. With the plain root the names would be Data/Sub/a.txt and
    // Other/b.txt.
    perPath.zip.RootFor = [&](const std::string& path) {
        return path.find("/Other/") != std::string::npos ? (dir / "Other").string() : (dir / "Data").string();
    };
    perPath.Zip(dir / "two.zip", {(dir / "Data" / "Sub" / "a.txt").string(), (dir / "Other" / "b.txt").string()});
    EXPECT_EQ(Names(perPath.zip), (std::vector<std::string>{"Sub/a.txt", "b.txt"}));
}

TEST(VCLZip, AnEmptyListWritesTheEndRecordOnly)
{
    fwtest::TempDir dir;
    Writer w(dir.path());
    // Starts at -1 so that a handler that is never called can be told from one called with 0.
    int completed = -1;
    w.zip.OnZipComplete = [&](int n) { completed = n; };
    EXPECT_EQ(w.Zip(dir / "empty.zip", {}), 0);
    // The end record without a comment is 22 bytes long.
    EXPECT_EQ(fs::file_size(dir / "empty.zip"), 22u);
    EXPECT_EQ(completed, 0);
    ExpectPeersAccept(dir / "empty.zip");
}

TEST(VCLZip, FilesThatChangeWhileRead)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "changing.bin";
    for (const std::string password : {"", "pw"}) {
        for (const bool grow : {false, true}) {
            SCOPED_TRACE(password + (grow ? " grow" : " shrink"));
            Write(file, Text(300000));
            Writer w(dir.path());
            w.zip.Password = password;
            bool changed = false;
            // Changes the file once, at the first progress call, when it is open and only partly
            // read. The cut at 100,000 bytes lies well ahead of the read position, so the writer
            // meets an early end of file.
            w.zip.OnFilePercentDone = [&](int) {
                if (changed) return;
                changed = true;
                if (grow)
                    std::ofstream(file, std::ios::app) << Text(50000);
                else
                    fs::resize_file(file, 100000);
            };
            const fs::path archive = dir / ("changing" + password + (grow ? "g" : "s") + ".zip");
            EXPECT_EQ(w.Zip(archive, {file.string()}), 1);
            ExpectPeersAccept(archive, password);
            const auto listing = ListWithPython(archive, password);
            ASSERT_EQ(listing.entries.size(), 1u);
            // Only the shrunken file has a fixed expected size; for the grown one it is enough
            // that the peers accept the single entry.
            if (!grow) {
                EXPECT_EQ(listing.entries[0].size, 100000u);
                EXPECT_EQ(w.messages.size(), 1u);  // message 208: fewer bytes than at open
            }
        }
    }
}

TEST(VCLZip, DatesAttributesAndTheArchiveBit)
{
    fwtest::TempDir dir;
    const fs::path old = dir / "old.txt";
    Write(old, "1970");
    // Sets access and modification time to the start of 1970, ten years before the first date a
    // DOS timestamp can hold.
    const struct timeval times[2] = {{0, 0}, {0, 0}};
    ASSERT_EQ(::utimes(old.c_str(), times), 0);
    const fs::path ro = dir / "ro.txt";
    Write(ro, "read-only");
    // A false result means success here. The bit must be set beforehand, or finding it clear at
    // the end would prove nothing.
    ASSERT_FALSE(platform::files::writeAttributes(ro, platform::files::kAttrArchive));
    ::chmod(ro.c_str(), 0444);
    Writer w(dir.path());
    // Clearing the bit has to work on a file of mode 0444 and must leave it read-only; both are
    // checked below.
    w.zip.ResetArchiveBitOnZip = true;
    w.Zip(dir / "dates.zip", {old.string(), ro.string()});
    ExpectPeersAccept(dir / "dates.zip");
    const auto listing = ListWithPython(dir / "dates.zip");
    ASSERT_EQ(listing.entries.size(), 2u);
    EXPECT_EQ(listing.entries[0].date, "1980-1-1-0-0-0");  // the nearest end of the DOS range
    const auto attributes = platform::files::readAttributes(ro);
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(*attributes & platform::files::kAttrReadOnly);
    EXPECT_FALSE(*attributes & platform::files::kAttrArchive);
}

TEST(VCLZip, UnreadableFileIsLeftOut)
{
    fwtest::TempDir dir;
    Write(dir / "locked.txt", "x");
    Write(dir / "ok.txt", "y");
    ::chmod((dir / "locked.txt").c_str(), 0);
    Writer w(dir.path());
    // Root can read a file of mode 0, so the run goes through a helper that makes permissions
    // count. One unreadable file must not stop the run: the other is still written and counted.
    EXPECT_EQ(fwtest::boundByPermissions(
                  [&] { return w.Zip(dir / "a.zip", {(dir / "locked.txt").string(), (dir / "ok.txt").string()}); }),
              1);
    ASSERT_EQ(w.skipped.size(), 1u);
    EXPECT_EQ(w.skipped[0].reason, TSkipReason::srFileOpenError);
    ExpectPeersAccept(dir / "a.zip");
}

TEST(VCLZip, CancelLeavesNoArchive)
{
    fwtest::TempDir dir;
    Write(dir / "big.txt", Text(2000000));
    Writer w(dir.path());
    // Cancels from inside the progress call, in the middle of a file, when part of the archive may
    // already be written.
    w.zip.OnFilePercentDone = [&](int) { w.zip.CancelOperation(); };
    EXPECT_THROW(w.Zip(dir / "c.zip", {(dir / "big.txt").string()}), EUserCanceled);
    EXPECT_FALSE(fs::exists(dir / "c.zip"));
    EXPECT_TRUE(w.zip.FilesList.empty());
    bool stop = true;
    w.zip.OnFilePercentDone = nullptr;
    // The second way to cancel is the start handler's bool, set before any file is packed. The
    // progress handler is removed first so that it cannot be the cause.
    w.zip.OnStartZipInfo = [&](int, std::uint64_t, TEndCentral&, bool& s) { s = stop; };
    try {
        w.Zip(dir / "d.zip", {(dir / "big.txt").string()});
        FAIL();
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User canceled Zip operation");
    }
    EXPECT_FALSE(fs::exists(dir / "d.zip"));
}

TEST(VCLZip, NoRoomOnASmallFileSystem)
{
    fwtest::TempDir dir;
    const fs::path mount = dir / "small";
    fs::create_directories(mount);
    const std::string target = mount.string();
    if (ziptest::Run({"mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", target}) != 0)
        FW_SKIP_OR_FAIL() << "cannot mount a small tmpfs here";
    // Declared after dir and before the writer, so it is destroyed after the writer and before
    // dir: the mount goes before its folder is deleted, also when FAIL or an exception leaves the
    // test early.
    struct Unmount {
        std::string target;
        ~Unmount() { ziptest::Run({"umount", target}); }
    } unmount{target};
    std::string noise(400000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    Write(dir / "noise.bin", noise);
    Writer w(dir.path());
    // Level 0 stores the 400,000 bytes as they are, far more than the 64 KB mount holds. The
    // source file lies outside the mount, so only the archive runs out of room.
    w.zip.PackLevel = 0;
    try {
        w.Zip(mount / "full.zip", {(dir / "noise.bin").string()});
        FAIL();
    } catch (const ENotEnoughRoom& e) {
        EXPECT_STREQ(e.what(), "Not enough room to write archive");
    }
    EXPECT_FALSE(fs::exists(mount / "full.zip"));
}

// The encryption header carries check bytes from the CRC and precedes the data, so the CRC needs a
// pass of its own. A change between the passes makes header and data disagree.
TEST(VCLZip, AnEncryptedFileThatChangesBetweenItsTwoPassesIsWrittenAgain)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "moving.txt";
    Write(file, std::string(300000, 'a'));
    Writer w(dir.path());
    w.zip.Password = "pw";
    int blocks = 0;
    // The CRC pass reads 8,192-byte blocks (37 of them); block 40 is in the data pass.
    w.zip.OnFilePercentDone = [&](int) {
        // The new content has the same length, so the size gives nothing away and only the CRC
        // can. It fires once, so the next try reads the letter b throughout.
        if (++blocks == 40) Write(file, std::string(300000, 'b'));
    };
    EXPECT_EQ(w.Zip(dir / "moving.zip", {file.string()}), 1);
    ExpectPeersAccept(dir / "moving.zip", "pw");
    std::string content;
    ASSERT_EQ(ziptest::Run({"unzip", "-p", "-P", "pw", (dir / "moving.zip").string()}, &content), 0);
    EXPECT_EQ(content, std::string(300000, 'b'));

    // A file that never holds still is left out after three tries.
    Writer restless(dir.path());
    restless.zip.Password = "pw";
    int calls = 0;
    restless.zip.OnFilePercentDone = [&](int) {
        // Two full passes make 74 calls, so a change at every 40th falls into each try. The letter
        // changes too: call 40 writes d, call 80 writes e, so a rewrite is never the same content
        // as the one before.
        if (++calls % 40 == 0) Write(file, std::string(300000, static_cast<char>('c' + calls / 40 % 20)));
    };
    // Leaving out the only file is not an error: the run returns 0 and still leaves a valid, empty
    // archive.
    EXPECT_EQ(restless.Zip(dir / "restless.zip", {file.string()}), 0);
    ASSERT_EQ(restless.skipped.size(), 1u);
    EXPECT_EQ(restless.skipped[0].reason, TSkipReason::srFileOpenError);
    ExpectPeersAccept(dir / "restless.zip");
}
