/*
 * Turns a key and its subtree into REGEDIT4 text and puts such text on disk. ExportRegistryKey
 * walks the tree with a stack and appends to one string owned by the caller, while appendValues
 * and appendValueData pick the written form of each value. exportRegText puts the header in front
 * and drops the text when the walk fails. The functions that write files hand finished text to
 * placeFile, so the target is not touched before the export has succeeded. Quoting and hex layout
 * must stay in step with what Parser reads.
 */
#include "platform/registry/RegExport.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/core/TextEncoding.h"
#include "platform/core/UniqueFd.h"
#include "platform/registry/RegFileFormat.h"

namespace fs = std::filesystem;

namespace platform::registry {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
// A hex line ends after the comma that follows byte 25, 50, 75 ...
constexpr std::size_t kHexBytesPerLine = 25;
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Digits are put in front from the lowest four bits up, and the do-while makes 0 come out as "0",
// not as nothing. Zeros then fill up to minDigits: 0x1F with 8 upper-case digits gives "0000001F",
// and 7 with 1 digit gives "7".
std::string hexNumber(std::uint32_t value, std::size_t minDigits, bool upper)
{
    std::string digits;
    do {
        const char d = kHexDigits[value & 0xF];
        digits.insert(digits.begin(), upper || d < 'A' ? d : static_cast<char>(d - 'A' + 'a'));
        value >>= 4;
    } while (value != 0);
    if (digits.size() < minDigits) digits.insert(0, minDigits - digits.size(), '0');
    return digits;
}

std::string quotedText(std::string_view text)
{
    std::string out = "\"";
    // Backslashes are doubled before the marks are escaped; in the other order the backslash added
    // for a mark would be doubled too. The text a"b\c comes out as "a\"b\\c".
    for (const char c : DoubleBackslashes(text)) {
        if (c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The text of a REG_SZ value when its bytes are exactly what a quoted string
// reads back as: UTF-8 on one line with one terminating NUL.
std::optional<std::string> plainText(const Bytes& data)
{
    // Data without a terminator, empty data included, goes to the hex form. A lone NUL passes and
    // is written as "".
    if (data.empty() || data.back() != 0) return std::nullopt;
    std::string text(data.begin(), data.end() - 1);
    // The length is given because the search set itself holds a NUL. A NUL still found here means
    // a second terminator or text after the first one, which a quoted string would lose.
    if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos || !isValidUtf8(text))
        return std::nullopt;
    return text;
}

void appendHexBytes(std::string& out, const Bytes& data)
{
    for (std::size_t i = 0; i < data.size(); ++i) {
        out += kHexDigits[data[i] >> 4];
        out += kHexDigits[data[i] & 0xF];
        if (i + 1 == data.size()) break;
        out += ',';
        // The index counts from zero, so the first line takes 26 bytes (0 to 25) and each full
        // line after it 25. The break above keeps a comma or a continuation mark from following
        // the last byte.
        if (i > 0 && i % kHexBytesPerLine == 0) {
            out += '\\';
            out += kLineEnd;
        }
    }
}

void appendValueData(std::string& out, const Value& value)
{
    if (value.type == REG_SZ) {
        if (const auto text = plainText(value.data)) {
            out += quotedText(*text);
            return;
        }
    }
    // A REG_DWORD of any other size falls through to the hex form, which keeps its exact length.
    // The bytes are stored lowest first: 10 00 00 00 becomes dword:00000010.
    if (value.type == REG_DWORD && value.data.size() == 4) {
        const std::uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                     (static_cast<std::uint32_t>(value.data[3]) << 24);
        out += "dword:" + hexNumber(number, 8, true);
        return;
    }
    out += value.type == REG_BINARY ? std::string("hex:") : "hex(" + hexNumber(value.type, 1, false) + "):";
    appendHexBytes(out, value.data);
}

bool writeAll(int fd, std::string_view bytes)
{
    // A write may take only part of the bytes, so the rest is offered again; a call interrupted by
    // a signal wrote nothing and is repeated.
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool writeTemporary(int fd, std::string_view bytes)
{
    if (!writeAll(fd, bytes)) return false;
    // Private whatever stood at the name before: an export holds password
    // hashes and sealed secrets, and the rename replaces the name only.
    if (::fchmod(fd, 0600) != 0) return false;
    // Flushed before the caller renames, so that after a crash the name does not lead to contents
    // that had not reached the disk.
    return ::fsync(fd) == 0;
}

// Writes into a fresh temporary file in the target's folder and renames it
// over the target (or, not replacing, only to a name no file has).
bool placeFile(const fs::path& file, std::string_view bytes, bool replace)
{
    if (!file.has_filename()) return false;
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path temp = folder / ("." + file.filename().string() + "." + hexNumber(random(), 8, false) + ".tmp");
        // O_EXCL makes the open fail when the name is taken, a symbolic link included, so the
        // bytes go only into a file created here. A taken name leads to another random one.
        UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        // Closing can report a late write error, so its result counts before the rename.
        const bool written = writeTemporary(fd.get(), bytes) && fd.close() == 0;
        if (written && (replace ? ::rename(temp.c_str(), file.c_str())
                                : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE)) == 0)
            return true;
        // unlink may change errno, and callers of WriteRegFile look for EEXIST from the rename.
        const int error = errno;
        ::unlink(temp.c_str());
        errno = error;
        return false;
    }
    return false;
}

// A key still to be written. Without an id, the start key does not exist or a subkey went away
// after it was listed; depth counts path components from the hive.
struct PendingKey {
    std::optional<KeyId> id;
    std::string path;
    std::size_t depth;
};

bool appendValues(Database& db, KeyId key, std::string& out)
{
    for (const auto& name : db.valueNames(key)) {
        // A refusal leaves the text appended so far in `out`, so a caller must discard it on
        // false.
        if (!isWritableValueName(name)) return false;
        const auto value = db.readValue(key, name);
        if (!value) continue;  // deleted meanwhile
        // The default value has an empty name and is written as a bare @, which the parser turns
        // back into an empty name.
        out += name.empty() ? std::string("@") : quotedText(name);
        out += '=';
        appendValueData(out, *value);
        out += kLineEnd;
    }
    return true;
}

}  // namespace

std::string DoubleBackslashes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\\') out += '\\';
    }
    return out;
}

std::string StripLeadingBackslash(std::string_view text)
{
    if (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    return std::string(text);
}

bool ExportRegistryKey(Database& db, Hive root, std::string_view keyPath, std::string& out)
{
    // An empty path is the whole hive.
    const auto parts = splitKeyPath(keyPath);
    if (parts.size() > kMaxKeyDepth) return false;
    for (const auto part : parts)
        if (!isWritableKeyName(part)) return false;

    const KeyId hive = db.hiveRoot(root);
    // Depth first with an explicit stack: the depth of a stored tree is not ours to trust.
    const std::string start = parts.empty() ? std::string() : std::string(keyPath);
    std::vector<PendingKey> pending{{db.findKey(hive, start), start, parts.size()}};
    while (!pending.empty()) {
        PendingKey key = std::move(pending.back());
        pending.pop_back();
        out += kLineEnd;
        out += "[" + fullKeyName({root, key.path}) + "]";
        out += kLineEnd;
        if (!key.id) continue;
        if (!appendValues(db, *key.id, out)) return false;
        const auto children = db.subKeyNames(*key.id);
        // Pushed in reverse because the stack gives back the last one first: for children A and B,
        // B is pushed before A, so A and its whole subtree are written before B.
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            if (!isWritableKeyName(*it) || key.depth + 1 > kMaxKeyDepth) return false;
            pending.push_back(
                {db.findKey(*key.id, *it), key.path.empty() ? *it : key.path + "\\" + *it, key.depth + 1});
        }
    }
    return true;
}

std::optional<std::string> exportRegText(Database& db, Hive root, std::string_view keyPath)
{
    std::string out(kRegedit4Header);
    out += kLineEnd;
    if (!ExportRegistryKey(db, root, keyPath, out)) return std::nullopt;
    return out;
}

bool ExportRegistryToRegFile(Database& db, std::string_view keyPath, const fs::path& file, Hive root)
{
    std::string path = StripLeadingBackslash(keyPath);
    if (!path.empty() && path.back() == '\\') path.pop_back();
    // A path of just "\" ends up empty here and is refused, while exportRegText would take it for
    // the whole hive.
    if (path.empty()) return false;
    const auto text = exportRegText(db, root, path);
    return text && placeFile(file, *text, true);
}

bool ExportHiveToRegFile(Database& db, Hive root, const fs::path& file)
{
    const auto text = exportRegText(db, root, {});
    return text && placeFile(file, *text, true);
}

bool WriteRegFile(const fs::path& file, std::string_view text, bool replace)
{
    // The text is written as given, without a check that it parses.
    return placeFile(file, text, replace);
}

}  // namespace platform::registry
