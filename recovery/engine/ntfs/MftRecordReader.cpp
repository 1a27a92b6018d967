#include "recovery/engine/ntfs/MftRecordReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_set>

#include "platform/core/TextEncoding.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/ntfs/Lznt1.h"

namespace recovery {
using namespace ntfs;
namespace {

// File-record header fields.
constexpr std::size_t kUsaOffset = 4;
constexpr std::size_t kUsaCount = 6;
constexpr std::size_t kFirstAttribute = 20;
constexpr std::size_t kFlags = 22;
constexpr std::size_t kBaseRecord = 32;
constexpr std::size_t kRecordNumber = 44;
constexpr std::size_t kHeaderSize = 48;

// Attribute header fields beside the ones every reader uses.
constexpr std::size_t kAttrFlags = 12;
constexpr std::size_t kAttrCompressionUnit = 34;
constexpr std::size_t kAttrValueLength = 16;
constexpr std::size_t kAttrValueOffset = 20;
constexpr std::size_t kAttrInitializedSize = 56;
constexpr std::size_t kResidentHeader = 24;

// Attribute flags.
constexpr std::uint16_t kAttrCompressionMask = 0x00FF;
constexpr std::uint16_t kAttrEncrypted = 0x4000;
// A file attribute of $STANDARD_INFORMATION (at value offset 32).
constexpr std::uint32_t kFileEncrypted = 0x4000;
constexpr std::size_t kSiFileAttributes = 32;
// Compression units beyond 2^16 clusters or 4 MiB are no NTFS of this world.
constexpr std::uint8_t kMaxCompressionUnit = 16;
constexpr std::uint64_t kMaxUnitBytes = 4u << 20;

// $FILE_NAME value fields.
constexpr std::size_t kNameParent = 0;
constexpr std::size_t kNameRealSize = 48;
constexpr std::size_t kNameLength = 64;
constexpr std::size_t kNameSpace = 65;
constexpr std::size_t kNameChars = 66;
constexpr std::uint8_t kWin32Namespace = 1;
constexpr std::uint8_t kDosNamespace = 2;

// $ATTRIBUTE_LIST entry fields.
constexpr std::size_t kListEntryLength = 4;
constexpr std::size_t kEntryStartVcn = 8;
constexpr std::size_t kEntryRecord = 16;
constexpr std::size_t kEntryMinSize = 26;
// A non-resident attribute list is read up to this size.
constexpr std::uint64_t kMaxAttributeList = 256 * 1024;

std::uint16_t headerFlags(std::span<const std::uint8_t> record)
{
    return record.size() >= kHeaderSize ? at<std::uint16_t>(record, kFlags) : 0;
}

}  // namespace

bool ntfs::HasFileMagic(std::span<const std::uint8_t> record)
{
    return record.size() >= 4 && loadLe<std::uint32_t>(record.data()) == kFileMagic;
}

MftRecordReader::MftRecordReader(CFileSystem_NTFS& owner) : owner_(owner) {}

bool MftRecordReader::Load(std::span<const std::uint8_t> record)
{
    record_.assign(record.begin(), record.end());
    runs_.clear();
    extensions_.clear();
    unreadExtensions_.clear();
    dataSize_ = 0;
    initializedSize_ = UINT64_MAX;
    sizeKnown_ = false;
    nonResident_ = 0;
    valueOffset_ = 0;
    valueSize_ = 0;
    dataCount_ = 0;
    hasData_ = false;
    valid_ = false;
    encrypted_ = false;
    holes_.clear();
    compressionUnit_ = 0;
    unitIndex_.reset();
    if (record_.size() < kHeaderSize || !ntfs::HasFileMagic(record_) || !ApplyFixup()) return false;
    const std::size_t first = at<std::uint16_t>(record_, kFirstAttribute);
    if (first < kHeaderSize - 8 || first >= record_.size()) return false;
    valid_ = true;
    DecodeDataRuns();
    encrypted_ = findEncryption();
    return true;
}

bool MftRecordReader::findEncryption() const
{
    if (const auto si = FindAttribute(ntfs::kStandardInformation)) {
        const auto value = ResidentValue(record_, *si);
        if (value.size() >= kSiFileAttributes + 4 && (at<std::uint32_t>(value, kSiFileAttributes) & kFileEncrypted))
            return true;
    }
    if (const auto data = FindAttribute(ntfs::kData);
        data && (at<std::uint16_t>(record_, *data + kAttrFlags) & kAttrEncrypted))
        return true;
    // The key ring of an encrypted file: a utility stream named "$EFS".
    static constexpr std::u16string_view kEfs = u"$EFS";
    for (auto a = FindAttribute(ntfs::kLoggedUtilityStream); a; a = FindNextAttribute(*a, ntfs::kLoggedUtilityStream)) {
        const std::size_t chars = record_[*a + kAttrNameLength];
        const std::size_t name = *a + at<std::uint16_t>(record_, *a + kAttrNameOffset);
        const std::uint32_t length = at<std::uint32_t>(record_, *a + kAttrLength);
        if (chars != kEfs.size() || name < *a || name + 2 * chars > *a + length) continue;
        bool same = true;
        for (std::size_t c = 0; c < chars && same; ++c) same = at<std::uint16_t>(record_, name + 2 * c) == kEfs[c];
        if (same) return true;
    }
    return false;
}

bool MftRecordReader::ApplyFixup()
{
    return ApplyFixupTo(record_);
}

bool MftRecordReader::ApplyFixupTo(std::span<std::uint8_t> record)
{
    if (record.size() < kUsaCount + 2) return false;
    const std::size_t usa = at<std::uint16_t>(record, kUsaOffset);
    const std::size_t count = at<std::uint16_t>(record, kUsaCount);
    if (count < 2 || (count - 1) * ntfs::kFixupStride > record.size() || usa < kUsaCount + 2 ||
        usa + 2 * count > record.size())
        return false;
    const std::uint16_t number = at<std::uint16_t>(record, usa);
    // A torn write leaves a sector end without the record's number.
    for (std::size_t i = 1; i < count; ++i)
        if (at<std::uint16_t>(record, i * ntfs::kFixupStride - 2) != number) return false;
    for (std::size_t i = 1; i < count; ++i)
        std::memcpy(record.data() + i * ntfs::kFixupStride - 2, record.data() + usa + 2 * i, 2);
    return true;
}

std::optional<std::size_t> MftRecordReader::FindAttributeIn(std::span<const std::uint8_t> record, std::size_t from,
                                                            std::uint32_t type)
{
    for (std::size_t offset = from; offset + kResidentHeader <= record.size();) {
        const std::uint32_t found = at<std::uint32_t>(record, offset);
        if (found == ntfs::kEndMarker) break;
        const std::uint32_t length = at<std::uint32_t>(record, offset + kAttrLength);
        if (length < kResidentHeader || length > record.size() - offset) break;
        if (found == type) return offset;
        offset += length;
    }
    return std::nullopt;
}

std::optional<std::size_t> MftRecordReader::FindAttribute(std::uint32_t type) const
{
    if (!valid_) return std::nullopt;
    return FindAttributeIn(record_, at<std::uint16_t>(record_, kFirstAttribute), type);
}

std::optional<std::size_t> MftRecordReader::FindNextAttribute(std::size_t attribute, std::uint32_t type) const
{
    if (!valid_ || attribute + kResidentHeader > record_.size()) return std::nullopt;
    const std::uint32_t length = at<std::uint32_t>(record_, attribute + kAttrLength);
    if (length < kResidentHeader || length > record_.size() - attribute) return std::nullopt;
    return FindAttributeIn(record_, attribute + length, type);
}

std::span<const std::uint8_t> MftRecordReader::ResidentValue(std::span<const std::uint8_t> record,
                                                             std::size_t attribute)
{
    const std::uint32_t length = at<std::uint32_t>(record, attribute + kAttrLength);
    if (record[attribute + kAttrNonResident] != 0) return {};
    const std::uint32_t valueLength = at<std::uint32_t>(record, attribute + kAttrValueLength);
    const std::uint16_t valueOffset = at<std::uint16_t>(record, attribute + kAttrValueOffset);
    if (valueOffset > length || valueLength > length - valueOffset) return {};
    return record.subspan(attribute + valueOffset, valueLength);
}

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
        if (offsetSize == 0) {
            run.sparse = 1;
        } else {
            if ((delta > 0 && lcn > std::numeric_limits<std::int64_t>::max() - delta) ||
                (delta < 0 && lcn < std::numeric_limits<std::int64_t>::min() - delta))
                return;
            lcn += delta;
            if (lcn < 0 || static_cast<std::uint64_t>(lcn) > clusterCount ||
                length > clusterCount - static_cast<std::uint64_t>(lcn))
                return;
            run.lcn = lcn;
        }
        runs.push_back(run);
        vcn = run.lastVcn + 1;
    }
}

bool MftRecordReader::decodeData(std::span<const std::uint8_t> record, std::size_t attribute,
                                 std::vector<DataRun>& runs, std::uint64_t& size, bool& nonResident,
                                 std::size_t& valueOffset, std::uint64_t& valueSize) const
{
    const std::uint32_t length = at<std::uint32_t>(record, attribute + kAttrLength);
    nonResident = record[attribute + kAttrNonResident] != 0;
    if (!nonResident) {
        const auto value = ResidentValue(record, attribute);
        if (value.data() == nullptr && at<std::uint32_t>(record, attribute + kAttrValueLength) != 0) return false;
        valueOffset = attribute + at<std::uint16_t>(record, attribute + kAttrValueOffset);
        valueSize = value.size();
        size = value.size();
        return true;
    }
    if (length < kNonResidentHeader) return false;
    const std::uint64_t startVcn = at<std::uint64_t>(record, attribute + kAttrStartVcn);
    if (startVcn > static_cast<std::uint64_t>(vcnEnd())) return false;
    size = at<std::uint64_t>(record, attribute + kAttrRealSize);
    const std::uint16_t runsOffset = at<std::uint16_t>(record, attribute + kAttrRunsOffset);
    if (runsOffset < kNonResidentHeader || runsOffset >= length) return false;
    DecodeMappingPairs(record.subspan(attribute + runsOffset, length - runsOffset),
                       static_cast<std::int64_t>(startVcn), owner_.RunClusterCount(), runs, vcnEnd());
    return true;
}

void MftRecordReader::DecodeDataRuns()
{
    runs_.clear();
    dataCount_ = 0;
    const auto first = FindAttribute(ntfs::kData);
    if (!first) return;
    for (auto a = first; a; a = FindNextAttribute(*a, ntfs::kData)) ++dataCount_;
    bool nonResident = false;
    std::uint64_t size = 0;
    if (!decodeData(record_, *first, runs_, size, nonResident, valueOffset_, valueSize_)) return;
    hasData_ = true;
    nonResident_ = nonResident ? 1 : 0;
    // The real size is only valid in the attribute that starts at VCN 0.
    if (!nonResident || at<std::uint64_t>(record_, *first + kAttrStartVcn) == 0) {
        takeSizes(record_, *first, size);
        compressionUnit_ = compressionUnitOf(record_, *first);
    }
    findHoles();
}

void MftRecordReader::takeSizes(std::span<const std::uint8_t> record, std::size_t attribute, std::uint64_t size)
{
    dataSize_ = size;
    sizeKnown_ = true;
    // What was never written past the valid data length reads as zeros,
    // whatever its clusters hold.
    initializedSize_ = size;
    if (record[attribute + kAttrNonResident] != 0)
        initializedSize_ = std::min(size, at<std::uint64_t>(record, attribute + kAttrInitializedSize));
}

std::int64_t MftRecordReader::vcnEnd() const
{
    // Every byte offset of the data fits a signed 64-bit number.
    return std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(owner_.BytesPerCluster());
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
        const std::uint64_t first = (static_cast<std::uint64_t>(run.firstVcn) + unit - 1) / unit * unit;
        const std::uint64_t end = (static_cast<std::uint64_t>(run.lastVcn) + 1) / unit * unit;
        if (end <= first) continue;
        if (!holes_.empty() && holes_.back().second == first * clusterBytes) holes_.back().second = end * clusterBytes;
        else holes_.emplace_back(first * clusterBytes, end * clusterBytes);
    }
}

DataExtent MftRecordReader::ExtentAt(std::uint64_t offset) const
{
    // What lies past the valid data length is zeros to the end: a hole.
    const bool tail = initializedSize_ < dataSize_;
    if (tail && offset >= initializedSize_) return {true, UINT64_MAX};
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

std::uint8_t MftRecordReader::compressionUnitOf(std::span<const std::uint8_t> record, std::size_t attribute) const
{
    if (record[attribute + kAttrNonResident] == 0 ||
        (at<std::uint16_t>(record, attribute + kAttrFlags) & kAttrCompressionMask) == 0)
        return 0;
    const std::uint16_t unit = at<std::uint16_t>(record, attribute + kAttrCompressionUnit);
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    if (unit == 0 || unit > kMaxCompressionUnit || (std::uint64_t{1} << unit) > kMaxUnitBytes / clusterBytes) return 0;
    return static_cast<std::uint8_t>(unit);
}

std::vector<std::uint8_t> MftRecordReader::attributeListBytes(std::size_t attribute)
{
    if (record_[attribute + kAttrNonResident] == 0) {
        const auto value = ResidentValue(record_, attribute);
        return {value.begin(), value.end()};
    }
    std::vector<DataRun> runs;
    std::uint64_t size = 0;
    bool nonResident = false;
    std::size_t valueOffset = 0;
    std::uint64_t valueSize = 0;
    if (!decodeData(record_, attribute, runs, size, nonResident, valueOffset, valueSize)) return {};
    size = std::min(size, kMaxAttributeList);
    // Only the bytes on disk count: zeros of a sparse run hold no entry, so
    // the list ends at the first run that is not on disk or cannot be read.
    std::vector<std::uint8_t> bytes;
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    for (const DataRun& run : runs) {
        if (bytes.size() >= size || run.sparse) break;
        const std::uint64_t wanted = (size - bytes.size() + clusterBytes - 1) / clusterBytes;
        const std::uint64_t clusters = std::min(static_cast<std::uint64_t>(run.length), wanted);
        const std::size_t at = bytes.size();
        bytes.resize(at + clusters * clusterBytes);
        if (!owner_.ReadClusters(run.lcn, clusters, std::span(bytes).subspan(at))) {
            bytes.resize(at);
            break;
        }
    }
    bytes.resize(std::min<std::uint64_t>(bytes.size(), size));
    return bytes;
}

void MftRecordReader::MergeAttributeList()
{
    if (!valid_) return;
    const std::uint32_t self = RecordNumber();
    if (const auto a = FindAttribute(ntfs::kAttributeList)) {
        std::vector<std::uint8_t> buffer(record_.size());
        // A record holds one list, and each record it names is read once,
        // however often a damaged list names it.
        std::unordered_set<std::uint32_t> tried;
        const std::vector<std::uint8_t> list = attributeListBytes(*a);
        const std::span<const std::uint8_t> entries(list);
        for (std::size_t e = 0; e + kEntryMinSize <= entries.size();) {
            const std::uint32_t type = at<std::uint32_t>(entries, e);
            const std::uint16_t length = at<std::uint16_t>(entries, e + kListEntryLength);
            if (type == ntfs::kEndMarker || length < kEntryMinSize || length > entries.size() - e) break;
            const std::uint32_t number = at<std::uint32_t>(entries, e + kEntryRecord);
            const std::uint64_t startVcn = at<std::uint64_t>(entries, e + kEntryStartVcn);
            e += length;
            if ((type != ntfs::kData && type != ntfs::kFileName) || number == self || extensions_.contains(number) ||
                !tried.insert(number).second)
                continue;
            if (!owner_.ReadRecord(number, buffer)) {
                unreadExtensions_.push_back(number);
                continue;
            }
            MftRecordReader extension(owner_);
            // Only a record that names this one as its base belongs to it.
            if (!extension.Load(buffer) || (extension.BaseRecord() & 0xFFFFFFFFu) != self) continue;
            extensions_.emplace(number, extension.record_);
            (void)startVcn;
            for (auto d = extension.FindAttribute(ntfs::kData); d; d = extension.FindNextAttribute(*d, ntfs::kData)) {
                std::vector<DataRun> runs;
                std::uint64_t size = 0;
                bool nonResident = false;
                std::size_t valueOffset = 0;
                std::uint64_t valueSize = 0;
                // Named streams are not the file's data.
                if (extension.record_[*d + 9] != 0) continue;
                if (!decodeData(extension.record_, *d, runs, size, nonResident, valueOffset, valueSize) ||
                    !nonResident)
                    continue;
                if (!hasData_ || (at<std::uint64_t>(extension.record_, *d + kAttrStartVcn) == 0 && dataSize_ == 0)) {
                    if (at<std::uint64_t>(extension.record_, *d + kAttrStartVcn) == 0) {
                        takeSizes(extension.record_, *d, size);
                        compressionUnit_ = compressionUnitOf(extension.record_, *d);
                    }
                    hasData_ = true;
                    nonResident_ = 1;
                }
                runs_.insert(runs_.end(), runs.begin(), runs.end());
            }
        }
    }
    sortRuns();
    findHoles();
    unitIndex_.reset();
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
    for (const DataRun& run : runs_)
        if (kept.empty() || run.firstVcn > kept.back().lastVcn) kept.push_back(run);
    runs_ = std::move(kept);
}

std::int64_t MftRecordReader::VcnToLcn(std::int64_t vcn) const
{
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), vcn,
                                     [](std::int64_t v, const DataRun& run) { return v < run.firstVcn; });
    if (it == runs_.begin()) return -1;
    const DataRun& run = *std::prev(it);
    if (vcn > run.lastVcn) return -1;
    return run.sparse ? -2 : run.lcn + (vcn - run.firstVcn);
}

bool MftRecordReader::readClusters(std::int64_t lcn, std::uint64_t count, std::span<std::uint8_t> buffer)
{
    return throughReadAhead_ ? owner_.ReadObjectClusters(lcn, count, buffer) : owner_.ReadClusters(lcn, count, buffer);
}

std::uint64_t MftRecordReader::ReadData(std::uint64_t offset, std::uint64_t size, std::span<std::uint8_t> buffer)
{
    size = std::min<std::uint64_t>(size, buffer.size());
    if (!hasData_ || size == 0) return 0;
    const std::uint64_t valid = offset < initializedSize_ ? std::min(size, initializedSize_ - offset) : 0;
    const std::uint64_t got = valid > 0 ? readStored(offset, valid, buffer) : 0;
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
        const auto it = std::upper_bound(runs_.begin(), runs_.end(), static_cast<std::int64_t>(vcn),
                                         [](std::int64_t v, const DataRun& run) { return v < run.firstVcn; });
        if (it == runs_.begin()) break;
        const DataRun& run = *std::prev(it);
        if (static_cast<std::int64_t>(vcn) > run.lastVcn) break;
        const std::uint64_t within = position % clusterBytes;
        const std::uint64_t runLeft = static_cast<std::uint64_t>(run.lastVcn - static_cast<std::int64_t>(vcn) + 1);
        const std::uint64_t wanted = std::min(size - copied, runLeft * clusterBytes - within);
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

std::uint64_t MftRecordReader::MappedBytes() const
{
    if (!hasData_) return 0;
    if (!nonResident_) return valueSize_;
    if (runs_.empty()) return 0;
    const auto clusters = static_cast<std::uint64_t>(runs_.back().lastVcn) + 1;
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    return clusters > UINT64_MAX / clusterBytes ? UINT64_MAX : clusters * clusterBytes;
}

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

std::uint64_t MftRecordReader::readCompressed(std::uint64_t offset, std::uint64_t size, std::span<std::uint8_t> buffer)
{
    const std::uint64_t unitBytes = (std::uint64_t{1} << compressionUnit_) * owner_.BytesPerCluster();
    std::uint64_t copied = 0;
    while (copied < size) {
        const std::uint64_t position = offset + copied;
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
            gap = true;
            break;
        }
        const DataRun& run = *std::prev(it);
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

template <class Visit>
void MftRecordReader::forEachName(Visit visit) const
{
    const auto visitRecord = [&](std::span<const std::uint8_t> record) {
        if (!ntfs::HasFileMagic(record)) return;
        for (auto a = FindAttributeIn(record, at<std::uint16_t>(record, kFirstAttribute), ntfs::kFileName); a;) {
            const auto value = ResidentValue(record, *a);
            const std::uint32_t length = at<std::uint32_t>(record, *a + kAttrLength);
            a = FindAttributeIn(record, *a + length, ntfs::kFileName);
            if (value.size() < kNameChars) continue;
            const std::size_t chars = value[kNameLength];
            std::u16string name;
            if (kNameChars + 2 * chars <= value.size()) {
                name.resize(chars);
                for (std::size_t c = 0; c < chars; ++c)
                    name[c] = static_cast<char16_t>(at<std::uint16_t>(value, kNameChars + 2 * c));
            }
            visit(value, std::u16string_view(name));
        }
    };
    visitRecord(record_);
    for (const auto& [number, record] : extensions_) visitRecord(record);
}

int MftRecordReader::FillObject(FoundObject& object) const
{
    if (!valid_) return 0;
    if (const auto si = FindAttribute(ntfs::kStandardInformation)) {
        const auto value = ResidentValue(record_, *si);
        if (value.size() >= 32) {
            object.created = at<std::uint64_t>(value, 0);
            object.modified = at<std::uint64_t>(value, 8);
            object.accessed = at<std::uint64_t>(value, 24);
        }
    }
    bool haveName = false;
    bool sizeTaken = false;
    forEachName([&](std::span<const std::uint8_t> value, std::u16string_view name) {
        if (!sizeTaken) {
            object.size = static_cast<std::int64_t>(at<std::uint64_t>(value, kNameRealSize) & INT64_MAX);
            object.parentId = static_cast<std::int32_t>(at<std::uint32_t>(value, kNameParent));
            sizeTaken = true;
        }
        if (name.empty()) return;
        if (haveName && value[kNameSpace] != kWin32Namespace) return;
        object.name = platform::utf16ToUtf8(std::u16string(name));
        // The parent goes with the name: hard links may live in other folders.
        object.parentId = static_cast<std::int32_t>(at<std::uint32_t>(value, kNameParent));
        object.flags |= found_flags::kOwnedName;
        haveName = true;
    });
    // A name's size is as old as the name: a rename keeps it while the data
    // shrinks or grows. The data's own size, where its attribute is here.
    if (sizeKnown_) object.size = static_cast<std::int64_t>(std::min<std::uint64_t>(dataSize_, INT64_MAX));
    return 1;
}

std::vector<FileNameLink> MftRecordReader::Links() const
{
    struct Named {
        FileNameLink link;
        std::uint8_t space;
    };
    std::vector<Named> names;
    if (valid_)
        forEachName([&](std::span<const std::uint8_t> value, std::u16string_view name) {
            if (name.empty()) return;
            names.push_back({{static_cast<std::int32_t>(at<std::uint32_t>(value, kNameParent)),
                              platform::utf16ToUtf8(std::u16string(name))},
                             value[kNameSpace]});
        });
    // A short name is a second spelling of a long one in the same folder, not a link of its own.
    std::vector<FileNameLink> links;
    for (const Named& n : names) {
        if (n.space == kDosNamespace && std::ranges::any_of(names, [&](const Named& other) {
                return other.space != kDosNamespace && other.link.parent == n.link.parent;
            }))
            continue;
        if (std::ranges::none_of(links, [&](const FileNameLink& l) { return l == n.link; })) links.push_back(n.link);
    }
    return links;
}

std::uint16_t MftRecordReader::Flags() const
{
    return headerFlags(record_);
}

std::uint32_t MftRecordReader::RecordNumber() const
{
    return record_.size() >= kHeaderSize ? at<std::uint32_t>(record_, kRecordNumber) : 0;
}

bool MftRecordReader::IsExtension() const
{
    // The whole reference: the $MFT's extensions name record 0 with its sequence number.
    return record_.size() >= kHeaderSize && at<std::uint64_t>(record_, kBaseRecord) != 0;
}

std::uint64_t MftRecordReader::BaseRecord() const
{
    return record_.size() >= kHeaderSize ? at<std::uint64_t>(record_, kBaseRecord) & 0xFFFFFFFFFFFFull : 0;
}

}  // namespace recovery
