#pragma once

// Where a storage may change files: below a root folder the task gives it.
// Paths come from index files and listings that anyone who can write to the
// destination may have edited, and a symbolic link planted below a root
// leads elsewhere, so every delete, move, rename and replacement is checked
// on the text and again on the real path.

#include <filesystem>
#include <optional>
#include <string_view>

// The path lies below the root as text: whole components, none of them "."
// or "..". The root itself counts only when allowed. Both must be absolute.
bool IsLexicallyBelow(std::string_view path, std::string_view root, bool allowRoot = false);

// Whether the path's own last component is resolved: a delete, rename or
// replacement acts on a link itself, so only the folders on the way count;
// a folder that is created or entered is resolved as a whole.
enum class TLastComponent { Kept, Resolved };

// Lexically below the root, and the real path (symbolic links resolved as
// far as the path exists) lies in the real root.
bool StaysInsideRoot(std::string_view path, std::string_view root, TLastComponent last, bool allowRoot = false);

// The same with the root's real path resolved beforehand, for the many
// checks of one run.
bool StaysInsideRealRoot(std::string_view path, std::string_view root, const std::filesystem::path& realRoot,
                         TLastComponent last, bool allowRoot = false);

// The real path of what exists under the path (links resolved); nothing
// when nothing is there.
std::optional<std::filesystem::path> ExistingRealPath(std::string_view path);

// Where the open file or folder is now, as the kernel names it; nothing
// when the process cannot see its own descriptors.
std::optional<std::filesystem::path> DescriptorRealPath(int fd);
