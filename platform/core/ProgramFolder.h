#pragma once

#include <filesystem>

namespace platform {

// The folder of the running executable, where resources (language files,
// media, sounds) are read from. Tests may point it elsewhere.
std::filesystem::path programFolder();
std::filesystem::path programFile();
void setProgramFolderOverride(const std::filesystem::path& folder);  // empty: back to the real one

// Per-user folders for files the programs write (XDG base directories).
std::filesystem::path userConfigHome();
std::filesystem::path userDataHome();

// True when a new file can be created in the folder (the program folder of
// an installed program is not).
bool isFolderWritable(const std::filesystem::path& folder);

}  // namespace platform
