#pragma once

// Folder watch on inotify: one inotify descriptor per watch object (the
// per-user number of descriptors is small) with one kernel watch per folder.
// Events are read on the main thread through a socket notifier. A subtree is
// walked in slices: the first before addFolder returns, the rest from the
// event loop, so adding a large tree does not hold up the program; folders
// made or moved in later get their watches as they appear.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/files/FolderWatch.h"

namespace platform::files {

// The inotify events that carry the given kinds of change; a subtree watch
// also needs the events that announce new and departing folders.
std::uint32_t inotifyMaskFor(std::uint32_t kinds, bool subtree);
// The kinds of change one inotify event stands for (kChangesLost for an
// overflow, 0 for events that are no change of an entry).
std::uint32_t changeKindsOfEvent(std::uint32_t eventMask);

class InotifyFolderWatch final : public FolderWatch {
public:
    // `sliceSize`: folders listed per pass of the event loop while a subtree
    // is set up. Must be made on the main thread, under a QCoreApplication.
    InotifyFolderWatch(ChangeHandler onChange, LimitHandler onLimit, std::size_t sliceSize = 64);
    ~InotifyFolderWatch() override;
    InotifyFolderWatch(const InotifyFolderWatch&) = delete;
    InotifyFolderWatch& operator=(const InotifyFolderWatch&) = delete;

    bool addFolder(const std::string& folder, bool subtree, std::uint32_t kinds) override;

    std::size_t watchCount() const;
    // Subtrees are still being walked for folders to watch.
    bool settingUp() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

std::unique_ptr<FolderWatch> makeInotifyFolderWatch(FolderWatch::ChangeHandler onChange,
                                                    FolderWatch::LimitHandler onLimit);

}  // namespace platform::files
