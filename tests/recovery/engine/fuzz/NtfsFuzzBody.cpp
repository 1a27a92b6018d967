/*
 * Builds NTFS volumes in memory from fuzzer input and drives the reader's parsers over them. Four
 * of the five entry points lay the input over one structure of a generated image, while the last
 * takes the input as the whole volume; the index-node one also calls the index parsers directly
 * first. Their images go through analyseAndRead, which analyses the volume, hands the reader some
 * search finds and then reads back what the store holds. No result is compared with an expected
 * one, so only a crash, a hang or a sanitizer report marks an input as bad.
 */
#include "tests/recovery/engine/fuzz/NtfsFuzzBody.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/ntfs/NtfsFolderIndex.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/recovery/engine/NtfsImage.h"
#include "tests/recovery/engine/fuzz/FuzzComputer.h"

namespace {

using namespace recovery;
using testbytes::NtfsImage;
using testbytes::NtfsRecord;

// What recovery does with every object: read it, a chunk at a time (bounded).
void readObjects(CVolume& volume, CFileSystem_NTFS& reader)
{
    std::vector<std::uint8_t> buffer(4096);
    for (std::size_t i = 0; i < volume.store.Count() && i < 256; ++i) {
        const FoundObject object = *volume.store.At(i);
        // A negative size is raised to 0 before the cast, because as an unsigned number it would
        // be huge. A size of 5000 is read at 0 and 4096; even the largest stops after four chunks.
        for (std::uint64_t at = 0; at < 16384 && at < static_cast<std::uint64_t>(std::max<std::int64_t>(object.size, 0));
             at += buffer.size())
            if (reader.FileRead(object, buffer, at, static_cast<std::uint32_t>(buffer.size())) == 0) break;
        (void)volume.GetObjectPath(object);
    }
}

void analyseAndRead(std::vector<std::uint8_t> bytes)
{
    auto volume = CVolume::FromMemory(std::move(bytes));
    FuzzComputer().Adopt(*volume);
    volume->AnalyseBootSector();
    // Record 5 is the root directory on NTFS, and the generated images name it as parent too.
    volume->store.SetRootFolderId(5);
    auto reader = std::make_shared<CFileSystem_NTFS>(*volume);
    reader->Analyse();
    FoundObject find;
    // Finds are byte offsets. Record 16 is the one the bodies below mostly replace, and 17 is the
    // first that FuzzNtfsAttributeList fills from the rest of its input.
    for (std::size_t record : {16u, 17u, 30u}) {
        find.offset = static_cast<std::int64_t>(NtfsImage::RecordOffset(static_cast<std::uint32_t>(record)));
        reader->ScanFoundRecords(find);
    }
    // The same offset at which FuzzNtfsRecord puts its second copy, so the two must change
    // together.
    find.offset = 400 * 512;
    reader->ScanFoundRecords(find);
    readObjects(*volume, *reader);
}

}  // namespace

void FuzzNtfsBootSector(const std::uint8_t* data, std::size_t size)
{
    NtfsImage image;
    // The run list reads as a header 0x21 (one length byte, two offset bytes), 4 clusters at
    // cluster 0x0100, then the ending 0.
    image.setRecord(NtfsRecord(1024, 16).fileName(5, u"file").nonResident(0x80, 3000, {0x21, 4, 0, 1, 0}));
    // Shorter input replaces just the front of the sector and leaves the valid rest in place.
    std::copy_n(data, std::min<std::size_t>(size, 512), image.bytes.begin());
    analyseAndRead(std::move(image.bytes));
}

void FuzzNtfsRecord(const std::uint8_t* data, std::size_t size)
{
    NtfsImage image;
    const std::size_t n = std::min(size, NtfsImage::kRecordSize);
    std::copy_n(data, n, image.bytes.begin() + static_cast<std::ptrdiff_t>(NtfsImage::RecordOffset(16)));
    // The same record outside the $MFT, where only the search finds it.
    std::copy_n(data, n, image.bytes.begin() + 400 * 512);
    analyseAndRead(std::move(image.bytes));
}

void FuzzNtfsAttributeList(const std::uint8_t* data, std::size_t size)
{
    NtfsImage image;
    // An input of 600 bytes gives a list of 512 and leaves 88 for the records; one of 512 or less
    // leaves them untouched.
    const std::size_t listBytes = std::min<std::size_t>(size, 512);
    image.setRecord(NtfsRecord(1024, 16)
                        .resident(0x20, std::vector<std::uint8_t>(data, data + listBytes))
                        .nonResident(0x80, 4096, {0x21, 2, 0, 1, 0}));
    // The rest as records 17 on, fixed up as the input has them.
    const std::size_t rest = std::min(size - listBytes, (NtfsImage::kRecords - 17) * NtfsImage::kRecordSize);
    std::copy_n(data + listBytes, rest, image.bytes.begin() + static_cast<std::ptrdiff_t>(NtfsImage::RecordOffset(17)));
    analyseAndRead(std::move(image.bytes));
}

void FuzzNtfsIndexNode(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) return;
    // Little-endian, so the bytes 0x10 0x01 give 272. The value is not checked against the node's
    // length, which leaves that case to the parser.
    const std::size_t header = data[0] | std::size_t{data[1]} << 8;
    std::vector<std::uint8_t> node(data + 2, data + std::min<std::size_t>(size, 2 + 65536));
    std::vector<IndexEntry> entries;
    AppendIndexNodeEntries(node, header, entries);
    // Parsed as a copy, so that the image below still gets the node's bytes as the input has them.
    std::vector<std::uint8_t> record = node;
    AppendIndexRecordEntries(record, entries);

    // Ring A and Ring B name each other as parent; the folder whose index
    // allocation holds the input may name either.
    constexpr std::uint32_t kIndexCluster = 300;
    NtfsImage image;
    image.setRecord(NtfsRecord(1024, 5, 3).fileName(5, u".").indexRoot({16}));
    // The run's offset bytes 0x2C 0x01 are 0x012C, which is 300: it has to match kIndexCluster,
    // and its 8 clusters match the limit of the copy below.
    image.setRecord(NtfsRecord(1024, 16, 3).fileName(5, u"Shelf").indexRoot({})
                        .indexAllocation({0x21, 8, 0x2C, 0x01}, 4096, {0xFF}));
    image.setRecord(NtfsRecord(1024, 20, 3).fileName(21, u"Ring A"));
    image.setRecord(NtfsRecord(1024, 21, 3).fileName(20, u"Ring B"));
    std::copy_n(node.begin(), std::min<std::size_t>(node.size(), 8 * NtfsImage::kClusterBytes),
                image.bytes.begin() + std::ptrdiff_t{kIndexCluster} * NtfsImage::kClusterBytes);
    analyseAndRead(std::move(image.bytes));
}

void FuzzNtfsImage(const std::uint8_t* data, std::size_t size)
{
    analyseAndRead(std::vector<std::uint8_t>(data, data + std::min<std::size_t>(size, 8u << 20)));
}
