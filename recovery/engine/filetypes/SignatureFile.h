#pragma once

// Reading ".filesig" files: exactly one stored file-type record, nothing
// before or after it.

#include <filesystem>
#include <optional>

#include "recovery/engine/filetypes/FileType.h"

namespace recovery {

class UserPrompt;

inline constexpr const char* kSignatureFileCantOpenText = "Signature file '%s' can't open!";
inline constexpr const char* kSignatureFileErrorCaption = "Error!";

// The type in the file, or nothing when the file cannot be opened, is not a
// regular file, is larger than the record limit or holds no valid record.
std::optional<CFileType> ReadSignatureFile(const std::filesystem::path& path);

// The same, telling the user when the file is refused ("Signature file '%s'
// can't open!", caption "Error!", an OK button).
std::optional<CFileType> ReadSignatureFileOrReport(const std::filesystem::path& path, UserPrompt& prompt);

}  // namespace recovery
