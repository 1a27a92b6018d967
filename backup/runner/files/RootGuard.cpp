/*
 * Decides whether a path lies under a root, first on its text and then on where the kernel says it
 * leads. The text check runs before any file system access, so a relative path or a ".." is
 * refused without touching the disk. Real paths come from opening the target and reading back its
 * descriptor's name; a path that cannot be opened is resolved as far as it exists. What cannot be
 * resolved counts as outside.
 */
#include "backup/runner/files/RootGuard.h"

#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

#include "platform/core/UniqueFd.h"
#include "platform/files/MountTable.h"
#include "backup/model/FileUtils.h"

namespace fs = std::filesystem;

namespace {

// The path the kernel resolved when it opened what is there: one lookup
// instead of a look at every component. Nothing when nothing is there or
// the process cannot see its own descriptors.
std::optional<fs::path> openedRealPath(const fs::path& path)
{
    const platform::UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return DescriptorRealPath(fd.get());
}

// Links resolved as far as the path exists, the rest appended.
std::optional<fs::path> realPathOf(const fs::path& path)
{
    if (auto real = openedRealPath(path)) return real;
    std::error_code ec;
    fs::path real = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    return real;
}

}  // namespace

std::optional<fs::path> DescriptorRealPath(int fd)
{
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink(link, buffer, sizeof buffer);
    // readlink adds no terminator and cuts silently, so a full buffer may hold a cut path; a pipe
    // or socket reads as a name without a leading slash.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof buffer || buffer[0] != '/') return std::nullopt;
    return fs::path(std::string(buffer, static_cast<std::size_t>(length)));
}

bool IsLexicallyBelow(std::string_view path, std::string_view root, bool allowRoot)
{
    if (path.empty() || root.empty() || path.front() != '/' || root.front() != '/') return false;
    path = WithoutTrailingSlashes(path);
    root = WithoutTrailingSlashes(root);
    if (path == root) return allowRoot;

    std::string_view rest;
    if (root == "/") {
        rest = path.substr(1);
    } else {
        // The prefix must end at a component: under "/a/b", "/a/bc" has 'c' at index 4 and fails.
        // Past the equality test, a path that starts with the root is longer than it, so the index
        // is in range.
        if (!path.starts_with(root) || path[root.size()] != '/') return false;
        rest = path.substr(root.size() + 1);
    }
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        if (component == "." || component == "..") return false;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return true;
}

bool StaysInsideRoot(std::string_view path, std::string_view root, TLastComponent last, bool allowRoot)
{
    if (!IsLexicallyBelow(path, root, allowRoot)) return false;
    const auto realRoot = realPathOf(fs::path(root));
    return realRoot && StaysInsideRealRoot(path, root, *realRoot, last, allowRoot);
}

bool StaysInsideRealRoot(std::string_view path, std::string_view root, const fs::path& realRoot, TLastComponent last,
                         bool allowRoot)
{
    if (!IsLexicallyBelow(path, root, allowRoot)) return false;

    fs::path target(WithoutTrailingSlashes(path));
    // For "/r/d/link" only "/r/d" is resolved. The root itself is kept whole, since its parent
    // would lie outside.
    if (last == TLastComponent::Kept && target != fs::path(WithoutTrailingSlashes(root))) target = target.parent_path();

    const auto realTarget = realPathOf(target);
    return realTarget && platform::files::isPathPrefix(realRoot, *realTarget);
}

std::optional<fs::path> ExistingRealPath(std::string_view path)
{
    return openedRealPath(fs::path(path));
}
