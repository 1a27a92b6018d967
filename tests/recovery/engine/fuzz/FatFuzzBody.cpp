/*
 * Drives the FAT code with arbitrary bytes at three depths: bare boot sector and table, folder
 * entries on a valid volume, and a whole volume. The latter two adopt a memory volume into the
 * shared FuzzComputer, analyse it through analysedReader, feed the parser, and finish with
 * readObjects. Results are mostly ignored, since the aim is that no input crashes or hangs the
 * code.
 */
#include "tests/recovery/engine/fuzz/FatFuzzBody.h"

#include <algorithm>
#include <vector>

#include "recovery/engine/volume/FatLayout.h"
#include "recovery/engine/fat/FileSystemFAT.h"
#include "recovery/engine/LocalComputer.h"
#include "tests/recovery/engine/FatImage.h"
#include "tests/recovery/engine/fuzz/FuzzComputer.h"

namespace {

using namespace recovery;

// What recovery does with every object: read it, a chunk at a time (bounded).
void readObjects(CVolume& volume, CFileSystem_FAT& reader)
{
    // Limits the work per input to 256 objects and 16384 bytes of each, four reads of 4096. A
    // claimed size can be huge or negative; negative ones are clamped to 0 and skip the reading.
    std::vector<std::uint8_t> buffer(4096);
    for (std::size_t i = 0; i < volume.store.Count() && i < 256; ++i) {
        const FoundObject object = *volume.store.At(i);
        for (std::uint64_t at = 0; at < 16384 && at < static_cast<std::uint64_t>(std::max<std::int64_t>(object.size, 0));
             at += buffer.size())
            if (reader.FileRead(object, buffer, at, static_cast<std::uint32_t>(buffer.size())) == 0) break;
        (void)volume.GetObjectPath(object);
    }
}

std::shared_ptr<CFileSystem_FAT> analysedReader(CVolume& volume)
{
    // The boot sector has to be analysed first, as it decides the FAT kind. That sets the root
    // folder ID, 2 for FAT32, whose root is an ordinary cluster chain, and 0 for the others,
    // before Analyse starts. The reader is built on the volume, so callers keep the volume alive
    // alongside it.
    volume.AnalyseBootSector();
    const auto kind = FatKindOf(volume.FileSystem()->PartitionType());
    volume.store.SetRootFolderId(kind == FatKind::Fat32 ? 2 : 0);
    auto reader = std::make_shared<CFileSystem_FAT>(volume);
    reader->Analyse();
    return reader;
}

}  // namespace

void FuzzFatBootAndTable(const std::uint8_t* data, std::size_t size)
{
    if (size < 512) return;
    const std::span<const std::uint8_t> boot(data, 512);
    for (FatKind kind : {FatKind::Fat12, FatKind::Fat16, FatKind::Fat32}) {
        std::string error;
        // The volume as large as its tables claim, within a bound.
        const auto layout = FatLayout::Read(boot, kind, std::max<std::uint64_t>(size, 64u << 20), error);
        if (!layout) continue;
        // The earlier size check keeps size - 512 from wrapping. The table may be shorter than the
        // layout claims, so chains can lead past its end.
        const std::size_t tableBytes = std::min<std::size_t>(size - 512, layout->UsedFatBytes());
        FatTable table(kind, std::vector<std::uint8_t>(data + 512, data + 512 + tableBytes));
        // Cluster numbers start at 2, so 10 clusters use numbers 2 to 11 and need 12 bits.
        CBitArray scratch(std::uint64_t{layout->clusterCount} + 2, false);
        std::vector<std::uint32_t> chain;
        // Starts with the reserved numbers 0 and 1 on purpose, and can exceed the cluster count of
        // a small volume.
        for (std::uint32_t first = 0; first < 64; ++first) {
            table.Chain(*layout, first, 4096, scratch, chain);
            (void)FatFileRuns(*layout, table, first, std::uint64_t{first} * 4096, first % 2 == 0, scratch);
        }
    }
}

void FuzzFatFolderEntries(const std::uint8_t* data, std::size_t size)
{
    using recovery::testbytes::FatImage;
    FatImage::Geometry g;
    g.totalSectors = 256;
    g.sectorsPerFat = 1;
    g.rootEntries = 16;
    FatImage image(g);
    // The entries as a folder cluster too, so reads of the objects reach it.
    const std::size_t room = image.bytes.size() - image.ClusterAt(2);
    std::copy_n(data, std::min(size, room), image.bytes.begin() + static_cast<std::ptrdiff_t>(image.ClusterAt(2)));
    auto volume = CVolume::FromMemory(image.bytes);
    FuzzComputer().Adopt(*volume);
    auto reader = analysedReader(*volume);
    reader->ParseFolderEntries(std::span(data, size), 0);
    readObjects(*volume, *reader);
}

void FuzzFatImage(const std::uint8_t* data, std::size_t size)
{
    auto volume = CVolume::FromMemory(std::vector<std::uint8_t>(data, data + size));
    FuzzComputer().Adopt(*volume);
    auto reader = analysedReader(*volume);
    FoundObject find;
    find.typeId = 25;
    // Start, middle and last sector: 4096 bytes give 0, 2048 and 3584. Inputs under 512 bytes make
    // the last one negative, hence the clamp.
    for (std::int64_t offset : {std::int64_t{0}, static_cast<std::int64_t>(size / 2), static_cast<std::int64_t>(size) - 512}) {
        find.offset = std::max<std::int64_t>(offset, 0);
        reader->ScanFoundRecords(find);
    }
    readObjects(*volume, *reader);
}
