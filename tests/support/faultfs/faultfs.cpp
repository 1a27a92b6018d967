// A passthrough view of one folder that fails where a test tells it to: reads
// and opens that answer EIO, writes lost past a size, times and renames that
// never stick, times kept to whole seconds, reads and listings held until
// the test lets them go. The rules live in a file the
// test rewrites while the file system is mounted; every operation looks at
// it first, so a change takes effect at once. Failed reads are appended to a
// log, so a test can count how often a bad place was read; held ones to
// LOG.held, so it knows when a reader waits.
//
//   fw_test_faultfs BACKING MOUNTPOINT RULES LOG [--direct-io] [--default-permissions]

#define FUSE_USE_VERSION 31
#include <fuse3/fuse.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// One `eio-read` rule: a read that touches any byte of the range from offset up to offset + length
// fails as a whole. The path is written as FUSE gives it, from the mount's root with a leading
// slash, or `*` for every file.
struct ReadFault {
    std::string path;
    uint64_t offset = 0;
    uint64_t length = 0;  // UINT64_MAX: to the end
};

// One `lose-writes-beyond` rule: bytes below `beyond` reach the backing file, while those at or
// past it are dropped though the writer is told they were written.
struct LostWrites {
    std::string path;
    uint64_t beyond = 0;
};

struct Rules {
    std::vector<ReadFault> badReads;
    std::vector<std::string> badOpens;
    std::vector<std::string> badWrites;
    std::vector<LostWrites> lostWrites;
    bool dropTimes = false;
    bool dropRenames = false;
    // In seconds: 0 leaves times exact, 1 cuts the fraction, 2 also rounds down to even seconds.
    unsigned timeGranularity = 0;
    // Waited before a read answers EIO, as a failing disk is slow to give up; successful reads are
    // not delayed.
    unsigned failedReadDelayMs = 0;
    std::vector<std::string> holds;
};

// Compares whole paths, so a rule on a folder does not cover what lies inside it. A null path
// matches `*` only.
bool matches(const std::string& rule, const char* path)
{
    return rule == "*" || (path && rule == path);
}

class FaultFs {
public:
    FaultFs(std::string backing, std::string rulesFile, std::string logFile)
        : backing_(std::move(backing)), rulesFile_(std::move(rulesFile)), logFile_(std::move(logFile))
    {
    }

    // FUSE paths start with a slash, so plain joining is enough: backing `/tmp/b` and path `/x`
    // give `/tmp/b/x`.
    std::string full(const char* path) const { return backing_ + (path ? path : ""); }

    // The rules in force now: read again whenever their file was replaced.
    Rules rules()
    {
        // One mutex guards both the cached rules and the logs. It is not recursive, so these
        // methods must not call one another while holding it.
        std::lock_guard lock(mutex_);
        struct stat st {};
        // Inode, time and size together tell a replaced file from the one parsed last. The size
        // starts at -1, which no real file has, so the first successful look always parses. When
        // the file can't be examined, the last rules stay in force.
        if (::stat(rulesFile_.c_str(), &st) == 0 &&
            (st.st_ino != rulesIno_ || st.st_mtim.tv_nsec != rulesTime_.tv_nsec ||
             st.st_mtim.tv_sec != rulesTime_.tv_sec || st.st_size != rulesSize_)) {
            // These come from the look taken before parsing, so a file swapped in between differs
            // from them and is parsed again on the next call.
            rulesIno_ = st.st_ino;
            rulesTime_ = st.st_mtim;
            rulesSize_ = st.st_size;
            rules_ = parse(rulesFile_);
        }
        // Returned as a copy, so an operation can go through its lists without the lock while a
        // later call replaces the cached ones.
        return rules_;
    }

    void logFailedRead(const char* path, uint64_t offset, uint64_t length)
    {
        std::lock_guard lock(mutex_);
        // Opened and closed for each entry, so the line is in the file before the failing read is
        // answered. It records the range the reader asked for, not the rule's.
        std::ofstream log(logFile_, std::ios::app);
        log << (path ? path : "?") << ' ' << offset << ' ' << length << '\n';
    }

    // Beside the failed reads' log, so a test sees the moment a read waits.
    void logHeld(const char* path)
    {
        std::lock_guard lock(mutex_);
        std::ofstream log(logFile_ + ".held", std::ios::app);
        log << (path ? path : "?") << '\n';
    }

private:
    // One rule a line, its words split at white space, so a path in a rule can't contain a space.
    // Called with the mutex held. Rules start out empty each time: what a new file no longer lists
    // is no longer in force.
    static Rules parse(const std::string& file)
    {
        Rules rules;
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind;
            // Skips blank lines and those whose first word starts with `#`.
            if (!(words >> kind) || kind[0] == '#') continue;
            if (kind == "eio-read") {
                ReadFault fault;
                std::string length;
                words >> fault.path >> fault.offset >> length;
                // `eio-read /a 4096 *` spoils everything in /a from byte 4096 on; a number in
                // place of the star limits the range.
                fault.length = length == "*" ? UINT64_MAX : std::stoull(length);
                rules.badReads.push_back(fault);
            } else if (kind == "eio-open") {
                std::string path;
                words >> path;
                rules.badOpens.push_back(path);
            } else if (kind == "eio-write") {
                std::string path;
                words >> path;
                rules.badWrites.push_back(path);
            } else if (kind == "lose-writes-beyond") {
                LostWrites lost;
                words >> lost.path >> lost.beyond;
                rules.lostWrites.push_back(lost);
            } else if (kind == "drop-times") {
                rules.dropTimes = true;
            } else if (kind == "drop-renames") {
                rules.dropRenames = true;
            } else if (kind == "time-granularity") {
                words >> rules.timeGranularity;
            } else if (kind == "failed-read-delay") {
                words >> rules.failedReadDelayMs;
            } else if (kind == "hold") {
                std::string path;
                words >> path;
                rules.holds.push_back(path);
            } else {
                // Reported only; the lines after it still count.
                std::fprintf(stderr, "fw_test_faultfs: unknown rule: %s\n", line.c_str());
            }
        }
        return rules;
    }

    std::string backing_;
    std::string rulesFile_;
    std::string logFile_;
    std::mutex mutex_;
    Rules rules_;
    ino_t rulesIno_ = 0;
    timespec rulesTime_{};
    off_t rulesSize_ = -1;
};

// Set by main before the mount, since opInit reads it when the session starts.
bool directIo = false;

FaultFs& fs()
{
    // Valid only while FUSE is serving a request, as the context belongs to the request. The
    // pointer is the one main gave to fuse_new and opInit handed back.
    return *static_cast<FaultFs*>(fuse_get_context()->private_data);
}

int fail(int result)
{
    // Turns the -1 of a system call into the negative error number FUSE expects. The call is the
    // argument, so it has run by the time errno is read here.
    return result < 0 ? -errno : result;
}

// With granularity 2, 1001.7 s becomes 1000.0 s. Zero leaves the time alone and also avoids a
// division by zero.
void roundDown(timespec& time, unsigned granularity)
{
    if (granularity == 0) return;
    time.tv_sec -= time.tv_sec % granularity;
    time.tv_nsec = 0;
}

void* opInit(fuse_conn_info*, fuse_config* config)
{
    // Shows the backing files' own inode numbers instead of ones libfuse makes up.
    config->use_ino = 1;
    // Deletes an open file at once; libfuse would otherwise rename it to a hidden file that then
    // shows up in the folder.
    config->hard_remove = 1;
    // With the three timeouts at zero the kernel keeps no names or attributes, so each lookup
    // comes back here and a changed rule shows at once.
    config->entry_timeout = 0;
    config->attr_timeout = 0;
    config->negative_timeout = 0;
    // Passes reads by the page cache, so that each one reaches opRead rather than being answered
    // from memory.
    config->direct_io = directIo;
    // What init returns becomes the private data of later requests; returning anything else would
    // break fs().
    return fuse_get_context()->private_data;
}

int opGetattr(const char* path, struct stat* st, fuse_file_info* fi)
{
    // An open file is asked through its descriptor, which still works after its name is gone;
    // otherwise lstat describes a link itself, not its target.
    int result = fi ? ::fstat(static_cast<int>(fi->fh), st) : ::lstat(fs().full(path).c_str(), st);
    if (result < 0) return -errno;
    // Rounded on the way out too, because the backing file's own times, set by writes for
    // instance, are finer than the rule allows.
    const unsigned granularity = fs().rules().timeGranularity;
    roundDown(st->st_atim, granularity);
    roundDown(st->st_mtim, granularity);
    roundDown(st->st_ctim, granularity);
    return 0;
}

int opReadlink(const char* path, char* buffer, size_t size)
{
    // readlink adds no terminating zero, so one byte is held back for it; a longer target is cut
    // to fit.
    const ssize_t length = ::readlink(fs().full(path).c_str(), buffer, size - 1);
    if (length < 0) return -errno;
    buffer[length] = '\0';
    return 0;
}

int opMknod(const char* path, mode_t mode, dev_t device)
{
    return fail(::mknod(fs().full(path).c_str(), mode, device));
}

int opMkdir(const char* path, mode_t mode)
{
    return fail(::mkdir(fs().full(path).c_str(), mode));
}

int opUnlink(const char* path)
{
    return fail(::unlink(fs().full(path).c_str()));
}

int opRmdir(const char* path)
{
    return fail(::rmdir(fs().full(path).c_str()));
}

int opSymlink(const char* target, const char* path)
{
    // The target is stored as given; only the link's own place is moved under the backing folder.
    return fail(::symlink(target, fs().full(path).c_str()));
}

int opRename(const char* from, const char* to, unsigned int flags)
{
    // Claims success and leaves both names as they were.
    if (fs().rules().dropRenames) return 0;
    return fail(::renameat2(AT_FDCWD, fs().full(from).c_str(), AT_FDCWD, fs().full(to).c_str(), flags));
}

int opLink(const char* from, const char* to)
{
    return fail(::link(fs().full(from).c_str(), fs().full(to).c_str()));
}

int opChmod(const char* path, mode_t mode, fuse_file_info* fi)
{
    return fail(fi ? ::fchmod(static_cast<int>(fi->fh), mode) : ::chmod(fs().full(path).c_str(), mode));
}

int opChown(const char* path, uid_t uid, gid_t gid, fuse_file_info* fi)
{
    return fail(fi ? ::fchown(static_cast<int>(fi->fh), uid, gid) : ::lchown(fs().full(path).c_str(), uid, gid));
}

int opTruncate(const char* path, off_t size, fuse_file_info* fi)
{
    return fail(fi ? ::ftruncate(static_cast<int>(fi->fh), size) : ::truncate(fs().full(path).c_str(), size));
}

// Shared by open and create. The rules are checked first, so a refused open neither creates nor
// truncates the backing file. On success the descriptor is kept in fi->fh, where later operations
// find it and opRelease closes it.
int openChecked(const char* path, int flags, mode_t mode, fuse_file_info* fi)
{
    for (const std::string& bad : fs().rules().badOpens) {
        if (matches(bad, path)) return -EIO;
    }
    const int fd = ::open(fs().full(path).c_str(), flags, mode);
    if (fd < 0) return -errno;
    fi->fh = static_cast<uint64_t>(fd);
    return 0;
}

int opOpen(const char* path, fuse_file_info* fi)
{
    return openChecked(path, fi->flags, 0, fi);
}

int opCreate(const char* path, mode_t mode, fuse_file_info* fi)
{
    return openChecked(path, fi->flags | O_CREAT, mode, fi);
}

bool held(const Rules& rules, const char* path)
{
    for (const std::string& hold : rules.holds) {
        if (matches(hold, path)) return true;
    }
    return false;
}

// While a hold names the path. The whole file system waits with it: it
// serves one request at a time.
void waitWhileHeld(const char* path)
{
    // Returns without logging when nothing holds the path, so LOG.held lists only requests that
    // really waited.
    if (!held(fs().rules(), path)) return;
    // Logged once, before the polling starts. The loop then asks for the rules every 2 ms and ends
    // when the rewritten file no longer names the path.
    fs().logHeld(path);
    while (held(fs().rules(), path)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

int opRead(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    waitWhileHeld(path);
    // Taken after the wait, so a test can change the faults while a read is held and the released
    // read obeys the new ones.
    const Rules rules = fs().rules();
    const uint64_t start = static_cast<uint64_t>(offset);
    for (const ReadFault& fault : rules.badReads) {
        if (!matches(fault.path, path)) continue;
        // An endless fault keeps UINT64_MAX as its end, since adding the offset would wrap round
        // to a small number.
        const uint64_t faultEnd = fault.length == UINT64_MAX ? UINT64_MAX : fault.offset + fault.length;
        // Both ranges exclude their end. With a fault at 4096 of length 4096, a read of 4096 bytes
        // at 0 passes, one at 4096 fails, and one of 8192 bytes at 0 fails entirely rather than
        // returning its good half.
        if (start < faultEnd && fault.offset < start + size) {
            if (rules.failedReadDelayMs) std::this_thread::sleep_for(std::chrono::milliseconds(rules.failedReadDelayMs));
            fs().logFailedRead(path, start, size);
            return -EIO;
        }
    }
    const ssize_t got = ::pread(static_cast<int>(fi->fh), buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int opWrite(const char* path, const char* buffer, size_t size, off_t offset, fuse_file_info* fi)
{
    const Rules rules = fs().rules();
    for (const std::string& bad : rules.badWrites) {
        if (matches(bad, path)) return -EIO;
    }
    size_t kept = size;
    for (const LostWrites& lost : rules.lostWrites) {
        if (!matches(lost.path, path)) continue;
        const uint64_t start = static_cast<uint64_t>(offset);
        // With `beyond` 10, a write of 5 bytes at 8 keeps 2 and one at 10 keeps none. When several
        // rules match, the smallest remainder wins.
        kept = std::min<uint64_t>(kept, start >= lost.beyond ? 0 : lost.beyond - start);
    }
    // Nothing reaches the backing file, so it does not grow either, yet the writer hears that all
    // was written.
    if (kept == 0) return static_cast<int>(size);
    const ssize_t put = ::pwrite(static_cast<int>(fi->fh), buffer, kept, offset);
    if (put < 0) return -errno;
    // A cut write reports its full size to hide the loss; an uncut one reports what pwrite really
    // stored.
    return kept < size ? static_cast<int>(size) : static_cast<int>(put);
}

int opStatfs(const char* path, struct statvfs* st)
{
    return fail(::statvfs(fs().full(path).c_str(), st));
}

int opRelease(const char*, fuse_file_info* fi)
{
    ::close(static_cast<int>(fi->fh));
    return 0;
}

int opFsync(const char*, int dataOnly, fuse_file_info* fi)
{
    const int fd = static_cast<int>(fi->fh);
    return fail(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int opSetxattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    return fail(::lsetxattr(fs().full(path).c_str(), name, value, size, flags));
}

int opGetxattr(const char* path, const char* name, char* value, size_t size)
{
    // The `l` calls act on a link itself. A size of 0 asks only for the length needed, which is
    // passed back like any other result.
    const ssize_t got = ::lgetxattr(fs().full(path).c_str(), name, value, size);
    return got < 0 ? -errno : static_cast<int>(got);
}

int opListxattr(const char* path, char* list, size_t size)
{
    const ssize_t got = ::llistxattr(fs().full(path).c_str(), list, size);
    return got < 0 ? -errno : static_cast<int>(got);
}

int opRemovexattr(const char* path, const char* name)
{
    return fail(::lremovexattr(fs().full(path).c_str(), name));
}

int opOpendir(const char* path, fuse_file_info* fi)
{
    DIR* folder = ::opendir(fs().full(path).c_str());
    if (!folder) return -errno;
    // For folders the handle holds a DIR pointer, not a descriptor as for files; opReaddir and
    // opReleasedir cast it back.
    fi->fh = reinterpret_cast<uint64_t>(folder);
    return 0;
}

int opReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* fi, fuse_readdir_flags)
{
    waitWhileHeld(path);
    // The offset argument is ignored: each call rewinds and lists the folder from its start, so a
    // handle read twice also shows later changes.
    DIR* folder = reinterpret_cast<DIR*>(fi->fh);
    ::rewinddir(folder);
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    while (dirent* entry = ::readdir(folder)) {
        struct stat st {};
        st.st_ino = entry->d_ino;
        // Carries the file type only; permissions come from opGetattr.
        st.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
        // Offset 0 tells libfuse that the whole listing comes in one call; a nonzero answer means
        // it can't take more.
        if (fill(buffer, entry->d_name, &st, 0, static_cast<fuse_fill_dir_flags>(0))) break;
        errno = 0;
    }
    return -errno;
}

int opReleasedir(const char*, fuse_file_info* fi)
{
    ::closedir(reinterpret_cast<DIR*>(fi->fh));
    return 0;
}

int opAccess(const char* path, int mask)
{
    return fail(::access(fs().full(path).c_str(), mask));
}

int opUtimens(const char* path, const timespec times[2], fuse_file_info* fi)
{
    const Rules rules = fs().rules();
    // Claims success, so the caller finds out only by reading the times back.
    if (rules.dropTimes) return 0;
    timespec rounded[2] = {times[0], times[1]};
    for (timespec& time : rounded) {
        // UTIME_NOW and UTIME_OMIT are markers in the nanoseconds field; rounding would zero them
        // and set a real time instead.
        if (time.tv_nsec != UTIME_NOW && time.tv_nsec != UTIME_OMIT) roundDown(time, rules.timeGranularity);
    }
    if (fi) return fail(::futimens(static_cast<int>(fi->fh), rounded));
    return fail(::utimensat(AT_FDCWD, fs().full(path).c_str(), rounded, AT_SYMLINK_NOFOLLOW));
}

int opFallocate(const char*, int mode, off_t offset, off_t length, fuse_file_info* fi)
{
    return fail(::fallocate(static_cast<int>(fi->fh), mode, offset, length));
}

fuse_operations operations()
{
    // Starts with all pointers null, which libfuse takes as an operation not offered.
    fuse_operations ops{};
    ops.init = opInit;
    ops.getattr = opGetattr;
    ops.readlink = opReadlink;
    ops.mknod = opMknod;
    ops.mkdir = opMkdir;
    ops.unlink = opUnlink;
    ops.rmdir = opRmdir;
    ops.symlink = opSymlink;
    ops.rename = opRename;
    ops.link = opLink;
    ops.chmod = opChmod;
    ops.chown = opChown;
    ops.truncate = opTruncate;
    ops.open = opOpen;
    ops.create = opCreate;
    ops.read = opRead;
    ops.write = opWrite;
    ops.statfs = opStatfs;
    ops.release = opRelease;
    ops.fsync = opFsync;
    ops.setxattr = opSetxattr;
    ops.getxattr = opGetxattr;
    ops.listxattr = opListxattr;
    ops.removexattr = opRemovexattr;
    ops.opendir = opOpendir;
    ops.readdir = opReaddir;
    ops.releasedir = opReleasedir;
    ops.access = opAccess;
    ops.utimens = opUtimens;
    ops.fallocate = opFallocate;
    return ops;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: fw_test_faultfs BACKING MOUNTPOINT RULES LOG [--direct-io] [--default-permissions]\n");
        return 2;
    }
    bool kernelChecks = false;
    for (int i = 5; i < argc; ++i) {
        directIo = directIo || std::strcmp(argv[i], "--direct-io") == 0;
        kernelChecks = kernelChecks || std::strcmp(argv[i], "--default-permissions") == 0;
    }
    FaultFs faultFs(argv[1], argv[3], argv[4]);

    // The first word stands for the program's name, as in argv. The mount point is left out
    // because fuse_mount gets it separately.
    std::vector<std::string> words = {argv[0], "-o", "fsname=fw_faultfs,subtype=faultfs"};
    // The kernel checks each access against the modes, as on a disk; the
    // server itself reads everything as root.
    if (kernelChecks) words.back() += ",default_permissions";
    // Lets users other than the mounting one in. Asked for only as root, since others need
    // fusermount's configuration to permit it.
    if (::geteuid() == 0) words.back() += ",allow_other";
    std::vector<char*> args;
    // The pointers lead into the strings of `words`, so it must not change from here until the
    // session is done.
    for (std::string& word : words) args.push_back(word.data());
    fuse_args fuseArgs = FUSE_ARGS_INIT(static_cast<int>(args.size()), args.data());

    const fuse_operations ops = operations();
    // faultFs is handed over as a bare pointer and must outlive the session, which is destroyed
    // before main returns.
    fuse* session = fuse_new(&fuseArgs, &ops, sizeof ops, &faultFs);
    if (!session) return 1;
    // Stays 1 if mounting or setting the signal handlers fails.
    int status = 1;
    if (fuse_mount(session, argv[2]) == 0) {
        if (fuse_set_signal_handlers(fuse_get_session(session)) == 0) {
            // Serves requests one after another on this thread until the folder is unmounted or a
            // handled signal arrives.
            status = fuse_loop(session) == 0 ? 0 : 1;
            fuse_remove_signal_handlers(fuse_get_session(session));
        }
        // Teardown runs in reverse order of the setup: handlers, mount, then the session itself.
        fuse_unmount(session);
    }
    fuse_destroy(session);
    fuse_opt_free_args(&fuseArgs);
    return status;
}
