// NTFS files as recovery writes them: a file under every name its record
// holds (hard links), sparse files with their holes kept as holes, and a run
// that writes no more data than its volume holds, however much the records
// claim. Volumes built byte by byte (tests/recovery/engine/NtfsImage.h).

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <set>

#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "tests/recovery/engine/NtfsImage.h"
#include "tests/recovery/engine/RecoveryRun.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
using testbytes::NtfsImage;
using testbytes::NtfsRecord;

constexpr std::size_t kRecord = NtfsImage::kRecordSize;
constexpr std::uint64_t kImageCluster = NtfsImage::kClusterBytes;

class NtfsNamesAndHoles : public RecoveryRun {
protected:
    std::shared_ptr<CVolume> analysed(const NtfsImage& image)
    {
        auto volume = CVolume::FromMemory(image.bytes);
        computer_.Adopt(*volume);
        analyseVolume(*volume, app_);
        return volume;
    }

    // The files of the records a test made (no system files).
    static std::vector<FoundObject*> userFiles(CVolume& volume)
    {
        std::vector<FoundObject*> out;
        for (FoundObject* o : files(volume))
            if (o->id >= 16) out.push_back(o);
        return out;
    }

    std::set<std::string> paths(CVolume& volume)
    {
        std::set<std::string> out;
        for (FoundObject* o : userFiles(volume)) out.insert(volume.GetObjectPath(*o) + o->name);
        return out;
    }

    std::vector<std::string> notRecoveredReasons()
    {
        std::vector<std::string> out;
        for (const auto& item : computer_.Recovery().NotRecoveredSince(0)) out.push_back(item.name + ": " + item.reason);
        return out;
    }

    // What the file holds at `offset`, `length` bytes.
    static std::string readAt(const fs::path& file, std::uint64_t offset, std::size_t length)
    {
        std::string bytes(length, '\0');
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {};
        const ssize_t got = ::pread(fd, bytes.data(), length, static_cast<off_t>(offset));
        ::close(fd);
        bytes.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return bytes;
    }

    static std::uint64_t allocated(const fs::path& file)
    {
        struct stat st {};
        return ::stat(file.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_blocks) * 512 : UINT64_MAX;
    }
};

TEST_F(NtfsNamesAndHoles, EveryNameOfAFileIsListedAndRecoveredWithItsBytes)
{
    NtfsImage image;
    image.setRecord(NtfsRecord(kRecord, 16, 3).fileName(5, u"Photos"));
    image.setRecord(NtfsRecord(kRecord, 17, 3).fileName(5, u"Album"));
    // Three links in two folders; the short name is the first one's second spelling.
    image.setRecord(NtfsRecord(kRecord, 18)
                        .fileName(16, u"IMG_0001.jpg", 1)
                        .fileName(16, u"IMG_00~1.JPG", 2)
                        .fileName(16, u"IMG_0001-copy.jpg", 0)
                        .fileName(17, u"Holiday.jpg", 0)
                        .nonResident(0x80, 1000, {0x11, 2, 100}));
    image.fillCluster(100, 'a');
    image.fillCluster(101, 'b');
    // A deleted file: only its record's names are left.
    image.setRecord(NtfsRecord(kRecord, 19, 0)
                        .fileName(17, u"Old.txt", 1)
                        .fileName(16, u"Old link.txt", 0)
                        .resident(0x80, {'o', 'l', 'd'}));
    // One name and its short spelling: one file.
    image.setRecord(NtfsRecord(kRecord, 20)
                        .fileName(5, u"A long name.txt", 1)
                        .fileName(5, u"ALONGN~1.TXT", 2)
                        .resident(0x80, {'l'}));
    const auto volume = analysed(image);
    EXPECT_EQ(paths(*volume), (std::set<std::string>{"/Photos/IMG_0001.jpg", "/Photos/IMG_0001-copy.jpg",
                                                     "/Album/Holiday.jpg", "/Album/Old.txt", "/Photos/Old link.txt",
                                                     "/A long name.txt"}));
    for (FoundObject* o : userFiles(*volume))
        EXPECT_EQ(o->Is(found_flags::kDeleted), o->id == 19) << o->name;

    recover(volume, userFiles(*volume));
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 6);
    const std::string photo = std::string(kImageCluster, 'a') + std::string(1000 - kImageCluster, 'b');
    for (const char* path : {"Photos/IMG_0001.jpg", "Photos/IMG_0001-copy.jpg", "Album/Holiday.jpg"})
        EXPECT_EQ(fwtest::readFile(out() / path), photo) << path;
    for (const char* path : {"Album/Old.txt", "Photos/Old link.txt"}) EXPECT_EQ(fwtest::readFile(out() / path), "old");
}

TEST_F(NtfsNamesAndHoles, ASparseFileIsWrittenWholeWithItsHolesAsHoles)
{
    // Three data clusters, each after a hole of 1 GiB (longer than the
    // 256 KiB volume): 2 GiB and three clusters in all.
    constexpr std::uint64_t kHole = std::uint64_t{1} << 21;  // clusters
    const std::uint64_t size = (3 + 2 * kHole) * kImageCluster;
    NtfsImage image;
    image.setRecord(NtfsRecord(kRecord, 16)
                        .fileName(5, u"Sparse.bin")
                        .nonResident(0x80, size,
                                     {0x11, 1, 110, 0x03, 0x00, 0x00, 0x20, 0x11, 1, 1, 0x03, 0x00, 0x00, 0x20,
                                      0x11, 1, 1}));
    image.fillCluster(110, '1');
    image.fillCluster(111, '2');
    image.fillCluster(112, '3');
    const auto volume = analysed(image);
    FoundObject* sparse = named(*volume, "Sparse.bin");
    ASSERT_NE(sparse, nullptr);
    EXPECT_EQ(sparse->size, static_cast<std::int64_t>(size));

    recover(volume, {sparse});
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
    EXPECT_TRUE(notRecoveredReasons().empty());
    EXPECT_TRUE(loggedWith("claims").empty());
    const fs::path file = out() / "Sparse.bin";
    ASSERT_EQ(fs::file_size(file), size);
    // It takes the room of its data, not of its size.
    EXPECT_LT(allocated(file), std::uint64_t{1} << 20);
    const std::uint64_t second = (1 + kHole) * kImageCluster;
    EXPECT_EQ(readAt(file, 0, kImageCluster), std::string(kImageCluster, '1'));
    EXPECT_EQ(readAt(file, second, kImageCluster), std::string(kImageCluster, '2'));
    EXPECT_EQ(readAt(file, size - kImageCluster, kImageCluster), std::string(kImageCluster, '3'));
    for (const std::uint64_t zero : {kImageCluster, second - 64, second + kImageCluster, size - kImageCluster - 100})
        EXPECT_EQ(readAt(file, zero, 64), std::string(64, '\0')) << zero;
}

TEST_F(NtfsNamesAndHoles, ARunWritesNoMoreDataThanItsVolumeHoldsAndNamesWhatItRefused)
{
    NtfsImage image;
    const std::uint64_t volumeBytes = std::uint64_t{NtfsImage::kClusters} * kImageCluster;
    // Eight files of 4 GiB each: one cluster of data, the rest a hole.
    std::vector<std::string> sparse, full;
    for (std::uint32_t n = 16; n < 24; ++n) {
        sparse.push_back("sparse" + std::to_string(n));
        image.setRecord(NtfsRecord(kRecord, n)
                            .fileName(5, std::u16string(sparse.back().begin(), sparse.back().end()))
                            .nonResident(0x80, std::uint64_t{1} << 32, {0x11, 1, 100, 0x03, 0xFF, 0xFF, 0x7F}));
    }
    // Six files over the same 300 clusters (150 KiB) each: together far more than the 256 KiB volume.
    for (std::uint32_t n = 24; n < 30; ++n) {
        full.push_back("full" + std::to_string(n));
        image.setRecord(NtfsRecord(kRecord, n)
                            .fileName(5, std::u16string(full.back().begin(), full.back().end()))
                            .nonResident(0x80, 300 * kImageCluster, {0x22, 0x2C, 0x01, 100, 0}));
    }
    for (std::uint32_t c = 100; c < 400; ++c) image.fillCluster(c, static_cast<std::uint8_t>(c));
    const auto volume = analysed(image);
    std::vector<FoundObject*> items;
    for (const auto& names : {sparse, full})
        for (const std::string& name : names) items.push_back(named(*volume, name));
    ASSERT_EQ(std::ranges::count(items, nullptr), 0);

    recover(volume, items);
    // The holes cost nothing. A run writes at most twice what the volume
    // holds (deleted files may repeat live files' clusters): three full
    // files fit in that, the other three would not.
    const std::uint64_t bound = 2 * volumeBytes;
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 11);
    std::uint64_t data = 0;
    for (const std::string& name : sparse) {
        EXPECT_EQ(fs::file_size(out() / name), std::uint64_t{1} << 32) << name;
        EXPECT_LT(allocated(out() / name), std::uint64_t{1} << 20) << name;
        data += kImageCluster;
    }
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(fs::exists(out() / full[i]));
        EXPECT_EQ(fs::file_size(out() / full[i]), 300 * kImageCluster);
        data += 300 * kImageCluster;
    }
    EXPECT_LE(data, bound);
    const auto refused = notRecoveredReasons();
    ASSERT_EQ(refused.size(), 3u);
    for (std::size_t i = 3; i < full.size(); ++i) {
        EXPECT_FALSE(fs::exists(out() / full[i])) << full[i];
        EXPECT_EQ(refused[i - 3], full[i] + ": its 153600 bytes of data would take this run past the " +
                                      std::to_string(bound) + " bytes it writes at most (twice what its volume holds)");
    }
    EXPECT_EQ(loggedWith("than a run writes from its volume (" + std::to_string(bound) + " bytes").size(), 3u);

    // A new run starts with the whole volume again.
    recover(volume, {items.back()});
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 1);
}

TEST_F(NtfsNamesAndHoles, AFileCountsOnceAgainstTheRunsBoundHoweverManyNamesItHas)
{
    NtfsImage image;
    const std::uint64_t bound = 2 * std::uint64_t{NtfsImage::kClusters} * kImageCluster;
    // One record of 150 KiB of data under four names: 600 KiB across its
    // names, more than the 512 KiB a run of this volume writes.
    const std::vector<std::string> links{"link1", "link2", "link3", "link4"};
    NtfsRecord linked(kRecord, 16);
    for (const std::string& name : links) linked.fileName(5, std::u16string(name.begin(), name.end()), 0);
    image.setRecord(linked.nonResident(0x80, 300 * kImageCluster, {0x22, 0x2C, 0x01, 100, 0}));
    // Distinct records over the same clusters still count each: two fit
    // beside the linked file, the third would pass the bound.
    const std::vector<std::string> copies{"copy17", "copy18", "copy19"};
    for (std::uint32_t n = 17; n < 20; ++n) {
        const std::string& name = copies[n - 17];
        image.setRecord(NtfsRecord(kRecord, n)
                            .fileName(5, std::u16string(name.begin(), name.end()))
                            .nonResident(0x80, 300 * kImageCluster, {0x22, 0x2C, 0x01, 100, 0}));
    }
    for (std::uint32_t c = 100; c < 400; ++c) image.fillCluster(c, static_cast<std::uint8_t>(c));
    const auto volume = analysed(image);
    std::vector<FoundObject*> items;
    for (const auto& names : {links, copies})
        for (const std::string& name : names) items.push_back(named(*volume, name));
    ASSERT_EQ(std::ranges::count(items, nullptr), 0);

    recover(volume, items);
    EXPECT_EQ(computer_.Recovery().RecoveredCount(), 6);
    std::string data;
    for (std::uint32_t c = 100; c < 400; ++c) data += std::string(kImageCluster, static_cast<char>(c));
    // Every name holds the whole of the record's data (compared quietly: 150 KiB).
    for (const std::string& name : {links[0], links[1], links[2], links[3], copies[0], copies[1]})
        EXPECT_TRUE(fwtest::readFile(out() / name) == data) << name;
    EXPECT_FALSE(fs::exists(out() / copies[2]));
    const std::string refused = copies[2] + ": its 153600 bytes of data would take this run past the " +
                                std::to_string(bound) + " bytes it writes at most (twice what its volume holds)";
    EXPECT_EQ(notRecoveredReasons(), std::vector<std::string>{refused});
}

}  // namespace
}  // namespace recovery
