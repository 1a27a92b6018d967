/*
 * Turns inotify events into batches of folder changes and keeps one kernel watch on each folder of
 * a subtree as folders come and go. Adding a watch queues the folder for listing, and listing it
 * adds watches for its subfolders, which queue in turn. Events and listings both append to one
 * batch, which a posted call hands to the change handler, so handlers do not run in the middle of
 * a read or a walk. The shared state is owned by the public object, and posted calls hold it
 * weakly, so they lapse once that object is gone.
 */
#include "platform/files/InotifyFolderWatch.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unordered_map>

#include "platform/core/MainThread.h"
#include "platform/core/UniqueFd.h"

namespace platform::files {
namespace {

constexpr std::uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t kWriteEvents = IN_MODIFY | IN_CLOSE_WRITE;

std::string joinPath(const std::string& folder, std::string_view name)
{
    // Events about the watched folder itself carry no name and keep the folder's own path.
    if (name.empty()) return folder;
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

// The path is the folder or lies below it (whole components).
bool isUnder(const std::string& path, const std::string& folder)
{
    if (!path.starts_with(folder)) return false;
    // The character after the prefix decides: "/a/bc" starts with "/a/b" but has 'c' at index 4,
    // so it is not below it.
    return path.size() == folder.size() || folder.back() == '/' || path[folder.size()] == '/';
}

// "/srv//" becomes "/srv", while a lone "/" stays.
std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool isLimitError(int error)
{
    // ENOSPC: max_user_watches; EMFILE: max_user_instances (or the
    // process's descriptors); ENOMEM and ENFILE: the system ran short.
    return error == ENOSPC || error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Runs the call from the event loop unless the state is gone by then.
template <class State, class Call>
void later(const std::weak_ptr<State>& weak, Call call)
{
    // Also when the program's event loop is still coming: the call waits for it.
    if (!platform::callsReachEventLoop()) return;
    // The locked pointer keeps the state alive through the call, even if a handler destroys the
    // watch object meanwhile.
    platform::postToMainThread([weak, call] {
        if (auto state = weak.lock()) call(*state);
    });
}

}  // namespace

std::uint32_t inotifyMaskFor(std::uint32_t kinds, bool subtree)
{
    std::uint32_t mask = 0;
    if (kinds & (kChangeFileName | kChangeFolderName)) mask |= kNameEvents;
    if (kinds & (kChangeAttributes | kChangeSecurity)) mask |= IN_ATTRIB;
    if (kinds & (kChangeSize | kChangeLastWrite)) mask |= kWriteEvents;
    // A subtree needs these even when the caller did not ask for names. handle() filters what is
    // reported by the watch's kinds, so the extra events stay internal.
    if (subtree) mask |= IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM;
    // IN_ONLYDIR makes adding anything but a folder fail. IN_EXCL_UNLINK ends events for entries
    // already unlinked from the folder but still open.
    return mask | IN_ONLYDIR | IN_EXCL_UNLINK;
}

std::uint32_t changeKindsOfEvent(std::uint32_t eventMask)
{
    if (eventMask & IN_Q_OVERFLOW) return kChangesLost;
    std::uint32_t kinds = 0;
    if (eventMask & kNameEvents) kinds |= (eventMask & IN_ISDIR) ? kChangeFolderName : kChangeFileName;
    // One inotify bit covers both kinds, so both are given here and the watch's kinds narrow them.
    if (eventMask & IN_ATTRIB) kinds |= kChangeAttributes | kChangeSecurity;
    if (eventMask & kWriteEvents) kinds |= kChangeSize | kChangeLastWrite;
    return kinds;
}

struct InotifyFolderWatch::State {
    struct Watch {
        // The path the folder was first added under. A second path to the same folder does not
        // replace it, so events keep the first one.
        std::string path;
        std::uint32_t kinds = 0;
        bool subtree = false;
        bool root = false;  // added by the caller, not found below another
    };
    // A subtree folder whose subfolders still need watches. The entries of a
    // folder made after the watch started are reported as made, since they
    // came too early for its own watch to see them.
    struct Listing {
        int wd;
        bool reportEntries;
    };
    // Known means that the kernel returned a descriptor already in the map.
    enum class Added { New, Known, Failed };

    ChangeHandler onChange;
    LimitHandler onLimit;
    std::size_t sliceSize = 64;
    // Weak, since a strong pointer to itself would keep the state alive forever.
    std::weak_ptr<State> self;

    UniqueFd fd;
    int initError = 0;
    std::unique_ptr<QSocketNotifier> notifier;  // after fd: goes before it is closed
    std::unordered_map<int, Watch> watches;
    // Taken from the front and added at the back, so upper folders are listed before deeper ones.
    std::deque<Listing> pending;
    std::vector<FolderChange> batch;
    bool deliveryQueued = false;
    bool sliceQueued = false;
    // Never set back, so the limit handler runs at most once for each watch object.
    bool limitReported = false;

    void open()
    {
        // Without IN_NONBLOCK the read loop in readEvents() would hang once the queue is empty.
        fd.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (!fd) {
            // Kept because the constructor reports nothing; addFolder() looks at it when the
            // descriptor is missing.
            initError = errno;
            return;
        }
        // What changes before the program's event loop exists waits in the descriptor.
        if (QCoreApplication::instance())
            listen();
        else
            later(self, [](State& state) { state.listen(); });
    }

    void listen()
    {
        notifier = std::make_unique<QSocketNotifier>(fd.get(), QSocketNotifier::Read);
        // Capturing this is sound because the state owns the notifier, which is also the context
        // of the connection.
        QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] { readEvents(); });
    }

    Added addWatch(const std::string& path, std::uint32_t kinds, bool subtree, bool root, bool reportEntries)
    {
        // Without IN_MASK_ADD, a second add for the same folder would replace the first one's
        // events. A root may be a symbolic link, but links found inside a tree are not followed,
        // so they cannot lead the walk outside or in circles.
        const std::uint32_t mask = inotifyMaskFor(kinds, subtree) | IN_MASK_ADD | (root ? 0 : IN_DONT_FOLLOW);
        const int wd = ::inotify_add_watch(fd.get(), path.c_str(), mask);
        if (wd < 0) {
            if (isLimitError(errno)) reportLimit(path);
            return Added::Failed;
        }
        // The kernel gives the same descriptor for the same inode, whatever path leads to it.
        auto [it, inserted] = watches.try_emplace(wd, Watch{path, kinds, subtree, root});
        if (!inserted) {
            // The same folder again (overlapping roots, a bind mount): one
            // watch serves both.
            Watch& watch = it->second;
            // Only a watch that was flat before needs its subfolders walked. Queueing a known
            // subtree again would repeat work and might not end where a bind mount shows a folder
            // inside itself.
            const bool deeper = subtree && !watch.subtree;
            watch.kinds |= kinds;
            watch.subtree |= subtree;
            watch.root |= root;
            if (deeper) pending.push_back({wd, false});
            return Added::Known;
        }
        if (subtree) pending.push_back({wd, reportEntries});
        return Added::New;
    }

    // Drops the watches of a folder that left the tree, and of its subtree.
    void forget(const std::string& folder)
    {
        for (auto it = watches.begin(); it != watches.end();) {
            // Roots stay even below the departed folder, because the caller asked for them by
            // name.
            if (!it->second.root && isUnder(it->second.path, folder)) {
                ::inotify_rm_watch(fd.get(), it->first);
                // The kernel answers the removal with IN_IGNORED, which handle() drops since the
                // descriptor is no longer in the map.
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    void reportLimit(const std::string& folder)
    {
        // More listings would only ask for more watches that cannot be had, so the walk ends here,
        // also on later calls.
        pending.clear();
        if (limitReported) return;
        limitReported = true;
        later(self, [folder](State& s) {
            const LimitHandler handler = s.onLimit;
            if (handler) handler(folder);
        });
    }

    void handle(const inotify_event& event)
    {
        if (event.mask & IN_Q_OVERFLOW) {
            // An overflow belongs to no single watch, so the path stays empty.
            batch.push_back({{}, kChangesLost});
            // Folders made meanwhile went unseen: look for them again.
            for (const auto& [wd, watch] : watches)
                if (watch.subtree) pending.push_back({wd, false});
            return;
        }
        const auto it = watches.find(event.wd);
        // Events already queued for a forgotten folder still arrive and end here.
        if (it == watches.end()) return;
        // The kernel has removed the watch itself, for instance because the folder was deleted or
        // its file system unmounted.
        if (event.mask & IN_IGNORED) {
            watches.erase(it);
            return;
        }
        const Watch watch = it->second;  // the map may change below
        // The kernel pads the name with null bytes up to len, so len alone would give a name that
        // is too long.
        const std::string_view name(event.name, event.len ? ::strnlen(event.name, event.len) : 0);
        const std::string path = joinPath(watch.path, name);
        // If a watch asks only for kChangeSize, a new subfolder maps to kChangeFolderName, the
        // intersection is 0 and nothing is reported, yet the code below still watches the folder.
        if (const std::uint32_t kinds = changeKindsOfEvent(event.mask) & watch.kinds) batch.push_back({path, kinds});

        if (!(event.mask & IN_ISDIR) || name.empty()) return;
        // A kernel watch follows the moved inode and would go on reporting under the old path.
        // Dropping it here lets a later IN_MOVED_TO within the tree add the folder afresh under
        // its new path.
        if (event.mask & IN_MOVED_FROM) forget(path);
        // Only a created folder has its entries reported; one moved in brings its contents along.
        // An entry made after the watch is set but before the listing can be reported by both.
        if (watch.subtree && (event.mask & (IN_CREATE | IN_MOVED_TO)))
            addWatch(path, watch.kinds, true, false, (event.mask & IN_CREATE) != 0);
    }

    void readEvents()
    {
        // The buffer is read as inotify_event structures, so it needs their alignment.
        alignas(inotify_event) char buffer[16384];
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // An empty queue shows up as EAGAIN, which ends the loop like any other failure.
            if (n <= 0) break;
            // Events vary in length: a 16-byte header with a len of 16 puts the next event at
            // offset 32.
            for (std::size_t at = 0; at + sizeof(inotify_event) <= static_cast<std::size_t>(n);) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                handle(*event);
                at += sizeof(inotify_event) + event->len;
            }
        }
        // Queued after the whole queue is drained, so a burst arrives as one batch.
        queueDelivery();
        scheduleSlice();
    }

    void queueDelivery()
    {
        if (deliveryQueued || batch.empty()) return;
        deliveryQueued = true;
        later(self, [](State& s) {
            // Cleared before the handler runs, so that changes arriving from then on queue a new
            // delivery.
            s.deliveryQueued = false;
            const std::vector<FolderChange> changes = std::move(s.batch);
            // A moved-from vector has no specified content; clearing makes it surely empty for the
            // next batch.
            s.batch.clear();
            // A copy: the handler may destroy the watch that holds it.
            const ChangeHandler handler = s.onChange;
            if (handler && !changes.empty()) handler(changes);
        });
    }

    void scheduleSlice()
    {
        if (sliceQueued || pending.empty()) return;
        sliceQueued = true;
        later(self, [](State& s) {
            s.sliceQueued = false;
            s.runSlice();
        });
    }

    void runSlice()
    {
        // With a slice size of 64, a tree of 150 folders takes three passes of 64, 64 and 22.
        for (std::size_t done = 0; done < sliceSize && !pending.empty(); ++done) {
            const Listing listing = pending.front();
            pending.pop_front();
            const auto it = watches.find(listing.wd);
            // The folder was deleted or moved away after it was queued.
            if (it == watches.end()) continue;
            // The path is a reference into the map. Adding watches while listing keeps it valid,
            // but erasing this entry there would not.
            listFolder(it->second.path, it->second.kinds, listing.reportEntries);
        }
        queueDelivery();
        scheduleSlice();
    }

    void listFolder(const std::string& folder, std::uint32_t kinds, bool reportEntries)
    {
        UniqueFd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dirFd) return;
        // On failure the descriptor is still owned by dirFd, which closes it.
        DIR* dir = ::fdopendir(dirFd.get());
        if (!dir) return;
        dirFd.release();  // the stream owns it now
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems do not give the type, so it is looked up without following links;
            // a link to a folder counts as no folder.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            const std::string path = joinPath(folder, name);
            if (reportEntries) {
                const std::uint32_t made = (isFolder ? kChangeFolderName : kChangeFileName) & kinds;
                if (made) batch.push_back({path, made});
            }
            // A subfolder that merely vanished or cannot be opened is passed over; the listing
            // stops only once a limit has been reported.
            if (isFolder && addWatch(path, kinds, true, false, reportEntries) == Added::Failed && limitReported)
                break;
        }
        ::closedir(dir);
    }
};

InotifyFolderWatch::InotifyFolderWatch(ChangeHandler onChange, LimitHandler onLimit, std::size_t sliceSize)
    : state_(std::make_shared<State>())
{
    // Must come before open(), which may post a call through this pointer.
    state_->self = state_;
    state_->onChange = std::move(onChange);
    state_->onLimit = std::move(onLimit);
    // A slice of 0 would list nothing and post itself again without end.
    state_->sliceSize = sliceSize == 0 ? 1 : sliceSize;
    state_->open();
}

InotifyFolderWatch::~InotifyFolderWatch() = default;

bool InotifyFolderWatch::addFolder(const std::string& folder, bool subtree, std::uint32_t kinds)
{
    State& s = *state_;
    // Unknown bits are dropped first, so a request made of nothing else is refused below.
    kinds &= kAllChangeKinds;
    const std::string path = withoutTrailingSlash(folder);
    if (kinds == 0 || path.empty()) return false;
    if (!s.fd) {
        if (isLimitError(s.initError)) s.reportLimit(path);
        return false;
    }
    if (s.addWatch(path, kinds, subtree, true, false) == State::Added::Failed) return false;
    // A small tree is watched whole before the call returns; the rest of a
    // large one follows from the event loop.
    if (!s.sliceQueued) s.runSlice();
    // True means the folder itself is watched. A limit met deeper in the tree is told through the
    // limit handler alone.
    return true;
}

std::size_t InotifyFolderWatch::watchCount() const
{
    // Counts distinct folders, so overlapping roots do not count twice.
    return state_->watches.size();
}

bool InotifyFolderWatch::settingUp() const
{
    return !state_->pending.empty();
}

std::unique_ptr<FolderWatch> makeInotifyFolderWatch(FolderWatch::ChangeHandler onChange,
                                                    FolderWatch::LimitHandler onLimit)
{
    return std::make_unique<InotifyFolderWatch>(std::move(onChange), std::move(onLimit));
}

}  // namespace platform::files
