// Folder entries of the FAT reader: which 32-byte entries count, and their names.

#include <algorithm>
#include <string_view>

#include "platform/core/TextEncoding.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/fat/FileSystemFAT.h"

namespace recovery {
namespace {

constexpr std::size_t kNameLength = 8;
constexpr std::size_t kExtensionAt = 8;
constexpr std::size_t kExtensionLength = 3;
constexpr std::size_t kAttributes = 11;
constexpr std::size_t kCaseFlags = 12;
constexpr std::size_t kCreationTenths = 13;
constexpr std::size_t kClusterLow = 26;

constexpr std::uint8_t kLongNameParts = 0x0F;
// A long-name part's first byte: its number in the name, and the mark of the last part.
constexpr std::uint8_t kLongNameOrder = 0x1F;
constexpr std::uint8_t kLastLongNamePart = 0x40;
constexpr std::uint8_t kDeletedMark = 0xE5;
constexpr std::uint8_t kLeadingE5 = 0x05;
// Byte 12 of a short entry: its name or extension is shown in lower case.
constexpr std::uint8_t kLowerCaseName = 0x08;
constexpr std::uint8_t kLowerCaseExtension = 0x10;

// A long name has at most 255 characters: 20 entries of 13.
constexpr std::size_t kMaxLongNameEntries = 20;
// Where the 13 characters of a long-name entry lie.
constexpr std::pair<std::size_t, std::size_t> kLongNameSpans[] = {{1, 5}, {14, 6}, {28, 2}};

bool forbiddenInShortName(std::uint8_t c)
{
    constexpr std::string_view forbidden = "\"*+,/:;<=>?[\\]|";
    return c < 0x20 || forbidden.find(static_cast<char>(c)) != std::string_view::npos || (c >= 'a' && c <= 'z');
}

// Bytes of a space-padded field up to its first blank.
std::string_view untilBlank(const std::uint8_t* bytes, std::size_t length)
{
    const std::string_view field(reinterpret_cast<const char*>(bytes), length);
    return field.substr(0, field.find(' '));
}

// Short names are stored in upper case in the OEM code page (850, as DOS
// and mtools write them); the entry's flag asks for the lower case of every
// letter, "É" as well as "E".
std::string shortNamePart(std::string_view bytes, bool lower)
{
    std::string text = platform::cp850ToUtf8(bytes);
    return lower ? platform::toLowerText(text) : text;
}

}  // namespace

bool CFileSystem_FAT::IsValidDirEntry(Entry entry)
{
    const std::uint8_t attributes = entry[kAttributes];
    if (attributes & 0xC0) return false;
    if ((attributes & kLongNameParts) == kLongNameParts)
        return (attributes & 0xF0) == 0 && loadLe<std::uint16_t>(entry.data() + kClusterLow) == 0;
    return IsValidShortName(entry) && entry[kCreationTenths] <= 199;
}

bool CFileSystem_FAT::IsValidShortName(Entry entry)
{
    if (entry[0] == 0 || entry[0] == ' ') return false;
    for (std::size_t i = 0; i < kNameLength + kExtensionLength; ++i) {
        if (i == 0 && entry[0] == kLeadingE5) continue;
        if (forbiddenInShortName(entry[i])) return false;
    }
    return true;
}

bool CFileSystem_FAT::IsDeletedEntry(Entry entry)
{
    return entry[0] == kDeletedMark;
}

std::string CFileSystem_FAT::CollectLongName(std::span<const std::uint8_t> folder, std::size_t index)
{
    std::u16string name;
    bool closed = false;
    // A live name's parts count up from 1 to the one marked last, which lies
    // first: a run cut short (its first entry unreadable or overwritten)
    // would give the name's end for the whole, so the short name stands.
    // A deleted name's parts lost their numbers to the deleted mark.
    const bool live = folder[index * kEntrySize] != kDeletedMark;
    bool whole = !live;
    for (std::size_t parts = 0; parts < kMaxLongNameEntries && index > parts && !closed; ++parts) {
        const std::uint8_t* part = folder.data() + (index - parts - 1) * kEntrySize;
        if (part[kAttributes] != kLongNameParts) break;
        if (live) {
            if ((part[0] & kLongNameOrder) != parts + 1) break;
            if (part[0] & kLastLongNamePart) whole = true;
        }
        for (const auto& [at, count] : kLongNameSpans) {
            for (std::size_t i = 0; i < count && !closed; ++i) {
                const char16_t unit = loadLe<std::uint16_t>(part + at + 2 * i);
                if (unit == 0) closed = true;
                else name.push_back(unit);
            }
        }
        if (live && whole) break;
    }
    if (!whole) return {};
    return platform::utf16ToUtf8(name);
}

std::string CFileSystem_FAT::GetEntryName(std::span<const std::uint8_t> folder, std::size_t index)
{
    if (std::string longName = CollectLongName(folder, index); !longName.empty()) return longName;
    const std::uint8_t* entry = folder.data() + index * kEntrySize;
    std::string base(untilBlank(entry, kNameLength));
    if (IsDeletedEntry(Entry(entry, kEntrySize))) base[0] = '_';
    else if (entry[0] == kLeadingE5) base[0] = static_cast<char>(kDeletedMark);
    const std::uint8_t caseFlags = entry[kCaseFlags];
    std::string name = shortNamePart(base, caseFlags & kLowerCaseName);
    if (entry[kExtensionAt] != ' ') {
        name += '.';
        name += shortNamePart(untilBlank(entry + kExtensionAt, kExtensionLength), caseFlags & kLowerCaseExtension);
    }
    return name;
}

}  // namespace recovery
