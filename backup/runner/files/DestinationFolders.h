#pragma once

// The folders a local storage reaches its files through: each root opened
// once per run (nothing below it is reached through a link), the root's
// real path for containment checks, and the destination folder the run is
// storing into, held open so that its files are looked up relative to it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "backup/model/FileUtils.h"
#include "backup/runner/files/RootGuard.h"
#include "platform/core/DateTime.h"
#include "platform/core/UniqueFd.h"
#include "platform/files/BeneathRoot.h"

class TDestinationFolders {
public:
    // The root opened once per run (again while it does not exist yet).
    const platform::files::BeneathRoot& Beneath(const std::string& root);
    // The same, shared with work that may outlive the run's hold on the
    // root (a root replaced or let go meanwhile stays open for it).
    std::shared_ptr<const platform::files::BeneathRoot> SharedBeneath(const std::string& root);
    // StaysInsideRoot with the root's real path resolved once per run.
    bool StaysInside(const std::string& path, const std::string& root, TLastComponent last, bool allowRoot = false);
    // StaysInside of a file's folder (the file itself may be a link).
    bool FolderStaysInside(const std::string& file, const std::string& root);

    // GetFileFacts of a destination file, looked up relative to its folder
    // opened beneath the root (kept open while the run stays in it).
    TFileFacts TargetFacts(const std::string& file, const std::string& root);
    // Opens the file's folder beneath the root to be held as TargetFacts
    // holds it; false when it is not there or not reachable without a link.
    bool HoldTargetFolder(const std::string& file, const std::string& root);
    // Holds a folder just made and opened beneath its root.
    void HoldMadeFolder(const std::string& folder, platform::UniqueFd opened);
    // The file's folder is the one held open beneath the root: it exists
    // and was reached without a link.
    bool InOpenTargetFolder(const std::string& file) const;
    // The folder held open has not been removed since.
    bool TargetFolderAlive() const;
    // The folder ("/" at its end) is the one held open, and its descriptor.
    bool HoldsFolder(std::string_view folder) const { return targetFolderFd_ && targetFolder_ == folder; }
    int TargetFolderFd() const { return targetFolderFd_.get(); }
    // Lets go of the folder and roots held open (a disk change, a folder gone).
    void Forget();
    // A root the run opened that no longer lies under its name (renamed or
    // moved away, unmounted, replaced), by device and inode; empty while
    // every one does. The first opening of each counts, whatever Forget
    // let go since.
    std::string MovedRoot() const;

private:
    std::string targetFolder_;  // the folder `targetFolderFd_` stands for
    platform::UniqueFd targetFolderFd_;
    platform::LocalDateCache targetDates_;
    std::map<std::string, std::filesystem::path, std::less<>> realRoots_;
    std::map<std::string, std::shared_ptr<platform::files::BeneathRoot>, std::less<>> openedRoots_;
    struct Identity {
        std::uint64_t device = 0, inode = 0;
    };
    std::map<std::string, Identity, std::less<>> rootIdentities_;  // as first opened
};
