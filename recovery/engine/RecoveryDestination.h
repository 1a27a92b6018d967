#pragma once

// Where recovered files go. The root is the folder the user chose; below it
// every folder and file name comes from the disk being recovered, so the
// walk below the root makes and opens one component at a time from the
// root's descriptor and never follows a symbolic link: a name can neither
// climb out of the root nor be redirected by a link planted in it.

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/UniqueFd.h"
#include "recovery/engine/FileHandle.h"

namespace recovery {

// The components of a folder path relative to the root ("a/b/" gives "a",
// "b"), each made safe as one file name.
std::vector<std::string> SafeComponents(std::string_view relativePath);

// Opens the folder `components` below the open folder `root`, making the
// missing ones; an invalid descriptor (errno value in `error`) when a
// component cannot be made or is not a folder (a link to one included).
platform::UniqueFd OpenFolderBeneath(int root, const std::vector<std::string>& components, int& error);

// Creates the file `name` in the open folder anew: whatever was there under
// that name (a file, a link) is removed first, never written through. False
// with the errno value in `error` when it cannot be made, or when a folder
// has the name.
bool CreateFileReplacing(int folder, const std::string& name, CFileHandle& file, int& error);

// "name (n).ext": the n-th file of one run that would get the same name.
// The extension is what follows the last dot (not a leading one); the name
// is shortened so that the result stays within one component's length.
std::string NumberedName(std::string_view name, int n);

}  // namespace recovery
