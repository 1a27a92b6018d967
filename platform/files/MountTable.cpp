/*
 * Reads the kernel's two mount listings and answers which mount a path lies on and which other
 * paths show the same folder. Both parsers cut the text into lines and fields and undo the escapes
 * after splitting, so an escaped blank cannot break a field. Lookups compare lists of path
 * components, not strings. They work on text alone, except for the search for a folder's other
 * paths, which also asks the file system. Entry pointers returned by a table point into its own
 * vector and must not outlive it.
 */
#include "platform/files/MountTable.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace platform::files {
namespace {

// Undoes the kernel's octal escapes of blank, tab, newline and backslash.
std::string unescape(std::string_view field)
{
    std::string out;
    out.reserve(field.size());
    const auto octal = [](char c) { return c >= '0' && c <= '7'; };
    for (std::size_t i = 0; i < field.size(); ++i) {
        // Three octal digits must follow, otherwise the backslash is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2])
            && octal(field[i + 3])) {
            // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, the blank.
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// The fields are views into the line, so the text must outlive them. A run of blanks counts as one
// separator, so no field is empty.
std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

// Components of a lexically normal absolute path, without empty ones.
std::vector<std::string> components(const fs::path& path)
{
    // "/mnt//usb/" gives "mnt" and "usb". The root gives an empty list, which makes it a prefix of
    // every absolute path.
    std::vector<std::string> parts;
    for (const auto& part : path.lexically_normal()) {
        const std::string s = part.string();
        if (s.empty() || s == "/") continue;
        parts.push_back(s);
    }
    return parts;
}

std::string readWhole(const char* file)
{
    std::ifstream in(file);
    // A file that cannot be opened reads as empty text, which the parsers turn into an empty list.
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// `path` below `prefix`, which is one of its whole-component prefixes.
fs::path below(const fs::path& prefix, const fs::path& path)
{
    const auto parts = components(path);
    fs::path rest;
    // Only the number of components in the prefix counts: "/mnt" has one, so "/mnt/usb/a" leaves
    // "usb/a".
    for (std::size_t i = components(prefix).size(); i < parts.size(); ++i) rest /= parts[i];
    return rest;
}

fs::path joined(const fs::path& base, const fs::path& rest)
{
    // Appending an empty path would add a trailing slash, and "/mnt/" compares unequal to "/mnt"
    // when duplicates are sought.
    return rest.empty() ? base : base / rest;
}

bool sameFolder(const fs::path& a, const struct stat& b)
{
    struct stat st {};
    // Device and inode together identify a folder, whatever path leads to it; a path that cannot
    // be looked up is not the same.
    return ::stat(a.c_str(), &st) == 0 && st.st_dev == b.st_dev && st.st_ino == b.st_ino;
}

}  // namespace

bool MountEntry::hasOption(std::string_view option) const
{
    std::string_view rest = options;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        // Whole items are compared, so "ro" is not found in "errors=remount-ro".
        if (rest.substr(0, comma) == option) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

bool MountEntry::readOnly() const
{
    return hasOption("ro");
}

MountTable MountTable::parse(std::string_view text)
{
    std::vector<MountEntry> entries;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        // The last line may lack its newline; the rest is then used up whole, which ends the loop.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        const auto fields = splitFields(line);
        // The first four fields are enough. Reading the first character is sound because
        // splitFields() gives no empty field.
        if (fields.size() < 4 || fields[0].front() == '#') continue;
        MountEntry entry{unescape(fields[0]), fs::path(unescape(fields[1])), unescape(fields[2]),
                         unescape(fields[3])};
        if (!entry.mountPoint.is_absolute()) continue;
        entries.push_back(std::move(entry));
    }
    return MountTable(std::move(entries));
}

MountTable MountTable::current()
{
    // Under "self" the kernel lists the mounts of this process's own namespace.
    return parse(readWhole("/proc/self/mounts"));
}

std::vector<MountView> parseMountViews(std::string_view text)
{
    std::vector<MountView> views;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        const std::string_view line = text.substr(0, eol);
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        // The lone "-" can come no earlier than index 6, after the mount options. The length is
        // tested first, because the search starts at that index.
        const auto fields = splitFields(line);
        // The optional fields end at a lone "-".
        if (fields.size() < 7 || std::find(fields.begin() + 6, fields.end(), "-") == fields.end()) continue;
        MountView view{std::string(fields[2]), fs::path(unescape(fields[3])), fs::path(unescape(fields[4]))};
        if (view.device.find(':') == std::string::npos || !view.root.is_absolute() || !view.mountPoint.is_absolute())
            continue;
        views.push_back(std::move(view));
    }
    return views;
}

std::vector<MountView> currentMountViews()
{
    return parseMountViews(readWhole("/proc/self/mountinfo"));
}

std::vector<fs::path> pathsOfFolder(const fs::path& folder, const std::vector<MountView>& mounts)
{
    // The folder itself is in the result from the start, so each early return still gives it.
    std::vector<fs::path> paths{folder};
    if (!folder.is_absolute()) return paths;
    // The part not made yet lies wherever the folder above it lies.
    fs::path existing = folder.lexically_normal();
    struct stat identity {};
    // Climbs to the nearest folder that can be looked up, and leaves its device and inode in
    // identity for the comparison below.
    while (::stat(existing.c_str(), &identity) != 0) {
        if (existing == existing.root_path()) return paths;
        existing = existing.parent_path();
    }
    // For "/mnt/a/new/x" where only "/mnt/a" exists, this is "new/x".
    const fs::path notYet = below(existing, folder);

    // The mount the folder is seen through: the deepest, the later of two on one point.
    const MountView* seen = nullptr;
    std::size_t depth = 0;
    for (const MountView& view : mounts) {
        const std::size_t d = components(view.mountPoint).size();
        // Accepting equal depth lets the later of two mounts on one point win, since it hides the
        // earlier.
        if (isPathPrefix(view.mountPoint, existing) && (!seen || d >= depth)) {
            seen = &view;
            depth = d;
        }
    }
    if (!seen) return paths;
    // If the mount shows "/data" of its file system at "/srv", then "/srv/x" is "/data/x" there.
    // Another mount showing "/" of the same device at "/disk" gives "/disk/data/x" below.
    const fs::path inFileSystem = joined(seen->root, below(seen->mountPoint, existing));

    for (const MountView& view : mounts) {
        // A mount showing a folder that does not contain this one cannot lead to it.
        if (view.device != seen->device || !isPathPrefix(view.root, inFileSystem)) continue;
        const fs::path other = joined(view.mountPoint, below(view.root, inFileSystem));
        // Hidden by a later mount on the way, it shows something else.
        if (components(other) == components(existing) || !sameFolder(other, identity)) continue;
        const fs::path path = joined(other, notYet);
        // Stacked mounts can yield the same path twice.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    }
    return paths;
}

bool isPathPrefix(const fs::path& prefix, const fs::path& path)
{
    if (!prefix.is_absolute() || !path.is_absolute()) return false;
    const auto a = components(prefix);
    const auto b = components(path);
    // A longer prefix cannot match, and the loop below relies on this bound.
    if (a.size() > b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return false;
    return true;
}

const MountEntry* MountTable::find(const fs::path& path) const
{
    if (!path.is_absolute()) return nullptr;
    const auto target = components(path);
    const MountEntry* best = nullptr;
    std::size_t bestDepth = 0;
    for (const auto& entry : entries_) {
        const auto mount = components(entry.mountPoint);
        if (mount.size() > target.size()) continue;
        bool prefix = true;
        for (std::size_t i = 0; prefix && i < mount.size(); ++i) prefix = mount[i] == target[i];
        // Two matching mount points of equal depth are the same folder, so >= picks the later
        // entry.
        if (prefix && (!best || mount.size() >= bestDepth)) {
            best = &entry;
            bestDepth = mount.size();
        }
    }
    return best;
}

const MountEntry* MountTable::at(const fs::path& mountPoint) const
{
    if (!mountPoint.is_absolute()) return nullptr;
    const auto target = components(mountPoint);
    const MountEntry* found = nullptr;
    // Runs through to the end, because the last match is the one on top.
    for (const auto& entry : entries_)
        if (components(entry.mountPoint) == target) found = &entry;
    return found;
}

std::string pathBelowRoot(const MountTable& table, const fs::path& path)
{
    const MountEntry* entry = table.find(path);
    if (!entry) return {};
    const std::size_t depth = components(entry->mountPoint).size();
    // Slice the normal form so a trailing "/" of the input survives.
    const std::string normal = path.lexically_normal().string();
    // For a mount at "/mnt/usb" and the path "/mnt/usb/a/b/", pos goes from 1 to 5 to 9, which
    // leaves "a/b/".
    std::size_t pos = 1;  // after the leading "/"
    for (std::size_t i = 0; i < depth && pos < normal.size(); ++i) {
        const auto slash = normal.find('/', pos);
        pos = slash == std::string::npos ? normal.size() : slash + 1;
    }
    // For the mount point itself pos reaches the end, and the result is empty.
    return pos < normal.size() ? normal.substr(pos) : std::string();
}

}  // namespace platform::files
