#pragma once

// Change notification for folders: a watch reports, on the main thread,
// that entries of its folders (and, where asked, of everything below them)
// were created, deleted, renamed, written or given new attributes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::files {

// Kinds of change; the values are those of the change filter tasks store.
enum FolderChangeKind : std::uint32_t {
    kChangeFileName = 0x001,
    kChangeFolderName = 0x002,
    kChangeAttributes = 0x004,
    kChangeSize = 0x008,
    kChangeLastWrite = 0x010,
    kChangeSecurity = 0x100,
};
inline constexpr std::uint32_t kAllChangeKinds = kChangeFileName | kChangeFolderName | kChangeAttributes
                                                 | kChangeSize | kChangeLastWrite | kChangeSecurity;
// Reported, whatever was asked for, when the system dropped events: any
// change may have happened.
inline constexpr std::uint32_t kChangesLost = 0x80000000u;

struct FolderChange {
    std::string path;  // the entry that changed; empty for kChangesLost
    std::uint32_t kinds = 0;
};

class FolderWatch {
public:
    // Once per batch of changes that count. Both handlers run on the main
    // thread from the event loop, never from inside addFolder, so they may
    // destroy the watch.
    using ChangeHandler = std::function<void(const std::vector<FolderChange>& changes)>;
    // Once per watch, the first time the system's limit on watches stops a
    // folder from being watched.
    using LimitHandler = std::function<void(const std::string& folder)>;

    virtual ~FolderWatch() = default;

    // Watches a folder for the kinds of change given, the whole subtree
    // (folders made later included) when asked. False when nothing could be
    // watched: no such folder, no kinds, or the limit was reached.
    virtual bool addFolder(const std::string& folder, bool subtree, std::uint32_t kinds) = 0;
};

using FolderWatchFactory =
    std::function<std::unique_ptr<FolderWatch>(FolderWatch::ChangeHandler, FolderWatch::LimitHandler)>;

// A new watch from the installed factory: inotify unless a test installed
// a fake.
std::unique_ptr<FolderWatch> makeFolderWatch(FolderWatch::ChangeHandler onChange, FolderWatch::LimitHandler onLimit);
// Installs a factory (an empty one: inotify again) and returns the previous.
FolderWatchFactory installFolderWatchFactory(FolderWatchFactory factory);

}  // namespace platform::files
