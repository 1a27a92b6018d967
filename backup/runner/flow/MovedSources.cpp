#include "backup/runner/flow/MovedSources.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "backup/model/TaskTypes.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/RootGuard.h"
#include "platform/core/UniqueFd.h"
#include "platform/files/BeneathRoot.h"

using localstorage::Fixed;
using localstorage::Message;

bool IsInsideItsSourceFolder(const TTask& task, const std::string& path)
{
    const int index = task.FindSourceFolderIndex(path);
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
    storedBytes_ += std::max<std::int64_t>(asRead.Size, 0);
    if (stored_.size() >= batchFiles_ || storedBytes_ >= kBatchBytes) {
        DeleteStored(durable);
        batchFiles_ = std::min(batchFiles_ * 2, kLastBatchFiles);
    }
}

void TMovedSources::DeleteStored(const MakeDurable& durable)
{
    if (stored_.empty()) return;
    std::vector<Source> batch = std::exchange(stored_, {});
    storedBytes_ = 0;
    // A power cut after the run must not find the file gone from both sides.
    if (!durable()) {
        for (const auto& [path, asRead] : batch)
            run_.Log(ltWarning,
                     Fixed("Source file \"%s\" is not deleted: its stored copy may not be on the disk.", {path}));
        return;
    }
    const auto folderOf = [](const Source& source) {
        const std::string_view path = source.first;
        return path.substr(0, path.rfind('/') + 1);
    };
    // A scan stores a folder's files one after another; the sort only
    // gathers the few that several workers interleaved.
    std::stable_sort(batch.begin(), batch.end(),
                     [&](const Source& a, const Source& b) { return folderOf(a) < folderOf(b); });
    for (auto first = batch.begin(); first != batch.end();) {
        const auto last = std::find_if(first, batch.end(),
                                       [&](const Source& source) { return folderOf(source) != folderOf(*first); });
        DeleteInFolder({first, last});
        first = last;
    }
}

void TMovedSources::DeleteInFolder(std::span<const Source> files)
{
    // The folder is opened as the path of its first file leads, beneath the
    // source folder and through no link; the check of that path stands for
    // its siblings, which differ only in their last component.
    const std::string& first = files.front().first;
    platform::UniqueFd folder;
    std::error_code ec;
    if (IsInsideItsSourceFolder(task_, first)) {
        const platform::files::BeneathRoot source(task_.GetSourceFolder(task_.FindSourceFolderIndex(first)));
        if (auto parent = source.parentOf(first, ec)) folder = std::move(parent->folder);
    }
    for (const auto& [path, asRead] : files) Delete(folder.get(), path, asRead);
}

void TMovedSources::Delete(int folder, const std::string& path, const TFileFacts& asRead)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    // Written to (or replaced) since it was read: what the store holds is not all of it.
    const TFileFacts now = folder >= 0 ? GetFileFactsAt(folder, name) : GetFileFacts(path);
    if (!SameUnchangedFile(asRead, now)) {
        run_.Log(ltWarning,
                 Fixed("Source file \"%s\" changed after it was read to be stored: it is not deleted.", {path}));
        return;
    }
    const bool removed = folder >= 0 && ::unlinkat(folder, name.c_str(), 0) == 0;
    task_.NoteOwnChange(path);
    if (removed)
        run_.Log(ltFile, Message("Source file deleted: %s.", "strTaskMoveSourceFileDeleted", {path}));
    else
        run_.Log(ltError, Message("Error deleting Source file: %s.", "strTaskMoveSourceFileDeleteError", {path}));
}
