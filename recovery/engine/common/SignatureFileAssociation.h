#pragma once

// Makes ".filesig" files open with the program and "/addsig": in the classes
// hive of the registry, and for the Linux desktop as a MIME type with a
// desktop entry under the user's XDG data folder.

#include <filesystem>
#include <string>

namespace recovery {

inline constexpr const char* kSignatureFileExtension = ".filesig";
inline constexpr const char* kSignatureDocumentType = "Fernwright.FileSignature";
inline constexpr const char* kSignatureFileMimeType = "application/x-fernwright-filesig";
inline constexpr const char* kSignatureDesktopEntryName = "fernwright-filesig.desktop";
inline constexpr const char* kSignatureMimePackageName = "fernwright-filesig.xml";

// The four classes-hive keys in one registry transaction: nothing is
// written when one of them cannot be.
bool RegisterSignatureFileClasses(const std::filesystem::path& program);

// Writes <dataHome>/mime/packages/fernwright-filesig.xml and
// <dataHome>/applications/fernwright-filesig.desktop (each replaced
// atomically); true when both were written.
bool WriteSignatureFileDesktopEntry(const std::filesystem::path& program, const std::filesystem::path& dataHome);

// Rebuilds the desktop's MIME and application caches below the data folder
// so the new type takes effect; runs in the background, failures are ignored.
void RefreshDesktopTypeDatabases(const std::filesystem::path& dataHome);

// The Exec line of the desktop entry: the program quoted and escaped as the
// desktop entry format requires, then "/addsig" and the file.
std::string SignatureFileExecLine(const std::filesystem::path& program);

}  // namespace recovery
