/*
 * Turns the bytes of a registry file into a list of changes, or into one error with its line.
 * parseRegFile decodes the bytes to UTF-8, Parser pulls lines from LineReader, and each key or
 * value line adds one RegChange. Any rule that is broken throws ParseError, which Parser::run
 * turns into a result using the reader's current line. A value change names no key: it belongs to
 * the OpenKey before it, so the order of the list matters. The encoding found at the start is
 * kept, because text given as hex bytes depends on it.
 */
#include "platform/registry/RegFileParser.h"

#include "platform/core/TextEncoding.h"

namespace platform::registry {
namespace {

constexpr std::size_t kMaxShownLineChars = 200;
// Includes CR because LineReader removes only one CR from the end of a line.
constexpr std::string_view kBlanks = " \t\r";

enum class TextSource { Utf8, Cp1252, Utf16 };

struct DecodedFile {
    std::string text;
    TextSource source;
};

DecodedFile decode(std::string_view bytes)
{
    const ByteOrderMark mark = detectByteOrderMark(bytes);
    // The mark is removed first, or it would stand before the header and the header would not
    // match.
    bytes.remove_prefix(byteOrderMarkSize(mark));
    if (mark == ByteOrderMark::Utf16Le || mark == ByteOrderMark::Utf16Be)
        return {utf16BytesToUtf8(bytes, mark == ByteOrderMark::Utf16Be), TextSource::Utf16};
    // Plain ASCII counts as UTF-8. A lone byte E9 is not valid UTF-8, so a file holding it is read
    // as Windows-1252, where it is é.
    if (isValidUtf8(bytes)) return {std::string(bytes), TextSource::Utf8};
    return {cp1252ToUtf8(bytes), TextSource::Cp1252};
}

std::string_view trim(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(kBlanks);
    // A blank string has to leave here, since substr throws when given npos as its start.
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string_view trimLeft(std::string_view s)
{
    const std::size_t first = s.find_first_not_of(kBlanks);
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
}

// Only `s` is lowered, and only its ASCII letters, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = s[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != prefix[i]) return false;
    }
    return true;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1 to `maxDigits` hex digits and nothing else.
std::optional<std::uint32_t> parseHexNumber(std::string_view digits, std::size_t maxDigits)
{
    // Empty input is refused, which makes "01,,02" an error in a byte list. With more than 8
    // digits allowed, the shift below would push high bits out of the 32-bit value.
    if (digits.empty() || digits.size() > maxDigits) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

std::string shorten(std::string_view line)
{
    std::size_t chars = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Continuation bytes are passed over, so a cut falls before a whole character. A line of
        // exactly 200 characters stays as it is; the 201st triggers the cut.
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        if (chars++ == kMaxShownLineChars) return std::string(line.substr(0, i)) + "...";
    }
    return std::string(line);
}

// Splits text into lines ended by LF or CR LF and counts them.
class LineReader {
public:
    // Keeps views only, so the text must stay in place and unchanged while the reader is in use.
    explicit LineReader(std::string_view text) : rest_(text) {}

    bool next()
    {
        // The last line and its number stay available after the end, which lets an error at the
        // end of the file name the last line.
        if (done_) return false;
        const std::size_t end = rest_.find('\n');
        line_ = rest_.substr(0, end);
        if (!line_.empty() && line_.back() == '\r') line_.remove_suffix(1);
        if (end == std::string_view::npos) {
            done_ = true;
            rest_ = {};
        } else {
            rest_.remove_prefix(end + 1);
            // A final line break does not start another line: "a\nb\n" has two lines, and so has
            // "a\nb". Empty text gives one empty line.
            done_ = rest_.empty();
        }
        ++number_;
        return true;
    }
    std::string_view line() const { return line_; }
    std::size_t number() const { return number_; }

private:
    std::string_view rest_;
    std::string_view line_;
    std::size_t number_ = 0;
    bool done_ = false;
};

// Carries no line number, because Parser::run takes the position from the reader when it catches
// this.
struct ParseError {
    std::string message;
};

class Parser {
public:
    // Both arguments are held by view or reference and must outlive the parser.
    Parser(const DecodedFile& file, const RegFileOptions& options)
        : lines_(file.text), source_(file.source), options_(options)
    {
    }

    RegFileResult run(std::vector<RegChange>& changes)
    {
        try {
            readHeader();
            while (nextLine()) parseLine(trim(lines_.line()), changes);
            return {};
        } catch (const ParseError& error) {
            // Changes read before the error are still in the list here; parseRegFile clears them.
            // For a hex value over several lines, the reader has moved on, so the line reported is
            // the one with the bad byte.
            return {false, lines_.number(), shorten(lines_.line()), error.message};
        }
    }

private:
    bool nextLine()
    {
        if (!lines_.next()) return false;
        // Lines that continue a hex value come through here too, so they are held to the same
        // rule.
        if (lines_.line().find('\0') != std::string_view::npos) throw ParseError{"the line holds a NUL character"};
        return true;
    }

    void readHeader()
    {
        while (nextLine()) {
            const std::string_view line = trim(lines_.line());
            // Blank lines may come before the header, but a comment there is an error.
            if (line.empty()) continue;
            if (line == kRegedit4Header) return;
            if (line == kRegedit5Header) {
                version5_ = true;
                return;
            }
            break;
        }
        throw ParseError{"the file does not start with \"REGEDIT4\" or \"Windows Registry Editor Version 5.00\""};
    }

    void parseLine(std::string_view line, std::vector<RegChange>& changes)
    {
        // A semicolon starts a comment only at the front of a line; after value data it is taken
        // as part of the data and refused.
        if (line.empty() || line.front() == ';') return;
        if (line.front() == '[') {
            changes.push_back(parseKeyLine(line));
            // Values may follow only an opened key. The second flag changes nothing but which
            // error is given, since inKey_ is false both before the first key and after a deleted
            // one.
            inKey_ = changes.back().kind == RegChange::Kind::OpenKey;
            inDeletedKey_ = !inKey_;
            return;
        }
        if (line.front() == '"' || line.front() == '@') {
            if (inDeletedKey_) throw ParseError{"a value line under a key that is deleted"};
            if (!inKey_) throw ParseError{"a value line before the first key line"};
            changes.push_back(parseValueLine(line));
            return;
        }
        throw ParseError{"not a key line, a value line or a comment"};
    }

    RegChange parseKeyLine(std::string_view line) const
    {
        // Only the last character is checked and stripped, so a key name may itself hold brackets.
        if (line.size() < 2 || line.back() != ']') throw ParseError{"a key line must end with \"]\""};
        std::string_view inner = line.substr(1, line.size() - 2);
        RegChange change;
        change.line = lines_.number();
        change.kind = RegChange::Kind::OpenKey;
        // [-HKEY_CURRENT_USER\Software\Vendor] becomes DeleteKey with the path Software\Vendor.
        if (!inner.empty() && inner.front() == '-') {
            change.kind = RegChange::Kind::DeleteKey;
            inner.remove_prefix(1);
        }
        const auto key = parseKeyName(inner);
        if (!key) throw ParseError{"unknown root key"};
        const auto parts = splitKeyPath(key->path);
        if (parts.size() > kMaxKeyDepth) throw ParseError{"the key lies too deep"};
        for (const auto part : parts)
            if (utf8Length(part) > kMaxKeyNameChars) throw ParseError{"a key name is too long"};
        if (change.kind == RegChange::Kind::DeleteKey && parts.empty())
            throw ParseError{"a root key cannot be deleted"};
        // Deletions are checked as well. A parent of an allowed root is not within it, so a file
        // cannot reach the root by deleting what lies above.
        if (!isAllowed(*key)) throw ParseError{"the key is outside the keys this file may change"};
        change.key = *key;
        return change;
    }

    bool isAllowed(const KeyName& key) const
    {
        if (options_.allowedRoots.empty()) return true;
        for (const auto& root : options_.allowedRoots)
            if (isKeyWithin(key, root)) return true;
        return false;
    }

    RegChange parseValueLine(std::string_view line)
    {
        RegChange change;
        change.line = lines_.number();
        // Marks where the name ends: 1 after @, otherwise just past the closing mark. For "a" =
        // dword:1F it becomes 3, the rest starts at the equals sign, and the data is dword:1F.
        std::size_t pos = 0;
        if (line.front() == '@') {
            pos = 1;
        } else {
            change.valueName = parseQuoted(line, pos);
            if (utf8Length(change.valueName) > kMaxValueNameChars) throw ParseError{"the value name is too long"};
        }
        const std::string_view afterName = trimLeft(line.substr(pos));
        if (afterName.empty() || afterName.front() != '=') throw ParseError{"\"=\" expected after the value name"};
        const std::string_view data = trim(afterName.substr(1));

        // A bare minus deletes the value; the text "-" in quotation marks is an ordinary string
        // and is handled below.
        if (data == "-") {
            change.kind = RegChange::Kind::DeleteValue;
            return change;
        }
        change.kind = RegChange::Kind::SetValue;
        if (!data.empty() && data.front() == '"') {
            std::size_t end = 0;
            const std::string text = parseQuoted(data, end);
            // parseQuoted stops at the first mark without a backslash, so anything after it has to
            // be refused here or it would be dropped silently.
            if (end != data.size()) throw ParseError{"text after the closing quotation mark"};
            change.value = {REG_SZ, encodeString(text)};
        } else if (startsWithNoCase(data, "dword:")) {
            const auto number = parseHexNumber(data.substr(6), 8);
            if (!number) throw ParseError{"\"dword:\" needs 1 to 8 hex digits"};
            change.value = {REG_DWORD, encodeDword(*number)};
        } else if (startsWithNoCase(data, "hex")) {
            change.value = parseHexValue(data.substr(3));
        } else {
            throw ParseError{"unknown value data"};
        }
        return change;
    }

    // The quoted text starting at s[pos]; pos ends after the closing mark.
    static std::string parseQuoted(std::string_view s, std::size_t& pos)
    {
        std::string text;
        // `pos` must be at the opening mark and moves only on success. Reading "a\"b" takes the
        // backslash, then keeps the mark after it, and gives a"b.
        for (std::size_t i = pos + 1; i < s.size(); ++i) {
            char c = s[i];
            if (c == '"') {
                pos = i + 1;
                return text;
            }
            if (c == '\\') {
                // A backslash at the very end has nothing to escape, so the string counts as
                // unclosed.
                if (++i == s.size()) break;
                c = s[i];
                if (c != '\\' && c != '"') throw ParseError{"unknown escape \"\\" + std::string(1, c) + "\""};
            }
            text += c;
        }
        throw ParseError{"missing closing quotation mark"};
    }

    // After "hex": ":" or "(type):", then bytes, continued on following lines
    // while a line ends with "\".
    Value parseHexValue(std::string_view rest)
    {
        Value value{REG_BINARY, {}};
        if (!rest.empty() && rest.front() == '(') {
            const std::size_t close = rest.find(')');
            // The parenthesis is looked for first because the length of the number depends on it.
            // "(7):" gives type 7 and leaves the colon.
            const auto type = close == std::string_view::npos ? std::nullopt : parseHexNumber(rest.substr(1, close - 1), 8);
            if (!type) throw ParseError{"\"hex(\" needs a type of 1 to 8 hex digits and \")\""};
            value.type = *type;
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest.front() != ':') throw ParseError{"\":\" expected after \"hex\""};
        rest.remove_prefix(1);
        // Bytes from all lines gather in one buffer. A blank line after a continuation ends the
        // value without an error, while the end of the file does not.
        while (appendHexBytes(rest, value.data)) {
            if (!nextLine()) throw ParseError{"the file ends inside a continued value"};
            rest = lines_.line();
            if (trim(rest).empty()) break;
        }
        // Converted only once the value is complete, because a line break may fall between the two
        // bytes of a UTF-16 unit.
        value.data = storedText(value.type, std::move(value.data));
        return value;
    }

    // Comma-separated bytes; true when the segment ends with "\" (continued).
    static bool appendHexBytes(std::string_view segment, Bytes& out)
    {
        segment = trim(segment);
        const bool continued = !segment.empty() && segment.back() == '\\';
        if (continued) segment = trim(segment.substr(0, segment.size() - 1));
        while (!segment.empty()) {
            const std::size_t comma = segment.find(',');
            const std::string_view token = trim(segment.substr(0, comma));
            const auto byte = parseHexNumber(token, 2);
            if (!byte) throw ParseError{"bad hex byte \"" + shorten(token) + "\""};
            out.push_back(static_cast<std::uint8_t>(*byte));
            if (comma == std::string_view::npos) break;
            segment.remove_prefix(comma + 1);  // a trailing comma leaves nothing to read
        }
        return continued;
    }

    // Text types given as hex carry the file's own encoding; the database holds UTF-8.
    Bytes storedText(std::uint32_t type, Bytes data) const
    {
        if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return data;
        const std::string_view raw(reinterpret_cast<const char*>(data.data()), data.size());
        std::string text;
        if (version5_) {
            // An odd number of bytes cannot be whole UTF-16 units, so the data is kept as it is.
            // In a version 5 file, 41 00 00 00 is converted to 41 00.
            if (data.size() % 2 != 0) return data;
            text = utf16BytesToUtf8(raw, false);
        } else if (source_ == TextSource::Cp1252) {
            text = cp1252ToUtf8(raw);
        } else {
            // REGEDIT4 data from a UTF-8 file stays byte for byte, which is what lets the
            // exporter's hex form of a string read back unchanged.
            return data;
        }
        return Bytes(text.begin(), text.end());
    }

    LineReader lines_;
    TextSource source_;
    const RegFileOptions& options_;
    bool version5_ = false;
    bool inKey_ = false;
    bool inDeletedKey_ = false;
};

}  // namespace

std::string RegFileResult::describe() const
{
    if (ok) return "ok";
    // Both parts may quote the file, and a file may hold terminal controls.
    if (line == 0) return escapeControlBytes(message);
    return escapeControlBytes("line " + std::to_string(line) + ": " + message + ": " + lineText);
}

std::string ParsedRegFile::lineText(std::size_t line) const
{
    LineReader lines(text);
    while (lines.next())
        if (lines.number() == line) return shorten(lines.line());
    return {};
}

ParsedRegFile parseRegFile(std::string_view bytes, const RegFileOptions& options)
{
    ParsedRegFile parsed;
    // Checked before decoding, so an oversized file costs no conversion. A file of exactly the
    // limit passes; the shift by 20 turns 67108864 bytes into 64.
    if (bytes.size() > kMaxRegFileBytes) {
        parsed.result = {false, 0, {}, "the file is larger than " + std::to_string(kMaxRegFileBytes >> 20) + " MiB"};
        return parsed;
    }
    DecodedFile file = decode(bytes);
    parsed.result = Parser(file, options).run(parsed.changes);
    if (!parsed.result) parsed.changes.clear();
    // Moved only after the parser is done, since its lines are views into this string. It is kept
    // after a parse error too.
    parsed.text = std::move(file.text);
    return parsed;
}

}  // namespace platform::registry
