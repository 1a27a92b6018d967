#pragma once

// Where recovered files go. The root is the folder the user chose; below it
// every folder and file name comes from the disk being recovered, so the
// walk below the root makes and opens one component at a time from the
// root's descriptor and never follows a symbolic link: a name can neither
// climb out of the root nor be redirected by a link planted in it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/NumberedName.h"
#include "platform/core/UniqueFd.h"
#include "recovery/engine/common/FileHandle.h"

namespace recovery {

// Whether a folder typed or stored as the place for recovered files is a
// full path: a relative one would lie below whatever folder the program was
// started in.
bool IsFullPath(std::string_view folder);
// What the user is told when a folder is refused for being relative.
std::string RelativeFolderText(std::string_view folder);

// Opens the folder `name` in the open folder `parent`, making it when it is
// missing. When the name is taken by anything but a folder (a user's file, a
// link, a device), the folder goes beside it under the first free or
// folder-holding "name (n)"; a link is never followed. The descriptor and the
// name used, or nothing with the errno value in `error`.
struct OpenedFolder {
    platform::UniqueFd fd;
    std::string name;
};
std::optional<OpenedFolder> OpenOrMakeFolder(int parent, const std::string& name, int& error);

// Creates a new file in the open folder under `name`, or, when anything
// already has that name (a user's file, a link, a folder, an earlier run's
// file), under the first free "name (n).ext". The names are tried from
// number `next` on (1 is `name` itself), and `next` is left after the one
// taken, so that many files of one name cost no search from the start.
// What is there is never opened, replaced or written through: the file is
// made with O_EXCL, so no one can slip a name in between the choice and the
// creation. The name the file got, or nothing with the errno value in `error`.
std::optional<std::string> CreateFreshFile(int folder, const std::string& name, CFileHandle& file, int& error,
                                           int& next);

// A recovered file is written under a hidden temporary name beside its
// target (".name.recovering-XXXXXX") and takes its name only once whole, so
// a run cut off (a crash, a power cut) leaves no partial file under a real
// name. Creates such a file in the open folder; its name, or nothing with
// the errno value in `error`.
std::optional<std::string> CreateTemporaryFile(int folder, const std::string& name, CFileHandle& file, int& error);
// Whether the name is one CreateTemporaryFile gives.
bool IsTemporaryRecoveryName(std::string_view name);
// Gives the whole temporary file `temporary` its name: `name`, or when that
// is taken the first free "name (n).ext", tried from number `next` on (left
// after the one taken). Nothing is ever replaced. The name it got, or
// nothing with the errno value in `error` (the temporary file stays).
std::optional<std::string> NameTemporaryFile(int folder, const std::string& temporary, const std::string& name,
                                             int& error, int& next);
// The name NameTemporaryFile would give now (nothing is taken).
std::string FirstFreeName(int folder, const std::string& name, int next);
// Removes the temporary files a run that never ended left in the open
// folder (regular files with such names only).
void RemoveLeftoverTemporaries(int folder);

// The bytes the file system of the open folder gives to new data, or
// nothing when it cannot tell.
std::optional<std::uint64_t> FreeBytesOf(int folder);

// Removes `name` from the open folder when it is still the file open as
// `fd` (one this run made); anything put there since is left alone.
bool RemoveOwnFile(int folder, const std::string& name, int fd);

// The n-th file or folder of one run that would get the same name.
using platform::NumberedFolderName;
using platform::NumberedName;

// Logged (and shown) when a folder cannot be made.
inline constexpr const char* kCantCreateFolderText = "\nCan't create folder:\n\"%s\"\n\nError code: %d";
// kCantCreateFolderText with the system's words for the error after the code.
std::string CantCreateFolderText(const std::string& folder, int error);

}  // namespace recovery
