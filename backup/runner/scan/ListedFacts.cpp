#include "backup/runner/scan/ListedFacts.h"

#include <algorithm>

#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/scan/SourceScan.h"

void TListedFacts::Keep(const std::string& folder, std::vector<TDirEntry>&& files, bool broke)
{
    if (broke) return;
    folders_.insert_or_assign(localstorage::WithTrailingSlash(folder), std::move(files));
}

bool TListedFacts::Fill(const std::string& folder, TFolderEntries& entries) const
{
    const auto listed = folders_.find(localstorage::WithTrailingSlash(folder));
    if (listed == folders_.end()) return false;
    // Sorted here, on the helper, rather than on the scan that kept them.
    std::vector<const TDirEntry*> files;
    files.reserve(listed->second.size());
    for (const TDirEntry& file : listed->second) files.push_back(&file);
    std::sort(files.begin(), files.end(), [](const TDirEntry* a, const TDirEntry* b) { return a->name < b->name; });

    platform::LocalDateCache dates;
    std::vector<TFileFacts> targets;
    targets.reserve(entries.files.size());
    for (const TDirEntry& entry : entries.files) {
        const auto file = std::lower_bound(files.begin(), files.end(), entry.name,
                                           [](const TDirEntry* a, const std::string& name) { return a->name < name; });
        // Not listed there: looked at as before.
        if (file == files.end() || (*file)->name != entry.name) return false;
        // What a look at the file gives: its size and last-write time, the
        // date in the zone of the run, which file it is and its change time.
        constexpr std::int64_t kNanoseconds = 1'000'000'000;
        const std::int64_t writeTime = (*file)->lastWriteNanoseconds;
        const std::int64_t seconds = writeTime / kNanoseconds - (writeTime % kNanoseconds < 0 ? 1 : 0);
        targets.push_back({true, static_cast<std::int64_t>((*file)->size),
                           dates.dosLocalDateTime(seconds).value_or(0), writeTime, (*file)->device, (*file)->inode,
                           (*file)->changeNanoseconds});
    }
    entries.targets = std::move(targets);
    return true;
}
