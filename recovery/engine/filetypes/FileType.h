#pragma once

// A file type (or a group of types, which uses the same record): names,
// extensions, sizes, flags and the signatures that recognise it in raw data.
// Its stored record, a 1956-byte fixed part followed by the signatures, is
// both a registry value of the type database and the whole of a ".filesig" file.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/engine/filetypes/Signature.h"
#include "recovery/engine/common/SizeRule.h"

namespace platform::registry {
class RegistryKey;
}

namespace recovery {

namespace filetype_layout {
inline constexpr std::size_t kTypeId = 0;
inline constexpr std::size_t kGroupId = 4;
inline constexpr std::size_t kKeepFinds = 8;
inline constexpr std::size_t kPassFilter = 12;
inline constexpr std::size_t kListed = 16;
inline constexpr std::size_t kHasChildren = 20;
inline constexpr std::size_t kReserved24 = 24;
inline constexpr std::size_t kReserved28 = 28;  // 8 bytes
inline constexpr std::size_t kDefaultSizeKb = 36;
inline constexpr std::size_t kCoincidence = 40;
inline constexpr std::size_t kReserved44 = 44;
inline constexpr std::size_t kSearchOrder = 48;
inline constexpr std::size_t kReserved52 = 52;  // 100 bytes
inline constexpr std::size_t kShortName = 152;
inline constexpr std::size_t kShortNameUnits = 100;
inline constexpr std::size_t kFullName = 352;
inline constexpr std::size_t kFullNameUnits = 260;
inline constexpr std::size_t kExtensions = 872;
inline constexpr std::size_t kExtensionsUnits = 100;
inline constexpr std::size_t kNamePrefix = 1072;
inline constexpr std::size_t kNamePrefixUnits = 30;
inline constexpr std::size_t kDescriptionUrl = 1132;
inline constexpr std::size_t kDescriptionUrlUnits = 410;
inline constexpr std::size_t kSignatureCount = 1952;
inline constexpr std::size_t kFixedSize = 1956;

static_assert(kReserved28 + 8 == kDefaultSizeKb && kReserved52 + 100 == kShortName);
static_assert(kShortName + 2 * kShortNameUnits == kFullName);
static_assert(kFullName + 2 * kFullNameUnits == kExtensions);
static_assert(kExtensions + 2 * kExtensionsUnits == kNamePrefix);
static_assert(kNamePrefix + 2 * kNamePrefixUnits == kDescriptionUrl);
static_assert(kDescriptionUrl + 2 * kDescriptionUrlUnits == kSignatureCount);
static_assert(kSignatureCount + 4 == kFixedSize);
}  // namespace filetype_layout

// The one size limit of every reader and writer of stored type records.
inline constexpr std::size_t kMaxFileTypeRecordSize = 1024 * 1024;
// The bytes a type may compare at one tested position, over all its
// signatures. The search tests every sector, so a record read from a file or
// the registry that could cost more is refused; built-in types stay far below.
inline constexpr std::uint64_t kMaxFileTypeMatchCost = 256 * 1024;

class CFileType {
public:
    // Every field at its default, no names, no signatures.
    CFileType();
    CFileType(const CFileType& other);
    CFileType& operator=(const CFileType& other);

    // A type from its stored record, or nothing when the record is malformed:
    // shorter than the fixed part, larger than the limit, or with a count,
    // size or length that does not fit the bytes that are there.
    static std::optional<CFileType> FromRecord(std::span<const std::uint8_t> record);

    // Sets the ids, the size (when it is between 1 and 2^31 - 1 KB) and every
    // text that is given; the further value and the category are not stored.
    void Init(std::int32_t groupId, std::int32_t typeId, std::uint64_t sizeKb, std::int32_t further,
              std::optional<std::string_view> shortName, std::optional<std::string_view> fullName,
              std::optional<std::string_view> category, std::optional<std::string_view> namePrefix,
              std::optional<std::string_view> extensions, std::optional<std::string_view> descriptionUrl);

    // A new signature with one element; more elements can be added to it.
    // References to signatures stay valid while signatures are added.
    CSignature& AddSignature(SignatureElementKind kind, std::span<const std::uint8_t> data, std::int32_t offset,
                             std::uint16_t length = 0, std::uint16_t repeatCount = 0);
    CSignature& AddByteSignature(std::uint8_t value, std::int32_t offset, std::uint16_t repeatCount = 0);
    CSignature& AddWordSignature(std::uint16_t value, std::int32_t offset, std::uint16_t repeatCount = 0);
    CSignature& AddDwordSignature(std::uint32_t value, std::int32_t offset, std::uint16_t repeatCount = 0);
    CSignature& AddQwordSignature(std::uint64_t value, std::int32_t offset, std::uint16_t repeatCount = 0);
    CSignature& AddSignature(CSignature signature);
    const std::deque<CSignature>& Signatures() const { return signatures_; }
    CSignature& SignatureAt(std::size_t index) { return signatures_.at(index); }
    // Removes one signature; references to the others may move.
    void RemoveSignature(std::size_t index);

    // The stored record (grows as needed; may exceed the limit, which the
    // writers check).
    std::vector<std::uint8_t> Serialize() const;
    std::size_t SerializedSize() const;

    // "<group id>.<type id>.<short name>.<first extension>"
    std::string RegistryValueName() const;
    // Writes the record as a binary value of the open key; false when it
    // could not be written or is over the size limit.
    bool SaveToRegistry(platform::registry::RegistryKey& key) const;
    // Replaces the file with the record; false when it could not be written
    // whole or is over the size limit.
    bool WriteSignatureFile(const std::filesystem::path& path) const;

    // Replaces the stored part (fixed part and signatures) by another type's.
    void AssignRecord(const CFileType& other);
    // Replaces the signatures only.
    void AssignSignatures(const CFileType& other);

    // Some signature matches at `position` of `data`; elements with a
    // negative offset read the bytes before it.
    bool Match(std::span<const std::uint8_t> data, std::size_t position = 0) const;
    std::uint64_t MatchCost() const;

    std::string GetFirstExtension() const;
    std::string GetDisplayName() const;

    std::int32_t TypeId() const;
    void SetTypeId(std::int32_t id);
    std::int32_t GroupId() const;
    void SetGroupId(std::int32_t id);
    bool KeepFinds() const;
    void SetKeepFinds(bool on);
    bool PassFilter() const;
    void SetPassFilter(bool on);
    bool Listed() const;
    void SetListed(bool on);
    bool HasChildren() const;
    void SetHasChildren(bool on);
    std::int32_t DefaultSizeKb() const;
    void SetDefaultSizeKb(std::int32_t kb);
    std::int32_t Coincidence() const;
    void SetCoincidence(std::int32_t percent);
    std::int32_t SearchOrder() const;
    void SetSearchOrder(std::int32_t order);
    std::int32_t SignatureCount() const;

    std::string ShortName() const;
    void SetShortName(std::string_view text);
    std::string FullName() const;
    void SetFullName(std::string_view text);
    std::string Extensions() const;
    void SetExtensions(std::string_view text);
    std::string NamePrefix() const;
    void SetNamePrefix(std::string_view text);
    std::string DescriptionUrl() const;
    void SetDescriptionUrl(std::string_view text);

    std::array<std::uint8_t, filetype_layout::kFixedSize> FixedPart() const;

    // Run-time members, not stored.
    CFileType* ParentGroup() const { return parentGroup_; }
    void SetParentGroup(CFileType* group) { parentGroup_ = group; }
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index) { imageIndex_ = index; }
    SizeRule RememberedSizeRule() const { return sizeRule_; }
    void SetRememberedSizeRule(SizeRule rule) { sizeRule_ = rule; }
    // The icon theme's name for the type's first extension ("" when none is known).
    const std::string& IconName() const { return iconName_; }
    void SetIconName(std::string name) { iconName_ = std::move(name); }

    // Equal stored records.
    friend bool operator==(const CFileType& a, const CFileType& b)
    {
        return a.FixedPart() == b.FixedPart() && a.signatures_ == b.signatures_;
    }

private:
    std::int32_t i32(std::size_t offset) const;
    void setI32(std::size_t offset, std::int32_t value);
    void updateSignatureCount();

    std::array<std::uint8_t, filetype_layout::kFixedSize> fixed_{};
    // The two flags that check boxes change while searches and views read
    // them; fixed_ holds their stored bytes only when the record is made.
    std::atomic<std::int32_t> keepFinds_{1};
    std::atomic<std::int32_t> passFilter_{0};
    std::deque<CSignature> signatures_;
    CFileType* parentGroup_ = nullptr;
    int imageIndex_ = -1;
    SizeRule sizeRule_ = SizeRule::None;
    std::string iconName_;
};

// A group of file types is a file-type record with the has-children flag.
using FileTypeGroup = CFileType;

}  // namespace recovery
