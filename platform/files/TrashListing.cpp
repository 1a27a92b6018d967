/*
 * Finds a user's trash folders and turns their records into a list of items. forUser() picks the
 * folders, each with the base that its relative paths start from; list() then goes through them in
 * that order. For each trash, the record names are collected and sorted, each record is read and
 * parsed, and its entry is looked up under "files". A trash that cannot be opened or a record that
 * fails a step is passed over without an error, so one bad record does not hide the others.
 */
#include "platform/files/TrashListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "platform/core/ProgramFolder.h"
#include "platform/core/UniqueFd.h"
#include "platform/files/Drives.h"
#include "platform/files/MountTable.h"

namespace fs = std::filesystem;

namespace platform::files {
namespace {

constexpr std::size_t kMaxRecordBytes = 64 * 1024;
constexpr std::string_view kInfoSuffix = ".trashinfo";

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reverses the encoding of trashInfoText(). A "%" without two hex digits after it rejects the
// whole text, while "+" stays a plus sign.
std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must lie within the text: "%20" passes with i = 0 and size 3, "%2" does not.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "%C3" gives 12 * 16 + 3 = 195, one byte of a UTF-8 character; the next escape supplies
        // the following byte.
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    return out;
}

// lstat() looks at the path itself, so a link to a folder does not count as one.
bool isRealFolder(const fs::path& path, bool needSticky = false)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    return !needSticky || (st.st_mode & S_ISVTX) != 0;
}

// The record's text, or nothing when it cannot be read or is too long.
std::optional<std::string> readRecord(int infoFolder, const char* name)
{
    // O_NONBLOCK keeps a FIFO with a record's name from blocking the open until a writer appears;
    // the fstat() check then turns it away. O_NOFOLLOW refuses a link.
    UniqueFd fd(::openat(infoFolder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    char buffer[8192];
    // The limit applies to the bytes read, not to the reported size. A record of exactly 65536
    // bytes gets one more read, which finds the end and accepts it; one byte more ends the loop
    // without a result.
    while (text.size() <= kMaxRecordBytes) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) return text;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return std::nullopt;
}

std::vector<std::string> recordNames(int infoFolder)
{
    std::vector<std::string> names;
    // fdopendir() takes over its descriptor and closedir() closes it. The copy keeps infoFolder
    // open for the caller, who still reads the records through it.
    const int copy = ::dup(infoFolder);
    if (copy < 0) return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        // The name must be longer than the suffix, as ".trashinfo" alone would leave an empty
        // entry name.
        if (name.size() > kInfoSuffix.size() && name.ends_with(kInfoSuffix)) names.emplace_back(name);
    }
    ::closedir(dir);
    // readdir() gives no fixed order; sorting makes the listing repeatable.
    std::ranges::sort(names);
    return names;
}

void listTrash(const TrashListing::Place& trash, std::vector<TrashedItem>& items)
{
    UniqueFd info(::open((trash.folder / "info").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    UniqueFd files(::open((trash.folder / "files").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!info || !files) return;
    for (const std::string& recordName : recordNames(info.get())) {
        const auto text = readRecord(info.get(), recordName.c_str());
        if (!text) continue;
        const auto record = parseTrashInfo(*text);
        if (!record) continue;
        // "a.txt.trashinfo" has 15 characters, the suffix 10, which leaves "a.txt".
        const std::string entryName = recordName.substr(0, recordName.size() - kInfoSuffix.size());
        struct stat st {};
        // Describes a link itself, so a link whose target is gone is still listed.
        if (::fstatat(files.get(), entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;

        TrashedItem item;
        item.recordName = recordName;
        item.entry = trash.folder / "files" / entryName;
        item.infoFile = trash.folder / "info" / recordName;
        const fs::path recorded(record->path);
        // With base /mnt/data, the recorded "docs/a.txt" becomes /mnt/data/docs/a.txt; an absolute
        // path is taken as it stands.
        item.originalPath = recorded.is_absolute() ? recorded : (trash.base / recorded).lexically_normal();
        item.deletionDate = record->deletionDate;
        item.isFolder = S_ISDIR(st.st_mode);
        item.isLink = S_ISLNK(st.st_mode);
        item.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
        item.modified = st.st_mtim.tv_sec;
        items.push_back(std::move(item));
    }
}

}  // namespace

std::optional<TrashInfoRecord> parseTrashInfo(std::string_view text)
{
    constexpr std::string_view kHeader = "[Trash Info]";
    if (!text.starts_with(kHeader)) return std::nullopt;
    std::optional<std::string> path;
    std::string date;
    bool inGroup = false;
    std::size_t start = 0;
    // "<=" also admits an empty last line. Once the end of the text is reached, start becomes size
    // + 1 and the loop stops, with or without a final newline.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (line.starts_with('[')) {
            // Any other group closes this one, so its keys are ignored. A first line such as
            // "[Trash Info]x" passes the check at the top but opens no group.
            inGroup = line == kHeader;
            continue;
        }
        if (!inGroup) continue;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) continue;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        // The first Path counts and later ones are ignored; if it is empty or badly escaped, the
        // whole record is refused.
        if (key == "Path" && !path) {
            path = percentDecoded(value);
            if (!path || path->empty()) return std::nullopt;
        } else if (key == "DeletionDate" && date.empty()) {
            // The date is kept as text without a check, and stays empty when the record has none.
            date = std::string(value);
        }
    }
    if (!path) return std::nullopt;
    return TrashInfoRecord{std::move(*path), std::move(date)};
}

TrashListing TrashListing::forUser(const fs::path& homeTrash, const MountTable& mounts, uid_t uid)
{
    std::vector<Place> places;
    if (!homeTrash.empty() && isRealFolder(homeTrash)) places.push_back({homeTrash, homeTrash.parent_path()});
    std::set<fs::path> seen;
    for (const MountEntry& mount : mounts.entries()) {
        // Local file systems only: pseudo file systems hold no trash, and a
        // network share may hang.
        if (!isDriveEntry(mount) || isNetworkMount(mount)) continue;
        const fs::path& top = mount.mountPoint;
        // A mount point can occur more than once in the table; its trashes are listed once.
        if (!seen.insert(top).second) continue;
        const fs::path shared = top / ".Trash";
        const fs::path own = shared / std::to_string(uid);
        // In a sticky folder, users cannot rename or remove each other's entries. The comparison
        // with homeTrash avoids listing the same folder twice.
        if (isRealFolder(shared, true) && isRealFolder(own) && own != homeTrash) places.push_back({own, top});
        const fs::path single = top / (".Trash-" + std::to_string(uid));
        if (isRealFolder(single) && single != homeTrash) places.push_back({single, top});
    }
    return TrashListing(std::move(places));
}

TrashListing TrashListing::forCurrentUser()
{
    return forUser(platform::userDataHome() / "Trash", MountTable::current(), ::getuid());
}

std::vector<TrashedItem> TrashListing::list() const
{
    std::vector<TrashedItem> items;
    for (const Place& trash : trashes_) listTrash(trash, items);
    return items;
}

}  // namespace platform::files
