/*
 * Turns profile file bytes into UTF-8 text and back, and splits that text into sections and
 * entries. Decoding picks the form from the byte-order mark and reports it, so that a writer can
 * encode in the same form. One line scanner serves both the parser here and callers that edit the
 * text by offset, which keeps their view of what is a header or an entry the same. Lookups depend
 * on names being folded alike when stored and when searched.
 */
#include "platform/profile/ProfileText.h"

#include "platform/core/TextEncoding.h"

namespace platform::profile {
namespace {

bool isBlank(char c)
{
    // Without the cast, the bytes of non-ASCII characters would be negative where char is signed,
    // and would be trimmed as blanks.
    return static_cast<unsigned char>(c) <= ' ';
}

void appendUtf16(std::string& bytes, std::u16string_view units, bool bigEndian)
{
    // The bytes are split by hand, so the result doesn't depend on the machine's byte order:
    // U+20AC becomes AC 20, or 20 AC when bigEndian.
    for (const char16_t unit : units) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
}

}  // namespace

std::string_view trimBlanks(std::string_view text)
{
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

std::string decodeProfileBytes(std::string_view bytes, ProfileEncoding* encoding)
{
    const auto mark = detectByteOrderMark(bytes);
    const std::string_view body = bytes.substr(byteOrderMarkSize(mark));
    ProfileEncoding found = ProfileEncoding::Ansi;
    std::string text;
    switch (mark) {
    case ByteOrderMark::Utf8:
        found = ProfileEncoding::Utf8Bom;
        text = sanitizeUtf8(body);
        break;
    case ByteOrderMark::Utf16Le:
        found = ProfileEncoding::Utf16LeBom;
        text = utf16BytesToUtf8(body, false);
        break;
    case ByteOrderMark::Utf16Be:
        found = ProfileEncoding::Utf16BeBom;
        text = utf16BytesToUtf8(body, true);
        break;
    case ByteOrderMark::None:
        // UTF-8 without a mark is not detected: the bytes C3 A9 of "é" come out as the two
        // characters "Ã©".
        text = cp1252ToUtf8(body);
        break;
    }
    if (encoding) *encoding = found;
    return text;
}

// When this returns false, bytes may hold a partial result and must not be used.
bool encodeProfileText(std::string_view text, ProfileEncoding encoding, std::string& bytes)
{
    bytes.clear();
    switch (encoding) {
    case ProfileEncoding::Ansi: {
        bytes = utf8ToCp1252(text, '\0');
        // A character outside the code page became the NUL marker; the text
        // itself never holds one.
        return bytes.find('\0') == std::string::npos && cp1252ToUtf8(bytes) == text;
    }
    case ProfileEncoding::Utf8Bom:
        bytes = "\xEF\xBB\xBF";
        bytes += text;
        return true;
    case ProfileEncoding::Utf16LeBom:
    case ProfileEncoding::Utf16BeBom: {
        const bool bigEndian = encoding == ProfileEncoding::Utf16BeBom;
        bytes = bigEndian ? std::string("\xFE\xFF", 2) : std::string("\xFF\xFE", 2);
        appendUtf16(bytes, utf8ToUtf16(text), bigEndian);
        return true;
    }
    }
    return false;
}

// Lines follow each other without gaps, each beginning where the last one ended, so the offsets
// can be used to edit the text. The names and values are views into the text, which must stay
// unchanged during the visit. Empty text gives no call.
void forEachProfileLine(std::string_view text, const std::function<void(const ProfileLine&)>& visit)
{
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lineEnd = text.find_first_of("\r\n", pos);
        // For "a=1\r\nb" the first line has its content end at 3 and its end at 5; the second runs
        // from 5 to 6.
        const std::size_t contentEnd = lineEnd == std::string_view::npos ? text.size() : lineEnd;
        std::size_t next = contentEnd;
        if (next < text.size()) {
            // "\r\n" is one break; a lone "\r" or "\n" is one too.
            next += (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        }
        ProfileLine line;
        line.begin = pos;
        line.end = next;
        const std::string_view content = trimBlanks(text.substr(pos, contentEnd - pos));
        if (!content.empty() && content.front() != ';') {
            // The closing bracket must be the last character after trimming, so "[a] x" is no
            // header and the entries below it stay in the section before.
            if (content.size() >= 2 && content.front() == '[' && content.back() == ']') {
                line.kind = ProfileLine::Kind::Section;
                line.name = trimBlanks(content.substr(1, content.size() - 2));
            } else if (const std::size_t eq = content.find('='); eq != std::string_view::npos) {
                line.kind = ProfileLine::Kind::Entry;
                line.name = trimBlanks(content.substr(0, eq));
                line.value = trimBlanks(content.substr(eq + 1));
            }
        }
        visit(line);
        pos = next;
    }
}

std::string foldProfileName(std::string_view name)
{
    return toUpperText(name);
}

ProfileSections ProfileSections::parse(std::string_view text)
{
    ProfileSections parsed;
    Values* current = nullptr;  // lines before the first section belong nowhere
    forEachProfileLine(text, [&](const ProfileLine& line) {
        if (line.kind == ProfileLine::Kind::Section) {
            // A repeated header finds the same map again, so its entries join those of the earlier
            // section.
            current = &parsed.sections_[foldProfileName(line.name)];
        } else if (line.kind == ProfileLine::Kind::Entry && current) {
            // emplace leaves an existing key alone, which is what makes the first of repeated keys
            // count.
            current->emplace(foldProfileName(line.name), std::string(line.value));
        }
    });
    return parsed;
}

// A missing section and a missing key both give null, while an empty value gives a pointer to an
// empty string. The pointer refers into this object and must not outlive it.
const std::string* ProfileSections::find(std::string_view section, std::string_view key) const
{
    const auto s = sections_.find(foldProfileName(section));
    if (s == sections_.end()) return nullptr;
    const auto v = s->second.find(foldProfileName(key));
    return v == s->second.end() ? nullptr : &v->second;
}

}  // namespace platform::profile
