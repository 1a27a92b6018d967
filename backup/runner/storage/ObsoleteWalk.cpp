#include "backup/runner/storage/ObsoleteWalk.h"

#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/RootGuard.h"
#include "backup/runner/index/RunIndex.h"

using namespace localstorage;

bool ObsoleteFilesHandled(const TTask& task, TRunContext& run, bool indexLoaded)
{
    if (!indexLoaded || task.DeleteKind == adkLeave) return false;
    if (run.DiskSpanned()) {
        run.Log(ltWarning, Message("Obsolete files deletion is skipped due to Disk Spanning!",
                                   "strBackupObsoleteDeleteImpossible"));
        return false;
    }
    return task.CanProcessObsolete();
}

void WalkObsoleteEntries(const TTask& task, TRunContext& run, TRunIndex& index, TIndexSide side,
                         const std::string& root, const TObsoleteHandling& handling)
{
    TIndexList& list = index.List(side);
    for (auto entry = list.begin(); entry != list.end();) {
        if (!IsLexicallyBelow(entry->FileName, root)) {
            entry = index.Remove(entry, side);
            continue;
        }
        if (entry->Seen) {
            ++entry;
            continue;
        }
        if (run.IsTerminated()) return;
        // What is stored under the entry: an encrypted copy has a name of its own.
        const std::string file = task.AddProcessingExtension(entry->FileName);
        TPresence presence = handling.presence(file);
        // Handled, the file is gone; not handled, it may still be there.
        if (presence == TPresence::Present) presence = handling.handle(file) ? TPresence::Absent : handling.presence(file);
        if (presence != TPresence::Absent) {
            ++entry;
            continue;
        }
        // Stopped on the way: the entry stays in the index a stopped run writes.
        if (run.IsTerminated()) return;
        entry = index.Remove(entry, side);
    }
}
