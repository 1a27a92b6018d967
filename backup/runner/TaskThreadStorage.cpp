/*
 * Keeps a list of file names and the two-sided index by which a later run tells what was stored
 * before. LoadIndex fills a side's list, lookups during the scan mark entries as seen, and
 * SetEntry is where dates and facts are written. ForgetUnseenEntries drops what was not seen, so
 * it belongs after everything to be kept has been looked up or marked; SaveIndex then puts the
 * list in place. The forward side is keyed by destination paths, the backward side by source
 * paths. With indexes disabled, lookups find nothing and loading and saving return false.
 */
#include "backup/runner/TaskThreadStorage.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>

#include "backup/model/TaskTypes.h"
#include "backup/runner/LocalStorageSupport.h"

namespace fs = std::filesystem;

// ---- TFilesList ----

std::size_t TFilesList::FileAdd(std::string name)
{
    // Names appended by Add must be indexed first, or one of them would be missed here and stored
    // twice.
    indexRest();
    // One hash: the name goes in first and comes out again when it was there.
    const std::size_t index = items_.size();
    items_.push_back(std::move(name));
    const auto [found, added] = first_.try_emplace(items_.back(), index);
    if (added) {
        indexed_ = items_.size();
        return index;
    }
    // The map kept the earlier entry, so nothing refers to the popped name. With "a" and "b"
    // listed, adding "a" puts it at 2, finds 0, pops it and returns 0.
    items_.pop_back();
    return found->second;
}

// Takes duplicates and leaves the map behind; the next lookup catches up through indexRest.
std::size_t TFilesList::Add(std::string name)
{
    items_.push_back(std::move(name));
    return items_.size() - 1;
}

void TFilesList::indexRest() const
{
    // try_emplace leaves a known name as it is, so the first of several equal names wins: after
    // Add of "a", "b", "a", IndexOf("a") gives 0.
    for (; indexed_ < items_.size(); ++indexed_) first_.try_emplace(items_[indexed_], indexed_);
}

long TFilesList::IndexOf(std::string_view name) const
{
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
    // The map goes before the names its keys look into.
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

TCustomStorage::TCustomStorage(TTask& task, TRunContext& run) : Task(task), Run(run), movedSources_(task, run)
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

// The flush comes before the question, so that a loss it brings to light counts in the answer.
bool TCustomStorage::MovedDurable()
{
    MakeStoredDurable(TIndexSide::Forward);
    return !StoredLost();
}

void TCustomStorage::GetSingleArchivePath(std::string&)
{
}

void TCustomStorage::GetFileArchivePath(const std::string&, std::string&)
{
}

// A move keeps no index, and neither does a destination that is not local or FTP.
bool TCustomStorage::IndexEnabled() const
{
    return !Task.DisableIndexFiles && Task.TaskAction != taMove
           && (Task.DestType == dstLocal || Task.DestType == dstFtp);
}

bool TCustomStorage::IndexLoaded(TIndexSide side) const
{
    return side == TIndexSide::Forward ? ForwardIndexLoaded : BackwardIndexLoaded;
}

TIndexFileItem* TCustomStorage::FindIndexItem(std::string_view path, TIndexSide side)
{
    if (!IndexEnabled()) return nullptr;
    return Index(side).Find(path);
}

// Returns 0 when there is no entry. The lookup also marks the entry as seen, which is reason
// enough to call it for a file that could not be stored: its old date then survives
// ForgetUnseenEntries.
platform::TDateTime TCustomStorage::GetIndexDate(std::string_view path, TIndexSide side)
{
    TIndexFileItem* item = FindIndexItem(path, side);
    if (!item) return 0;
    item->Seen = true;
    return item->FileDate;
}

TIndexRecord TCustomStorage::IndexRecord(std::string_view path, TIndexSide side)
{
    TIndexFileItem* item = FindIndexItem(path, side);
    if (!item) return {};
    item->Seen = true;
    return {item->FileDate, item->Facts};
}

namespace {

TIndexFacts factsOf(const TFileFacts& source, std::int64_t storedSize)
{
    return {source.Size, source.WriteTime, storedSize};
}

}  // namespace

void TCustomStorage::RecordIndex(std::string_view path, TIndexSide side, const TFileFacts& source,
                                 std::int64_t storedSize)
{
    // A date of 0 means the source's date is unknown: the entry is neither changed nor marked as
    // seen.
    if (!IndexEnabled() || source.DateTime == 0) return;
    SetEntry(FindIndexItem(path, side), path, side, source.DateTime, factsOf(source, storedSize));
}

// For a caller that already holds the entry, which saves the lookup.
void TCustomStorage::RecordIndex(TIndexFileItem& item, TIndexSide side, const TFileFacts& source,
                                 std::int64_t storedSize)
{
    if (source.DateTime == 0) return;
    SetEntry(&item, item.FileName, side, source.DateTime, factsOf(source, storedSize));
}

// Without a usable date in `after` the entry keeps its date and facts and only counts as seen.
void TCustomStorage::SettleIndex(std::string_view path, TIndexSide side, const std::optional<TIndexRecord>& after)
{
    if (!IndexEnabled()) return;
    if (!after || after->FileDate == 0) {
        MarkIndexSeen(path, side);
        return;
    }
    SetEntry(FindIndexItem(path, side), path, side, after->FileDate, after->Facts);
}

void TCustomStorage::SetIndexDate(std::string_view path, TIndexSide side, platform::TDateTime date)
{
    if (!IndexEnabled() || date == 0) return;
    TIndexFileItem* item = FindIndexItem(path, side);
    // Only the date is new: an existing entry keeps its facts, a new one starts with empty facts.
    SetEntry(item, path, side, date, item ? item->Facts : TIndexFacts{});
}

void TCustomStorage::SetEntry(TIndexFileItem* item, std::string_view path, TIndexSide side, platform::TDateTime date,
                              const TIndexFacts& facts)
{
    TIndexList& list = Index(side);
    const bool fresh = !item;
    if (!item) item = &list.Append(std::string(path), date);
    // Compared before the setters overwrite the old values. A new entry was appended with this
    // very date, so without `fresh` one with empty facts could pass for unchanged and
    // IndexEntryChanged would not be told.
    const bool changed = fresh || item->FileDate != date || item->Facts != facts;
    list.SetDate(*item, date);
    list.SetFacts(*item, facts);
    item->Seen = true;
    if (changed) IndexEntryChanged(side, *item);
}

// Only suggests a deletion: the opposite index, keyed by this file's own path, shows that an
// earlier run recorded it. Whether the counterpart is really gone is for ShouldProcessFile to
// check. Without a loaded index on this side the answer is false, so the file is processed.
bool TCustomStorage::DeletedOnOtherSide(std::string_view file, TIndexSide side)
{
    if (Task.TaskAction != taSynchronize || !IndexLoaded(side)) return false;
    const TIndexSide opposite = side == TIndexSide::Forward ? TIndexSide::Backward : TIndexSide::Forward;
    return FindIndexItem(file, opposite) != nullptr;
}

// False only when an earlier run recorded the file and its counterpart is now missing. For
// example, a source file found in the backward index whose destination copy is gone is not copied
// again; if that copy still exists, the file is processed as usual.
bool TCustomStorage::ShouldProcessFile(const std::string& file, TIndexSide side)
{
    if (!DeletedOnOtherSide(file, side)) return true;
    const std::string other = side == TIndexSide::Forward ? DestinationPath(file) : Task.DestinationToSource(file);
    const bool counterpart =
        side == TIndexSide::Forward ? DestinationFileExists(other) : localstorage::FileExists(other);
    if (!counterpart) {
        LeaveAlone();
        // Both entries stay: the deletion is remembered for the runs to come.
        MarkIndexSeen(file, side == TIndexSide::Forward ? TIndexSide::Backward : TIndexSide::Forward);
        MarkIndexSeen(other, side);
    }
    return counterpart;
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

bool TCustomStorage::DestinationFileExists(const std::string& path)
{
    return localstorage::FileExists(path);
}

TFileFacts TCustomStorage::DestinationFileFacts(const std::string& path)
{
    return GetFileFacts(path);
}

// Marks entries the scan will not visit one by one, so that ForgetUnseenEntries keeps them. The
// match is on the bare prefix: "/a/b" also covers "/a/bc/x", while "/a/b/" does not.
void TCustomStorage::KeepIndexEntriesBelow(std::string_view folder, TIndexSide side)
{
    if (!IndexEnabled()) return;
    for (TIndexFileItem& item : Index(side))
        if (std::string_view(item.FileName).starts_with(folder)) item.Seen = true;
}

void TCustomStorage::ForgetUnseenEntries(TIndexSide side)
{
    if (!IndexEnabled()) return;
    TIndexList& list = Index(side);
    for (auto entry = list.begin(); entry != list.end();) {
        if (entry->Seen) {
            ++entry;
            continue;
        }
        // Copied because the entry is gone by the time IndexEntryRemoved needs its name; Remove
        // hands back the entry to go on with.
        const std::string name(entry->FileName);
        entry = list.Remove(entry);
        IndexEntryRemoved(side, name);
    }
}

void TCustomStorage::RemoveIndexItem(const TIndexFileItem& item, TIndexSide side)
{
    if (!IndexEnabled()) return;
    // `item` lives in the list, so its name must be copied before Remove ends it.
    const std::string name(item.FileName);
    Index(side).Remove(item);
    IndexEntryRemoved(side, name);
}

namespace {

std::string indexPathIn(const std::string& folder, const std::string& name)
{
    return folder.ends_with('/') ? folder + name : folder + "/" + name;
}

}  // namespace

// The side counts as found once a regular file is there, but as loaded only after it was read
// whole. That difference matters: DeletedOnOtherSide and SaveIndex rely on the loaded flag. An
// exception counts as not loaded.
bool TCustomStorage::LoadIndex(const std::string& folder, TIndexSide side)
{
    // An empty folder would put the index file at the top of the file system.
    if (!IndexEnabled() || folder.empty()) return false;
    try {
        const std::string name = Task.GetIndexFileName();
        std::string path = indexPathIn(folder, name);
        // The fetch may change `path`, as the FTP storage does for the backward side, so the
        // checks below use what it left there.
        if (!FetchIndexFile(name, path, side)) return false;
        // Only a regular file: opening a FIFO planted under that name would block the run.
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return false;
        (side == TIndexSide::Forward ? forwardIndexFound_ : backwardIndexFound_) = true;

        bool unreadable = false;
        if (ReadIndexFile(path, Index(side), &unreadable)) {
            // The list now equals the stored file; SaveIndex counts on this mark to skip writing
            // when nothing changes afterwards.
            Index(side).MarkUnchanged();
            (side == TIndexSide::Forward ? ForwardIndexLoaded : BackwardIndexLoaded) = true;
            return true;
        }
        // Only a file that was read and found bad goes: one that could not
        // be read may be whole.
        if (!unreadable) DeleteIndexFile(side);
        return false;
    } catch (...) {
        return false;
    }
}

// Works in a fixed order: stored files are made durable, a loss ends the save, and only then is
// the index written, stored and reported in place. An index put in place earlier could vouch for
// copies that do not survive. Any failure or exception returns false.
bool TCustomStorage::SaveIndex(const std::string& folder, TIndexSide side)
{
    if (!IndexEnabled() || folder.empty()) return false;
    // Also under an index that stays as it was: it may record a copy made again.
    MakeStoredDurable(side);
    // The index as it was stays: it records nothing of what may be lost.
    if (StoredLost()) return false;
    try {
        // What was loaded is what the stored file holds already.
        if (IndexLoaded(side) && !Index(side).Changed()) {
            IndexInPlace(side);
            return true;
        }
        const std::string name = Task.GetIndexFileName();
        const std::string path = indexPathIn(folder, name);
        if (!WriteIndexFile(path, Index(side))) {
            std::error_code ec;
            // A partly written index must not stay behind, where a later load could find it.
            fs::remove(path, ec);
            return false;
        }
        std::string uploadPath = path;
        if (!PrepareIndexUpload(name, uploadPath, side) || !StoreIndexFile(path, side)) return false;
        IndexInPlace(side);
        return true;
    } catch (...) {
        return false;
    }
}

// ---- TCdDvdStorage ----

bool TCdDvdStorage::SaveFileVersion(const std::string&, int& errorCode)
{
    // The error code 0 leaves the caller with a refusal but no system error to report.
    errorCode = 0;
    return false;
}
