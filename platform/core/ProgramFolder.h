#pragma once

#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace platform {

// The folder of the running executable, where resources (language files,
// media, sounds) are read from. Tests may point it elsewhere.
std::filesystem::path programFolder();
std::filesystem::path programFile();
void setProgramFolderOverride(const std::filesystem::path& folder);  // empty: back to the real one
// What programFile answers (empty: the real one again); the program folder
// follows it unless a folder override is set.
void setProgramFileOverride(const std::filesystem::path& file);

// The effective user's home: $HOME, or the password database's entry when
// HOME is unset or empty (a program started as root by a service has none).
// Throws std::runtime_error when there is neither.
std::filesystem::path homeFolder();

// Why a file or folder the program keeps its settings or keys in cannot be
// trusted: it belongs to another user, or has one of the `forbidden` mode
// bits (write for group and others, say). Empty when it can be trusted.
std::string ownershipProblem(const struct stat& status, unsigned forbidden);

// Per-user folders for files the programs write (XDG base directories).
std::filesystem::path userConfigHome();
std::filesystem::path userDataHome();
std::filesystem::path userStateHome();  // logs and other state kept between runs

// True when a new file can be created in the folder (the program folder of
// an installed program is not).
bool isFolderWritable(const std::filesystem::path& folder);

}  // namespace platform
