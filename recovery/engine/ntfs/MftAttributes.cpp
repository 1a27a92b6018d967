/*
 * Finds attributes in a file record and turns its $DATA into a run list, sizes and a compression
 * unit. DecodeDataRuns clears the runs and reads the base record; MergeAttributeList then follows
 * the attribute list to the extension records and appends their runs, so it has to come second.
 * Both go through decodeData, which checks an attribute's header before its fields are used. The
 * lookups return offsets into the record, and an offset they return belongs to an attribute that
 * lies wholly inside it.
 */
#include "recovery/engine/ntfs/MftRecordReader.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "recovery/engine/ntfs/FileSystemNTFS.h"

namespace recovery {
using namespace ntfs;
namespace {

// Attribute header fields beside the ones every reader uses.
constexpr std::size_t kAttrFlags = 12;
// Holds the power of two of the unit's cluster count, not the count itself.
constexpr std::size_t kAttrCompressionUnit = 34;
// This field and the next exist in resident attributes only; the non-resident header uses the same
// bytes for its first VCN.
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
// Both limits apply: with 4096-byte clusters 4 MiB is 1024 clusters, so the largest power accepted
// is 10, not 16.
constexpr std::uint64_t kMaxUnitBytes = 4u << 20;

// $ATTRIBUTE_LIST entry fields.
constexpr std::size_t kListEntryLength = 4;
constexpr std::size_t kEntryStartVcn = 8;
constexpr std::size_t kEntryRecord = 16;
// The fixed part of an entry, up to where its optional name may begin.
constexpr std::size_t kEntryMinSize = 26;
// A non-resident attribute list is read up to this size.
constexpr std::uint64_t kMaxAttributeList = 256 * 1024;

}  // namespace

// Walks from attribute to attribute by their lengths and returns the offset of the first one of
// the type. The end marker, or a length that is too small or leaves the record, ends the walk with
// nothing found, so attributes behind a damaged one are not reached.
std::optional<std::size_t> MftRecordReader::FindAttributeIn(std::span<const std::uint8_t> record, std::size_t from,
                                                            std::uint32_t type)
{
    for (std::size_t offset = from; offset + kResidentHeader <= record.size();) {
        const std::uint32_t found = at<std::uint32_t>(record, offset);
        if (found == ntfs::kEndMarker) break;
        const std::uint32_t length = at<std::uint32_t>(record, offset + kAttrLength);
        // The minimum length also keeps the walk moving: a length of 0 would loop forever on the
        // same attribute. The subtraction cannot wrap, as the loop condition keeps the offset
        // inside the record.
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

// Takes an offset that FindAttribute or an earlier call returned, and goes on behind that
// attribute.
std::optional<std::size_t> MftRecordReader::FindNextAttribute(std::size_t attribute, std::uint32_t type) const
{
    if (!valid_ || attribute + kResidentHeader > record_.size()) return std::nullopt;
    const std::uint32_t length = at<std::uint32_t>(record_, attribute + kAttrLength);
    if (length < kResidentHeader || length > record_.size() - attribute) return std::nullopt;
    return FindAttributeIn(record_, attribute + length, type);
}

// Gives an empty span without a data pointer when the attribute is non-resident or its value does
// not fit it. A value that is really empty keeps a pointer into the record, a difference
// decodeData relies on.
std::span<const std::uint8_t> MftRecordReader::ResidentValue(std::span<const std::uint8_t> record,
                                                             std::size_t attribute)
{
    const std::uint32_t length = at<std::uint32_t>(record, attribute + kAttrLength);
    if (record[attribute + kAttrNonResident] != 0) return {};
    const std::uint32_t valueLength = at<std::uint32_t>(record, attribute + kAttrValueLength);
    const std::uint16_t valueOffset = at<std::uint16_t>(record, attribute + kAttrValueOffset);
    // The offset is tested first so that the subtraction cannot wrap: in an attribute of 96 bytes
    // a value at offset 24 may have up to 72.
    if (valueOffset > length || valueLength > length - valueOffset) return {};
    return record.subspan(attribute + valueOffset, valueLength);
}

// One of three signs is enough: the file attribute in $STANDARD_INFORMATION, the flag on the first
// $DATA attribute, or a stream named "$EFS".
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
        // The name's 8 bytes must end within the attribute, which itself ends within the record,
        // so the comparison below reads nothing outside it.
        if (chars != kEfs.size() || name < *a || name + 2 * chars > *a + length) continue;
        bool same = true;
        for (std::size_t c = 0; c < chars && same; ++c) same = at<std::uint16_t>(record_, name + 2 * c) == kEfs[c];
        if (same) return true;
    }
    return false;
}

// Reads one attribute in either form: a resident one gives the value's offset, counted from the
// record's start, and its size; a non-resident one gives runs and the real size. False means the
// header does not hold together; nonResident is set even then.
bool MftRecordReader::decodeData(std::span<const std::uint8_t> record, std::size_t attribute,
                                 std::vector<DataRun>& runs, std::uint64_t& size, bool& nonResident,
                                 std::size_t& valueOffset, std::uint64_t& valueSize) const
{
    const std::uint32_t length = at<std::uint32_t>(record, attribute + kAttrLength);
    nonResident = record[attribute + kAttrNonResident] != 0;
    if (!nonResident) {
        const auto value = ResidentValue(record, attribute);
        // A missing pointer with a length above 0 is a value that does not fit; an empty file
        // passes with size 0.
        if (value.data() == nullptr && at<std::uint32_t>(record, attribute + kAttrValueLength) != 0) return false;
        valueOffset = attribute + at<std::uint16_t>(record, attribute + kAttrValueOffset);
        valueSize = value.size();
        size = value.size();
        return true;
    }
    if (length < kNonResidentHeader) return false;
    const std::uint64_t startVcn = at<std::uint64_t>(record, attribute + kAttrStartVcn);
    // Compared unsigned, so a start with its top bit set is refused here and the cast to a signed
    // number below keeps its value.
    if (startVcn > static_cast<std::uint64_t>(vcnEnd())) return false;
    size = at<std::uint64_t>(record, attribute + kAttrRealSize);
    const std::uint16_t runsOffset = at<std::uint16_t>(record, attribute + kAttrRunsOffset);
    // At least one byte of mapping pairs must lie between the header and the attribute's end.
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
    // Named streams count too, as do further pieces of the same stream.
    for (auto a = first; a; a = FindNextAttribute(*a, ntfs::kData)) ++dataCount_;
    bool nonResident = false;
    std::uint64_t size = 0;
    if (!decodeData(record_, *first, runs_, size, nonResident, valueOffset_, valueSize_)) return;
    hasData_ = true;
    nonResident_ = nonResident ? 1 : 0;
    // The real size is only valid in the attribute that starts at VCN 0.
    if (!nonResident || at<std::uint64_t>(record_, *first + kAttrStartVcn) == 0) {
        // A resident attribute skips the VCN test, as it has no such field. When the piece here
        // starts later than VCN 0, the size stays open until MergeAttributeList meets the piece
        // that starts there.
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
    // Taking the smaller one keeps the initialized size within the data. With a size of 10,000 and
    // 4,096 bytes initialized, the bytes from 4,096 on read as zeros.
    if (record[attribute + kAttrNonResident] != 0)
        initializedSize_ = std::min(size, at<std::uint64_t>(record, attribute + kAttrInitializedSize));
}

// The highest VCN accepted: with 4096-byte clusters it is 2^51 - 1.
std::int64_t MftRecordReader::vcnEnd() const
{
    // Every byte offset of the data fits a signed 64-bit number.
    return std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(owner_.BytesPerCluster());
}

// Returns the power of two of the unit's clusters, or 0 when the data is to be read as
// uncompressed. A stored 4 means 16 clusters, which is 65,536 bytes with 4096-byte clusters.
std::uint8_t MftRecordReader::compressionUnitOf(std::span<const std::uint8_t> record, std::size_t attribute) const
{
    if (record[attribute + kAttrNonResident] == 0 ||
        (at<std::uint16_t>(record, attribute + kAttrFlags) & kAttrCompressionMask) == 0)
        return 0;
    const std::uint16_t unit = at<std::uint16_t>(record, attribute + kAttrCompressionUnit);
    const std::uint64_t clusterBytes = owner_.BytesPerCluster();
    // The bound of 16 has to be tested before the shift, since shifting a 64-bit number by 64 or
    // more is undefined.
    if (unit == 0 || unit > kMaxCompressionUnit || (std::uint64_t{1} << unit) > kMaxUnitBytes / clusterBytes) return 0;
    return static_cast<std::uint8_t>(unit);
}

// Returns the list's own bytes, from the record or from its clusters. The result may be shorter
// than the list claims, or empty, and the caller parses what there is.
std::vector<std::uint8_t> MftRecordReader::attributeListBytes(std::size_t attribute)
{
    if (record_[attribute + kAttrNonResident] == 0) {
        const auto value = ResidentValue(record_, attribute);
        return {value.begin(), value.end()};
    }
    // Locals take the results, so that reading the list leaves the members describing the file's
    // data alone.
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
        // Rounded up to whole clusters: 5,000 bytes need two clusters of 4,096, and the resize
        // after the loop cuts the 8,192 bytes back to 5,000.
        const std::uint64_t wanted = (size - bytes.size() + clusterBytes - 1) / clusterBytes;
        const std::uint64_t clusters = std::min(static_cast<std::uint64_t>(run.length), wanted);
        const std::size_t at = bytes.size();
        bytes.resize(at + clusters * clusterBytes);
        if (!owner_.ReadClusters(run.lcn, clusters, std::span(bytes).subspan(at))) {
            // Takes back the space added for this run, whose contents are not valid after a failed
            // read.
            bytes.resize(at);
            break;
        }
    }
    bytes.resize(std::min<std::uint64_t>(bytes.size(), size));
    return bytes;
}

// Adds what the extension records hold to the state DecodeDataRuns left. Entries serve only to
// find the records; the runs come from the $DATA attributes found in them.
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
            // The low 32 bits of the 8-byte file reference; its top 16 bits are a sequence number,
            // which is not compared.
            const std::uint32_t number = at<std::uint32_t>(entries, e + kEntryRecord);
            const std::uint64_t startVcn = at<std::uint64_t>(entries, e + kEntryStartVcn);
            // Moves on before the tests below, as their continue would otherwise meet the same
            // entry again.
            e += length;
            // The insert stands last, so only numbers that passed the other tests are marked as
            // tried.
            if ((type != ntfs::kData && type != ntfs::kFileName) || number == self || extensions_.contains(number) ||
                !tried.insert(number).second)
                continue;
            if (!owner_.ReadRecord(number, buffer)) {
                // Kept so that the file can be named as incomplete; the remaining entries are
                // still followed.
                unreadExtensions_.push_back(number);
                continue;
            }
            MftRecordReader extension(owner_);
            // Only a record that names this one as its base belongs to it.
            if (!extension.Load(buffer) || (extension.BaseRecord() & 0xFFFFFFFFu) != self) continue;
            // A record with only $FILE_NAME attributes is kept as well, though the loop below
            // takes nothing from it.
            extensions_.emplace(number, extension.record_);
            (void)startVcn;
            for (auto d = extension.FindAttribute(ntfs::kData); d; d = extension.FindNextAttribute(*d, ntfs::kData)) {
                // Decoded apart from runs_, so a piece that is refused adds nothing to the file's
                // runs.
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
                // Sizes come from the piece at VCN 0 only. If the first piece met starts at VCN
                // 4,096, it sets hasData_ and leaves the size at 0; the piece at VCN 0 then still
                // gets in through the second condition.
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
    // Pieces were appended in the order of the list's entries, which need not be VCN order. The
    // holes are looked for again because DecodeDataRuns saw only the base record's runs.
    sortRuns();
    findHoles();
    // An index made from the earlier runs would no longer match them.
    unitIndex_.reset();
}

}  // namespace recovery
