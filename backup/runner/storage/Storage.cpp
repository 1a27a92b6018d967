/*
 * Keeps the run's accepted names in a deque with a hash of views into it that is filled lazily,
 * and gives storages their default behaviour. Appending may leave the hash behind; each look-up
 * first catches it up. The storage defaults do nothing, answer empty or look at the local file
 * system, so a storage overrides what it supports.
 */
#include "backup/runner/storage/Storage.h"

#include <algorithm>

#include "backup/model/TaskTypes.h"
#include "backup/runner/files/PathHelpers.h"

// ---- TFilesList ----

std::size_t TFilesList::FileAdd(std::string name)
{
    indexRest();
    // One hash: the name goes in first and comes out again when it was there.
    const std::size_t index = items_.size();
    items_.push_back(std::move(name));
    // The key must view the string inside the deque, not the moved-from parameter. With "a", "b"
    // held, adding "a" again finds 0, and the copy at 2 is popped.
    const auto [found, added] = first_.try_emplace(items_.back(), index);
    if (added) {
        indexed_ = items_.size();
        return index;
    }
    items_.pop_back();
    return found->second;
}

std::size_t TFilesList::Add(std::string name)
{
    items_.push_back(std::move(name));
    return items_.size() - 1;
}

void TFilesList::indexRest() const
{
    // A name appended twice keeps its lowest index, as try_emplace leaves an existing key alone:
    // "a", "b", "a" gives "a" 0.
    for (; indexed_ < items_.size(); ++indexed_) first_.try_emplace(items_[indexed_], indexed_);
}

long TFilesList::IndexOf(std::string_view name) const
{
    // Writes the mutable hash although const, so threads sharing a list need a lock even to look
    // up.
    indexRest();
    const auto found = first_.find(name);
    return found == first_.end() ? -1 : static_cast<long>(found->second);
}

void TFilesList::Delete(std::size_t index)
{
    if (index >= items_.size()) return;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
    // Later indexes moved and views into the deque may have moved with them.
    rebuildIndex();
}

void TFilesList::Clear()
{
    // Views go before the strings they point into.
    first_.clear();
    items_.clear();
    indexed_ = 0;
}

void TFilesList::rebuildIndex()
{
    first_.clear();
    indexed_ = 0;
    indexRest();
}

// ---- TCustomStorage ----

TCustomStorage::TCustomStorage(TTask& task, TRunContext& run)
    : Task(task), Run(run), index_(task, run, *this), movedSources_(task, run)
{
}

void TCustomStorage::SourceStored(const std::string& path, const TFileFacts& asRead)
{
    movedSources_.Stored(path, asRead, [this] { return MovedDurable(); });
}

void TCustomStorage::DeleteStoredSources()
{
    movedSources_.DeleteStored([this] { return MovedDurable(); });
}

void TCustomStorage::GetSingleArchivePath(std::string&)
{
}

void TCustomStorage::GetFileArchivePath(const std::string&, std::string&)
{
}

void TCustomStorage::FilesAhead(const std::string&, const TFolderEntries&, const THelpers&,
                                const std::function<bool(const TDirEntry&)>&)
{
}

void TCustomStorage::FilesLater(const std::string&, const TFolderEntries&, const THelpers&,
                                const std::function<bool(const TDirEntry&)>&)
{
}

void TCustomStorage::SubfoldersVisited(std::vector<std::string>) {}

TTargetLook TCustomStorage::TargetLook(TIndexSide)
{
    return {};
}

std::string TCustomStorage::DestinationPath(const std::string& sourceFile)
{
    return Task.SourceToDestination(sourceFile);
}

TFileFacts TCustomStorage::DestinationFileFacts(const std::string& path)
{
    return GetFileFacts(path);
}

// ---- TCdDvdStorage ----

bool TCdDvdStorage::SaveFileVersion(const std::string&, int& errorCode)
{
    // Zero with false: refused, with no system error to report.
    errorCode = 0;
    return false;
}
