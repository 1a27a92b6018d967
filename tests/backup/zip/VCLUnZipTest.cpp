// The archive reader on the peers' archives (every entry as Python lists it),
// on split archives through the part-name events, and on damaged files.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "backup/zip/VCLUnZip.h"
#include "backup/zip/ZipErrors.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/backup/zip/ZipAssembly.h"
#include "tests/backup/zip/ZipPeers.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using ziptest::SourceDir;

namespace {

fs::path Fixture(const std::string& name)
{
    return SourceDir() / "tests/backup/zip/fixtures" / name;
}

// Fields are joined without zero padding, so 5 January 2024 at 09:03:00 becomes 2024-1-5-9-3-0.
// The dates in the Python listing are compared with this as plain text, so both sides must keep
// the same form.
std::string DateText(platform::TDateTime value)
{
    const platform::DateParts p = platform::decodeDateTime(value);
    return std::to_string(p.year) + "-" + std::to_string(p.month) + "-" + std::to_string(p.day) + "-"
           + std::to_string(p.hour) + "-" + std::to_string(p.minute) + "-" + std::to_string(p.second);
}

// Every entry of the reader equals Python's listing of the same file.
void ExpectSameAsPython(TVCLUnZip& zip, const fs::path& listedFile, bool offsets = true)
{
    const auto listing = ziptest::ListWithPython(listedFile);
    // A failed ASSERT only leaves this helper, not the test that called it. It must stand before
    // the loop, which indexes both lists by the same number.
    ASSERT_TRUE(listing.ok) << listing.output;
    ASSERT_EQ(zip.EntryCount(), listing.entries.size());
    for (std::size_t i = 0; i < listing.entries.size(); ++i) {
        const auto& py = listing.entries[i];
        const TZipHeaderInfo& e = zip.Entry(static_cast<long long>(i));
        SCOPED_TRACE(py.name);
        EXPECT_EQ(e.FullName(), py.name);
        EXPECT_EQ(e.UncompressedSize(), py.size);
        EXPECT_EQ(e.CompressedSize(), py.compressedSize);
        EXPECT_EQ(e.Crc32, py.crc);
        if (offsets) {
            EXPECT_EQ(e.RelativeOffset(), py.offset);
        }
        EXPECT_EQ(DateText(zip.GetFileDateTime(static_cast<long long>(i))), py.date);
    }
}

// 7-Zip's technical listing of an archive, which reads split sets too.
struct SevenZipEntry {
    std::string path;
    std::uint64_t size = 0, packed = 0, volume = 0, offset = 0;
    std::uint32_t crc = 0;
};
std::vector<SevenZipEntry> ListWith7z(const fs::path& archive)
{
    std::string output;
    // EXPECT is used because the ASSERT macros need a function that returns void, and this one
    // returns the list.
    EXPECT_EQ(ziptest::Run({"7z", "l", "-slt", archive.string()}, &output), 0);
    std::vector<SevenZipEntry> entries;
    // Parsing starts at the dashed line. The block before it describes the archive itself and has
    // its own Path line, which would otherwise be counted as an entry.
    std::istringstream lines(output.substr(output.find("\n----------")));
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first " = ". In "Size = 120" it is found at 4, so the key is "Size" and
        // the value starts at 7, past the three separator characters.
        const auto eq = line.find(" = ");
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 3);
        // A Path line opens a new entry, and the keys after it fill that entry until the next
        // Path. This relies on Path coming first in each block.
        if (key == "Path") entries.push_back({value});
        // 7-Zip leaves a value blank where it has none, for instance the CRC of a folder. Such
        // fields keep their zero, since stoull and stoul throw on empty text.
        if (entries.empty() || value.empty()) continue;
        if (key == "Size") entries.back().size = std::stoull(value);
        if (key == "Packed Size") entries.back().packed = std::stoull(value);
        // The CRC is printed in hexadecimal, unlike the other numbers, hence base 16.
        if (key == "CRC") entries.back().crc = static_cast<std::uint32_t>(std::stoul(value, nullptr, 16));
        if (key == "Volume Index") entries.back().volume = std::stoull(value);
        if (key == "Offset") entries.back().offset = std::stoull(value);
    }
    return entries;
}

void ExpectSameAs7z(TVCLUnZip& zip, const std::vector<SevenZipEntry>& listing)
{
    ASSERT_EQ(zip.EntryCount(), listing.size());
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const TZipHeaderInfo& e = zip.Entry(static_cast<long long>(i));
        SCOPED_TRACE(listing[i].path);
        EXPECT_EQ(e.FullName(), listing[i].path);
        EXPECT_EQ(e.UncompressedSize(), listing[i].size);
        EXPECT_EQ(e.CompressedSize(), listing[i].packed);
        EXPECT_EQ(e.Crc32, listing[i].crc);
        // Both sides count volumes from 0, so an entry that begins in the .z01 part has number 0
        // here.
        EXPECT_EQ(e.DiskNumberStart(), listing[i].volume);
    }
}

std::vector<std::uint8_t> ReadBytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    // Reads to the end of the file through a pair of stream iterators. A file that cannot be
    // opened gives an empty vector, not an error.
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes)
{
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // reader can open the file right after the call.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// Tests depend on these exact texts: DamagedArchives uses the length of "first.txt" to find the
// second central record and expects 18 bytes for "and the second one".
std::vector<ziptest::AssemblyEntry> TwoEntries()
{
    return {{"first.txt", "the first file's text", true}, {"second.txt", "and the second one", false}};
}

}  // namespace

TEST(VCLUnZip, ReadsEveryPeersArchiveAsPythonListsIt)
{
    for (const char* name : {"infozip_comment.zip", "infozip_streamed.zip", "sevenzip.zip", "bsdtar.zip",
                             "python_utf8_zip64.zip"}) {
        SCOPED_TRACE(name);
        // Each archive gets its own reader, so nothing read from one can hide a failure in the
        // next.
        TVCLUnZip zip;
        zip.SetZipName(Fixture(name).string());
        zip.OpenArchive();
        ExpectSameAsPython(zip, Fixture(name));
        EXPECT_FALSE(zip.DirectoryRebuilt());
        zip.CloseArchive();
    }
    TVCLUnZip zip;
    zip.SetZipName(Fixture("infozip_comment.zip").string());
    // OpenArchive is not called on this reader. Asking for the comment has to be enough to get the
    // archive read, and the entries below are then available too.
    EXPECT_EQ(zip.GetArchiveComment(), "An archive comment");
    EXPECT_EQ(zip.Entry(1).FullName(), "sub/");
    // The directory part keeps its trailing slash, so Directory and FileName joined give the full
    // name again.
    EXPECT_TRUE(zip.Entry(2).Directory() == "sub/" && zip.Entry(2).FileName() == "empty.txt");
}

TEST(VCLUnZip, MoreThan65535EntriesThroughTheZip64EndRecord)
{
    fwtest::TempDir dir;
    const fs::path file = dir / "many.zip";
    ASSERT_EQ(ziptest::Run({"/usr/bin/python3", "-c",
                            "import sys, zipfile\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                            "    for i in range(65537): z.writestr('f%05d' % i, b'')\n",
                            file.string()}),
              0);
    TVCLUnZip zip;
    zip.SetZipName(file.string());
    zip.OpenArchive();
    // The classic end record counts entries in 16 bits, where 65537 would wrap to 1. The full
    // number can only come from the Zip64 record.
    EXPECT_EQ(zip.EntryCount(), 65537u);
    EXPECT_TRUE(zip.EndCentral().Zip64End().has_value());
    EXPECT_EQ(zip.Entry(65536).FullName(), "f65536");
}

TEST(VCLUnZip, SplitArchiveThroughThePartNameEvent)
{
    fwtest::TempDir dir;
    // The parts must lie side by side under one base name, because the default part names are
    // built from the name of the .zip file.
    for (const char* part : {"split.z01", "split.z02", "split.zip"}) fs::copy_file(Fixture(part), dir / part);
    const auto listing = ListWith7z(dir / "split.zip");
    ASSERT_EQ(listing.size(), 3u);

    TVCLUnZip zip;
    zip.SetZipName((dir / "split.zip").string());
    zip.OpenArchive();
    EXPECT_EQ(zip.GetMultiMode(), TMultiMode::mmBlocks);
    EXPECT_EQ(zip.NumberOfParts(), 3);
    ExpectSameAs7z(zip, listing);
    // Guards the comparison above: if every entry began in the first part, the disk numbers would
    // all be 0 and prove little.
    EXPECT_GT(zip.Entry(2).DiskNumberStart(), 0u);

    // A set whose central directory starts in part 3 and runs on into the last
    // part: both are opened through the event, with their part types.
    const auto last = ReadBytes(dir / "split.zip");
    TEndCentral end;
    TZipMemoryStream lastStream(last);
    ASSERT_TRUE(end.Find(lastStream));
    const auto centralAt = static_cast<std::size_t>(end.CentralDirOffset());
    // The fixed part of a central record is 46 bytes long, so a cut 20 bytes in splits the first
    // record itself. The reader has to join it from two files.
    const std::size_t cut = centralAt + 20;
    // Skipping five characters drops "split" and keeps the extension, so split.z01 is copied as
    // set.z01.
    for (const char* part : {"split.z01", "split.z02"})
        fs::copy_file(Fixture(part), dir / (std::string("set") + (part + 5)));
    WriteBytes(dir / "set.z03", std::vector<std::uint8_t>(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(cut)));
    // The old end record, 22 bytes when it has no comment, is dropped here. A new one that
    // describes four parts is appended below.
    std::vector<std::uint8_t> tail(last.begin() + static_cast<std::ptrdiff_t>(cut), last.end() - 22);
    TEndCentral moved;
    // Disk numbers in the record count from 0: 3 is the fourth file, set.zip, and 2 is set.z03,
    // where the directory begins.
    moved.SetThisDisk(3);
    moved.SetCentralStartDisk(2);
    moved.SetEntriesThisDisk(0);
    moved.SetTotalEntries(end.TotalEntries());
    moved.SetCentralDirSize(end.CentralDirSize());
    // The offset counts from the start of the part that holds the directory's first byte. As
    // set.z03 begins with the same bytes as the old last part, the value still fits.
    moved.SetCentralDirOffset(centralAt);
    TZipMemoryStream endBytes;
    moved.Write(endBytes);
    tail.insert(tail.end(), endBytes.Bytes().begin(), endBytes.Bytes().end());
    WriteBytes(dir / "set.zip", tail);

    TVCLUnZip parts;
    std::vector<std::pair<int, TSplitPartType>> asked;
    // The name arrives already filled with the default, and the handler only checks it. Part
    // numbers count from 1 here, so disk 2 of the end record is asked for as part 3.
    parts.OnFileNameForSplitPart = [&](std::string& name, int number, TSplitPartType type) {
        asked.emplace_back(number, type);
        EXPECT_EQ(name, number == 4 ? (dir / "set.zip").string() : (dir / "set.z0").string() + std::to_string(number));
    };
    parts.SetZipName((dir / "set.zip").string());
    parts.OpenArchive();
    // The list is compared whole, so it also shows that parts 1 and 2 are not asked for while only
    // the directory is read.
    EXPECT_EQ(asked, (std::vector<std::pair<int, TSplitPartType>>{{3, TSplitPartType::spMiddle},
                                                                   {4, TSplitPartType::spLast}}));
    // The listing of the split set still holds: the central records were divided between files but
    // not altered, and the local data kept its disk numbers.
    ExpectSameAs7z(parts, listing);

    // The same set on a removable drive is spanned: parts come from the
    // next-disk event, or from the insert-disk question.
    auto boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    // The drive callback answers Removable for every path, so the very same files are now treated
    // as a spanned set without a real drive.
    TVCLUnZip span({boxes, nullptr, [](const std::string&) { return platform::files::DriveKind::Removable; }});
    span.SetZipName((dir / "set.zip").string());
    // No next-disk handler is set yet, so the reader falls back to the message box. The fake has
    // been given no answer, and the open ends as canceled.
    EXPECT_THROW(span.OpenArchive(), EUserCanceled);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "Please insert disk 3 of the multi-disk set.");
    std::vector<int> disks;
    // The handler must supply the file name itself, again with numbers from 1. The same reader is
    // opened a second time, so the cancel before must leave it usable.
    span.OnGetNextDisk = [&](int disk, std::string& name) {
        disks.push_back(disk);
        name = disk == 4 ? (dir / "set.zip").string() : (dir / ("set.z0" + std::to_string(disk))).string();
    };
    span.OpenArchive();
    EXPECT_EQ(span.GetMultiMode(), TMultiMode::mmSpan);
    EXPECT_EQ(disks, (std::vector<int>{3, 4}));
    EXPECT_EQ(span.EntryCount(), 3u);
}

TEST(VCLUnZip, DefaultPartNames)
{
    TVCLUnZip zip;
    zip.SetZipName("/media/usb/backup.set.zip");
    // The names are worked out from the text alone, and no such file has to exist. Everything from
    // the first dot of the file name is replaced, so ".set" is lost as well.
    EXPECT_EQ(zip.DefaultPartName(2, false), "/media/usb/backup.z02");
    // Two digits are a minimum width, not a limit: 2 gives z02 and 100 gives z100.
    EXPECT_EQ(zip.DefaultPartName(100, false), "/media/usb/backup.z100");
    // With true the part is the last one and gets .zip whatever its number.
    EXPECT_EQ(zip.DefaultPartName(3, true), "/media/usb/backup.zip");
    EXPECT_EQ(zip.FormerPartName(2), "/media/usb/backup.zip.z02");
    zip.BlockMode = TBlockMode::bmClassic;
    // The classic mode drops the "z" and pads to three digits.
    EXPECT_EQ(zip.DefaultPartName(7, false), "/media/usb/backup.007");
}

TEST(VCLUnZip, DamagedArchives)
{
    fwtest::TempDir dir;
    const fs::path good = dir / "good.zip";
    ziptest::AssembleArchive(good, TwoEntries(), {"", "", false});
    const auto bytes = ReadBytes(good);
    TEndCentral end;
    TZipMemoryStream goodStream(bytes);
    ASSERT_TRUE(end.Find(goodStream));
    // Bytes before this position are local headers with their data, and the central directory
    // starts here. The damaged copies below are cut or patched relative to it.
    const auto centralAt = static_cast<std::size_t>(end.CentralDirOffset());

    // Not a ZIP file at all.
    WriteBytes(dir / "text.zip", std::vector<std::uint8_t>(3000, 'x'));
    {
        TVCLUnZip zip;
        zip.SetZipName((dir / "text.zip").string());
        try {
            zip.OpenArchive();
            FAIL();
        } catch (const EIncompleteZip& e) {
            EXPECT_STREQ(e.what(), "Incomplete Zip File");
        }
        // The same file is opened again under each mode, so the mode alone decides which exception
        // comes.
        zip.IncompleteZipMode = TIncompleteZipMode::izAssumeNotAZip;
        EXPECT_THROW(zip.OpenArchive(), ENotAZipFile);
        zip.IncompleteZipMode = TIncompleteZipMode::izAssumeBad;
        // This mode tries to rebuild the directory from local headers, as the next case shows.
        // Plain text has none, so the attempt ends in EBadZipFile.
        EXPECT_THROW(zip.OpenArchive(), EBadZipFile);
        EXPECT_EQ(zip.ZipName(), "");  // cleared before EBadZipFile
    }

    // Local headers only: incomplete, then rebuilt (the handler may choose).
    WriteBytes(dir / "local.zip", std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(centralAt)));
    {
        TVCLUnZip zip;
        zip.SetZipName((dir / "local.zip").string());
        EXPECT_THROW(zip.OpenArchive(), EIncompleteZip);
        // The name survives this failure, unlike the one above, which lets the same reader try
        // again below.
        EXPECT_EQ(zip.ZipName(), (dir / "local.zip").string());
        EXPECT_EQ(zip.EntryCount(), 0u);
        // The handler receives the mode by reference, and what it leaves there is used in place of
        // the property.
        zip.OnInCompleteZip = [](TIncompleteZipMode& mode) { mode = TIncompleteZipMode::izAssumeBad; };
        zip.OpenArchive();
        EXPECT_TRUE(zip.DirectoryRebuilt());
        // The undamaged archive is listed, as Python cannot read a file without a central
        // directory. Offsets match too, because nothing was put in front of the local headers.
        ExpectSameAsPython(zip, good);
    }

    // A central record with an extra length that is not there.
    {
        auto patched = bytes;
        // The extra length sits 30 bytes into a central record. If the 7 were believed, the second
        // record would be looked for at 46 + 9 + 7 = 62 instead of 55.
        ziprec::Put16(patched.data() + centralAt + 30, 7);
        WriteBytes(dir / "extra.zip", patched);
        TVCLUnZip zip;
        zip.SetZipName((dir / "extra.zip").string());
        zip.OpenArchive();
        EXPECT_FALSE(zip.DirectoryRebuilt());
        ASSERT_EQ(zip.EntryCount(), 2u);
        // The false length is corrected to 0 and the directory stays in use, so this damage needs
        // no rebuild.
        EXPECT_EQ(zip.Entry(0).CentralExtraLength, 0);
        EXPECT_EQ(zip.Entry(1).FullName(), "second.txt");
    }

    // Two central records for one local header: rebuilt from the local headers.
    {
        auto patched = bytes;
        // The first record takes 46 fixed bytes plus the 9 of its name, so the second one starts
        // 55 bytes after centralAt.
        const std::size_t second = centralAt + 46 + std::string("first.txt").size();
        // The field at 42 holds the offset of the local header. With 0 the second record points to
        // the first file's header, as the first record does.
        ziprec::Put32(patched.data() + second + 42, 0);
        WriteBytes(dir / "dup.zip", patched);
        TVCLUnZip zip;
        zip.SetZipName((dir / "dup.zip").string());
        zip.OpenArchive();
        EXPECT_TRUE(zip.DirectoryRebuilt());
        ExpectSameAsPython(zip, good);
    }

    // A self-extractor: 20,000 bytes in front, offsets not adjusted.
    {
        std::vector<std::uint8_t> exe(20000, 0x90);
        exe.insert(exe.end(), bytes.begin(), bytes.end());
        WriteBytes(dir / "setup.EXE", exe);
        TVCLUnZip zip;
        zip.SetZipName((dir / "setup.EXE").string());
        zip.OpenArchive();
        EXPECT_TRUE(zip.DirectoryRebuilt());
        ASSERT_EQ(zip.EntryCount(), 2u);
        EXPECT_EQ(zip.Entry(0).FullName(), "first.txt");
        // The first local header was at 0, so after the rebuild it has to be the length of the
        // block in front, counted from the start of the whole file.
        EXPECT_EQ(zip.Entry(0).RelativeOffset(), 20000u);
        EXPECT_EQ(zip.Entry(1).UncompressedSize(), 18u);
    }

    // An empty file is an archive without entries.
    WriteBytes(dir / "empty.zip", {});
    TVCLUnZip empty;
    empty.SetZipName((dir / "empty.zip").string());
    // Zero bytes open without an exception, whereas the 3000 bytes of text above were refused.
    empty.OpenArchive();
    EXPECT_EQ(empty.EntryCount(), 0u);
    // No index is valid in an empty archive, not even 0.
    EXPECT_THROW(empty.Entry(0), EListError);
}

TEST(VCLUnZip, CancelStopsTheRead)
{
    fwtest::TempDir dir;
    ziptest::AssembleArchive(dir / "a.zip", TwoEntries());
    TVCLUnZip zip;
    zip.SetZipName((dir / "a.zip").string());
    // Called before the read starts, so the request has to stay pending until OpenArchive looks at
    // it.
    zip.CancelOperation();
    try {
        zip.OpenArchive();
        FAIL();
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User Aborted Operation");
    }
    EXPECT_EQ(zip.EntryCount(), 0u);
    // A cancel drops the entries but keeps the name, which is why the next OpenArchive needs no
    // new SetZipName.
    EXPECT_EQ(zip.ZipName(), (dir / "a.zip").string());
    zip.OpenArchive();  // the request was used up
    EXPECT_EQ(zip.EntryCount(), 2u);
}

TEST(VCLUnZip, NameChangesAndTheChooser)
{
    fwtest::TempDir dir;
    ziptest::AssembleArchive(dir / "a.zip", TwoEntries(), {"", "kept comment", false});
    auto chooser = std::make_shared<platform::ui::FakeFileChooser>();
    TVCLUnZip zip({nullptr, chooser, {}});
    zip.SetZipName((dir / "a.zip").string());
    zip.OpenArchive();
    EXPECT_EQ(zip.GetArchiveComment(), "kept comment");
    zip.SetZipName((dir / "a.zip").string());  // the same name keeps what was read
    EXPECT_EQ(zip.EntryCount(), 2u);
    zip.SetZipName((dir / "A.zip").string());  // another file on Linux
    EXPECT_EQ(zip.EntryCount(), 0u);
    // The end record is reset together with the entries: its comment length goes from 12, for
    // "kept comment", back to 0.
    EXPECT_EQ(zip.EndCentral().CommentLength(), 0);

    // One answer is queued, so the first "?" gets a file and the later questions find none and
    // count as canceled.
    chooser->answers = {{(dir / "a.zip").string()}};
    zip.SetZipName((dir / "?").string());
    EXPECT_EQ(zip.ZipName(), (dir / "a.zip").string());
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].title, "Open a Zip File");
    EXPECT_EQ(chooser->requests[0].startPath, dir.path().string());
    EXPECT_EQ(chooser->requests[0].filters.size(), 4u);
    try {
        zip.SetZipName("/nowhere/?");
        FAIL();
    } catch (const EUserCanceled& e) {
        EXPECT_STREQ(e.what(), "User canceled setting zip file name.");
    }
    // The question for "/nowhere/?" starts at the root, while the one above started in the folder
    // written before the "?".
    EXPECT_EQ(chooser->requests.back().startPath, "/");
    EXPECT_THROW(zip.SetDestDir("?"), EUserCanceled);
    EXPECT_TRUE(chooser->requests.back().newFolderButton);
    // The destination loses its trailing slash, while RootDir below gains one. Code that joins
    // paths has to respect the difference.
    zip.SetDestDir("/out/");
    EXPECT_EQ(zip.DestDir(), "/out");

    // Without windows a "?" name and a message answer Cancel.
    TVCLUnZip quiet;
    EXPECT_THROW(quiet.SetZipName("x?"), EUserCanceled);
    EXPECT_EQ(quiet.HandleMessage(184, "text", "caption", kMbOkCancel), kIdCancel);
    quiet.SetRootDir("/data");
    EXPECT_EQ(quiet.RootDir(), "/data/");
    // Setting the root folder also enters it, with its slash, in the list of relative paths.
    EXPECT_EQ(quiet.RelativePathList, std::vector<std::string>{"/data/"});
}

TEST(VCLUnZip, SortEntriesAndComments)
{
    fwtest::TempDir dir;
    // The stored order is b, a, c with sizes 5, 1 and 3, so the name, size and archive orders all
    // differ.
    ziptest::AssembleArchive(dir / "a.zip", {{"b.txt", "12345", false}, {"a.txt", "1", false}, {"c.txt", "123", false}});
    TVCLUnZip zip;
    zip.SetZipName((dir / "a.zip").string());
    // Set before OpenArchive, the mode is applied as part of the read.
    zip.SortMode = TZipSortMode::ByName;
    zip.OpenArchive();
    EXPECT_EQ(zip.Entry(0).FileName(), "a.txt");
    zip.SortEntries(TZipSortMode::ByUnCompressedSize);
    // The largest size comes first, since b.txt has 5 bytes. An ascending sort would put a.txt
    // here.
    EXPECT_EQ(zip.Entry(0).FileName(), "b.txt");
    zip.SortEntries(TZipSortMode::ByNone);
    EXPECT_EQ(zip.Entry(0).FileName(), "b.txt");
    // This index tells the orders apart. b.txt leads both by size and in the archive, but second
    // place is c.txt by size and a.txt as stored.
    EXPECT_EQ(zip.Entry(1).FileName(), "a.txt");
    zip.SortMode = TZipSortMode::ByName;  // alone: no new order until the next read
    EXPECT_EQ(zip.Entry(1).FileName(), "a.txt");

    zip.SetArchiveComment("new");
    EXPECT_TRUE(zip.EndCentral().Modified);
    zip.SetFileComment(0, "per file");
    EXPECT_EQ(zip.GetFileComment(0), "per file");
    // Three entries make 2 the last valid index, so 3 is the first one refused.
    EXPECT_THROW(zip.GetFileComment(3), EListError);
    // More than the format's 16-bit length holds is the archive's own error.
    EXPECT_THROW(zip.SetFileComment(0, std::string(70000, 'c')), EVCLZipException);
    // A refused comment must leave the earlier one in place. Cut to 16 bits, the length 70000
    // would have become 4464.
    EXPECT_EQ(zip.GetFileComment(0), "per file");
    EXPECT_THROW(zip.SetArchiveComment(std::string(70000, 'c')), EVCLZipException);
    EXPECT_EQ(zip.GetArchiveComment(), "new");
    try {
        zip.Entry(-1);
    } catch (const EListError& e) {
        EXPECT_STREQ(e.what(), "Index -1 is out of range");
    }
}
