#pragma once

// Whether a task's source folders and its destination lie in one another.
// A destination inside a source would be copied into itself; a synchronise
// run whose source lies inside its destination carries the source into
// itself one level deeper on every run.

#include <string>
#include <vector>

enum class TFolderNesting { None, DestinationInSource, SourceInDestination };

// Judged on the folders as the file system resolves them (links, "..",
// repeated and trailing slashes) and by every path the mounts show them at,
// so that two spellings of one place agree and a bind mount of a folder
// inside the other counts as inside; the part of a path that does not exist
// yet is taken as written. Equal folders count as a destination inside the
// source.
TFolderNesting FolderNesting(const std::string& source, const std::string& destination);

// The refusals, one per source folder in list order: a destination inside
// the source, and for a synchronise task a source inside the destination.
std::vector<std::string> NestedFolderErrors(const std::vector<std::string>& sources, const std::string& destination,
                                            bool synchronize);
