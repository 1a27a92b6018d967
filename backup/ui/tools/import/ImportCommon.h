#pragma once

// Rules the three import sources share: path separators of old paths and how an imported task joins the task list.

#include <memory>
#include <string>
#include <string_view>

class TMainData;
class TTask;
class TTasksList;

// The path with a trailing separator unless it ends in one ("\" or "/"):
// "\" for a path in Windows form (a drive letter, or a "\" in it), "/"
// otherwise. An empty path stays empty: a lone separator would name the
// root folder.
std::string IncludeImportPathSeparator(std::string_view path);

// Whether an old identifier can stay: not blank, no "\", "/", NUL or other
// control character, not "." or "..", and no task of the list has it in
// any letter case.
bool CanKeepImportedID(std::string_view id, const TTasksList& tasks);

// Appends the task at the end of the list, without group. An identifier
// that cannot stay is replaced by a new one, made again while the list
// holds it in any letter case. Then the hot keys of all tasks are
// registered again. Returns the task in the list.
TTask& JoinImportedTask(TMainData& data, std::unique_ptr<TTask> task);
