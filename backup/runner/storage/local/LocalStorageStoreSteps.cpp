// The local storage's steps of one file's store (TStoreTarget): the copy
// looked at, what it replaces set aside and put back, the copy put in place
// and verified; the store flow decides and records.

#include "backup/runner/storage/local/LocalStorage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/DatedNames.h"
#include "backup/runner/files/PathHelpers.h"
#include "backup/runner/files/RootGuard.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/ThrottledCopy.h"

namespace files = platform::files;
using namespace localstorage;

std::string TLocalStorage::NameTakenText(const std::string& from, const std::string& to)
{
    return Fixed("\"%s\" is not stored: \"%s\" changed while the copy was made, and is left as it is; the next run "
                 "judges both again.",
                 {from, to});
}

bool TLocalStorage::StoreFailed(const TStorePlace& place, int error)
{
    if (error == files::kCopyCancelled && Run.IsTerminated())
        Run.Log(ltSummary, StoppedBeforeStoringText(place.to));
    else if (error == files::kNameTaken)
        // Another file took the name, or the stored one changed, while the
        // copy was made: an edit there, left for the next run to judge.
        Run.FileChangedWhileRead(place.from, NameTakenText(place.from, place.to));
    else
        Report(ltError, akError,
               Message(place.texts.failure, place.texts.failureKey,
                       {place.from, place.to, SysErrorMessage(error), Number(error)}));
    return false;
}

// A destination that exists has its folder, and so has one in the folder
// held open; only another new one may need it made. An unchanged file
// costs one look at each side.
std::optional<TFileFacts> TLocalStorage::LookAtCopy(const TStorePlace& place, const TFileFacts* known)
{
    // There by a helper's look: nothing to hold open or make.
    if (known && known->Exists) return *known;
    const std::string& from = place.from;
    const std::string& to = place.to;
    const std::string root = SideRoot(place.side);
    TFileFacts target = known ? *known : folders_.TargetFacts(to, root);
    // Absent by a helper's look: its folder is held open as a look of our own would.
    if (known && !target.Exists) folders_.HoldTargetFolder(to, root);
    // A folder held open that has been removed since shows no files at all:
    // what was opened is let go and the file looked at again.
    if (!target.Exists && folders_.InOpenTargetFolder(to) && !folders_.TargetFolderAlive()) {
        ForgetOpenedFolders();
        target = folders_.TargetFacts(to, root);
    }
    if (!target.Exists && !folders_.InOpenTargetFolder(to)) {
        // A folder that cannot be made has had its line.
        if (!EnsureFolder(FolderOf(to), FolderOf(from), root) || Run.IsTerminated()) return std::nullopt;
        // Held from its first file on: what comes next looks it up once.
        folders_.HoldTargetFolder(to, root);
    }
    // Its first file in a folder made ahead of the scan.
    if (!target.Exists) folderMaker_.ArriveAtMadeAhead(to, from, root);
    return target;
}

bool TLocalStorage::CopyThere(const TStorePlace& place)
{
    return FileExists(place.to);
}

bool TLocalStorage::SameBytes(const TStorePlace& place, bool whole)
{
    return whole ? SameFileContent(place.from, place.to) : SameFileCrc(place.from, place.to);
}

bool TLocalStorage::SetAside(const TStorePlace& place, bool exists, bool conflict, TSetAside& aside)
{
    const std::string root = SideRoot(place.side);
    // A link planted below the root must not lead the copy elsewhere.
    if (!folders_.FolderStaysInside(place.to, root)) return StoreFailed(place, EPERM);
    aside.conflict = conflict;
    if (conflict) return SetConflictAside(place.to, root, aside.path);
    if (!exists) return true;
    int error = 0;
    const bool kept = KeepVersion(place.to, error, aside.path);
    if (Run.IsTerminated()) return false;
    // Overwriting the version that could not be kept would lose it.
    return kept || StoreFailed(place, error);
}

void TLocalStorage::PutBack(const TStorePlace& place, TSetAside& aside)
{
    if (aside.conflict)
        DropConflictCopy(aside.path, SideRoot(place.side));
    else
        DropVersion(aside.path);
}

void TLocalStorage::TrimVersions(const TStorePlace& place, bool existed, const TSetAside&)
{
    if (existed) TrimVersions(place.to);
}

void TLocalStorage::WaitForRoom(const TStorePlace& place, std::int64_t size)
{
    WaitForFreeSpace(place.from, place.to, size);
}

bool TLocalStorage::Put(const TStorePlace& place, const TFileFacts& source, const TFileFacts& seen,
                        const TBeforeNamed& placing, bool& sourceLeft)
{
    const std::string root = SideRoot(place.side);
    int error = 0;
    bool done = false;
    bool refused = false;
    {
        const PlacingFor held(*this, placing, SeenTargetOf(seen), &source);
        done = place.texts.move ? MoveFileTo(place.from, place.to, error, SourceRootOf(place.from), root, &sourceLeft,
                                             &source, seen_)
                                : CopyFileTo(place.from, place.to, error, root);
        refused = placingRefused_;
    }
    // Refused by the flow, which has told why.
    if (!done && refused) return false;
    return done || StoreFailed(place, error);
}

// Both in the folder the copy was made in, as held open beneath the root.
std::optional<TFileFacts> TLocalStorage::LookAtTemporary(const TStorePlace& place, const std::string& temporary)
{
    return folders_.TargetFacts(FolderOf(place.to) + temporary, SideRoot(place.side));
}

std::optional<TFileFacts> TLocalStorage::LookAtPlaced(const TStorePlace& place)
{
    return folders_.TargetFacts(place.to, SideRoot(place.side));
}

bool TLocalStorage::ReadStillStarts(const TStorePlace& place, const std::string& temporary)
{
    return StartsWithFile(place.from, temporary.empty() ? place.to : FolderOf(place.to) + temporary);
}

bool TLocalStorage::VerifyCopy(const TStorePlace& place, const std::string& temporary)
{
    return CompareCopy(place.from, place.to, temporary.empty() ? std::string() : FolderOf(place.to) + temporary);
}

void TLocalStorage::Placed(const TStorePlace& place)
{
    RemoveCopyLeftovers(place.to, place.side);
    Indexes().CopyPlaced(place.to, place.side);
}

void TLocalStorage::ConflictKept(const std::string& aside)
{
    conflictCopies_.insert(aside);
}

void TLocalStorage::JournalIntent(const TStorePlace& place, const TFileFacts& source, const std::string& temporary)
{
    IntendCarry(place.from, place.to, place.side, source, FolderOf(place.to) + temporary);
}

void TLocalStorage::JournalSettle(bool recorded)
{
    SettleIntent(recorded);
}

