/*
 * Converts ZIP directory records to entry objects and back, finds and writes the end records of an
 * archive, and keeps entries sorted. Reading stores the raw 16 and 32-bit fields first and then
 * takes from the ZIP64 data the values whose field holds the all-ones marker; getters join the
 * two. Setters choose the narrow or the wide form, and the writers derive the size of the ZIP64
 * block from the markers. WriteLocal notes the offset that WriteCentral later puts into the
 * directory. Readers and writers share one process-wide set of record signatures.
 */
#include "backup/zip/kpZipObj.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "backup/zip/ZipErrors.h"
#include "platform/core/TextEncoding.h"

using namespace ziprec;

namespace {

// Built on first use, so an object constructed during static initialisation, such as an end
// record, already finds the signatures ready.
TZipSignatures& Signatures()
{
    static TZipSignatures signatures;
    return signatures;
}

bool IsAscii(const std::string& text)
{
    // char may be signed; without the cast, bytes from 0x80 up would be negative and pass as
    // ASCII.
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// A field the format cannot hold fails the archive operation like any other
// of its errors, so its callers need not know of a second kind.
std::uint16_t Length16(std::size_t length, const char* what)
{
    // Tested before the cast, which would turn 65,536 into 0 and write a length that does not
    // match the data. 65,535 itself still fits.
    if (length > 0xFFFF) throw EVCLZipException(std::string(what) + " longer than 65,535 bytes");
    return static_cast<std::uint16_t>(length);
}

}  // namespace

// A zero argument selects the built-in signature, because the set is reset before the others are
// applied; three zeros restore the defaults. The set is shared by the whole process. An end record
// copies its signature when it is cleared, so one made earlier keeps the old value until its next
// Clear or Find.
void SetZipSignatures(std::uint32_t central, std::uint32_t local, std::uint32_t end)
{
    TZipSignatures& s = Signatures();
    s = TZipSignatures{};
    if (central) s.central = central;
    if (local) s.local = local;
    if (end) s.end = end;
}

const TZipSignatures& ZipSignatures()
{
    return Signatures();
}

// Returns the value unchanged when it converts to a date before 2100; otherwise the fields are
// forced into range one by one. The date is in the upper 16 bits, with years counted from 1980,
// and seconds are stored halved. For example, 0xFFFFFFFF has year 127, month 15, day 31 and time
// 31:63 with seconds field 31; it becomes 2099-12-31 23:59:58, which is 0xEF9FBF7D.
std::uint32_t ClampDosDateTime(std::uint32_t dosDateTime)
{
    const auto date = static_cast<std::uint16_t>(dosDateTime >> 16);
    const auto time = static_cast<std::uint16_t>(dosDateTime);
    // The year field reaches 127, that is 2107; 120 and above are clamped even if the conversion
    // accepts them.
    if (platform::dosToDateTime(date, time) && (date >> 9) < 120) return dosDateTime;
    unsigned year = date >> 9, month = (date >> 5) & 0x0F, day = date & 0x1F;
    unsigned hour = time >> 11, minute = (time >> 5) & 0x3F, seconds = time & 0x1F;
    month = std::clamp(month, 1u, 12u);
    // Days start at 1, but an empty date field holds 0. The field has five bits, so it cannot
    // exceed 31.
    if (day == 0) day = 1;
    // A day past the month's end is left to the reader of the date, as the fields allow it.
    year = std::min(year, 119u);
    hour = std::min(hour, 23u);
    minute = std::min(minute, 59u);
    // 29 stands for 58 seconds, the last two-second step of a minute.
    seconds = std::min(seconds, 29u);
    const auto newDate = static_cast<std::uint16_t>((year << 9) | (month << 5) | day);
    const auto newTime = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | seconds);
    return (std::uint32_t(newDate) << 16) | newTime;
}

// Decides how a name is marked; the bytes themselves are returned unconverted in either mode. A
// pure ASCII name needs no UTF-8 flag. Other names get it only when they are valid UTF-8.
TStoredName StoreEntryName(const std::string& name, TOEMConvert mode)
{
    const bool ascii = IsAscii(name);
    // Bytes that are not UTF-8 (a Linux name is any bytes) go without bit
    // 11: readers that trust it refuse the whole archive over one name.
    const bool utf8 = !ascii && platform::isValidUtf8(name);
    // A backslash is one of the name's own bytes here, but readers take it
    // for a separator in names from a DOS host and unpack another path.
    const bool backslash = name.find('\\') != std::string::npos;
    if (mode == TOEMConvert::oemNever) return {name, utf8, backslash};
    // In the other modes, a name with non-ASCII bytes also asks for the unconverted host mark, so
    // a reader does not treat those bytes as DOS text.
    return {name, utf8, !ascii || backslash};
}

// Turns stored name bytes into UTF-8 text, with the surest evidence first: the UTF-8 flag, then a
// DOS host, whose names are taken as code page 437. For other hosts valid UTF-8 is accepted as it
// stands, and what remains is read as Windows-1252. The order matters, because bytes from a DOS
// archive can happen to be valid UTF-8 and would then come out as other characters.
std::string ReadEntryName(const std::string& bytes, std::uint16_t flags, std::uint8_t host)
{
    if (flags & kFlagUtf8) return platform::sanitizeUtf8(bytes);
    if (host == kHostDos) return platform::cp437ToUtf8(bytes);
    if (platform::isValidUtf8(bytes)) return bytes;
    return platform::cp1252ToUtf8(bytes);
}

// ---------------------------------------------------------------------------
// TZipHeaderInfo

TZipHeaderInfo::TZipHeaderInfo()
{
    Clear();
}

// Assign keeps the target's own OEMConvert, so the initialiser has to copy it first; otherwise a
// copy would not take over the source's mode. Assignment to an existing entry leaves that entry's
// mode alone.
TZipHeaderInfo::TZipHeaderInfo(const TZipHeaderInfo& other) : OEMConvert(other.OEMConvert)
{
    Assign(other);
}

TZipHeaderInfo& TZipHeaderInfo::operator=(const TZipHeaderInfo& other)
{
    if (this != &other) Assign(other);
    return *this;
}

// Sets the defaults of a new deflated entry: method 8, version 20 needed and no ZIP64 data. Unlike
// Assign, it also resets OEMConvert.
void TZipHeaderInfo::Clear()
{
    VersionMadeBy = 45;
    VersionNeeded = 20;
    GeneralFlags = 0;
    CompressionMethod = 8;
    FileDateTime = 0;
    Crc32 = 0xFFFFFFFF;
    compressedSize_ = uncompressedSize_ = 0;
    FileNameLength = CentralExtraLength = LocalExtraLength = FileCommentLength = 0;
    diskNumberStart_ = 0;
    InternalAttributes = 1;
    ExternalAttributes = 0x20;
    relativeOffset_ = 0;
    CentralOffset = 0;
    fileName_.clear();
    directory_.clear();
    storedName_.clear();
    nameFromArchive_ = false;
    // The held bits may keep old values here: the getters ignore them without a block, and
    // Zip64InfoForWrite zeroes them when it makes a new one.
    zip64Info_.reset();
    fileComment_.reset();
    OEMConvert = TOEMConvert::oemNever;
    ExtraFieldPosition = 0;
    ExtraFieldSize = 0;
    Zip64BlockSize = 0;
    ReserveLocalZip64 = false;
}

void TZipHeaderInfo::Assign(const TZipHeaderInfo& source)
{
    if (this == &source) return;
    // The conversion mode is a setting of the object and not part of the entry's data, so it is
    // saved here and put back at the end.
    const TOEMConvert keep = OEMConvert;
    VersionMadeBy = source.VersionMadeBy;
    VersionNeeded = source.VersionNeeded;
    GeneralFlags = source.GeneralFlags;
    CompressionMethod = source.CompressionMethod;
    FileDateTime = source.FileDateTime;
    Crc32 = source.Crc32;
    compressedSize_ = source.compressedSize_;
    uncompressedSize_ = source.uncompressedSize_;
    relativeOffset_ = source.relativeOffset_;
    diskNumberStart_ = source.diskNumberStart_;
    zip64Info_ = source.zip64Info_;
    // Must travel with the block: without these bits the getters would ignore the wide values just
    // copied and return the marker.
    zip64Held_ = source.zip64Held_;
    FileNameLength = source.FileNameLength;
    CentralExtraLength = source.CentralExtraLength;
    LocalExtraLength = source.LocalExtraLength;
    FileCommentLength = source.FileCommentLength;
    InternalAttributes = source.InternalAttributes;
    ExternalAttributes = source.ExternalAttributes;
    CentralOffset = source.CentralOffset;
    fileName_ = source.fileName_;
    directory_ = source.directory_;
    storedName_ = source.storedName_;
    nameFromArchive_ = source.nameFromArchive_;
    // The length decides: a comment whose recorded length is 0 is not taken over.
    fileComment_ = source.FileCommentLength ? source.fileComment_ : std::nullopt;
    ExtraFieldPosition = source.ExtraFieldPosition;
    ExtraFieldSize = source.ExtraFieldSize;
    Zip64BlockSize = source.Zip64BlockSize;
    ReserveLocalZip64 = source.ReserveLocalZip64;
    OEMConvert = keep;
}

namespace {
// One bit for each wide value, set when the in-memory ZIP64 block really holds it. The block has
// fixed places for all four, so a zero there could otherwise not be told from a value that was
// never given.
constexpr std::uint8_t kHeldUncompressed = 1, kHeldCompressed = 2, kHeldOffset = 4, kHeldDisk = 8;
}

// Gives access to the ZIP64 block, creating it on first use, and marks the value the caller is
// about to store. The caller must store that value at once, since the getters trust the bit.
Zip64Info& TZipHeaderInfo::Zip64InfoForWrite(std::uint8_t value)
{
    if (!zip64Info_) {
        zip64Info_.emplace();
        zip64Info_->set16(zip64info::Tag, kZip64Tag);
        // Bits left from an earlier block would make the getters read zeros from the new one.
        zip64Held_ = 0;
    }
    zip64Held_ |= value;
    return *zip64Info_;
}

// The wide value counts only when the field holds the marker, a block exists and the block was
// given this value. If one of these is missing, the raw field is returned, so an unresolved marker
// reads as 4,294,967,295. The other three getters follow the same rule with their own field and
// bit.
std::uint64_t TZipHeaderInfo::CompressedSize() const
{
    if (compressedSize_ == kMarker32 && zip64Info_ && (zip64Held_ & kHeldCompressed)) return zip64Info_->u64(zip64info::CompressedSize);
    return compressedSize_;
}

std::uint64_t TZipHeaderInfo::UncompressedSize() const
{
    if (uncompressedSize_ == kMarker32 && zip64Info_ && (zip64Held_ & kHeldUncompressed)) return zip64Info_->u64(zip64info::UncompressedSize);
    return uncompressedSize_;
}

std::uint64_t TZipHeaderInfo::RelativeOffset() const
{
    if (relativeOffset_ == kMarker32 && zip64Info_ && (zip64Held_ & kHeldOffset)) return zip64Info_->u64(zip64info::RelativeOffset);
    return relativeOffset_;
}

std::uint32_t TZipHeaderInfo::DiskNumberStart() const
{
    if (diskNumberStart_ == kMarker16 && zip64Info_ && (zip64Held_ & kHeldDisk)) return zip64Info_->u32(zip64info::DiskNumberStart);
    return diskNumberStart_;
}

// Values up to 0xFFFFFFFE go into the 32-bit field; 0xFFFFFFFF is the marker itself and therefore
// needs the wide form. With wide set, a small value is stored wide too: 100 gives the marker in
// the field and 100 in the block. A narrow value leaves an existing block in place, but the getter
// no longer looks at it.
void TZipHeaderInfo::SetCompressedSize(std::uint64_t value, bool wide)
{
    if (value < kMarker32 && !wide) {
        compressedSize_ = static_cast<std::uint32_t>(value);
    } else {
        compressedSize_ = kMarker32;
        Zip64InfoForWrite(kHeldCompressed).set64(zip64info::CompressedSize, value);
    }
}

void TZipHeaderInfo::SetUncompressedSize(std::uint64_t value, bool wide)
{
    if (value < kMarker32 && !wide) {
        uncompressedSize_ = static_cast<std::uint32_t>(value);
    } else {
        uncompressedSize_ = kMarker32;
        Zip64InfoForWrite(kHeldUncompressed).set64(zip64info::UncompressedSize, value);
    }
}

// An offset of 5,000,000,000 does not fit in 32 bits, so the field gets the marker and the block
// the full number.
void TZipHeaderInfo::SetRelativeOffset(std::uint64_t value, bool wide)
{
    if (value < kMarker32 && !wide) {
        relativeOffset_ = static_cast<std::uint32_t>(value);
    } else {
        relativeOffset_ = kMarker32;
        Zip64InfoForWrite(kHeldOffset).set64(zip64info::RelativeOffset, value);
    }
}

void TZipHeaderInfo::SetDiskNumberStart(std::uint32_t value, bool wide)
{
    // 65,534 is the largest disk number the 16-bit field can hold, as 65,535 is the marker. The
    // wide form has 32 bits here, not 64 as for the sizes and the offset.
    if (value <= 0xFFFE && !wide) {
        diskNumberStart_ = static_cast<std::uint16_t>(value);
    } else {
        diskNumberStart_ = kMarker16;
        Zip64InfoForWrite(kHeldDisk).set32(zip64info::DiskNumberStart, value);
    }
}

// Called when the name or the directory is changed. The bytes from the archive no longer apply
// after that, so nameFromArchive_ is cleared and ApplyNameMarks works out the flags from the new
// text. A name over 65,535 bytes throws.
void TZipHeaderInfo::RebuildStoredName()
{
    nameFromArchive_ = false;
    storedName_ = StoreEntryName(FullName(), OEMConvert).bytes;
    FileNameLength = Length16(storedName_.size(), "An entry name");
}

void TZipHeaderInfo::SetFileName(const std::string& name)
{
    fileName_ = name;
    RebuildStoredName();
}

void TZipHeaderInfo::SetDirectory(const std::string& directory)
{
    directory_ = directory;
    // Directory and file name are joined without a separator of their own, so a non-empty
    // directory must end in one: "a/b" becomes "a/b/". An empty one stays empty, or the entry
    // would start at the root.
    if (!directory_.empty() && directory_.back() != '/') directory_ += '/';
    RebuildStoredName();
}

void TZipHeaderInfo::SetFileComment(const std::optional<std::string>& comment)
{
    // Measured first: a comment too long for the format leaves the old one.
    FileCommentLength = comment ? Length16(comment->size(), "A file comment") : 0;
    fileComment_ = comment;
    // An empty comment and no comment are the same in the format, so both are kept as none.
    if (FileCommentLength == 0) fileComment_.reset();
}

// Brings the UTF-8 flag and the host byte in line with the name just before a header is written.
// Both writers call it, so the local and central headers carry the same flags. For a name taken
// from an archive, its stored bytes and host stay as they were read.
void TZipHeaderInfo::ApplyNameMarks()
{
    if (nameFromArchive_) {
        // An entry carried over from an archive written with bit 11 over
        // such bytes loses it, so the archive it goes into reads everywhere.
        if ((GeneralFlags & kFlagUtf8) && !platform::isValidUtf8(storedName_))
            GeneralFlags &= static_cast<std::uint16_t>(~kFlagUtf8);
        return;
    }
    // Worked out again from the text, because OEMConvert may have been changed since the name was
    // set.
    const TStoredName stored = StoreEntryName(FullName(), OEMConvert);
    if (stored.utf8Flag)
        GeneralFlags |= kFlagUtf8;
    else
        GeneralFlags &= static_cast<std::uint16_t>(~kFlagUtf8);
    // The host is the upper byte of VersionMadeBy; the version number in the lower byte is kept.
    // If no mark is needed, the host stays as it is.
    if (stored.hostUnconverted)
        VersionMadeBy = static_cast<std::uint16_t>((kHostUnconverted << 8) | (VersionMadeBy & 0xFF));
}

// Keeps the raw bytes for writing back unchanged and decodes a readable copy for the path.
// GeneralFlags must already be those of the same header, since they decide the decoding. A local
// header has no host field, so its name is decoded as from DOS.
void TZipHeaderInfo::SetNameFromArchive(const std::string& bytes, std::uint8_t host, bool localHeader)
{
    storedName_ = bytes;
    nameFromArchive_ = true;
    FileNameLength = static_cast<std::uint16_t>(bytes.size());
    const std::string text = ReadEntryName(bytes, GeneralFlags, localHeader ? kHostDos : host);
    // The last slash divides the path and stays with the directory: "a/b/c.txt" gives "a/b/" and
    // "c.txt". A folder entry "a/b/" has an empty file name.
    const std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) {
        directory_.clear();
        fileName_ = text;
    } else {
        directory_ = text.substr(0, slash + 1);
        fileName_ = text.substr(slash + 1);
    }
}

// Counts the data bytes of the ZIP64 block, without its 4-byte tag and size; 0 means that no block
// is written. In a local header a wide uncompressed size brings the compressed size along. With
// only the uncompressed size wide, the result is 8 for the central header and 16 for the local
// one. ReserveLocalZip64 makes room for both sizes in the local header even while they are small.
std::uint16_t TZipHeaderInfo::Zip64ExtraSize(bool localHeader) const
{
    std::uint16_t size = 0;
    const bool wideSizes = uncompressedSize_ == kMarker32 || (localHeader && ReserveLocalZip64);
    if (wideSizes) size += 8;
    if (compressedSize_ == kMarker32 || (localHeader && wideSizes)) size += 8;
    if (relativeOffset_ == kMarker32) size += 8;
    if (diskNumberStart_ == kMarker16) size += 4;
    return size;
}

// Builds the block as it lies on disk: tag, data size, then the values present, in the order the
// format fixes. The tests must stay the same as in Zip64ExtraSize, because the buffer is allocated
// from that count; a value written here but not counted there would run past its end. Two wide
// sizes give 4 + 16 = 20 bytes.
std::string TZipHeaderInfo::Zip64Block(bool localHeader) const
{
    const std::uint16_t dataSize = Zip64ExtraSize(localHeader);
    std::string block(4u + dataSize, '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(block.data());
    Put16(p, kZip64Tag);
    Put16(p + 2, dataSize);
    std::size_t at = 4;
    const bool wideSizes = uncompressedSize_ == kMarker32 || (localHeader && ReserveLocalZip64);
    if (wideSizes) {
        // Taken through the getter, so a size reserved but still small is written as a 64-bit
        // number as well.
        Put64(p + at, UncompressedSize());
        at += 8;
    }
    if (compressedSize_ == kMarker32 || (localHeader && wideSizes)) {
        Put64(p + at, CompressedSize());
        at += 8;
    }
    if (relativeOffset_ == kMarker32) {
        Put64(p + at, RelativeOffset());
        at += 8;
    }
    if (diskNumberStart_ == kMarker16) Put32(p + at, DiskNumberStart());
    return block;
}

// Overwrites the entry with the fixed fields of a central record and drops what belonged to the
// previous one. Sizes, offset and disk number may be markers at this point; ReadZip64Extra
// resolves them afterwards. The comment's length is known from here on, but its text is not
// loaded.
void TZipHeaderInfo::SetFromCentral(const CentralHeader& h, const std::string& nameBytes)
{
    VersionMadeBy = h.u16(central::VersionMadeBy);
    VersionNeeded = h.u16(central::VersionNeeded);
    GeneralFlags = h.u16(central::Flags);
    CompressionMethod = h.u16(central::Method);
    FileDateTime = ClampDosDateTime(h.u32(central::DateTime));
    Crc32 = h.u32(central::Crc);
    compressedSize_ = h.u32(central::CompressedSize);
    uncompressedSize_ = h.u32(central::UncompressedSize);
    CentralExtraLength = h.u16(central::ExtraLength);
    FileCommentLength = h.u16(central::CommentLength);
    diskNumberStart_ = h.u16(central::DiskNumberStart);
    InternalAttributes = h.u16(central::InternalAttributes);
    ExternalAttributes = h.u32(central::ExternalAttributes);
    relativeOffset_ = h.u32(central::RelativeOffset);
    CentralOffset = 0;
    // A block from the previous record has to go, or its values would answer for markers of this
    // one.
    zip64Info_.reset();
    fileComment_.reset();
    ExtraFieldPosition = 0;
    ExtraFieldSize = 0;
    Zip64BlockSize = 0;
    // Comes last because decoding the name needs the flags and the host byte set above.
    SetNameFromArchive(nameBytes, static_cast<std::uint8_t>(VersionMadeBy >> 8), false);
}

// A local header has no host, attributes, comment or disk number, so those are zeroed and do not
// keep values from an earlier record. The header does not say where it lies either; ReadLocal adds
// the offset.
void TZipHeaderInfo::SetFromLocal(const LocalHeader& h, const std::string& nameBytes)
{
    VersionMadeBy = 0;
    VersionNeeded = h.u16(local::VersionNeeded);
    GeneralFlags = h.u16(local::Flags);
    CompressionMethod = h.u16(local::Method);
    FileDateTime = ClampDosDateTime(h.u32(local::DateTime));
    Crc32 = h.u32(local::Crc);
    compressedSize_ = h.u32(local::CompressedSize);
    uncompressedSize_ = h.u32(local::UncompressedSize);
    LocalExtraLength = h.u16(local::ExtraLength);
    FileCommentLength = 0;
    diskNumberStart_ = 0;
    InternalAttributes = 0;
    ExternalAttributes = 0;
    relativeOffset_ = 0;
    CentralOffset = 0;
    zip64Info_.reset();
    fileComment_.reset();
    SetNameFromArchive(nameBytes, kHostDos, true);
}

// Walks the extra field block by block and loads the ZIP64 values. The narrow fields must be set
// already, since their markers tell which values the block contains. If only the uncompressed size
// and the offset are markers, the first 8 bytes are the size and the next 8 the offset, with
// nothing between them for the compressed size.
void TZipHeaderInfo::ReadZip64Extra(const std::uint8_t* extra, std::size_t length)
{
    std::size_t at = 0;
    while (at + 4 <= length) {
        const std::uint16_t tag = Get16(extra + at);
        const std::size_t size = Get16(extra + at + 2);
        const std::size_t data = at + 4;
        // A block that claims more than the extra field holds is cut at the field's end.
        const std::size_t end = std::min(length, data + size);
        if (tag == kZip64Tag) {
            // The stored size does not count the tag and size bytes, hence the 4. The sum can
            // reach 65,539 and is capped to fit 16 bits.
            Zip64BlockSize = static_cast<std::uint16_t>(std::min<std::size_t>(size + 4, 0xFFFF));
            // Each value is taken only when its field holds the marker and
            // the value lies inside the block.
            std::size_t p = data;
            const auto take64 = [&](std::size_t field, std::uint8_t held) {
                if (p + 8 > end) return;
                Zip64InfoForWrite(held).set64(field, Get64(extra + p));
                p += 8;
            };
            // The order of these calls is the order on disk. p moves on only when a value is
            // taken, so swapping two of them would assign the wrong number to each field.
            if (uncompressedSize_ == kMarker32) take64(zip64info::UncompressedSize, kHeldUncompressed);
            if (compressedSize_ == kMarker32) take64(zip64info::CompressedSize, kHeldCompressed);
            if (relativeOffset_ == kMarker32) take64(zip64info::RelativeOffset, kHeldOffset);
            if (diskNumberStart_ == kMarker16 && p + 4 <= end)
                Zip64InfoForWrite(kHeldDisk).set32(zip64info::DiskNumberStart, Get32(extra + p));
        }
        // Advances at least 4 bytes, even for a block of size 0, so the loop ends.
        at = data + size;
    }
}

// Reads one central record at the stream's position. On success the stream stands right after the
// name, with or without an extra field, so the caller still has to pass CentralExtraLength and
// FileCommentLength bytes to reach the next record. False means that no whole record with the
// right signature and name was there; that is also how the end of the directory shows.
bool TZipHeaderInfo::ReadCentral(TZipStream& stream, const std::function<bool()>& nextPart)
{
    const std::int64_t start = stream.Position();
    CentralHeader h;
    std::size_t got = stream.Read(h.bytes.data(), h.kSize);
    if (got < h.kSize && nextPart) {
        // A record cut at the end of a part goes on in the next one.
        std::uint8_t sig[4];
        Put32(sig, ZipSignatures().central);
        // Compares only the bytes that arrived, at most four. With 3 bytes read, those three must
        // match the start of the signature before the next part is asked for; other data at the
        // end is not a cut record.
        const bool prefixMatches = std::equal(h.bytes.begin(), h.bytes.begin() + std::min<std::size_t>(got, 4), sig);
        // If the part ended exactly between two records, got is 0 and the whole record comes from
        // the next part. nextPart has to make the same stream deliver the new part, as the reading
        // goes on through it.
        if ((got == 0 || prefixMatches) && nextPart()) got += stream.Read(h.bytes.data() + got, h.kSize - got);
    }
    if (got < h.kSize || h.u32(central::Signature) != ZipSignatures().central) {
        stream.Seek(start);
        return false;
    }
    std::string name(h.u16(central::NameLength), '\0');
    if (!stream.ReadAll(name.data(), name.size())) {
        stream.Seek(start);
        return false;
    }
    SetFromCentral(h, name);
    // Set after SetFromCentral, which clears it.
    CentralOffset = start;
    if (CentralExtraLength != 0) {
        ExtraFieldPosition = stream.Position();
        ExtraFieldSize = CentralExtraLength;
        std::vector<std::uint8_t> extra(CentralExtraLength);
        const std::size_t have = stream.Read(extra.data(), extra.size());
        // Gets the count really read, so a cut extra field is parsed only as far as it goes.
        ReadZip64Extra(extra.data(), have);
        stream.Seek(ExtraFieldPosition);
    }
    return true;
}

// Reads one local header and notes its position as the entry's offset. On failure the stream is
// put back where it was. On success it stands at the start of the extra field, and the entry's
// data begins LocalExtraLength bytes further on.
bool TZipHeaderInfo::ReadLocal(TZipStream& stream)
{
    const std::int64_t start = stream.Position();
    LocalHeader h;
    if (!stream.ReadAll(h.bytes.data(), h.kSize) || h.u32(local::Signature) != ZipSignatures().local) {
        stream.Seek(start);
        return false;
    }
    std::string name(h.u16(local::NameLength), '\0');
    if (!stream.ReadAll(name.data(), name.size())) {
        stream.Seek(start);
        return false;
    }
    SetFromLocal(h, name);
    // Must follow SetFromLocal, which clears the offset and the ZIP64 block. A header found at 4
    // GiB or beyond makes a new block here, and the sizes read below are then added to it.
    SetRelativeOffset(static_cast<std::uint64_t>(start));
    if (LocalExtraLength != 0) {
        const std::int64_t extraStart = stream.Position();
        std::vector<std::uint8_t> extra(LocalExtraLength);
        const std::size_t have = stream.Read(extra.data(), extra.size());
        // A local block carries both sizes once either is wide.
        for (std::size_t at = 0; at + 4 <= have;) {
            const std::size_t size = Get16(extra.data() + at + 2);
            const std::size_t end = std::min(have, at + 4 + size);
            if (Get16(extra.data() + at) == kZip64Tag) {
                const bool wide = uncompressedSize_ == kMarker32;
                std::size_t p = at + 4;
                // A block too short for a value leaves the raw marker in place, so the getter
                // returns 0xFFFFFFFF for it.
                if (wide && p + 8 <= end) {
                    Zip64InfoForWrite(kHeldUncompressed).set64(zip64info::UncompressedSize, Get64(extra.data() + p));
                    p += 8;
                }
                if ((wide || compressedSize_ == kMarker32) && p + 8 <= end)
                    Zip64InfoForWrite(kHeldCompressed).set64(zip64info::CompressedSize, Get64(extra.data() + p));
                // The first ZIP64 block settles it; later blocks are not looked at.
                break;
            }
            at += 4 + size;
        }
        stream.Seek(extraStart);
    }
    return true;
}

// Writes the local header, name and ZIP64 block at the stream's position. LocalExtraLength is
// counted in the header's extra length, but those bytes are not written here, so a value other
// than 0 commits the caller to write them next.
void TZipHeaderInfo::WriteLocal(TZipStream& stream)
{
    // Comes before the block is measured, because an offset from 4 GiB up adds 8 bytes to it. An
    // offset already held wide stays wide, so the block does not shrink when the header is written
    // again.
    SetRelativeOffset(static_cast<std::uint64_t>(stream.Position()), relativeOffset_ == kMarker32);
    ApplyNameMarks();
    const std::uint16_t dataSize = Zip64ExtraSize(true);
    // Version 4.5 is the first that knows ZIP64; without a block, 2.0 is enough.
    VersionNeeded = dataSize ? 45 : 20;
    const bool wideSizes = uncompressedSize_ == kMarker32 || ReserveLocalZip64;
    LocalHeader h;
    h.set32(local::Signature, ZipSignatures().local);
    h.set16(local::VersionNeeded, VersionNeeded);
    h.set16(local::Flags, GeneralFlags);
    h.set16(local::Method, CompressionMethod);
    h.set32(local::DateTime, FileDateTime);
    h.set32(local::Crc, Crc32);
    // A ZIP64 block with both sizes needs the marker in both fields, even when the numbers would
    // fit. A reader would otherwise take the narrow fields and ignore the block.
    h.set32(local::CompressedSize, wideSizes ? kMarker32 : compressedSize_);
    h.set32(local::UncompressedSize, wideSizes ? kMarker32 : uncompressedSize_);
    h.set16(local::NameLength, FileNameLength);
    h.set16(local::ExtraLength, Length16(LocalExtraLength + (dataSize ? dataSize + 4u : 0u), "A local extra field"));
    stream.Write(h.bytes.data(), h.kSize);
    if (FileNameLength) stream.Write(storedName_.data(), FileNameLength);
    if (dataSize) {
        const std::string block = Zip64Block(true);
        stream.Write(block.data(), block.size());
    }
}

// Writes the central record: fixed part, name, extra blocks kept from the old archive, a new ZIP64
// block and the comment. The source must be the archive that ExtraFieldPosition refers to; without
// a source the old extra blocks are left out. The offset must be final by now, normally from
// WriteLocal.
void TZipHeaderInfo::WriteCentral(TZipStream& stream, TZipStream* source)
{
    const std::int64_t recordStart = stream.Position();
    ApplyNameMarks();
    const std::uint16_t dataSize = Zip64ExtraSize(false);
    VersionNeeded = dataSize ? 45 : 20;
    const std::size_t blockLength = dataSize ? dataSize + 4u : 0u;

    // The entry's other extra blocks, whole blocks only, as the old archive holds them.
    std::string copied;
    if (ExtraFieldSize != 0 && source) {
        // The source may be in use by the caller, so its position is restored after the read.
        const std::int64_t keep = source->Position();
        std::string old(ExtraFieldSize, '\0');
        source->Seek(ExtraFieldPosition);
        // A source that ends early gives fewer bytes, and the walk below sees only those.
        old.resize(source->Read(old.data(), old.size()));
        source->Seek(keep);
        const auto* p = reinterpret_cast<const std::uint8_t*>(old.data());
        for (std::size_t at = 0; at + 4 <= old.size();) {
            const std::size_t size = Get16(p + at + 2);
            if (at + 4 + size > old.size()) break;
            // The old ZIP64 block is skipped because a new one is built from the present values. A
            // block that would push the total over 65,535 bytes is left out, and a smaller one
            // after it may still fit. Room for the new block is counted from the start, so it fits
            // in any case.
            if (Get16(p + at) != kZip64Tag && copied.size() + 4 + size + blockLength <= 0xFFFF)
                copied.append(old, at, 4 + size);
            at += 4 + size;
        }
    }
    CentralExtraLength = static_cast<std::uint16_t>(copied.size() + blockLength);
    const std::size_t commentLength = fileComment_ ? fileComment_->size() : 0;
    FileCommentLength = static_cast<std::uint16_t>(commentLength);

    CentralHeader h;
    h.set32(central::Signature, ZipSignatures().central);
    h.set16(central::VersionMadeBy, VersionMadeBy);
    h.set16(central::VersionNeeded, VersionNeeded);
    h.set16(central::Flags, GeneralFlags);
    h.set16(central::Method, CompressionMethod);
    h.set32(central::DateTime, FileDateTime);
    h.set32(central::Crc, Crc32);
    h.set32(central::CompressedSize, compressedSize_);
    h.set32(central::UncompressedSize, uncompressedSize_);
    h.set16(central::NameLength, FileNameLength);
    h.set16(central::ExtraLength, CentralExtraLength);
    h.set16(central::CommentLength, FileCommentLength);
    h.set16(central::DiskNumberStart, diskNumberStart_);
    h.set16(central::InternalAttributes, InternalAttributes);
    h.set32(central::ExternalAttributes, ExternalAttributes);
    h.set32(central::RelativeOffset, relativeOffset_);
    stream.Write(h.bytes.data(), h.kSize);
    if (FileNameLength) stream.Write(storedName_.data(), FileNameLength);
    if (!copied.empty()) stream.Write(copied.data(), copied.size());
    if (dataSize) {
        const std::string block = Zip64Block(false);
        stream.Write(block.data(), block.size());
    } else {
        // No field holds a marker, so nothing in the block is in use any more.
        zip64Info_.reset();
    }
    if (commentLength) stream.Write(fileComment_->data(), commentLength);
    // From here on the entry describes the archive just written.
    CentralOffset = recordStart;
    // The extra field follows the 46 fixed bytes and the name: a record at 1000 with a 10-byte
    // name has it at 1056. The next WriteCentral for this entry therefore needs the stream written
    // here as its source.
    ExtraFieldPosition = recordStart + 46 + FileNameLength;
    ExtraFieldSize = CentralExtraLength;
    Zip64BlockSize = static_cast<std::uint16_t>(blockLength);
}

// ---------------------------------------------------------------------------
// TEndCentral

TEndCentral::TEndCentral()
{
    Clear();
}

TEndCentral& TEndCentral::operator=(const TEndCentral& other)
{
    if (this != &other) Assign(other);
    return *this;
}

// The signature is taken from the set in force now, so it has to be chosen before the record is
// cleared or constructed.
void TEndCentral::Clear()
{
    record_ = {};
    record_.set32(endrec::Signature, ZipSignatures().end);
    comment_.reset();
    CommentPosition = 0;
    Modified = false;
}

void TEndCentral::Assign(const TEndCentral& source)
{
    record_ = source.record_;
    // Goes through SetComment so that the length field and the text agree.
    if (source.CommentLength() != 0 && source.comment_)
        SetComment(source.comment_);
    else
        comment_.reset();
    CommentPosition = source.CommentPosition;
}

// Makes sure that both the ZIP64 end record and its locator exist, since a reader can find the
// first only through the second. Existing ones are returned with their values kept.
ziprec::Zip64EndRecord& TEndCentral::Zip64EndForWrite()
{
    if (!zip64End_) {
        zip64End_.emplace();
        zip64End_->set32(zip64end::Signature, ZipSignatures().zip64End);
        // The stored size leaves out the signature and the size field itself: 56 - 4 - 8 = 44.
        zip64End_->set64(zip64end::RecordSize, 44);
        zip64End_->set16(zip64end::VersionMadeBy, 45);
        zip64End_->set16(zip64end::VersionNeeded, 45);
    }
    if (!zip64Locator_) {
        zip64Locator_.emplace();
        zip64Locator_->set32(locator::Signature, ZipSignatures().zip64Locator);
        // One disk until Write sets the number from ThisDisk.
        zip64Locator_->set32(locator::TotalDisks, 1);
    }
    return *zip64End_;
}

// The wide number is used only when the narrow field holds the marker and a ZIP64 record was found
// or made. Without that record, 65,535 is taken literally. The five getters below work alike, with
// the 32-bit marker for the directory's size and offset.
std::uint32_t TEndCentral::ThisDisk() const
{
    const std::uint16_t v = record_.u16(endrec::ThisDisk);
    return v == kMarker16 && zip64End_ ? zip64End_->u32(zip64end::ThisDisk) : v;
}
std::uint32_t TEndCentral::CentralStartDisk() const
{
    const std::uint16_t v = record_.u16(endrec::CentralStartDisk);
    return v == kMarker16 && zip64End_ ? zip64End_->u32(zip64end::CentralStartDisk) : v;
}
std::uint64_t TEndCentral::EntriesThisDisk() const
{
    const std::uint16_t v = record_.u16(endrec::EntriesThisDisk);
    return v == kMarker16 && zip64End_ ? zip64End_->u64(zip64end::EntriesThisDisk) : v;
}
std::uint64_t TEndCentral::TotalEntries() const
{
    const std::uint16_t v = record_.u16(endrec::TotalEntries);
    return v == kMarker16 && zip64End_ ? zip64End_->u64(zip64end::TotalEntries) : v;
}
std::uint64_t TEndCentral::CentralDirSize() const
{
    const std::uint32_t v = record_.u32(endrec::CentralDirSize);
    return v == kMarker32 && zip64End_ ? zip64End_->u64(zip64end::CentralDirSize) : v;
}
std::uint64_t TEndCentral::CentralDirOffset() const
{
    const std::uint32_t v = record_.u32(endrec::CentralDirOffset);
    return v == kMarker32 && zip64End_ ? zip64End_->u64(zip64end::CentralDirOffset) : v;
}

// Stores a number whose narrow field has 16 bits. Up to 65,534 it goes there directly; 65,535 and
// more, or wide, put the marker there and the number in the ZIP64 record. For 70,000 entries the
// field gets 0xFFFF and the wide field 70,000. The wide32 argument gives the width of the wide
// field: disk numbers have 32 bits there, entry counts 64.
void TEndCentral::SetWide16(std::size_t field, std::size_t wideField, std::uint64_t value, bool wide32, bool wide)
{
    const auto store = [&](ziprec::Zip64EndRecord& r) {
        if (wide32)
            r.set32(wideField, static_cast<std::uint32_t>(value));
        else
            r.set64(wideField, value);
    };
    if (value <= 0xFFFE && !wide) {
        record_.set16(field, static_cast<std::uint16_t>(value));
        // An existing ZIP64 record is kept in step, so both records tell the same number.
        if (zip64End_) store(*zip64End_);
    } else {
        record_.set16(field, kMarker16);
        store(Zip64EndForWrite());
    }
}

// The counterpart for the 32-bit fields: 0xFFFFFFFE is the largest narrow value, and the wide
// field has 64 bits.
void TEndCentral::SetWide32(std::size_t field, std::size_t wideField, std::uint64_t value, bool wide)
{
    if (value < kMarker32 && !wide) {
        record_.set32(field, static_cast<std::uint32_t>(value));
        if (zip64End_) zip64End_->set64(wideField, value);
    } else {
        record_.set32(field, kMarker32);
        Zip64EndForWrite().set64(wideField, value);
    }
}

void TEndCentral::SetThisDisk(std::uint32_t v, bool wide)
{
    SetWide16(endrec::ThisDisk, zip64end::ThisDisk, v, true, wide);
}
void TEndCentral::SetCentralStartDisk(std::uint32_t v, bool wide)
{
    SetWide16(endrec::CentralStartDisk, zip64end::CentralStartDisk, v, true, wide);
}
void TEndCentral::SetEntriesThisDisk(std::uint64_t v, bool wide)
{
    SetWide16(endrec::EntriesThisDisk, zip64end::EntriesThisDisk, v, false, wide);
}
void TEndCentral::SetTotalEntries(std::uint64_t v, bool wide)
{
    SetWide16(endrec::TotalEntries, zip64end::TotalEntries, v, false, wide);
}
void TEndCentral::SetCentralDirSize(std::uint64_t v, bool wide)
{
    SetWide32(endrec::CentralDirSize, zip64end::CentralDirSize, v, wide);
}
void TEndCentral::SetCentralDirOffset(std::uint64_t v, bool wide)
{
    SetWide32(endrec::CentralDirOffset, zip64end::CentralDirOffset, v, wide);
}

void TEndCentral::SetComment(const std::optional<std::string>& text)
{
    // An empty text counts as no comment. The length is checked before comment_ changes, so a text
    // that is too long throws and leaves the old comment and its length.
    std::optional<std::string> comment = text && !text->empty() ? text : std::nullopt;
    record_.set16(endrec::CommentLength, comment ? Length16(comment->size(), "An archive comment") : 0);
    comment_ = std::move(comment);
}

// Looks for the end record from the end of the stream backwards and then for the ZIP64 records in
// front of it. On success CommentPosition is the place right after the fixed record. The directory
// itself is not checked here.
bool TEndCentral::Find(TZipStream& stream)
{
    zip64End_.reset();
    zip64Locator_.reset();
    const std::int64_t size = stream.Size();
    // An empty stream counts as an archive without entries, and the record stays as it was. From 1
    // to 21 bytes there is no room for an end record.
    if (size < static_cast<std::int64_t>(EndRecord::kSize)) return size == 0;

    // The record is followed only by a comment of at most 65,535 bytes, so it must start within
    // the last 65,557 bytes.
    const std::int64_t window = std::min<std::int64_t>(size, 65535 + EndRecord::kSize);
    const std::int64_t windowStart = size - window;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(window));
    stream.Seek(windowStart);
    buffer.resize(stream.Read(buffer.data(), buffer.size()));
    if (buffer.size() < EndRecord::kSize) return false;

    const std::uint32_t signature = ZipSignatures().end;
    const auto first = static_cast<std::uint8_t>(signature);
    // The last place where 22 bytes still fit. Going backwards, the match nearest the end is
    // taken.
    std::size_t at = buffer.size() - EndRecord::kSize;
    for (;; --at) {
        if (buffer[at] == first && Get32(buffer.data() + at) == signature) break;
        // Tested before the counter goes down: it is unsigned, and a step below 0 would wrap
        // around.
        if (at == 0) return false;
    }
    std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(at), EndRecord::kSize, record_.bytes.begin());
    CommentPosition = windowStart + static_cast<std::int64_t>(at + EndRecord::kSize);
    Modified = false;

    // The comment lies in the window; a length that runs past the end keeps what is there.
    const std::size_t commentStart = at + EndRecord::kSize;
    const std::size_t commentLength = std::min<std::size_t>(CommentLength(), buffer.size() - commentStart);
    if (commentLength)
        comment_ = std::string(reinterpret_cast<const char*>(buffer.data() + commentStart), commentLength);
    else
        comment_.reset();
    // The length is set to what was really kept. If the record says 100 and 40 bytes follow, it
    // becomes 40, so a later Write announces no missing bytes.
    record_.set16(endrec::CommentLength, static_cast<std::uint16_t>(commentLength));

    // The locator has a fixed place, the 20 bytes right before the end record. The test on at
    // keeps the look-back inside the buffer.
    if (at >= ziprec::Zip64Locator::kSize && Get32(buffer.data() + at - ziprec::Zip64Locator::kSize) == ZipSignatures().zip64Locator) {
        ziprec::Zip64Locator loc;
        std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(at - ziprec::Zip64Locator::kSize), loc.kSize, loc.bytes.begin());
        const std::uint64_t offset = loc.u64(locator::EndRecordOffset);
        ziprec::Zip64EndRecord end;
        if (offset <= static_cast<std::uint64_t>(size) - ziprec::Zip64EndRecord::kSize) {
            stream.Seek(static_cast<std::int64_t>(offset));
            // The record is accepted only when it is complete and has its signature. If not, the
            // locator is ignored too, and the plain end record is used alone.
            if (stream.ReadAll(end.bytes.data(), end.kSize) && end.u32(zip64end::Signature) == ZipSignatures().zip64End) {
                zip64End_ = end;
                zip64Locator_ = loc;
            }
        }
    }
    return true;
}

// Writes the end of the archive at the stream's position: ZIP64 record and locator if needed, then
// the end record and its comment. The locator comes directly before the end record, where Find
// looks for it.
void TEndCentral::Write(TZipStream& stream)
{
    if (zip64End_) {
        // A ZIP64 record is needed only while some narrow field holds the marker. One left over
        // from larger values is dropped instead of written.
        const bool wide = record_.u16(endrec::ThisDisk) == kMarker16
                          || record_.u16(endrec::CentralStartDisk) == kMarker16
                          || record_.u16(endrec::EntriesThisDisk) == kMarker16
                          || record_.u16(endrec::TotalEntries) == kMarker16
                          || record_.u32(endrec::CentralDirSize) == kMarker32
                          || record_.u32(endrec::CentralDirOffset) == kMarker32;
        if (wide) {
            ziprec::Zip64EndRecord& end = *zip64End_;
            // Fields that fit are copied across, so the ZIP64 record is complete in itself. Those
            // with the marker already have their value there and must not be overwritten with
            // 65,535 or 0xFFFFFFFF.
            if (record_.u16(endrec::ThisDisk) != kMarker16) end.set32(zip64end::ThisDisk, record_.u16(endrec::ThisDisk));
            if (record_.u16(endrec::CentralStartDisk) != kMarker16)
                end.set32(zip64end::CentralStartDisk, record_.u16(endrec::CentralStartDisk));
            if (record_.u16(endrec::EntriesThisDisk) != kMarker16)
                end.set64(zip64end::EntriesThisDisk, record_.u16(endrec::EntriesThisDisk));
            if (record_.u16(endrec::TotalEntries) != kMarker16)
                end.set64(zip64end::TotalEntries, record_.u16(endrec::TotalEntries));
            if (record_.u32(endrec::CentralDirSize) != kMarker32)
                end.set64(zip64end::CentralDirSize, record_.u32(endrec::CentralDirSize));
            if (record_.u32(endrec::CentralDirOffset) != kMarker32)
                end.set64(zip64end::CentralDirOffset, record_.u32(endrec::CentralDirOffset));
            if (!zip64Locator_) Zip64EndForWrite();
            ziprec::Zip64Locator& loc = *zip64Locator_;
            // The position is taken before the ZIP64 record is written, so it points to that
            // record's start.
            loc.set64(locator::EndRecordOffset, static_cast<std::uint64_t>(stream.Position()));
            loc.set32(locator::EndRecordDisk, ThisDisk());
            // Disks are counted from 0, so the total is one more than the last number: 1 for an
            // archive in one file.
            loc.set32(locator::TotalDisks, ThisDisk() + 1);
            stream.Write(end.bytes.data(), end.kSize);
            stream.Write(loc.bytes.data(), loc.kSize);
        } else {
            zip64End_.reset();
            zip64Locator_.reset();
        }
    }
    stream.Write(record_.bytes.data(), record_.kSize);
    if (CommentLength() != 0 && comment_) stream.Write(comment_->data(), comment_->size());
}

// ---------------------------------------------------------------------------
// TSortedZip

namespace {

// Reduces a comparison to -1, 0 or 1; std::string::compare may return any positive or negative
// number.
int Sign(long long v)
{
    return (v > 0) - (v < 0);
}

// A date that does not convert sorts as 0.0, so such entries have equal keys.
double DateKey(const TZipHeaderInfo& e)
{
    return platform::dosToDateTime(static_cast<std::uint16_t>(e.FileDateTime >> 16),
                                   static_cast<std::uint16_t>(e.FileDateTime))
        .value_or(0.0);
}

// The compressed size as a rounded percentage of the original: 333 of 1,000 bytes give 33. An
// empty file gives 0, which also avoids a division by zero. Data that grew is capped at 100.
int RateKey(const TZipHeaderInfo& e)
{
    const std::uint64_t size = e.UncompressedSize();
    if (size == 0) return 0;
    const double rate = std::round(static_cast<double>(e.CompressedSize()) * 100.0 / static_cast<double>(size));
    return static_cast<int>(std::min(rate, 100.0));
}

}  // namespace

// Orders two entries by the current SortMode. Names run upwards, while dates, sizes and rates put
// the larger value first. Without a sort mode, entries follow their place in the archive: disk
// number first, then offset, since offsets start again on each disk.
int TSortedZip::Compare(const TZipHeaderInfo& a, const TZipHeaderInfo& b) const
{
    switch (SortMode) {
    case TZipSortMode::ByName: return Sign(a.FullName().compare(b.FullName()));
    case TZipSortMode::ByFileName: return Sign(a.FileName().compare(b.FileName()));
    case TZipSortMode::ByDirectoryName: return Sign(a.Directory().compare(b.Directory()));
    case TZipSortMode::ByDate: {
        const double da = DateKey(a), db = DateKey(b);
        return da > db ? -1 : da < db ? 1 : 0;
    }
    case TZipSortMode::ByCompressedSize: {
        const auto ca = a.CompressedSize() & 0xFFFFFFFFu, cb = b.CompressedSize() & 0xFFFFFFFFu;
        return ca > cb ? -1 : ca < cb ? 1 : 0;
    }
    case TZipSortMode::ByUnCompressedSize: {
        const auto ua = a.UncompressedSize() & 0xFFFFFFFFu, ub = b.UncompressedSize() & 0xFFFFFFFFu;
        return ua > ub ? -1 : ua < ub ? 1 : 0;
    }
    case TZipSortMode::ByRate: return Sign(RateKey(b) - RateKey(a));
    case TZipSortMode::ByNone:
        if (a.DiskNumberStart() != b.DiskNumberStart()) return a.DiskNumberStart() < b.DiskNumberStart() ? -1 : 1;
        return a.RelativeOffset() < b.RelativeOffset() ? -1 : a.RelativeOffset() > b.RelativeOffset() ? 1 : 0;
    }
    return 0;
}

// In these modes two different files can easily share a key, so an equal key does not mean the
// same entry, and Add does not refuse it.
bool TSortedZip::NeverEqual() const
{
    return SortMode == TZipSortMode::ByDate || SortMode == TZipSortMode::ByCompressedSize
           || SortMode == TZipSortMode::ByUnCompressedSize;
}

// Inserts the entry at its sorted place. Both searches halve the list, so it must already be in
// the order of the present SortMode. The entry is dereferenced and must not be null.
std::size_t TSortedZip::Add(std::shared_ptr<TZipHeaderInfo> entry)
{
    const auto less = [this](const std::shared_ptr<TZipHeaderInfo>& a, const std::shared_ptr<TZipHeaderInfo>& b) {
        return Compare(*a, *b) < 0;
    };
    if (duplicates_ == Duplicates::Refuse && !NeverEqual()) {
        // lower_bound gives the first entry that is not smaller, so an equal key, if there is one,
        // stands exactly there. The throw comes before the list is touched.
        const auto same = std::lower_bound(items_.begin(), items_.end(), entry, less);
        if (same != items_.end() && Compare(**same, *entry) == 0) throw EListError("Duplicate Object index");
    }
    // After every equal key: equal keys stay in the order they came.
    const auto at = std::upper_bound(items_.begin(), items_.end(), entry, less);
    if (entry->Zip64Info()) HasZip64Entries = true;
    return static_cast<std::size_t>(items_.insert(at, std::move(entry)) - items_.begin());
}

// Returns the first of several equal entries, or none. Only the key of the current SortMode is
// compared, so by date it finds an entry with the same date, whatever its name.
std::optional<std::size_t> TSortedZip::Find(const TZipHeaderInfo& key) const
{
    const auto at = std::lower_bound(items_.begin(), items_.end(), key,
                                     [this](const std::shared_ptr<TZipHeaderInfo>& a, const TZipHeaderInfo& k) {
                                         return Compare(*a, k) < 0;
                                     });
    if (at == items_.end() || Compare(**at, key) != 0) return std::nullopt;
    return static_cast<std::size_t>(at - items_.begin());
}

void TSortedZip::Clear()
{
    items_.clear();
    // Add only ever raises this mark, so it has to be lowered here along with the entries.
    HasZip64Entries = false;
}
