/*
 * Keeps a file type as a binary record, a block of fixed size followed by its signatures, and
 * reads, writes and matches it. FromRecord checks the bytes of a stored record and builds a type
 * from them; Serialize produces the same layout again for the registry and for signature files.
 * The numeric and text accessors work straight on the block, `fixed_`. Two flags live outside it
 * in atomics, and FixedPart puts them back into a copy of the block. The block also holds the
 * signature count, so a change to `signatures_` has to be followed by an update of that count.
 */
#include "recovery/engine/filetypes/FileType.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "platform/registry/RegistryKey.h"
#include "recovery/engine/common/AtomicFile.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/common/MessageFormat.h"

namespace recovery {
namespace {

// The signature that starts at `at`, moving `at` past it; nothing when its
// header, size, count or any element does not fit the bytes of the record.
std::optional<CSignature> readSignature(std::span<const std::uint8_t> record, std::size_t& at)
{
    // Needs `at` to be no larger than the record, or the subtraction would wrap. FromRecord starts
    // at the end of the fixed block, whose presence it has checked, and `at` moves no further than
    // a checked end.
    if (record.size() - at < signature_layout::kHeaderSize) return std::nullopt;
    const auto header = record.subspan(at).first<signature_layout::kHeaderSize>();
    const auto total = loadLe<std::int32_t>(header.data() + signature_layout::kTotalSize);
    const auto count = loadLe<std::int32_t>(header.data() + signature_layout::kElementCount);
    // The total covers the header and the elements. It is compared as a signed number first, so a
    // negative one fails before the cast could turn it into a huge size. Comparing with the bytes
    // left, instead of adding to `at`, avoids an overflow.
    if (total < static_cast<std::int32_t>(signature_layout::kHeaderSize) || static_cast<std::size_t>(total) > record.size() - at ||
        count < 0)
        return std::nullopt;

    const std::size_t end = at + static_cast<std::size_t>(total);
    std::size_t pos = at + signature_layout::kHeaderSize;
    CSignature signature(header);
    // The count is not used to reserve memory. Each element takes up at least its head, so a count
    // that is far too large runs out of bytes and fails early.
    for (std::int32_t i = 0; i < count; ++i) {
        if (end - pos < element_layout::kHeadSize) return std::nullopt;
        const auto size = loadLe<std::int32_t>(record.data() + pos + element_layout::kTotalSize);
        // The lower bound makes `pos` advance on each pass, the upper one keeps it at or below
        // `end`, which the subtractions depend on.
        if (size < static_cast<std::int32_t>(element_layout::kHeadSize) || static_cast<std::size_t>(size) > end - pos)
            return std::nullopt;
        auto element = CSignatureElement::FromStored(record.subspan(pos, static_cast<std::size_t>(size)));
        if (!element) return std::nullopt;
        signature.AddElement(std::move(*element));
        pos += static_cast<std::size_t>(size);
    }
    // The stated size must be exactly what the elements fill.
    if (pos != end) return std::nullopt;
    // Set on success alone; after a failure `at` still points to the start of the signature.
    at = end;
    return signature;
}

// Puts the low byte first whatever the machine: 0x5A4D with width 2 gives 4D 5A. The width may be
// 8 at most, as a shift by 64 bits or more is undefined.
std::vector<std::uint8_t> valueBytes(std::uint64_t value, std::size_t width)
{
    std::vector<std::uint8_t> bytes(width);
    for (std::size_t i = 0; i < width; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

}  // namespace

// These defaults hold until a setter, Init or a loaded record replaces them. Init leaves the 1024
// KB in place when it is given a size of 0.
CFileType::CFileType()
{
    setI32(filetype_layout::kListed, 1);
    setI32(filetype_layout::kDefaultSizeKb, 1024);
    setI32(filetype_layout::kCoincidence, 100);
    setI32(filetype_layout::kReserved44, 50);
    setI32(filetype_layout::kSearchOrder, 50);
}

// Written out by hand because std::atomic members cannot be copied. A new member has to be added
// here and in the assignment, or copies would lose it without a warning.
CFileType::CFileType(const CFileType& other)
    : fixed_(other.fixed_),
      keepFinds_(other.keepFinds_.load()),
      passFilter_(other.passFilter_.load()),
      signatures_(other.signatures_),
      parentGroup_(other.parentGroup_),
      imageIndex_(other.imageIndex_),
      sizeRule_(other.sizeRule_),
      iconName_(other.iconName_)
{
}

CFileType& CFileType::operator=(const CFileType& other)
{
    // AssignRecord copies what is stored in a record; the four members after it exist only in
    // memory and are never serialized.
    if (this != &other) {
        AssignRecord(other);
        parentGroup_ = other.parentGroup_;
        imageIndex_ = other.imageIndex_;
        sizeRule_ = other.sizeRule_;
        iconName_ = other.iconName_;
    }
    return *this;
}

// The flag setters change the atomics and leave the block alone, so its bytes for the two flags
// may be out of date. They are filled in on a copy, which keeps the method const.
std::array<std::uint8_t, filetype_layout::kFixedSize> CFileType::FixedPart() const
{
    auto bytes = fixed_;
    storeLe<std::int32_t>(bytes.data() + filetype_layout::kKeepFinds, keepFinds_.load());
    storeLe<std::int32_t>(bytes.data() + filetype_layout::kPassFilter, passFilter_.load());
    return bytes;
}

// The reverse of Serialize. Any mismatch gives std::nullopt, so a caller never gets a type that
// was read halfway.
std::optional<CFileType> CFileType::FromRecord(std::span<const std::uint8_t> record)
{
    if (record.size() < filetype_layout::kFixedSize || record.size() > kMaxFileTypeRecordSize) return std::nullopt;
    CFileType type;
    std::copy_n(record.begin(), filetype_layout::kFixedSize, type.fixed_.begin());
    // From here on the atomics hold the two flags. Their stored values are kept as they are, so a
    // 5 is written back as a 5 unless the setter is used.
    type.keepFinds_ = type.i32(filetype_layout::kKeepFinds);
    type.passFilter_ = type.i32(filetype_layout::kPassFilter);
    const auto count = type.i32(filetype_layout::kSignatureCount);
    if (count < 0) return std::nullopt;
    // The count restarts at 0 because AddSignature rewrites it from the list: a stored 2 goes to
    // 0, 1 and 2 again and agrees with the list at each step.
    type.setI32(filetype_layout::kSignatureCount, 0);
    std::size_t at = filetype_layout::kFixedSize;
    for (std::int32_t i = 0; i < count; ++i) {
        auto signature = readSignature(record, at);
        if (!signature) return std::nullopt;
        type.AddSignature(std::move(*signature));
    }
    // Nothing may follow the last signature.
    if (at != record.size()) return std::nullopt;
    // A signature that tests no byte would match every sector; one that costs
    // too much would stall the search at every sector.
    if (type.MatchCost() > kMaxFileTypeMatchCost) return std::nullopt;
    // This also holds for an empty list, so a type without signatures loads; it just matches
    // nothing.
    if (!std::ranges::all_of(type.signatures_, [](const CSignature& s) { return s.TestsAnyByte(); }))
        return std::nullopt;
    return type;
}

// The offset is not checked: it must come from filetype_layout and leave four bytes inside the
// block. The same goes for setI32.
std::int32_t CFileType::i32(std::size_t offset) const
{
    return loadLe<std::int32_t>(fixed_.data() + offset);
}

void CFileType::setI32(std::size_t offset, std::int32_t value)
{
    storeLe<std::int32_t>(fixed_.data() + offset, value);
}

// Needed after each change that touches `signatures_` alone. A count that differs from the list
// would make FromRecord refuse the saved record.
void CFileType::updateSignatureCount()
{
    setI32(filetype_layout::kSignatureCount, static_cast<std::int32_t>(signatures_.size()));
}

// The two unnamed parameters are ignored. A text passed as std::nullopt leaves its field as it
// was, while an empty one is still written. Signatures are not touched.
void CFileType::Init(std::int32_t groupId, std::int32_t typeId, std::uint64_t sizeKb, std::int32_t,
                     std::optional<std::string_view> shortName, std::optional<std::string_view> fullName,
                     std::optional<std::string_view>, std::optional<std::string_view> namePrefix,
                     std::optional<std::string_view> extensions, std::optional<std::string_view> descriptionUrl)
{
    SetGroupId(groupId);
    SetTypeId(typeId);
    setI32(filetype_layout::kReserved44, 50);
    // The record holds the size as a signed 32-bit number. A size of 0 or above 2147483647 is
    // skipped and the earlier one stays, instead of being cut down to a wrong value.
    if (sizeKb > 0 && sizeKb <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        SetDefaultSizeKb(static_cast<std::int32_t>(sizeKb));
    if (shortName) SetShortName(*shortName);
    if (fullName) SetFullName(*fullName);
    if (namePrefix) SetNamePrefix(*namePrefix);
    if (extensions) SetExtensions(*extensions);
    if (descriptionUrl) SetDescriptionUrl(*descriptionUrl);
}

// Starts a new signature with this one element. Further elements added through the returned
// reference must match as well, while another call adds an alternative.
CSignature& CFileType::AddSignature(SignatureElementKind kind, std::span<const std::uint8_t> data,
                                    std::int32_t offset, std::uint16_t length, std::uint16_t repeatCount)
{
    CSignature signature;
    signature.AddElement(kind, data, offset, length, repeatCount);
    return AddSignature(std::move(signature));
}

CSignature& CFileType::AddByteSignature(std::uint8_t value, std::int32_t offset, std::uint16_t repeatCount)
{
    return AddSignature(SignatureElementKind::ByteValue, valueBytes(value, 1), offset, 0, repeatCount);
}

// The value is the number as a little-endian machine reads it: 0x5A4D is stored as 4D 5A, the same
// bytes as W 0 = 4D 5A in the text notation. The other widths follow the same rule.
CSignature& CFileType::AddWordSignature(std::uint16_t value, std::int32_t offset, std::uint16_t repeatCount)
{
    return AddSignature(SignatureElementKind::WordValue, valueBytes(value, 2), offset, 0, repeatCount);
}

CSignature& CFileType::AddDwordSignature(std::uint32_t value, std::int32_t offset, std::uint16_t repeatCount)
{
    return AddSignature(SignatureElementKind::DwordValue, valueBytes(value, 4), offset, 0, repeatCount);
}

CSignature& CFileType::AddQwordSignature(std::uint64_t value, std::int32_t offset, std::uint16_t repeatCount)
{
    return AddSignature(SignatureElementKind::QwordValue, valueBytes(value, 8), offset, 0, repeatCount);
}

// The other overloads end here, so the count is updated in one place. Adding elements to the
// returned signature later needs no update, as the count is of signatures. Use the reference only
// until the list changes again.
CSignature& CFileType::AddSignature(CSignature signature)
{
    CSignature& added = signatures_.emplace_back(std::move(signature));
    updateSignatureCount();
    return added;
}

// An index past the end is ignored. Later signatures move down by one, so indexes and references
// kept from before no longer fit.
void CFileType::RemoveSignature(std::size_t index)
{
    if (index >= signatures_.size()) return;
    signatures_.erase(signatures_.begin() + static_cast<std::ptrdiff_t>(index));
    updateSignatureCount();
}

// Has to follow the layout that Serialize writes. There it only sets the space to reserve.
std::size_t CFileType::SerializedSize() const
{
    std::size_t size = filetype_layout::kFixedSize;
    for (const auto& s : signatures_) {
        size += signature_layout::kHeaderSize;
        for (const auto& e : s.Elements()) size += e.Stored().size();
    }
    return size;
}

std::vector<std::uint8_t> CFileType::Serialize() const
{
    std::vector<std::uint8_t> out;
    out.reserve(SerializedSize());
    // Taken from FixedPart and not from `fixed_`, so that the current flags are saved.
    const auto fixed = FixedPart();
    out.insert(out.end(), fixed.begin(), fixed.end());
    for (const auto& s : signatures_) s.AppendStored(out);
    return out;
}

// Group -144, id 47, no short name and the extension PDF give "-144.47..PDF". Types that agree in
// all four parts share one registry value, and changing a part makes the next save use a new name.
std::string CFileType::RegistryValueName() const
{
    return Format("%d.%d.%s.%s", GroupId(), TypeId(), ShortName(), GetFirstExtension());
}

bool CFileType::SaveToRegistry(platform::registry::RegistryKey& key) const
{
    const auto record = Serialize();
    // The limit is the one FromRecord applies, so no record is stored that could not be loaded
    // again.
    if (record.size() > kMaxFileTypeRecordSize) return false;
    try {
        return key.writeBinary(RegistryValueName(), record.data(), record.size());
    } catch (const std::exception&) {
        return false;
    }
}

bool CFileType::WriteSignatureFile(const std::filesystem::path& path) const
{
    const auto record = Serialize();
    // A record that is too large ends the expression before ReplaceFileContents is called, and the
    // file stays untouched.
    return record.size() <= kMaxFileTypeRecordSize && ReplaceFileContents(path, record);
}

// Takes over the stored part and leaves the group pointer, image index, size rule and icon name
// alone. The count comes along inside the block and needs no update.
void CFileType::AssignRecord(const CFileType& other)
{
    fixed_ = other.fixed_;
    keepFinds_ = other.keepFinds_.load();
    passFilter_ = other.passFilter_.load();
    signatures_ = other.signatures_;
}

// The block stays that of this type, so its count has to be set anew from the copied list.
void CFileType::AssignSignatures(const CFileType& other)
{
    signatures_ = other.signatures_;
    updateSignatureCount();
}

// Signatures are alternatives: the first that matches decides, and an empty list gives false.
bool CFileType::Match(std::span<const std::uint8_t> data, std::size_t position) const
{
    return std::ranges::any_of(signatures_, [&](const CSignature& s) { return s.Match(data, position); });
}

// A plain sum, because a position where nothing matches makes Match try each signature in turn.
// FromRecord holds it against kMaxFileTypeMatchCost.
std::uint64_t CFileType::MatchCost() const
{
    std::uint64_t cost = 0;
    for (const auto& signature : signatures_) cost += signature.MatchCost();
    return cost;
}

std::string CFileType::GetFirstExtension() const
{
    const std::string extensions = Extensions();
    // Both separators occur in the built-in lists: "HTML;HTM" gives HTML and
    // "JPG,JPEG,JPE,JFIF,JFI" gives JPG. A text without a separator is returned whole.
    const std::size_t separator = extensions.find_first_of(";,");
    if (separator == std::string::npos || separator == 0) return extensions;
    return extensions.substr(0, separator);
}

std::string CFileType::GetDisplayName() const
{
    std::string name = ShortName();
    return name.empty() ? FullName() : name;
}

std::int32_t CFileType::TypeId() const { return i32(filetype_layout::kTypeId); }
void CFileType::SetTypeId(std::int32_t id) { setI32(filetype_layout::kTypeId, id); }
std::int32_t CFileType::GroupId() const { return i32(filetype_layout::kGroupId); }
void CFileType::SetGroupId(std::int32_t id) { setI32(filetype_layout::kGroupId, id); }
// Relaxed order is enough since each flag stands on its own: no other data is published through
// it, and a reader may see a change slightly later.
bool CFileType::KeepFinds() const { return keepFinds_.load(std::memory_order_relaxed) != 0; }
void CFileType::SetKeepFinds(bool on) { keepFinds_.store(on ? 1 : 0, std::memory_order_relaxed); }
bool CFileType::PassFilter() const { return passFilter_.load(std::memory_order_relaxed) != 0; }
void CFileType::SetPassFilter(bool on) { passFilter_.store(on ? 1 : 0, std::memory_order_relaxed); }
bool CFileType::Listed() const { return i32(filetype_layout::kListed) != 0; }
void CFileType::SetListed(bool on) { setI32(filetype_layout::kListed, on); }
bool CFileType::HasChildren() const { return i32(filetype_layout::kHasChildren) != 0; }
void CFileType::SetHasChildren(bool on) { setI32(filetype_layout::kHasChildren, on); }
std::int32_t CFileType::DefaultSizeKb() const { return i32(filetype_layout::kDefaultSizeKb); }
void CFileType::SetDefaultSizeKb(std::int32_t kb) { setI32(filetype_layout::kDefaultSizeKb, kb); }
std::int32_t CFileType::Coincidence() const { return i32(filetype_layout::kCoincidence); }
void CFileType::SetCoincidence(std::int32_t percent) { setI32(filetype_layout::kCoincidence, percent); }
std::int32_t CFileType::SearchOrder() const { return i32(filetype_layout::kSearchOrder); }
void CFileType::SetSearchOrder(std::int32_t order) { setI32(filetype_layout::kSearchOrder, order); }
// Read from the block, not from the list. There is no setter, as the value follows `signatures_`.
std::int32_t CFileType::SignatureCount() const { return i32(filetype_layout::kSignatureCount); }

// Texts lie in the block as UTF-16 fields with a fixed number of units and are converted at each
// call. The result is a string of its own, which later changes to the type do not affect.
std::string CFileType::ShortName() const { return readUtf16Field(fixed_, filetype_layout::kShortName, filetype_layout::kShortNameUnits); }
void CFileType::SetShortName(std::string_view text)
{
    writeUtf16Field(fixed_, filetype_layout::kShortName, filetype_layout::kShortNameUnits, text);
}
std::string CFileType::FullName() const { return readUtf16Field(fixed_, filetype_layout::kFullName, filetype_layout::kFullNameUnits); }
void CFileType::SetFullName(std::string_view text)
{
    writeUtf16Field(fixed_, filetype_layout::kFullName, filetype_layout::kFullNameUnits, text);
}
std::string CFileType::Extensions() const
{
    return readUtf16Field(fixed_, filetype_layout::kExtensions, filetype_layout::kExtensionsUnits);
}
// The list is kept as one text with its separators; GetFirstExtension splits it when asked.
void CFileType::SetExtensions(std::string_view text)
{
    writeUtf16Field(fixed_, filetype_layout::kExtensions, filetype_layout::kExtensionsUnits, text);
}
std::string CFileType::NamePrefix() const
{
    return readUtf16Field(fixed_, filetype_layout::kNamePrefix, filetype_layout::kNamePrefixUnits);
}
void CFileType::SetNamePrefix(std::string_view text)
{
    writeUtf16Field(fixed_, filetype_layout::kNamePrefix, filetype_layout::kNamePrefixUnits, text);
}
std::string CFileType::DescriptionUrl() const
{
    return readUtf16Field(fixed_, filetype_layout::kDescriptionUrl, filetype_layout::kDescriptionUrlUnits);
}
// Getter and setter must name the same offset and unit count, or one would reach into the
// neighbouring field.
void CFileType::SetDescriptionUrl(std::string_view text)
{
    writeUtf16Field(fixed_, filetype_layout::kDescriptionUrl, filetype_layout::kDescriptionUrlUnits, text);
}

}  // namespace recovery
