#pragma once

// A task's registry key: every subkey and value, its stored form and what a
// load gives when it is missing. The layout is one list (TaskTypesRegistry.cpp)
// that both TTask::SaveToRegistry and TTask::LoadFromRegistry walk, beside
// the few rules that are not plain values: the numbered lists of source
// folders, filters and schedule items, the identifier taken from the key's
// name when none is stored, and the folder watches rebuilt after a load.

#include <string>
#include <string_view>
#include <vector>

class TSafeRegistry;

// The subkeys of the open key whose names are decimal numbers, in numeric
// order; other names are left out.
std::vector<std::string> NumberedSubKeyNames(const TSafeRegistry& reg);

// The last component of a key path ("\Tasks\ABC" gives "ABC").
std::string_view KeyPathName(std::string_view keyPath);
