/*
 * Turns the $FILE_NAME attributes of a record and its extension records into a found object or a
 * list of links. forEachName walks the attributes and hands each value to a visitor; FillObject
 * uses it to settle on one name, parent and size, while Links collects every name first and then
 * filters. Both work on a record that Load has accepted and give nothing for another.
 */
#include "recovery/engine/ntfs/MftRecordReader.h"

#include <algorithm>

#include "platform/core/TextEncoding.h"

namespace recovery {
using namespace ntfs;
namespace {

// $FILE_NAME value fields.
constexpr std::size_t kNameParent = 0;
constexpr std::size_t kNameRealSize = 48;
// A count of UTF-16 units, so the name takes twice as many bytes.
constexpr std::size_t kNameLength = 64;
constexpr std::size_t kNameSpace = 65;
constexpr std::size_t kNameChars = 66;
constexpr std::uint8_t kWin32Namespace = 1;
constexpr std::uint8_t kDosNamespace = 2;


}  // namespace

// Visits the base record first, then the extensions by ascending record number, which is the order
// FillObject's choice of name depends on.
template <class Visit>
void MftRecordReader::forEachName(Visit visit) const
{
    const auto visitRecord = [&](std::span<const std::uint8_t> record) {
        if (!ntfs::HasFileMagic(record)) return;
        for (auto a = FindAttributeIn(record, at<std::uint16_t>(record, kFirstAttribute), ntfs::kFileName); a;) {
            const auto value = ResidentValue(record, *a);
            const std::uint32_t length = at<std::uint32_t>(record, *a + kAttrLength);
            // Moves on before the value is checked, so that skipping a short value can't revisit
            // the same attribute.
            a = FindAttributeIn(record, *a + length, ntfs::kFileName);
            // Lets visitors read the fixed fields, the last of them at byte 65, without checks of
            // their own.
            if (value.size() < kNameChars) continue;
            const std::size_t chars = value[kNameLength];
            std::u16string name;
            // A 90-byte value holds at most 12 characters (66 + 24). A larger count leaves the
            // name empty, yet the value is still visited for its size and parent.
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
        // The last time read starts at byte 24 and ends at 32.
        if (value.size() >= 32) {
            object.created = at<std::uint64_t>(value, 0);
            object.modified = at<std::uint64_t>(value, 8);
            object.accessed = at<std::uint64_t>(value, 24);
        }
    }
    bool haveName = false;
    bool sizeTaken = false;
    forEachName([&](std::span<const std::uint8_t> value, std::u16string_view name) {
        // The first value gives size and parent even if its name doesn't fit, as a fallback.
        if (!sizeTaken) {
            object.size = static_cast<std::int64_t>(at<std::uint64_t>(value, kNameRealSize) & INT64_MAX);
            object.parentId = static_cast<std::int32_t>(at<std::uint32_t>(value, kNameParent));
            sizeTaken = true;
        }
        if (name.empty()) return;
        // Once a name is held, only a Win32 one replaces it: a DOS name met first gives way to the
        // long name, and of several Win32 names the last wins.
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
    // Gathered in full before filtering, because a DOS name may come before the long name that
    // makes it redundant.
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
        // Drops a repeat only if parent and name both match; the same name in another folder is a
        // separate link.
        if (std::ranges::none_of(links, [&](const FileNameLink& l) { return l == n.link; })) links.push_back(n.link);
    }
    return links;
}

}  // namespace recovery
