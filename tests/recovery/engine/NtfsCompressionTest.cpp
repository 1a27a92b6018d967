// NTFS data that is not stored as it reads: LZNT1-compressed files (made by
// ntfs-3g in a compressed folder), encrypted files, and records whose sizes
// or names come from a hostile image. The Sleuth Kit's icat is the oracle
// for contents.

#include <gtest/gtest.h>

#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "tests/recovery/engine/NtfsImage.h"
#include "tests/recovery/engine/RecoveryRun.h"
#include "tests/recovery/engine/SmallTarget.h"
#include "tests/support/Requirements.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

using NtfsCompression = RecoveryRun;

TEST_F(NtfsCompression, CompressedFilesAreListedReadAndRecoveredAsTheSleuthKitReadsThem)
{
    const auto volume = fixture("ntfs-compressed");
    const auto theirs = flsFiles(image_);
    ASSERT_EQ(theirs.size(), 6u);
    std::map<std::string, FoundObject*> ours;
    // Keyed by full path, in the form fls lists it, so the two listings can be matched entry by
    // entry.
    for (FoundObject* o : files(*volume)) ours[volume->GetObjectPath(*o) + o->name] = o;

    const auto reader = std::dynamic_pointer_cast<CFileSystem_NTFS>(volume->FileSystem());
    ASSERT_NE(reader, nullptr);
    std::vector<FoundObject*> items;
    for (const auto& [path, listed] : theirs) {
        SCOPED_TRACE(path);
        // Checked before the lookup, because operator[] would insert a null pointer for a missing
        // path and the next line would dereference it.
        ASSERT_TRUE(ours.count(path));
        const FoundObject& o = *ours[path];
        EXPECT_EQ(o.size, listed.size);
        EXPECT_EQ(o.Is(found_flags::kDeleted), listed.deleted);
        // Read in pieces that cross compression units at odd places.
        std::string read;
        // Pieces start at 7001, 14002, 21003 and so on, so the place inside a unit where a read
        // begins keeps shifting.
        std::vector<std::uint8_t> piece(7001);
        for (std::uint64_t at = 0; at < static_cast<std::uint64_t>(o.size); at += piece.size()) {
            // Cuts the last piece to what is left of the file, so a full answer is always exactly
            // the amount wanted.
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(piece.size(), o.size - at));
            const std::uint32_t got = reader->FileRead(o, piece, at, want);
            read.append(reinterpret_cast<const char*>(piece.data()), got);
            // A short read ends the loop instead of leaving a gap; the comparison with icat then
            // fails on the missing bytes.
            if (got < want) break;
        }
        // Compared inside EXPECT_TRUE so that a failure does not print two whole files.
        EXPECT_TRUE(read == output({"icat", image_.string(), listed.address}));
        items.push_back(ours[path]);
    }

    recover(volume, items);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 6);
    EXPECT_TRUE(loggedWith("ReadError").empty());
    const auto hashes = manifest("ntfs-compressed");
    ASSERT_EQ(hashes.size(), 6u);
    for (const auto& [path, hash] : hashes) {
        SCOPED_TRACE(path);
        // The leading slash has to go: joined to a path, an absolute right side would replace
        // out() altogether.
        const std::string recovered = fwtest::readFile(out() / path.substr(1));
        EXPECT_EQ(sha256(recovered), hash);
        EXPECT_TRUE(recovered == output({"icat", image_.string(), theirs.at(path).address}));
    }
}

TEST_F(NtfsCompression, AStaleNameSizeGivesWayEncryptedDataStaysAndNamesAreDefused)
{
    const auto volume = fixture("ntfs-hostile");
    FoundObject* claimed = named(*volume, "Claimed.txt");
    FoundObject* secret = named(*volume, "Secret.txt");
    // Holds a bell, a terminal colour sequence and a line feed, which could garble a terminal or
    // split a log line if written out raw.
    const std::string hostileName = "Bell\aEsc\x1b[31mLine\nFeed.txt";
    FoundObject* forged = named(*volume, hostileName);
    ASSERT_NE(claimed, nullptr);
    ASSERT_NE(secret, nullptr);
    ASSERT_NE(forged, nullptr);
    // Its name claims 1 TiB, a size a rename leaves behind: the data's own is the file's.
    EXPECT_EQ(claimed->size, 100);

    recover(volume, {claimed, secret, forged});
    const auto hashes = manifest("ntfs-hostile");
    EXPECT_EQ(sha256(fwtest::readFile(out() / "Claimed.txt")), hashes.at("/Claimed.txt"));
    // The stale size in the name is passed over silently: it is neither used nor reported as a
    // false claim.
    EXPECT_TRUE(loggedWith("claims").empty());
    EXPECT_TRUE(loggedWith("ReadError").empty());

    // No ciphertext passes for the file.
    EXPECT_FALSE(fs::exists(out() / "Secret.txt"));
    EXPECT_EQ(loggedWith("File 'Secret.txt' is encrypted (EFS)").size(), 1u);

    // On disk each control character becomes one underscore, while "[31m" is plain text and stays.
    EXPECT_EQ(fwtest::readFile(out() / "Bell_Esc_[31mLine_Feed.txt"), "forged\n");
    // The log spells the same characters as escapes, so the original name can still be told from
    // it.
    EXPECT_FALSE(loggedWith("Recovering file: Bell\\x07Esc\\x1b[31mLine\\nFeed.txt").empty());
    for (const std::string& line : computer_.Log().Lines())
        EXPECT_EQ(line.find_first_of("\a\n\r\x1b"), std::string::npos) << line;
    // The encrypted one is not written.
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 2);
    const auto left = computer_.Recovery().NotRecoveredSince(0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].name, "Secret.txt");
}

TEST_F(NtfsCompression, AnAttributeClaimingNearly2To63BytesOverOneClusterIsNotWritten)
{
    testbytes::NtfsImage image;
    // The largest value a signed 64-bit size can hold, so adding anything to it, even to round up
    // to a cluster, would overflow.
    const std::uint64_t claimed = INT64_MAX;
    // The run 0x11, 0x01, 100 has one byte of count and one of offset: a single cluster, at
    // cluster 100. That is 512 bytes in this image, the figure the messages below give.
    image.setRecord(testbytes::NtfsRecord(testbytes::NtfsImage::kRecordSize, 20)
                        .fileName(5, u"huge.bin")
                        .nonResident(0x80, claimed, {0x11, 0x01, 100}));
    // The one cluster holds real data, so something could be written; leaving the file out is a
    // decision and not a lack of bytes.
    image.fillCluster(100, 'h');
    auto volume = CVolume::FromMemory(image.bytes);
    computer_.Adopt(*volume);
    analyseVolume(*volume, app_);
    FoundObject* huge = named(*volume, "huge.bin");
    ASSERT_NE(huge, nullptr);
    // The size is kept as claimed at this stage; it is weighed against the volume only when
    // recovery is asked for.
    EXPECT_EQ(huge->size, INT64_MAX);

    recover(volume, {huge});
    // Its beginning would pass for the file: nothing goes under its name.
    EXPECT_FALSE(fs::exists(out() / "huge.bin"));
    EXPECT_EQ(loggedWith("'huge.bin' claims 9223372036854775807 bytes; its volume holds at most 512 of them").size(),
              1u);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 0);
    const auto left = computer_.Recovery().NotRecoveredSince(0);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].reason, "only 512 of its 9223372036854775807 bytes lie on the volume");
}

TEST_F(NtfsCompression, ADeletedCompressedFileIsNotBegunWhereItsRealSizeWouldNotFit)
{
    const auto volume = fixture("ntfs-compressed");
    FoundObject* packed = named(*volume, "Deleted packed.txt");
    ASSERT_NE(packed, nullptr);
    ASSERT_TRUE(packed->Is(found_flags::kDeleted));
    const auto size = static_cast<std::uint64_t>(packed->size);
    // What the file takes up on the volume in its compressed form, less than the size it reads as.
    const std::uint64_t clusters = volume->StoredBytesOf(*packed, size);
    // A destination with room for its clusters and not for what it reads as.
    const std::uint64_t room = (clusters + size) / 2 / 4096 * 4096;
    // The room is the midpoint rounded down to 4096: 8192 stored and 40960 read would give 24576.
    // These checks make sure that rounding has left it strictly between the two, with over 4096
    // bytes missing for the full size.
    ASSERT_LT(clusters, room);
    ASSERT_LT(room + 4096, size);
    // Mounted over the output folder before recovery starts, so the free space recovery finds is
    // the small one. Mounting needs rights not every machine grants, hence the skip.
    const SmallTarget target(out(), std::to_string(room));
    if (!target.mounted()) FW_SKIP_OR_FAIL() << "mounting a tmpfs is not allowed here";

    recover(volume, {packed});
    // is_empty throws on a missing path, so this also requires that the folder itself was made.
    EXPECT_TRUE(fs::is_empty(out() / "Packed")) << "begun, then taken back";
    const auto left = computer_.Recovery().NotRecoveredSince(0);
    ASSERT_EQ(left.size(), 1u);
    // The blame lies with the destination and not with the file's data, which is whole on the
    // volume.
    EXPECT_EQ(left[0].by, CRecovery::LeftOutBy::Destination);
    EXPECT_EQ(left[0].reason, "its " + std::to_string(size) + " bytes did not fit in the " + std::to_string(room) +
                                  " bytes the destination had free");
    // Nothing was read for it: the file was never begun.
    EXPECT_TRUE(loggedWith("Recovering file").empty());
}

}  // namespace
}  // namespace recovery
