#pragma once

// A part of the program in a module of its own, loaded when it is needed:
// from beside the running program, or from where the build put it.

#include <filesystem>
#include <string>
#include <vector>

namespace platform {

// The module's entry point (a function named `entry`), from the first of
// `fileName` beside the program and the `fallbacks` that loads and has it;
// the module stays loaded for the program's life. Null with the reason in
// `error` when none does.
void* loadProgramModule(const char* fileName, const char* entry, const std::vector<std::filesystem::path>& fallbacks,
                        std::string& error);

}  // namespace platform
