/*
 * Moves a file or folder into a trash and writes the record that tells where it came from. put()
 * settles the item's path, tries the home trash when the device numbers match, and otherwise turns
 * to a folder at the top of the item's own file system. putInto() does the work for both: it
 * reserves a name by creating the record exclusively, fills the record, and then renames the item.
 * An error after the reservation unlinks the record again, so the name becomes free.
 */
#include "platform/files/Trash.h"

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/core/ProgramFolder.h"
#include "platform/files/MountTable.h"
#include "platform/core/UniqueFd.h"
#include "platform/core/ErrnoError.h"

namespace fs = std::filesystem;

namespace platform::files {
namespace {

// An entry that already exists counts as success whatever its kind, so put() follows up with
// checkOwnFolder() for a top-folder trash.
std::error_code makeFolder(const fs::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) return {};
    return platform::errnoError();
}

// Missing levels are made private, as the base-directory rules ask.
std::error_code makeFolders(const fs::path& folder)
{
    fs::path partial;
    for (const auto& part : folder) {
        // For "/home/u" this tries "/", "/home" and "/home/u" in turn; the levels already there
        // pass as EEXIST.
        partial /= part;
        if (auto ec = makeFolder(partial)) return ec;
    }
    return {};
}

// A trash folder must be a real folder of ours, never a link planted by others.
std::error_code checkOwnFolder(const fs::path& folder, uid_t uid)
{
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return platform::errnoError();
    if (!S_ISDIR(st.st_mode) || st.st_uid != uid) return std::make_error_code(std::errc::permission_denied);
    return {};
}

std::error_code writeAll(int fd, std::string_view text)
{
    // write() may take only part of the text, so the loop drops what was written and sends the
    // rest; an interrupted call is simply repeated.
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return platform::errnoError();
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

// Keeps room for a counter and ".trashinfo" within a 255-byte file name,
// cutting on a UTF-8 character boundary.
std::string trashName(const std::string& name)
{
    // The longest result is 200 bytes, plus ".9999" and ".trashinfo": 215 bytes.
    constexpr std::size_t kMax = 200;
    if (name.size() <= kMax) return name;
    // name[cut] is the first byte dropped. If a three-byte character fills bytes 199 to 201, byte
    // 200 is a continuation byte, so cut moves back to 199 and the whole character goes.
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    return name.substr(0, cut);
}

}  // namespace

std::string trashInfoText(const std::string& path, std::time_t deletedAt)
{
    static const char* kHex = "0123456789ABCDEF";
    std::string encoded;
    for (const char ch : path) {
        // Where char is signed, bytes above 0x7F are negative, and the shift below would index
        // before the start of kHex.
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
                           || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain) {
            encoded.push_back(ch);
        } else {
            // Works byte by byte: "é" in UTF-8 becomes "%C3%A9". A newline becomes "%0A", so a
            // file name cannot start a new line in the record, and "%" itself becomes "%25".
            encoded.push_back('%');
            encoded.push_back(kHex[c >> 4]);
            encoded.push_back(kHex[c & 0x0F]);
        }
    }
    std::tm local {};
    localtime_r(&deletedAt, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + encoded + "\nDeletionDate=" + date + "\n";
}

Trash::Trash(Places places) : places_(std::move(places)) {}

Trash Trash::forCurrentUser()
{
    Places places;
    places.homeTrash = platform::userDataHome() / "Trash";
    places.uid = ::getuid();
    // The mount table is fetched on each call, so a volume mounted after this object was made can
    // still be found.
    places.topdirOf = [](const fs::path& path) -> std::optional<fs::path> {
        const MountTable table = MountTable::current();
        const MountEntry* entry = table.find(path);
        if (!entry) return std::nullopt;
        return entry->mountPoint;
    };
    return Trash(std::move(places));
}

std::error_code Trash::put(const fs::path& path, Item* item, const BeneathRoot* within) const
{
    std::error_code ec;
    fs::path target = fs::absolute(path, ec).lexically_normal();
    if (ec) return ec;
    // Keeps the path as it was before links are resolved. BeneathRoot needs this form, as the
    // canonical one no longer shows the links on the way.
    const fs::path source = target;
    // "/a/b/" has an empty file name, so its parent "/a/b" is taken; "/" still has none after this
    // step and is refused.
    if (!target.has_filename()) target = target.parent_path();
    if (!target.has_filename() || target.filename() == "..")
        return std::make_error_code(std::errc::invalid_argument);
    // Resolve the folders on the way (not the item itself, so a link goes
    // to the trash as a link), so the record names the real place.
    const fs::path parent = fs::weakly_canonical(target.parent_path(), ec);
    // If the parent cannot be resolved, the unresolved path stays and the lstat() below decides.
    if (!ec) target = parent / target.filename();

    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) return platform::errnoError();

    // The home trash takes files of its own file system; a bind mount of
    // that file system still refuses the rename and goes on below.
    const fs::path& home = places_.homeTrash;
    if (!home.empty()) {
        // A failure here does not end the call: the trash at the top of the item's file system may
        // still take it.
        const std::error_code homeError = makeFolders(home);
        struct stat homeStat {};
        if (!homeError && ::stat(home.c_str(), &homeStat) == 0 && homeStat.st_dev == st.st_dev) {
            ec = putInto(home, target, target.string(), item, source, within);
            // Only a cross-device refusal goes on; putInto() has dropped its record by then.
            // Success and other errors are final.
            if (ec != std::errc::cross_device_link) return ec;
        }
    }

    const auto topdir = places_.topdirOf ? places_.topdirOf(target) : std::nullopt;
    if (!topdir) return std::make_error_code(std::errc::no_such_device);
    // With uid 1000 and a volume mounted at /mnt/data this is /mnt/data/.Trash-1000, and
    // /mnt/data/docs/a.txt is recorded as "docs/a.txt".
    const fs::path trash = *topdir / (".Trash-" + std::to_string(places_.uid));
    if ((ec = makeFolder(trash))) return ec;
    // Must follow makeFolder(), which also accepts a link or another user's folder under this
    // name.
    if ((ec = checkOwnFolder(trash, places_.uid))) return ec;
    // Records in a top-folder trash name the file relative to that folder.
    return putInto(trash, target, target.lexically_relative(*topdir).string(), item, source, within);
}

std::error_code Trash::putInto(const fs::path& trash, const fs::path& path, const std::string& recordedPath,
                               Item* item, const fs::path& source, const BeneathRoot* within) const
{
    const fs::path files = trash / "files";
    const fs::path info = trash / "info";
    if (auto ec = makeFolder(files)) return ec;
    if (auto ec = makeFolder(info)) return ec;

    const std::string base = trashName(path.filename().string());
    const std::string record = trashInfoText(recordedPath, std::time(nullptr));
    // Tries "a.txt", then "a.txt.2" up to "a.txt.9999", until neither a record nor an entry has
    // the name.
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + "." + std::to_string(n);
        const fs::path infoFile = info / (name + ".trashinfo");
        const fs::path trashed = files / name;
        // The record is made first and exclusively: it reserves the name.
        UniqueFd fd(::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == EEXIST) continue;
            return platform::errnoError();
        }
        // An entry can exist without a record, and rename() could replace it. The reservation is
        // then given up and the next number tried.
        struct stat st {};
        if (::lstat(trashed.c_str(), &st) == 0) {
            fd.reset();
            ::unlink(infoFile.c_str());
            continue;
        }
        std::error_code ec = writeAll(fd.get(), record);
        // close() can report a write error that write() did not, so it is checked before the item
        // moves.
        if (!ec && fd.close() != 0) ec = platform::errnoError();
        if (!ec && within) {
            // Renames from the opened parent folder by name, so the path is not walked a second
            // time.
            const auto parent = within->parentOf(source, ec);
            if (parent && ::renameat(parent->folder.get(), parent->name.c_str(), AT_FDCWD, trashed.c_str()) != 0)
                ec = platform::errnoError();
        } else if (!ec && ::rename(path.c_str(), trashed.c_str()) != 0) {
            ec = platform::errnoError();
        }
        if (ec) {
            fd.reset();
            ::unlink(infoFile.c_str());
            return ec;
        }
        // Filled in on success only; after an error the caller's Item is unchanged.
        if (item) *item = {trashed, infoFile};
        return {};
    }
    return std::make_error_code(std::errc::file_exists);
}

}  // namespace platform::files
