/*
 * Decides whether a path lies inside a root folder, first by its text and then by the real
 * locations on disk. The text check refuses relative paths and dot components without touching the
 * file system. The second check resolves symbolic links, so a link leading out of the root is
 * caught; a path must pass both.
 */
#include "backup/runner/RootGuard.h"

#include <filesystem>
#include <system_error>

#include "platform/files/MountTable.h"

namespace fs = std::filesystem;

namespace {

std::string_view withoutTrailingSlashes(std::string_view path)
{
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

}  // namespace

bool IsLexicallyBelow(std::string_view path, std::string_view root, bool allowRoot)
{
    if (path.empty() || root.empty() || path.front() != '/' || root.front() != '/') return false;
    path = withoutTrailingSlashes(path);
    root = withoutTrailingSlashes(root);
    if (path == root) return allowRoot;

    std::string_view rest;
    if (root == "/") {
        rest = path.substr(1);
    } else {
        // Since path differs from root, a matching prefix means it is longer and the index is
        // valid. The slash test keeps "/srcold" out of "/src".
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

    fs::path target(withoutTrailingSlashes(path));
    // Only the parent is resolved here, so a link as last component may point outside the root.
    // The root itself is exempt, as its parent would lie outside.
    if (last == TLastComponent::Kept && target != fs::path(withoutTrailingSlashes(root))) target = target.parent_path();

    std::error_code ec;
    // The weak form accepts a tail that does not exist yet.
    const fs::path realRoot = fs::weakly_canonical(fs::path(root), ec);
    if (ec) return false;
    const fs::path realTarget = fs::weakly_canonical(target, ec);
    if (ec) return false;
    return platform::files::isPathPrefix(realRoot, realTarget);
}
