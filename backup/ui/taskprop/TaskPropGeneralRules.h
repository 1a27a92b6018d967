#pragma once

// The rules of the General and Source pages that need no window: the default
// archive name, the folder browser's start folder and the merge of a folder
// selection into the task's source list.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TSourceFoldersList;

// The archive name for the task name and the chosen archiver entry (index 0 is
// the built-in ZIP archiver), or nothing when the current name fits: it is
// kept unless it is empty or its extension (from the last dot) differs from
// "." + the archiver's extension, compared with letter case.
std::optional<std::string> DefaultArchiveName(std::string_view taskName, int archiverIndex,
                                              std::string_view archiverName, std::string_view archiveName);

// The name with its extension (from the last dot of its last component)
// replaced, or the extension added.
std::string ChangeFileExt(std::string_view name, std::string_view extension);

// Where a folder browser starts: the box's text, else the last folder chosen
// with a trailing "/"; a folder that does not exist is dropped (empty).
std::string FolderBrowserStart(std::string_view boxText, std::string_view lastSelected,
                               const std::function<bool(const std::string&)>& folderExists);

// The path with one trailing "/" (added only when missing).
std::string WithTrailingSlash(std::string_view path);

// Merges the folders chosen in the folder selection dialog into the task's
// list: nested choices dropped (a whole-component prefix), folders not chosen
// removed, new ones appended with `includeSubfolders`; folders that stay keep
// their own setting. "\" in a chosen path is read as "/".
void ApplyChosenSourceFolders(TSourceFoldersList& sources, const std::vector<std::string>& chosen,
                              bool includeSubfolders);
