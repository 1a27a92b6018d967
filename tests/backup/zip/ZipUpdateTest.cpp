// Updating existing archives (ours and the peers'): which entries are kept,
// replaced or added, what a carried-over entry keeps, and that a failed
// update leaves the archive byte for byte.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>

#include "backup/zip/VCLZip.h"
#include "backup/zip/ZipErrors.h"
#include "tests/backup/zip/ZipPeers.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using ziptest::ExpectPeersAccept;
using ziptest::ListWithPython;

namespace {

// The time is set after the text, since writing the file would move it to the present. With a
// fixed time the decisions by date don't depend on when the test runs.
void Write(const fs::path& file, const std::string& text, std::time_t mtime)
{
    fs::create_directories(file.parent_path());
    fwtest::writeFile(file, text);
    const struct timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimes(file.c_str(), times);
}

// 2024-05-17 10:00:00 UTC. It falls on a full minute, so the two-second steps of a ZIP date lose
// nothing and an unchanged file compares equal to its entry.
constexpr std::time_t kMay2024 = 1715940000;

// The names are read by Python and not by the classes under test, in the order the listing gives,
// so that the position of an entry can be checked too.
std::vector<std::string> Names(const fs::path& archive)
{
    std::vector<std::string> names;
    for (const auto& e : ListWithPython(archive).entries) names.push_back(e.name);
    return names;
}

// Runs one update with a fresh component, so nothing is carried from call to call except the
// archive itself. Paths relative to the root turn root/a.txt into the entry "a.txt". The result is
// that of Zip(), the number of files zipped, without the entries kept.
int Update(const fs::path& archive, const fs::path& root, const std::vector<std::string>& files,
           TZipAction action = TZipAction::zaUpdate, std::vector<std::string>* events = nullptr)
{
    TVCLZip zip;
    zip.SetRelativePaths(true);
    zip.SetRootDir(root.string());
    zip.ZipAction = action;
    // Events are recorded as "keep 0" or "replace 1", the number being the entry's place in the
    // old archive. Callers that pass no list leave the handler unset.
    if (events)
        zip.OnUpdate = [events](TUpdateAction a, long long i) {
            events->push_back((a == TUpdateAction::uaKeeping ? "keep " : "replace ") + std::to_string(i));
        };
    zip.SetZipName(archive.string());
    zip.FilesList = files;
    return zip.Zip();
}

}  // namespace

TEST(ZipUpdate, KeepReplaceAndAppendByDate)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "src";
    Write(root / "a.txt", "first a", kMay2024);
    Write(root / "b.txt", "first b", kMay2024);
    const fs::path archive = dir / "u.zip";
    const std::vector<std::string> ab{(root / "a.txt").string(), (root / "b.txt").string()};
    // There is no archive yet, so this first call creates it and both files count as zipped.
    ASSERT_EQ(Update(archive, root, ab), 2);
    ::chmod(archive.c_str(), 0640);

    struct Row {
        const char* what;
        TZipAction action;
        std::time_t bTime;
        bool addC;
        int count;
        std::vector<std::string> names;
        std::vector<std::string> events;
    };
    // The rows build on each other: each updates the archive the row before it left, so their
    // order matters. The third replaces b.txt and adds c.txt, which makes 2, but reports no event
    // for c.txt, as it had no entry. The last still keeps c.txt as entry 2 although its file list
    // doesn't name it, and finds b.txt two hours older than its entry.
    const std::vector<Row> rows{
        {"same dates keep every entry", TZipAction::zaUpdate, kMay2024, false, 0, {"a.txt", "b.txt"}, {"keep 0", "keep 1"}},
        {"replace zips again", TZipAction::zaReplace, kMay2024, false, 2, {"a.txt", "b.txt"},
         {"replace 0", "replace 1"}},
        {"a newer file takes its entry's place; new files follow", TZipAction::zaUpdate, kMay2024 + 3600, true, 2,
         {"a.txt", "b.txt", "c.txt"}, {"keep 0", "replace 1"}},
        {"an older file keeps the entry", TZipAction::zaUpdate, kMay2024 - 3600, false, 0, {"a.txt", "b.txt", "c.txt"},
         {"keep 0", "keep 1", "keep 2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The text changes with the time, so b.txt differs in content from its entry even in the
        // rows where the date says to keep it.
        Write(root / "b.txt", std::string("b at ") + std::to_string(row.bTime), row.bTime);
        std::vector<std::string> files = ab;
        if (row.addC) {
            Write(root / "c.txt", "c", kMay2024);
            files.push_back((root / "c.txt").string());
        }
        std::vector<std::string> events;
        EXPECT_EQ(Update(archive, root, files, row.action, &events), row.count);
        EXPECT_EQ(Names(archive), row.names);
        EXPECT_EQ(events, row.events);
        ExpectPeersAccept(archive);
        struct stat st {};
        ASSERT_EQ(::stat(archive.c_str(), &st), 0);
        // The archive had its mode set to 0640 after it was created; an update that puts a new
        // file in its place has to give it that mode again.
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
    // Nothing is left beside the archive.
    std::size_t files = 0;
    // The iterator doesn't go down into src, and src itself is not a regular file, so the archive
    // is the one file to be counted.
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u);
}

TEST(ZipUpdate, PeersArchivesAreCarriedOver)
{
    fwtest::TempDir dir;
    Write(dir / "new.txt", "a new file", kMay2024);
    for (const char* name : {"infozip_comment.zip", "infozip_streamed.zip", "sevenzip.zip", "bsdtar.zip",
                             "python_utf8_zip64.zip"}) {
        SCOPED_TRACE(name);
        const fs::path archive = dir / name;
        // The update rewrites the archive, so it works on a copy and the fixture stays as it is.
        fs::copy_file(ziptest::SourceDir() / "tests/backup/zip/fixtures" / name, archive);
        const auto before = ListWithPython(archive);
        // The peer's entries are kept, so the new file alone counts.
        EXPECT_EQ(Update(archive, dir.path(), {(dir / "new.txt").string()}), 1);
        ExpectPeersAccept(archive);
        const auto after = ListWithPython(archive);
        ASSERT_EQ(after.entries.size(), before.entries.size() + 1);
        for (std::size_t i = 0; i < before.entries.size(); ++i) {
            EXPECT_EQ(after.entries[i].name, before.entries[i].name);
            EXPECT_EQ(after.entries[i].crc, before.entries[i].crc);
            EXPECT_EQ(after.entries[i].compressedSize, before.entries[i].compressedSize);
            EXPECT_EQ(after.entries[i].flags & 0x0008, 0u);  // no data descriptor any more
            // Bit 11 says how the name's bytes are to be read. As those bytes are copied
            // unchanged, the flag has to stay with them, set or not.
            EXPECT_EQ(after.entries[i].flags & 0x0800, before.entries[i].flags & 0x0800);
        }
        EXPECT_EQ(after.entries.back().name, "new.txt");
        // The comment of the old archive stays.
        TVCLUnZip read;
        read.SetZipName(archive.string());
        const std::string comment = read.GetArchiveComment();
        EXPECT_EQ(comment, std::string(name) == "infozip_comment.zip" ? "An archive comment" : "");
        // Carried-over names keep their bytes (and the version they were made by).
        TVCLUnZip old;
        // Opens the fixture itself, because the copy has been updated by now. The stored bytes are
        // compared here, where the loop above compared names as Python decoded them.
        old.SetZipName((ziptest::SourceDir() / "tests/backup/zip/fixtures" / name).string());
        old.OpenArchive();
        read.OpenArchive();
        for (std::size_t i = 0; i < old.EntryCount(); ++i) {
            EXPECT_EQ(read.Entry(static_cast<long long>(i)).StoredName(), old.Entry(static_cast<long long>(i)).StoredName());
            EXPECT_EQ(read.Entry(static_cast<long long>(i)).VersionMadeBy, old.Entry(static_cast<long long>(i)).VersionMadeBy);
        }
    }
}

TEST(ZipUpdate, AFailedUpdateLeavesTheArchiveAsItWas)
{
    fwtest::TempDir dir;
    // Long enough to be well under way when progress is reported, which is what triggers the
    // cancel below.
    Write(dir / "a.txt", std::string(500000, 'a'), kMay2024);
    Write(dir / "b.txt", "b", kMay2024);
    const fs::path archive = dir / "keep.zip";
    ASSERT_EQ(Update(archive, dir.path(), {(dir / "a.txt").string()}), 1);
    const std::string before = fwtest::readFile(archive);

    // A cancel in the middle.
    TVCLZip zip;
    zip.SetRelativePaths(true);
    zip.SetRootDir(dir.path().string());
    // The file has the same date as its entry, so zaUpdate would keep it; zaReplace makes the
    // component compress it again.
    zip.ZipAction = TZipAction::zaReplace;
    // Cancels from inside the progress handler, while Zip() is still running, so that the
    // exception has to come out of that call.
    zip.OnTotalPercentDone = [&](int) { zip.CancelOperation(); };
    zip.SetZipName(archive.string());
    zip.FilesList = {(dir / "a.txt").string(), (dir / "b.txt").string()};
    EXPECT_THROW(zip.Zip(), EUserCanceled);
    EXPECT_EQ(fwtest::readFile(archive), before);

    // An existing file that is not an archive.
    const fs::path notZip = dir / "notes.zip";
    // Long enough to hold an end record but without its signature. An empty file would not do
    // here: the end record search takes that for an archive without entries.
    fwtest::writeFile(notZip, std::string(1000, 'n'));
    try {
        Update(notZip, dir.path(), {(dir / "b.txt").string()});
        FAIL();
    } catch (const EIncompleteZip& e) {
        EXPECT_STREQ(e.what(), "Incomplete Zip File");
    }
    EXPECT_EQ(fwtest::readFile(notZip), std::string(1000, 'n'));
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 4u);  // a.txt, b.txt and the two archives: no temporary file left
}

TEST(ZipUpdate, ACommentSetAfterTheNameIsWritten)
{
    fwtest::TempDir dir;
    Write(dir / "a.txt", "a", kMay2024);
    TVCLZip zip;
    zip.SetZipName((dir / "c.zip").string());
    zip.SetArchiveComment("Created with a test");
    zip.FilesList = {(dir / "a.txt").string()};
    zip.Zip();
    // The comment and the file list are set again before the second run, which finds the archive
    // the first one made and so takes the path of an update.
    zip.SetArchiveComment("Created with a test");
    zip.FilesList = {(dir / "a.txt").string()};
    zip.Zip();  // an update of the same archive by the same component
    TVCLUnZip read;
    read.SetZipName((dir / "c.zip").string());
    EXPECT_EQ(read.GetArchiveComment(), "Created with a test");
    ExpectPeersAccept(dir / "c.zip");
}

// Entries carried into an archive from an earlier one: only the names
// asked for and not in the archive already, their data as it was (with the
// password it was written with), the result whole for every peer.
TEST(ZipUpdate, EntriesCarriedFromAnEarlierArchive)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "src";
    // Makes an encrypted archive of the named files under src, with names relative to it, so
    // "sub/b.txt" keeps its directory.
    const auto zipped = [&](const fs::path& archive, const std::vector<std::string>& names) {
        TVCLZip zip;
        zip.SetRelativePaths(true);
        zip.SetRootDir(root.string());
        zip.Password = "pw";
        zip.SetZipName(archive.string());
        for (const std::string& name : names) zip.FilesList.push_back((root / name).string());
        zip.Zip();
    };
    Write(root / "a.txt", "earlier a", kMay2024);
    Write(root / "sub/b.txt", "earlier b", kMay2024);
    Write(root / "c.txt", "earlier c", kMay2024);
    zipped(dir / "earlier.zip", {"a.txt", "sub/b.txt", "c.txt"});
    // The earlier archive is already written, so from here on a.txt differs between the two:
    // "earlier a" there, "now a" in the new one.
    Write(root / "a.txt", "now a", kMay2024 + 60);
    zipped(dir / "now.zip", {"a.txt"});

    TVCLZip now;
    // The writer's password, which checks the encrypted entries it carries.
    now.Password = "pw";
    now.SetZipName((dir / "now.zip").string());
    // One name for each case: a.txt is in the archive already, sub/b.txt is just in the earlier
    // one, and missing.txt is in neither. The archive is complete when the call returns; no Zip()
    // follows.
    const std::vector<std::string> carried =
        now.CarryEntries((dir / "earlier.zip").string(), {"a.txt", "sub/b.txt", "missing.txt"});

    EXPECT_EQ(carried, std::vector<std::string>{"sub/b.txt"});
    ziptest::PythonListing listing = ExpectPeersAccept(dir / "now.zip", "pw");
    std::vector<std::string> names;
    for (const auto& e : listing.entries) names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub/b.txt"}));
    std::string out;
    // Unpacks to standard output with the password, which shows that the carried data can still be
    // decrypted and not just listed.
    ASSERT_EQ(ziptest::Run({"unzip", "-p", "-P", "pw", (dir / "now.zip").string(), "sub/b.txt"}, &out), 0);
    EXPECT_EQ(out, "earlier b");
    ASSERT_EQ(ziptest::Run({"unzip", "-p", "-P", "pw", (dir / "now.zip").string(), "a.txt"}, &out), 0);
    // The archive's own a.txt has won over the earlier one of the same name.
    EXPECT_EQ(out, "now a");
}

// An entry is carried only when its data reads back to its CRC: one whose
// bytes were damaged, or that the earlier archive holds under another
// password, is named and left behind, the others carried.
TEST(ZipUpdate, EntriesThatDoNotMatchTheirCrcAreNotCarried)
{
    // An empty password makes an archive without encryption. In the damage cases both archives
    // share the password, so the changed byte is the sole reason for a refusal.
    struct Case {
        const char* name;
        const char* earlierPassword;
        bool damage;
    };
    for (const Case& c : {Case{"damaged", "", true}, Case{"damaged, encrypted", "pw", true},
                          Case{"another password", "old pw", false}}) {
        SCOPED_TRACE(c.name);
        fwtest::TempDir dir;
        const fs::path root = dir / "src";
        const auto zipped = [&](const fs::path& archive, const std::vector<std::string>& names,
                                const std::string& password) {
            TVCLZip zip;
            zip.SetRelativePaths(true);
            zip.SetRootDir(root.string());
            zip.Password = password;
            zip.SetZipName(archive.string());
            for (const std::string& name : names) zip.FilesList.push_back((root / name).string());
            zip.Zip();
        };
        Write(root / "a.txt", "earlier a", kMay2024);
        std::string varied;
        // A fixed sequence of letters, the same in every run. It has little for the compressor to
        // find, so 2000 letters stay far longer than the 40 bytes that the damage below goes into
        // the data. The letter is taken from the upper bits of x, and the unsigned product wraps
        // by definition.
        for (unsigned i = 0, x = 7; i < 2000; ++i, x = x * 1103515245u + 12345u) varied += static_cast<char>('a' + (x >> 16) % 26);
        Write(root / "b.txt", varied, kMay2024);
        zipped(dir / "earlier.zip", {"a.txt", "b.txt"}, c.earlierPassword);
        if (c.damage) {
            // A byte inside b.txt's data, past its local header (30 bytes, the name, the extra field).
            std::string bytes = fwtest::readFile(dir / "earlier.zip");
            // The search starts behind the first local header's fixed part. Local headers come
            // before the central directory, so the first hit is the name in b.txt's own local
            // header.
            const std::size_t name = bytes.find("b.txt", 30);
            ASSERT_NE(name, std::string::npos);
            // The extra field's length is in the two bytes right before the name, low byte first.
            const std::size_t extra = static_cast<std::uint8_t>(bytes[name - 2])
                                      | static_cast<std::uint8_t>(bytes[name - 1]) << 8;
            // The 5 bytes of the name and the extra field lead to the start of the data, and 40
            // more into it. The check below makes sure that this is still in front of the first
            // central record.
            const std::size_t at = name + 5 + extra + 40;
            ASSERT_LT(at, bytes.find("PK\x01\x02"));
            // An exclusive or with a value other than 0 changes the byte whatever it was. The CRC
            // in the headers stays, so the data no longer matches it.
            bytes[at] = static_cast<char>(bytes[at] ^ 0x21);
            fwtest::writeFile(dir / "earlier.zip", bytes);
        }
        Write(root / "c.txt", "now c", kMay2024 + 60);
        // The password of the new archive, which is also the one used for checking carried
        // entries: the earlier archive's own in the damage cases, and "pw" against "old pw" in the
        // last.
        const std::string password = c.damage ? c.earlierPassword : "pw";
        zipped(dir / "now.zip", {"c.txt"}, password);

        TVCLZip now;
        now.Password = password;
        now.SetZipName((dir / "now.zip").string());
        std::vector<std::string> damaged;
        // The third argument receives the names that were found but failed the check, apart from
        // the returned list of those carried.
        const std::vector<std::string> carried =
            now.CarryEntries((dir / "earlier.zip").string(), {"a.txt", "b.txt"}, &damaged);

        // Damage affects b.txt alone, so a.txt is still carried. A wrong password fails for both
        // entries and nothing is carried.
        EXPECT_EQ(carried, c.damage ? std::vector<std::string>{"a.txt"} : std::vector<std::string>{});
        EXPECT_EQ(damaged, c.damage ? std::vector<std::string>{"b.txt"} : (std::vector<std::string>{"a.txt", "b.txt"}));
        // The archive has to stay whole in every case, even when no entry could be added.
        ExpectPeersAccept(dir / "now.zip", password);
    }
}
