// Archives deflated ahead on several threads: valid for every reader and
// holding the same files as the writer's own single-threaded pass; a read
// that fails part-way is an error naming the file, never a short entry.

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "backup/zip/VCLZip.h"
#include "backup/zip/ZipErrors.h"
#include "tests/backup/zip/ZipPeers.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// The generator's sequence is fixed by the C++ standard, so one seed gives the same bytes in each
// run and a test can build its expected content again. Text rows differ only in a number from 0 to
// 999 and deflate well; the other branch gives random bytes that hardly shrink.
std::string AheadBytes(std::size_t size, std::uint32_t seed, bool text)
{
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    while (bytes.size() < size) {
        if (text)
            bytes += "row " + std::to_string(random() % 1000) + " of the ahead test\n";
        else
            bytes += static_cast<char>(random() & 0xFF);
    }
    // The last text row can run past the size asked for, so the surplus is cut to make the length
    // exact.
    bytes.resize(size);
    return bytes;
}

void WriteAheadFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    fwtest::writeFile(file, bytes);
}

// zlib's CRC-32 taken straight from the source bytes, an expected value that owes nothing to the
// writer under test.
std::uint32_t CrcOf(const std::string& bytes)
{
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The stored name of each entry with its size and CRC, as Python reads them
// (it checks every entry's data against its CRC on the way).
std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> AheadContent(const fs::path& archive)
{
    std::map<std::string, std::pair<std::uint64_t, std::uint32_t>> content;
    const auto listing = ziptest::ListWithPython(archive);
    EXPECT_TRUE(listing.ok) << listing.output;
    // Entries that share a name collapse into the last one here, so the map alone would not show a
    // duplicate; the thread test also compares the reader's entry count.
    for (const auto& e : listing.entries) content[e.name] = {e.size, e.crc};
    return content;
}

// A writer as the compressor sets it up, with `threads` deflating.
struct AheadWriter {
    TVCLZip zip;
    std::vector<std::string> messages;

    AheadWriter(const fs::path& root, int threads, int level)
    {
        zip.SetRelativePaths(true);
        zip.SetRootDir(root.string() + "/");
        zip.RelativePathList = {root.string() + "/"};
        zip.PackLevel = level;
        zip.DeflateThreads = threads;
        zip.NoCompressList = {"*.jpg"};
        // The handler captures `this`, so an AheadWriter must stay where it was built: a copied or
        // moved one would still report into the messages of the first object.
        zip.OnHandleMessage = [this](int id, const std::string&, const std::string& name, unsigned, int&) {
            messages.push_back(std::to_string(id) + " " + name);
        };
    }
    // Gives back the result of TVCLZip::Zip, which the tests compare with the number of files they
    // wrote. The wildcard together with Recurse takes in the sub-folders.
    int Zip(const fs::path& archive, const fs::path& root)
    {
        zip.SetZipName(archive.string());
        zip.Recurse = true;
        zip.FilesList = {(root / "*").string()};
        return zip.Zip();
    }
};

// The name of the file an open descriptor reads.
std::string NameOfFd(int fd)
{
    // The link in /proc leads from the descriptor to its path. If it cannot be read, the error
    // overload gives an empty path, and the name matches no file.
    std::error_code error;
    return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error).filename().string();
}

}  // namespace

TEST(ZipDeflateAhead, ThreadsWriteTheSameFilesAsTheWriterAlone)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "src";
    std::map<std::string, std::string> files;
    files["empty.txt"] = "";
    files["sub/empty too.bin"] = "";
    // Over three chunks: text that deflates well, then bytes that do not.
    files["big.bin"] = AheadBytes(2'500'000, 1, true) + AheadBytes(1'300'000, 2, false);
    // 1 << 20 is 1,048,576 bytes, a size right on a boundary, where an off-by-one would leave an
    // extra empty piece or lose the last one.
    files["exactly one chunk.txt"] = AheadBytes(std::size_t{1} << 20, 3, true);
    files["stored.jpg"] = AheadBytes(1'500'000, 4, false);
    files["naïve – 日本/€uro.txt"] = AheadBytes(5000, 5, true);
    // Sizes go from 0 bytes (f0) to 299 * 37 = 11,063 bytes, and each third file is random rather
    // than text. With the six files above this makes 306 entries, many small ones beside a few
    // large ones.
    for (int i = 0; i < 300; ++i)
        files["many/f" + std::to_string(i) + ".txt"] = AheadBytes(static_cast<std::size_t>(i * 37), 100 + i, i % 3 != 0);
    for (const auto& [name, bytes] : files) WriteAheadFile(root / name, bytes);

    // Level 0 stores everything; the other levels deflate all but the *.jpg file.
    for (const int level : {0, 1, 7, 9}) {
        std::map<int, std::map<std::string, std::pair<std::uint64_t, std::uint32_t>>> byThreads;
        for (const int threads : {1, 4}) {
            SCOPED_TRACE("level " + std::to_string(level) + ", " + std::to_string(threads) + " thread(s)");
            const fs::path archive = dir / ("l" + std::to_string(level) + "t" + std::to_string(threads) + ".zip");
            AheadWriter w(root, threads, level);
            // The count covers files only: the folders "sub" and "many" add nothing to the 306.
            EXPECT_EQ(w.Zip(archive, root), static_cast<int>(files.size()));
            EXPECT_TRUE(w.messages.empty());
            ziptest::ExpectPeersAccept(archive);
            byThreads[threads] = AheadContent(archive);

            // Our own reader sees the same directory.
            TVCLUnZip read;
            read.SetZipName(archive.string());
            // Opens the archive explicitly only if naming it has not already brought in the
            // entries.
            if (read.EntryCount() == 0) read.OpenArchive();
            ASSERT_EQ(read.EntryCount(), files.size());
            for (std::size_t i = 0; i < read.EntryCount(); ++i) {
                const TZipHeaderInfo& entry = read.Entry(static_cast<long long>(i));
                const auto source = files.find(entry.FullName());
                ASSERT_NE(source, files.end()) << entry.FullName();
                EXPECT_EQ(entry.UncompressedSize(), source->second.size()) << entry.FullName();
                EXPECT_EQ(entry.Crc32, CrcOf(source->second)) << entry.FullName();
                // stored.jpg matches NoCompressList and so stays stored at each level. Above level
                // 0 the empty files are expected as method 8 (deflate) too, not as stored.
                const bool stored = level == 0 || entry.FullName() == "stored.jpg";
                EXPECT_EQ(entry.CompressionMethod, stored ? 0 : 8) << entry.FullName();
            }
        }
        // Compares names, sizes and CRCs, not compressed bytes: one thread and four may cut the
        // deflate stream differently and still hold the same files.
        EXPECT_EQ(byThreads[1], byThreads[4]) << "level " << level;
    }
}

TEST(ZipDeflateAhead, AReadThatFailsPartWayIsAnErrorNamingTheFile)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "src";
    // The names of the two good files sort before and after bad.bin, so the failure is set among
    // entries that read without trouble.
    WriteAheadFile(root / "a.txt", AheadBytes(20000, 1, true));
    WriteAheadFile(root / "bad.bin", AheadBytes(3'000'000, 2, true));
    WriteAheadFile(root / "z.txt", AheadBytes(20000, 3, true));
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(std::to_string(threads) + " thread(s)");
        AheadWriter w(root, threads, 6);
        // The disk fails past 1.5 MB of bad.bin, on every thread and every try.
        w.zip.ReadAt = [](int fd, void* buffer, std::size_t count, off_t offset) -> ssize_t {
            // A read fails as soon as its end passes the limit, even if it starts below it:
            // 1,048,576 bytes from offset 1,048,576 would end at 2,097,152 and fail whole. The
            // cheap offset test comes first, so the /proc link is looked up only for reads that go
            // that far.
            if (offset + static_cast<off_t>(count) > 1'500'000 && NameOfFd(fd) == "bad.bin") {
                errno = EIO;
                return -1;
            }
            return ::pread(fd, buffer, count, offset);
        };
        const fs::path archive = dir / ("t" + std::to_string(threads) + ".zip");
        try {
            w.Zip(archive, root);
            // ADD_FAILURE does not leave the test, so the check for a leftover archive below still
            // runs.
            ADD_FAILURE() << "the archive was written";
        } catch (const EZipStreamError& error) {
            EXPECT_NE(std::string(error.what()).find((root / "bad.bin").string()), std::string::npos) << error.what();
        }
        // The error must also leave no archive behind under the final name, not even a partial
        // one.
        EXPECT_FALSE(fs::exists(archive));
    }
}

TEST(ZipDeflateAhead, AFileChangedAfterItWasReadAheadIsOneWholeVersion)
{
    fwtest::TempDir dir;
    const fs::path root = dir / "src";
    const std::string before = AheadBytes(2'200'000, 1, true);
    const std::string added = AheadBytes(700'000, 2, false);
    // Twenty files of 50,000 bytes plus f9x.txt make the 21 entries expected below. In byte order
    // f9x.txt comes after all the others, as 'x' sorts behind the '.' of f9.txt.
    for (int i = 0; i < 20; ++i) WriteAheadFile(root / ("f" + std::to_string(i) + ".txt"), AheadBytes(50000, 10 + i, true));
    WriteAheadFile(root / "f9x.txt", before);
    AheadWriter w(root, 4, 6);
    // Grows the file once its turn comes: the threads have most likely read it by then.
    w.zip.OnStartZip = [&](const std::string& name, TZipHeaderInfo&, bool&) {
        // The temporary stream is destroyed at the end of the statement, so the added bytes are
        // flushed and the file closed before the writer goes on.
        if (fs::path(name).filename() == "f9x.txt") std::ofstream(name, std::ios::app | std::ios::binary) << added;
    };
    const fs::path archive = dir / "changed.zip";
    EXPECT_EQ(w.Zip(archive, root), 21);
    ziptest::ExpectPeersAccept(archive);
    const auto content = AheadContent(archive);
    const auto entry = content.find("f9x.txt");
    ASSERT_NE(entry, content.end());
    const std::pair<std::uint64_t, std::uint32_t> old{before.size(), CrcOf(before)};
    const std::pair<std::uint64_t, std::uint32_t> grown{before.size() + added.size(), CrcOf(before + added)};
    // Timing decides which version is archived, so both are accepted: 2,200,000 bytes or
    // 2,900,000. Size and CRC are compared as a pair, so an old size with new data, or a mix of
    // both, matches neither.
    EXPECT_TRUE(entry->second == old || entry->second == grown) << entry->second.first;
}
