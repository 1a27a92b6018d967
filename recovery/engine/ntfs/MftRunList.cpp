/*
 * Unpacks the run list of an NTFS attribute into DataRun entries that map file clusters (VCNs) to
 * volume clusters (LCNs), and answers layout and size questions from them. DecodeMappingPairs does
 * the unpacking; the other methods work on runs_. Its ascending order without overlaps, which
 * sortRuns restores, is what the binary search in VcnToLcn and the early exits of the counting
 * methods rely on. findHoles derives holes_ from runs_, and ExtentAt answers from those holes and
 * the initialized size.
 */
#include "recovery/engine/ntfs/MftRecordReader.h"

#include <algorithm>
#include <limits>

#include "recovery/engine/ntfs/FileSystemNTFS.h"

namespace recovery {

// Each element is a header byte, whose low half gives the size of the length field and whose high
// half that of the offset field, then the two fields, low byte first. The bytes 21 18 34 56 mean
// 0x18 = 24 clusters at LCN 0x5634 = 22068. A malformed element ends the decoding; the runs before
// it stay in `runs`.
void MftRecordReader::DecodeMappingPairs(std::span<const std::uint8_t> pairs, std::int64_t firstVcn,
                                         std::uint64_t clusterCount, std::vector<DataRun>& runs, std::int64_t vcnEnd)
{
    std::int64_t lcn = 0;
    std::int64_t vcn = firstVcn;
    std::size_t i = 0;
    while (i < pairs.size() && pairs[i] != 0) {
        const unsigned lengthSize = pairs[i] & 0x0F;
        const unsigned offsetSize = pairs[i] >> 4;
        if (lengthSize == 0 || lengthSize > 8 || offsetSize > 8 || pairs.size() - i - 1 < lengthSize + offsetSize)
            return;
        ++i;
        std::uint64_t length = 0;
        for (unsigned b = 0; b < lengthSize; ++b) length |= std::uint64_t{pairs[i + b]} << (8 * b);
        i += lengthSize;
        std::uint64_t raw = 0;
        for (unsigned b = 0; b < offsetSize; ++b) raw |= std::uint64_t{pairs[i + b]} << (8 * b);
        i += offsetSize;
        // The offset is signed, so a set top bit is carried through the upper bytes: the single
        // byte F0 becomes -16. Eight bytes already fill the value, and a shift by 64 would be
        // undefined.
        if (offsetSize > 0 && offsetSize < 8 && (raw >> (8 * offsetSize - 1)) != 0)
            raw |= ~std::uint64_t{0} << (8 * offsetSize);
        const auto delta = static_cast<std::int64_t>(raw);
        // A hole takes no clusters: only the VCNs bound it. Clusters on the
        // disk cannot outnumber the volume's.
        if (length == 0 || (offsetSize != 0 && length > clusterCount) || vcn > vcnEnd ||
            length > static_cast<std::uint64_t>(vcnEnd - vcn))
            return;
        DataRun run;
        run.length = static_cast<std::int64_t>(length);
        run.firstVcn = vcn;
        run.lastVcn = vcn + run.length - 1;
        // A sparse run leaves lcn alone: the next offset counts from the last run that had
        // clusters.
        if (offsetSize == 0) {
            run.sparse = 1;
        } else {
            if ((delta > 0 && lcn > std::numeric_limits<std::int64_t>::max() - delta) ||
                (delta < 0 && lcn < std::numeric_limits<std::int64_t>::min() - delta))
                return;
            lcn += delta;
            // Compared by subtraction, so that lcn + length cannot wrap.
            if (lcn < 0 || static_cast<std::uint64_t>(lcn) > clusterCount ||
                length > clusterCount - static_cast<std::uint64_t>(lcn))
                return;
            run.lcn = lcn;
        }
        runs.push_back(run);
        vcn = run.lastVcn + 1;
    }
}

void MftRecordReader::sortRuns()
{
    // Most lists are in order and do not overlap: nothing to sort or drop.
    if (std::ranges::adjacent_find(runs_, [](const DataRun& a, const DataRun& b) {
            return b.firstVcn < a.firstVcn || b.firstVcn <= a.lastVcn;
        }) == runs_.end())
        return;
    std::stable_sort(runs_.begin(), runs_.end(),
                     [](const DataRun& a, const DataRun& b) { return a.firstVcn < b.firstVcn; });
    // Overlapping VCNs from a damaged list: the first holder wins.
    std::vector<DataRun> kept;
    // An overlapping run is dropped whole, not trimmed: of 0-9, 5-14 and 10-19 the first and third
    // stay.
    for (const DataRun& run : runs_)
        if (kept.empty() || run.firstVcn > kept.back().lastVcn) kept.push_back(run);
    runs_ = std::move(kept);
}

void MftRecordReader::findHoles()
{
    holes_.clear();
    if (!nonResident_) return;
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    // Compressed data: only a unit that is sparse from end to end is a
    // hole; sparse clusters inside a unit are what compression saved.
    const std::uint64_t unit = compressionUnit_ != 0 ? std::uint64_t{1} << compressionUnit_ : 1;
    for (const DataRun& run : runs_) {
        if (!run.sparse) continue;
        // The start is rounded up and the end down to whole units. With 16-cluster units a sparse
        // run over VCNs 10-47 gives the hole 16-47, and one over 10-20 gives none.
        const std::uint64_t first = (static_cast<std::uint64_t>(run.firstVcn) + unit - 1) / unit * unit;
        const std::uint64_t end = (static_cast<std::uint64_t>(run.lastVcn) + 1) / unit * unit;
        if (end <= first) continue;
        if (!holes_.empty() && holes_.back().second == first * clusterBytes) holes_.back().second = end * clusterBytes;
        else holes_.emplace_back(first * clusterBytes, end * clusterBytes);
    }
}

// Gives -1 for a VCN no run maps and -2 for a sparse one. In a run of VCNs 8-11 at LCN 100, VCN 10
// is LCN 102.
std::int64_t MftRecordReader::VcnToLcn(std::int64_t vcn) const
{
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), vcn,
                                     [](std::int64_t v, const DataRun& run) { return v < run.firstVcn; });
    if (it == runs_.begin()) return -1;
    const DataRun& run = *std::prev(it);
    if (vcn > run.lastVcn) return -1;
    return run.sparse ? -2 : run.lcn + (vcn - run.firstVcn);
}

DataExtent MftRecordReader::ExtentAt(std::uint64_t offset) const
{
    // What lies past the valid data length is zeros to the end: a hole.
    const bool tail = initializedSize_ < dataSize_;
    if (tail && offset >= initializedSize_) return {true, UINT64_MAX};
    // Only the last hole that starts at or before `offset` can contain it; failing that, data
    // lasts until the next hole starts.
    const auto next = std::ranges::upper_bound(holes_, offset, {}, &std::pair<std::uint64_t, std::uint64_t>::first);
    if (next != holes_.begin() && offset < std::prev(next)->second) return {true, std::prev(next)->second};
    const std::uint64_t end = next == holes_.end() ? UINT64_MAX : next->first;
    return {false, tail ? std::min(end, initializedSize_) : end};
}

std::optional<std::uint64_t> MftRecordReader::UsedBytes(std::uint64_t size) const
{
    if (!hasData_ || !nonResident_) return std::nullopt;
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    // Compressed data is read a whole unit at a time.
    const std::uint64_t unit = (compressionUnit_ != 0 ? std::uint64_t{1} << compressionUnit_ : 1) * clusterBytes;
    // Rounds up without adding to `size`, which could wrap. 5000 bytes in 4096-byte clusters reach
    // to VCN 2, or to VCN 16 when units are 16 clusters.
    const std::uint64_t end = size / unit + (size % unit != 0);
    const std::uint64_t endVcn = end > UINT64_MAX / unit ? UINT64_MAX : end * unit / clusterBytes;
    std::uint64_t clusters = 0;
    for (const DataRun& run : runs_) {
        const auto first = static_cast<std::uint64_t>(run.firstVcn);
        if (first >= endVcn) break;
        if (!run.sparse) clusters += std::min(static_cast<std::uint64_t>(run.lastVcn) + 1, endVcn) - first;
    }
    return clusters > UINT64_MAX / clusterBytes ? UINT64_MAX : clusters * clusterBytes;
}

std::uint64_t MftRecordReader::MappedBytes() const
{
    if (!hasData_) return 0;
    if (!nonResident_) return valueSize_;
    if (runs_.empty()) return 0;
    // Holes count too: this is how far the mapping reaches, not the clusters it takes.
    const auto clusters = static_cast<std::uint64_t>(runs_.back().lastVcn) + 1;
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    return clusters > UINT64_MAX / clusterBytes ? UINT64_MAX : clusters * clusterBytes;
}

// Measures the unbroken beginning of the data when only the first `clusters` clusters of the
// volume exist. With 1000 of them, ten clusters at LCN 500 followed by ten at LCN 995 give 10 + 5
// = 15 clusters; later runs are not counted, wherever they lie.
std::uint64_t MftRecordReader::BytesBelow(std::uint64_t clusters) const
{
    std::uint64_t below = 0;  // clusters
    for (const DataRun& run : runs_) {
        if (static_cast<std::uint64_t>(run.firstVcn) != below) break;
        const auto length = static_cast<std::uint64_t>(run.length);
        if (!run.sparse && static_cast<std::uint64_t>(run.lcn) + length > clusters) {
            if (static_cast<std::uint64_t>(run.lcn) < clusters) below += clusters - static_cast<std::uint64_t>(run.lcn);
            break;
        }
        below += length;
    }
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    return below > MappedBytes() / clusterBytes ? MappedBytes() : below * clusterBytes;
}

}  // namespace recovery
