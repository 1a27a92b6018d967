/*
 * Copies bytes of a loaded record's $DATA into a caller's buffer. ReadData splits the request at
 * the valid data length: readStored supplies what lies before it, from the record itself, from
 * plain clusters or, through readCompressed and loadUnit, from decompressed units, and zeros fill
 * what follows. Load must have run first, since the runs, sizes and compression unit it sets up
 * steer each step. Data that can't be had shows as a short count.
 */
#include "recovery/engine/ntfs/MftRecordReader.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/ntfs/Lznt1.h"

namespace recovery {

// Plain, partial-cluster and compressed reads all reach the disk here; each caller passes a buffer
// of exactly `count` clusters.
bool MftRecordReader::readClusters(std::int64_t lcn, std::uint64_t count, std::span<std::uint8_t> buffer)
{
    return throughReadAhead_ ? owner_.ReadObjectClusters(lcn, count, buffer) : owner_.ReadClusters(lcn, count, buffer);
}

// With 5000 valid bytes of 8000, all mapped, a read of 4096 at offset 4096 takes 904 stored bytes,
// then 3000 zeros, and returns 3904.
std::uint64_t MftRecordReader::ReadData(std::uint64_t offset, std::uint64_t size, std::span<std::uint8_t> buffer)
{
    size = std::min<std::uint64_t>(size, buffer.size());
    if (!hasData_ || size == 0) return 0;
    const std::uint64_t valid = offset < initializedSize_ ? std::min(size, initializedSize_ - offset) : 0;
    const std::uint64_t got = valid > 0 ? readStored(offset, valid, buffer) : 0;
    // A short stored read ends here: zeros after it would pass off unread data as real.
    if (got < valid || got == size) return got;
    // Past the valid data length: zeros, as far as the data is mapped.
    const std::uint64_t end = std::min(dataSize_, MappedBytes());
    const std::uint64_t from = offset + got;
    if (from >= end) return got;
    const std::uint64_t zeros = std::min(size - got, end - from);
    std::memset(buffer.data() + got, 0, zeros);
    return got + zeros;
}

std::uint64_t MftRecordReader::readStored(std::uint64_t offset, std::uint64_t size, std::span<std::uint8_t> buffer)
{
    if (!nonResident_) {
        if (offset >= valueSize_) return 0;
        const std::uint64_t n = std::min(size, valueSize_ - offset);
        std::memcpy(buffer.data(), record_.data() + valueOffset_ + offset, n);
        return n;
    }
    if (compressionUnit_ != 0) return readCompressed(offset, size, buffer);
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    // Reads as many contiguous clusters as one piece allows.
    constexpr std::uint64_t kPieceBytes = 1 << 20;
    std::uint64_t copied = 0;
    while (copied < size) {
        const std::uint64_t position = offset + copied;
        const std::uint64_t vcn = position / clusterBytes;
        if (vcn > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) break;
        // Finds the last run that starts at or before the VCN, so runs_ must be ordered by
        // firstVcn. The run may still end before the VCN, which means a gap in the list.
        const auto it = std::upper_bound(runs_.begin(), runs_.end(), static_cast<std::int64_t>(vcn),
                                         [](std::int64_t v, const DataRun& run) { return v < run.firstVcn; });
        if (it == runs_.begin()) break;
        const DataRun& run = *std::prev(it);
        if (static_cast<std::int64_t>(vcn) > run.lastVcn) break;
        const std::uint64_t within = position % clusterBytes;
        const std::uint64_t runLeft = static_cast<std::uint64_t>(run.lastVcn - static_cast<std::int64_t>(vcn) + 1);
        const std::uint64_t wanted = std::min(size - copied, runLeft * clusterBytes - within);
        // Rounds up to the clusters touched, at most 1 MiB but at least one, or larger clusters
        // would give zero and no progress. With 4096-byte clusters, 10000 bytes from offset 5000
        // start 904 bytes into VCN 1 and touch (904 + 10000 + 4095) / 4096 = 3 clusters, if the
        // run reaches that far.
        const std::uint64_t clusters =
            std::min<std::uint64_t>((within + wanted + clusterBytes - 1) / clusterBytes,
                                    std::max<std::uint64_t>(1, kPieceBytes / clusterBytes));
        const std::uint64_t n = std::min(wanted, clusters * clusterBytes - within);
        const std::int64_t lcn = run.lcn + (static_cast<std::int64_t>(vcn) - run.firstVcn);
        if (run.sparse) {
            std::memset(buffer.data() + copied, 0, n);
        } else if (within == 0 && n >= clusterBytes) {
            // Whole clusters go straight into the caller's buffer; a partial
            // last one comes on the next turn, through the piece.
            const std::uint64_t whole = n / clusterBytes;
            if (!readClusters(lcn, whole, buffer.subspan(copied, whole * clusterBytes))) break;
            // Advances by the whole clusters only; n may also count a tail that has not been read
            // yet.
            copied += whole * clusterBytes;
            continue;
        } else {
            const std::uint64_t bytes = clusters * clusterBytes;
            // Kept for the next read: a piece for every small file cost more
            // than reading it.
            if (piece_.size() < bytes) piece_.resize(bytes);
            if (!readClusters(lcn, clusters, std::span(piece_).first(bytes))) break;
            std::memcpy(buffer.data() + copied, piece_.data() + within, n);
        }
        copied += n;
    }
    return copied;
}

std::uint64_t MftRecordReader::readCompressed(std::uint64_t offset, std::uint64_t size, std::span<std::uint8_t> buffer)
{
    const std::uint64_t unitBytes = (std::uint64_t{1} << compressionUnit_) * owner_.BytesPerCluster();
    std::uint64_t copied = 0;
    while (copied < size) {
        const std::uint64_t position = offset + copied;
        // The first test stops a position that wrapped past 64 bits. With 16 clusters of 4096
        // bytes to a unit, position 70000 is byte 4464 of unit 1.
        if (position < offset || !loadUnit(position / unitBytes)) break;
        const std::uint64_t within = position % unitBytes;
        const std::uint64_t n = std::min(size - copied, unitBytes - within);
        std::memcpy(buffer.data() + copied, unitBytes_.data() + within, n);
        copied += n;
    }
    return copied;
}

bool MftRecordReader::loadUnit(std::uint64_t unit)
{
    if (unitIndex_ == unit) return true;
    // Forgotten before any work and set again only once unitBytes_ is complete, so a failed load
    // can't leave an index that vouches for stale or half-written bytes.
    unitIndex_.reset();
    const std::uint64_t clusters = std::uint64_t{1} << compressionUnit_;
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    if (unit > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / clusters) return false;
    const auto firstVcn = static_cast<std::int64_t>(unit * clusters);
    const auto endVcn = firstVcn + static_cast<std::int64_t>(clusters);
    // A unit's clusters on disk come first; sparse VCNs after them are what
    // compression saved. Every VCN on disk: the unit is stored as it is.
    std::vector<std::uint8_t> stored;
    bool gap = false;
    for (std::int64_t vcn = firstVcn; vcn < endVcn;) {
        const auto it = std::upper_bound(runs_.begin(), runs_.end(), vcn,
                                         [](std::int64_t v, const DataRun& run) { return v < run.firstVcn; });
        if (it == runs_.begin() || vcn > std::prev(it)->lastVcn) {
            // Unmapped: past the attribute's end, or a damaged list.
            if (vcn == firstVcn) return false;
            // A list that ends inside the unit counts like sparse clusters: what was gathered so
            // far is still decompressed.
            gap = true;
            break;
        }
        const DataRun& run = *std::prev(it);
        // Clips the run to this unit: for unit VCNs 16 to 31, a run over 10 to 40 gives min(41,
        // 32) - 16 = 16 clusters.
        const std::int64_t count = std::min(run.lastVcn + 1, endVcn) - vcn;
        if (run.sparse) {
            gap = true;
        } else {
            // Data after a hole inside one unit fits no layout NTFS writes.
            if (gap) return false;
            const std::size_t at = stored.size();
            stored.resize(at + static_cast<std::size_t>(count) * clusterBytes);
            if (!readClusters(run.lcn + (vcn - run.firstVcn), static_cast<std::uint64_t>(count),
                                     std::span(stored).subspan(at)))
                return false;
        }
        vcn += count;
    }
    unitBytes_.resize(clusters * clusterBytes);
    // Without a gap every VCN added its clusters, so `stored` is exactly one unit long. A gap with
    // nothing stored is a hole of a whole unit. Otherwise the stored clusters are LZNT1 data: 5 on
    // disk and 11 sparse mean 20480 bytes that expand into 65536.
    if (!gap) {
        std::memcpy(unitBytes_.data(), stored.data(), unitBytes_.size());
    } else if (stored.empty()) {
        std::fill(unitBytes_.begin(), unitBytes_.end(), std::uint8_t{0});
    } else if (!DecompressLznt1(stored, unitBytes_)) {
        return false;
    }
    unitIndex_ = unit;
    return true;
}

}  // namespace recovery
