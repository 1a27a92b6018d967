#include "backup/model/IniFile.h"

#include <fstream>
#include <iterator>

#include "platform/core/TextEncoding.h"

namespace {

bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

std::string foldName(std::string_view name)
{
    return platform::toUpperText(name);
}

std::string decodeFileBytes(std::string_view bytes)
{
    const auto mark = platform::detectByteOrderMark(bytes);
    const std::string_view body = bytes.substr(platform::byteOrderMarkSize(mark));
    switch (mark) {
    case platform::ByteOrderMark::Utf8: return platform::sanitizeUtf8(body);
    case platform::ByteOrderMark::Utf16Le: return platform::utf16BytesToUtf8(body, false);
    case platform::ByteOrderMark::Utf16Be: return platform::utf16BytesToUtf8(body, true);
    case platform::ByteOrderMark::None: break;
    }
    return platform::cp1252ToUtf8(body);
}

}  // namespace

std::string_view trimText(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

MemIniFile MemIniFile::fromText(std::string_view text)
{
    MemIniFile ini;
    Values* current = nullptr;  // lines before the first section belong nowhere
    while (!text.empty()) {
        const std::size_t end = text.find_first_of("\r\n");
        const std::string_view line = trimText(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);

        if (line.empty() || line.front() == ';') continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            current = &ini.sections_[foldName(trimText(line.substr(1, line.size() - 2)))];
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!current || eq == std::string_view::npos) continue;
        // The first of repeated keys wins.
        current->emplace(foldName(trimText(line.substr(0, eq))), std::string(trimText(line.substr(eq + 1))));
    }
    return ini;
}

MemIniFile MemIniFile::fromBytes(std::string_view bytes)
{
    return fromText(decodeFileBytes(bytes));
}

std::optional<MemIniFile> MemIniFile::load(const std::filesystem::path& file)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return fromBytes(bytes);
}

const std::string* MemIniFile::find(std::string_view section, std::string_view key) const
{
    const auto s = sections_.find(foldName(section));
    if (s == sections_.end()) return nullptr;
    const auto v = s->second.find(foldName(key));
    return v == s->second.end() ? nullptr : &v->second;
}

std::string MemIniFile::readString(std::string_view section, std::string_view key, std::string_view def) const
{
    const std::string* value = find(section, key);
    return value ? *value : std::string(def);
}

bool MemIniFile::valueExists(std::string_view section, std::string_view key) const
{
    return find(section, key) != nullptr;
}
