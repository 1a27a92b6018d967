/*
 * Remembers the file facts of each listed source folder so that a later look at the same folder
 * can be answered from memory. Keep stores one name-sorted list per folder, and Fill looks up a
 * new listing's files in it. Fill answers for the whole folder or not at all, so a caller never
 * gets a mixture of remembered and absent facts.
 */
#include "backup/runner/ListedFacts.h"

#include <algorithm>

#include "backup/runner/LocalStorageSupport.h"
#include "backup/runner/ScanSelection.h"
#include "backup/runner/TaskThreadScan.h"

void TListedFacts::Keep(const std::string& folder, const TFolderEntries& entries, const std::string& indexName,
                        const std::string& journalName, platform::LocalDateCache& dates)
{
    // A broken listing leaves the map untouched, including what an earlier Keep stored for this
    // folder.
    if (entries.error) return;
    std::vector<File> files;
    files.reserve(entries.files.size());
    for (const TDirEntry& entry : entries.files) {
        if (entry.name == indexName || entry.name == journalName || TScanSelection::IsLeftOutTemporary(entry))
            continue;
        const TFileFacts listed = FileFactsOf(entry, dates);
        // Only what a look at the file reads.
        files.push_back({entry.name, {listed.Exists, listed.Size, listed.DateTime, listed.WriteTime}});
    }
    // Fill's binary search relies on this same order by name.
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name < b.name; });
    folders_.insert_or_assign(localstorage::WithTrailingSlash(folder), std::move(files));
}

bool TListedFacts::Fill(const std::string& folder, TFolderEntries& entries) const
{
    const auto listed = folders_.find(localstorage::WithTrailingSlash(folder));
    if (listed == folders_.end()) return false;
    const std::vector<File>& files = listed->second;
    std::vector<TFileFacts> targets;
    targets.reserve(entries.files.size());
    for (const TDirEntry& entry : entries.files) {
        const auto file = std::lower_bound(files.begin(), files.end(), entry.name,
                                           [](const File& a, const std::string& name) { return a.name < name; });
        // Not listed there: looked at as before.
        if (file == files.end() || file->name != entry.name) return false;
        targets.push_back(file->facts);
    }
    // Targets were pushed in step with the entries, so targets[i] belongs to files[i].
    entries.targets = std::move(targets);
    return true;
}
