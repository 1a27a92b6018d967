/*
 * Deletes the source files of a move task, but only after their stored copies are reported
 * durable. Stored collects paths with the facts seen at reading; a full batch, or a direct call of
 * DeleteStored, asks for durability once and then deletes file by file. Each deletion compares the
 * file with those facts again and goes through the source folder guard.
 */
#include "backup/runner/MovedSources.h"

#include <algorithm>

#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/RootGuard.h"
#include "platform/files/BeneathRoot.h"

using localstorage::Fixed;
using localstorage::Message;

bool IsInsideItsSourceFolder(const TTask& task, const std::string& path)
{
    // A negative index means that no source folder of the task holds the path.
    const int index = task.FindSourceFolderIndex(path);
    // With the last component kept, a symbolic link is judged by where it lies, not by where it
    // points.
    return index >= 0 && StaysInsideRoot(path, task.GetSourceFolder(index), TLastComponent::Kept);
}

std::error_code RemoveFromItsSourceFolder(const TTask& task, const std::string& path, bool folder)
{
    if (!IsInsideItsSourceFolder(task, path)) return std::make_error_code(std::errc::operation_not_permitted);
    const platform::files::BeneathRoot source(task.GetSourceFolder(task.FindSourceFolderIndex(path)));
    const std::error_code ec =
        folder ? source.removeFolder(localstorage::WithoutTrailingSlash(path)) : source.removeFile(path);
    task.NoteOwnChange(path);
    return ec;
}

void TMovedSources::Stored(const std::string& path, const TFileFacts& asRead, const MakeDurable& durable)
{
    if (task_.TaskAction != taMove) return;
    stored_.emplace_back(path, asRead);
    // A negative size adds nothing, so it cannot lower the running total.
    storedBytes_ += std::max<std::int64_t>(asRead.Size, 0);
    // Whichever limit is reached first empties the batch; a smaller remainder waits for the next
    // call of DeleteStored.
    if (stored_.size() >= kBatchFiles || storedBytes_ >= kBatchBytes) DeleteStored(durable);
}

void TMovedSources::DeleteStored(const MakeDurable& durable)
{
    if (stored_.empty()) return;
    // The list is emptied before the durability check, so files of a failed batch stay in the
    // source and are not tried again from here.
    std::vector<std::pair<std::string, TFileFacts>> batch = std::exchange(stored_, {});
    storedBytes_ = 0;
    // A power cut after the run must not find the file gone from both sides.
    if (!durable()) {
        for (const auto& [path, asRead] : batch)
            run_.Log(ltWarning,
                     Fixed("Source file \"%s\" is not deleted: its stored copy may not be on the disk.", {path}));
        return;
    }
    for (const auto& [path, asRead] : batch) Delete(path, asRead);
}

void TMovedSources::Delete(const std::string& path, const TFileFacts& asRead)
{
    // Written to (or replaced) since it was read: what the store holds is not all of it.
    if (!SameUnchangedFile(asRead, GetFileFacts(path))) {
        run_.Log(ltWarning,
                 Fixed("Source file \"%s\" changed after it was read to be stored: it is not deleted.", {path}));
        return;
    }
    // An error code converts to true on failure, so the negated call is the success branch.
    if (!RemoveFromItsSourceFolder(task_, path, false))
        run_.Log(ltFile, Message("Source file deleted: %s.", "strTaskMoveSourceFileDeleted", {path}));
    else
        run_.Log(ltError, Message("Error deleting Source file: %s.", "strTaskMoveSourceFileDeleteError", {path}));
}
