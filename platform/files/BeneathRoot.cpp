/*
 * Opens, makes, removes and renames files below one root folder without following a link on the
 * way down from it. BeneathRoot keeps a descriptor of the root; relativeOf() turns a path into
 * text relative to it, and openBeneath() resolves that text from the descriptor, by openat2 or,
 * where the kernel lacks it, one component at a time. Removing and renaming go through parentOf(),
 * which opens the parent folder so that the last step works on a bare name within it. The root
 * must have opened: otherwise those calls return the error kept from the constructor.
 */
#include "platform/files/BeneathRoot.h"
#include "platform/core/ErrnoError.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform::files {
namespace {

// Set once openat2 proves absent and read by any thread. It guards no other data, so a relaxed
// load is enough: a late reader only tries openat2 once more.
std::atomic<bool> g_componentWalk{false};

// The parts point into the caller's text, which must outlive them. Empty parts and "." are
// dropped, so "a//./b" gives "a" and "b"; ".." is kept for the callers to refuse.
std::vector<std::string_view> components(std::string_view relative)
{
    std::vector<std::string_view> parts;
    while (!relative.empty()) {
        const std::size_t slash = relative.find('/');
        const std::string_view part = relative.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        relative.remove_prefix(slash + 1);
    }
    return parts;
}

// One component at a time, each folder opened without following a link.
UniqueFd walk(int folder, std::string_view relative, int flags, mode_t mode, std::error_code& ec)
{
    const auto parts = components(relative);
    for (const std::string_view part : parts) {
        if (part == "..") {
            // The error openat2 gives for a path that leaves the folder. The walk refuses any
            // "..", even in "a/../b", which would stay inside.
            ec = std::make_error_code(std::errc::cross_device_link);
            return {};
        }
    }
    if (parts.empty()) {
        UniqueFd fd(::openat(folder, ".", flags | O_CLOEXEC, mode));
        if (!fd) ec = platform::errnoError();
        return fd;
    }
    // Owns the folder reached so far; the caller's descriptor is only borrowed through `at` and
    // never closed here.
    UniqueFd current;
    int at = folder;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        const std::string name(parts[i]);
        // O_PATH is enough to look up names below, and needs no read permission on the folder.
        // With O_DIRECTORY and O_NOFOLLOW a link in this place fails.
        UniqueFd next(::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            ec = platform::errnoError();
            return {};
        }
        // The assignment closes the folder above, which is no longer needed once the next one is
        // open.
        current = std::move(next);
        at = current.get();
    }
    const std::string last(parts.back());
    UniqueFd fd(::openat(at, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) ec = platform::errnoError();
    return fd;
}

}  // namespace

void useComponentWalkForTesting(bool on)
{
    g_componentWalk = on;
}

UniqueFd openBeneath(int folder, std::string_view relative, int flags, mode_t mode, std::error_code& ec)
{
    ec.clear();
    if (!relative.empty() && relative.front() == '/') {
        ec = std::make_error_code(std::errc::cross_device_link);
        return {};
    }
    if (!g_componentWalk.load(std::memory_order_relaxed)) {
        // openat2 refuses an empty path, so the folder itself is asked for as ".".
        const std::string path = relative.empty() ? std::string(".") : std::string(relative);
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        // openat2 fails with EINVAL on a mode it has no use for. O_TMPFILE includes the
        // O_DIRECTORY bit, so the whole mask is compared; a plain folder open would pass a simple
        // bit test.
        how.mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
        const long fd = ::syscall(SYS_openat2, folder, path.c_str(), &how, sizeof how);
        if (fd >= 0) return UniqueFd(static_cast<int>(fd));
        // Only a missing system call leads to the walk; any other error is the real answer for
        // this path.
        if (errno != ENOSYS) {
            ec = platform::errnoError();
            return {};
        }
        g_componentWalk = true;  // an older kernel: walk from now on
    }
    return walk(folder, relative, flags, mode, ec);
}

// ---- BeneathRoot ----

BeneathRoot::BeneathRoot(const fs::path& root) : root_(root.lexically_normal())
{
    // Normalizing keeps a trailing slash: "/data/" has no file name and becomes "/data", while "/"
    // stays as it is.
    if (root_.has_filename() == false && root_ != root_.root_path()) root_ = root_.parent_path();
    // Links in the root's own path are followed; the ban on links begins below it.
    fd_ = UniqueFd(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd_) error_ = platform::errnoError();
}

namespace {

// A name with nothing for lexically_normal to change: no "." or ".."
// component, no empty one, no slash at either end.
bool isPlainRelative(std::string_view text)
{
    if (text.empty() || text.front() == '/' || text.back() == '/') return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        // With no further slash the count is npos, which takes the rest of the text.
        const std::string_view part = text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

}  // namespace

// Works on the text alone and never asks the file system. Null means the path is outside the root
// or not absolute; an empty string means the root itself.
std::optional<std::string> BeneathRoot::relativeOf(const fs::path& path) const
{
    if (!path.is_absolute() || !root_.is_absolute()) return std::nullopt;
    // Most paths are the root's text and plain names below it: that part as
    // it stands, without taking both paths apart (a copy asks once per file).
    const std::string_view given = path.native();
    const std::string_view root = root_.native();
    if (!root.starts_with("//") && given.starts_with(root)) {
        // Skips the root and one slash. With root "/data", skip is 6 and "/data/a/b" gives "a/b";
        // "/database/x" also starts with the root's text, but its character 5 is "b", not a slash,
        // so it falls through.
        const std::size_t skip = root.ends_with('/') ? root.size() : root.size() + 1;
        if (given.size() > skip && given[skip - 1] == '/' && isPlainRelative(given.substr(skip)))
            return std::string(given.substr(skip));
    }
    // The slow way for the rest: "/data/x/../a" becomes "a", and "/other" becomes "../other",
    // which is refused below.
    const fs::path normal = path.lexically_normal();
    const fs::path relative = normal.lexically_relative(root_);
    if (relative.empty()) return std::nullopt;
    std::string text = relative.string();
    if (text == ".") return std::string();
    if (text == ".." || text.starts_with("../")) return std::nullopt;
    while (text.ends_with('/')) text.pop_back();
    if (text.ends_with("/.")) text.resize(text.size() - 2);
    return text;
}

std::optional<BeneathRoot::Parent> BeneathRoot::parentOf(const fs::path& path, std::error_code& ec) const
{
    if (!fd_) {
        ec = error_;
        return std::nullopt;
    }
    const auto relative = relativeOf(path);
    // The root has no parent within reach, so it can't be removed or renamed through here.
    if (!relative || relative->empty()) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
        return std::nullopt;
    }
    // "a/b/c" splits into folder "a/b" and name "c"; a lone "c" leaves the folder empty, which
    // opens the root.
    const std::size_t slash = relative->rfind('/');
    Parent parent;
    parent.name = slash == std::string::npos ? *relative : relative->substr(slash + 1);
    const std::string folder = slash == std::string::npos ? std::string() : relative->substr(0, slash);
    parent.folder = openBeneath(fd_.get(), folder, O_PATH | O_DIRECTORY, 0, ec);
    if (!parent.folder) return std::nullopt;
    return parent;
}

UniqueFd BeneathRoot::open(const fs::path& path, int flags, mode_t mode, std::error_code& ec) const
{
    if (!fd_) {
        ec = error_;
        return {};
    }
    // Unlike parentOf(), this accepts the root itself, as an empty relative path.
    const auto relative = relativeOf(path);
    if (!relative) {
        ec = std::make_error_code(std::errc::operation_not_permitted);
        return {};
    }
    return openBeneath(fd_.get(), *relative, flags, mode, ec);
}

std::error_code BeneathRoot::removeFile(const fs::path& path) const
{
    std::error_code ec;
    const auto parent = parentOf(path, ec);
    if (!parent) return ec;
    // Without a flag unlinkat refuses folders, and a link is removed itself, not its target.
    if (::unlinkat(parent->folder.get(), parent->name.c_str(), 0) != 0) return platform::errnoError();
    return {};
}

std::error_code BeneathRoot::removeFolder(const fs::path& path) const
{
    std::error_code ec;
    const auto parent = parentOf(path, ec);
    if (!parent) return ec;
    // AT_REMOVEDIR takes only an empty folder.
    if (::unlinkat(parent->folder.get(), parent->name.c_str(), AT_REMOVEDIR) != 0) return platform::errnoError();
    return {};
}

std::error_code BeneathRoot::makeFolders(const fs::path& path, mode_t mode, bool* made, UniqueFd* opened) const
{
    // Both results are reset first, so an early return leaves no old value or open descriptor with
    // the caller.
    if (made) *made = false;
    if (opened) opened->reset();
    if (!fd_) return error_;
    const auto relative = relativeOf(path);
    if (!relative) return std::make_error_code(std::errc::operation_not_permitted);
    // The parts point into `relative`, which stays alive to the end of the call.
    const auto parts = components(*relative);
    if (std::find(parts.begin(), parts.end(), "..") != parts.end())
        return std::make_error_code(std::errc::cross_device_link);
    // A caller who wants the folder gets one it can read; otherwise O_PATH will do, which needs no
    // read permission.
    const int lastFlags = opened ? O_RDONLY | O_DIRECTORY : O_PATH | O_DIRECTORY;
    if (parts.empty()) {
        std::error_code ec;
        UniqueFd self = openBeneath(fd_.get(), "", lastFlags, 0, ec);
        if (opened) *opened = std::move(self);
        return ec;
    }

    // Mostly only the folder itself is missing: its parent is opened in one
    // go, and only where that is missing too are folders made from the root.
    std::size_t first = 0;
    UniqueFd current;
    int at = fd_.get();
    if (parts.size() > 1) {
        // All parts lie in one string, so the parent is the stretch from the first part to the end
        // of the last but one: "a/b" for "a/b/c". Then `first` is 2 and only "c" is left to make.
        const std::string_view parent(parts.front().data(),
                                      static_cast<std::size_t>(parts[parts.size() - 2].end() - parts.front().begin()));
        std::error_code ec;
        current = openBeneath(fd_.get(), parent, O_PATH | O_DIRECTORY, 0, ec);
        if (current) {
            first = parts.size() - 1;
            at = current.get();
        } else if (ec != std::errc::no_such_file_or_directory) {
            return ec;
        }
    }
    for (std::size_t i = first; i < parts.size(); ++i) {
        const std::string name(parts[i]);
        bool isNew = false;
        // Making first and accepting EEXIST leaves no gap between a check and the making. If the
        // name is a file or a link, the open below fails.
        if (::mkdirat(at, name.c_str(), mode) == 0)
            isNew = true;
        else if (errno != EEXIST)
            return platform::errnoError();
        const bool last = i + 1 == parts.size();
        std::error_code ec;
        UniqueFd next = openBeneath(at, name, last ? lastFlags : O_PATH | O_DIRECTORY, 0, ec);
        // A folder there already that this user may not read is made all the same.
        if (!next && last && opened && ec == std::errc::permission_denied) {
            next = openBeneath(at, name, O_PATH | O_DIRECTORY, 0, ec);
            // The O_PATH descriptor can't be read from, so it is not handed out: the call succeeds
            // and the caller's descriptor stays empty.
            if (next) opened = nullptr;
        }
        if (!next) return ec;
        current = std::move(next);
        at = current.get();
        // Overwritten for each folder, so after success it tells whether the last one is new.
        if (made) *made = isNew;
    }
    if (opened) *opened = std::move(current);
    return {};
}

// Each side is resolved below its own root, and both parent folders stay open until renameat is
// done. It replaces an existing file at the destination and fails across file systems, as it never
// copies.
std::error_code BeneathRoot::rename(const fs::path& from, const BeneathRoot& target, const fs::path& to) const
{
    std::error_code ec;
    const auto source = parentOf(from, ec);
    if (!source) return ec;
    const auto destination = target.parentOf(to, ec);
    if (!destination) return ec;
    if (::renameat(source->folder.get(), source->name.c_str(), destination->folder.get(), destination->name.c_str())
        != 0)
        return platform::errnoError();
    return {};
}

}  // namespace platform::files
