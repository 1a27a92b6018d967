#include "platform/files/ThrottledCopy.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/core/UniqueFd.h"
#include "platform/files/BeneathRoot.h"
#include "platform/files/Writeback.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace platform::files {
namespace {

struct Failure {
    int code;
};

[[noreturn]] void failWithErrno()
{
    throw Failure{errno ? errno : EIO};
}

constexpr std::string_view kTemporaryMarker = ".~";

std::atomic<bool> g_refuseCopyFileRange{false};
std::atomic<bool> g_refuseUnnamedFiles{false};
// Set only while no copy runs: where tests refuse them (empty: everywhere).
std::filesystem::path g_refuseUnnamedWithin;

// An unnamed file is linked in through its /proc/self/fd name, which needs
// /proc; without it the copy takes a temporary name from the start.
bool unnamedLinksWork()
{
    static const bool works = ::access("/proc/self/fd", X_OK) == 0;
    return works;
}
constexpr std::size_t kTemporarySuffixLength = 8;

bool isSuffixChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Links an unnamed file in under the name: by its descriptor where the
// thread may (it needs CAP_DAC_READ_SEARCH), else through its /proc name.
// 0, or -1 with errno set.
int linkUnnamed(int file, int folder, const std::string& name)
{
    // Credentials belong to the thread: a refusal is remembered per thread.
    static thread_local bool byDescriptorRefused = false;
    if (!byDescriptorRefused && ::linkat(file, "", folder, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
    const bool tried = !byDescriptorRefused;
    const int refusal = errno;
    char self[32];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", file);
    const int result = ::linkat(AT_FDCWD, self, folder, name.c_str(), AT_SYMLINK_FOLLOW);
    if (result == 0 && tried && refusal == ENOENT) byDescriptorRefused = true;
    return result;
}

bool refusedForTesting(int folder)
{
    if (g_refuseUnnamedWithin.empty()) return true;
    std::error_code ec;
    const std::filesystem::path real =
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder), ec);
    const auto within = std::mismatch(g_refuseUnnamedWithin.begin(), g_refuseUnnamedWithin.end(), real.begin(),
                                      real.end());
    return !ec && within.first == g_refuseUnnamedWithin.end();
}

// Opens an unnamed file in the folder; invalid where the file system has
// none (or tests refuse them), and a Failure for any other error.
UniqueFd openUnnamed(int folder)
{
    if (g_refuseUnnamedFiles.load(std::memory_order_relaxed) && refusedForTesting(folder)) return {};
    UniqueFd fd(::openat(folder, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600));
    // Kernels and file systems without them say so in several ways.
    if (!fd && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) failWithErrno();
    return fd;
}

// Removes the temporary copy unless it was renamed into place. It is made
// private (0600) and gets the source's mode only once it is complete.
class TemporaryFile {
public:
    // `unnamed`: try an unnamed file first (a new destination).
    TemporaryFile(int folder, const std::string& destinationName, bool unnamed)
        : folder_(folder), destination_(destinationName)
    {
        if (unnamed) {
            fd_ = openUnnamed(folder_);
            if (fd_) return;
        }
        for (int attempt = 0; attempt < 100; ++attempt) {
            name_ = makeCopyTemporaryName(destinationName);
            fd_ = UniqueFd(::openat(folder_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (fd_) return;
            if (errno != EEXIST) failWithErrno();
        }
        throw Failure{EEXIST};
    }
    ~TemporaryFile()
    {
        fd_.reset();
        if (!kept_ && !name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    int fd() const { return fd_.get(); }
    // Puts the complete copy in place: an unnamed file is linked in under the
    // destination's name (under a temporary name first where the name was
    // taken meanwhile and may be replaced, or always where `hooks.before`
    // runs between), and takes it from there as takeName does. Closes the
    // file. 0, or takeName's answer.
    int moveIntoPlace(const NameHooks& hooks, const SeenTarget& seen)
    {
        if (name_.empty()) {
            if (!hooks.before) {
                const int linked = linkUnnamedFile(fd_, folder_, destination_);
                if (linked == 0) {
                    kept_ = true;
                    return 0;
                }
                if (linked != EEXIST) throw Failure{linked};
                if (seen.kind == SeenTarget::Kind::Nothing) return kNameTaken;
            }
            for (int attempt = 0; name_.empty(); ++attempt) {
                std::string name = makeCopyTemporaryName(destination_);
                if (linkUnnamed(fd_.get(), folder_, name) == 0)
                    name_ = std::move(name);
                else if (errno != EEXIST || attempt == 99)
                    failWithErrno();
            }
        }
        close();
        const int taken = takeName(folder_, name_, folder_, destination_, seen, hooks);
        if (taken == 0) kept_ = true;
        return taken;
    }

private:
    void close()
    {
        if (fd_.close() != 0) failWithErrno();
    }

    int folder_;
    std::string destination_;
    std::string name_;  // empty for an unnamed file
    UniqueFd fd_;
    bool kept_ = false;
};

// The source's permissions on the finished copy; run as root also its owner
// and group, so a copy never gives anyone more than the source did.
void takeOwnerAndMode(int fd, const struct stat& from)
{
    // Where the file system refuses (a FAT stick), the copy stays root's own
    // and private, which gives nobody more either.
    const bool root = ::geteuid() == 0;
    const bool owned = root && ::fchown(fd, from.st_uid, from.st_gid) == 0;
    if (::fchmod(fd, from.st_mode & (owned ? 07777 : 0777)) != 0) return;
}

// The folder the destination goes into: opened beneath the root without
// following links when one is given, else as named.
UniqueFd destinationFolder(const fs::path& destination, const CopyOptions& options, std::string& name)
{
    if (options.beneathRoot || !options.beneath.empty()) {
        std::error_code ec;
        std::optional<BeneathRoot> opened;
        const BeneathRoot& root = options.beneathRoot ? *options.beneathRoot : opened.emplace(options.beneath);
        auto parent = root.parentOf(destination, ec);
        if (!parent) throw Failure{ec.value() ? ec.value() : EPERM};
        name = std::move(parent->name);
        return std::move(parent->folder);
    }
    name = destination.filename().string();
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) failWithErrno();
    return fd;
}

std::size_t readBlock(int fd, char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            failWithErrno();
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void writeBlock(int fd, const char* buffer, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, buffer, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failWithErrno();
        }
        buffer += n;
        size -= static_cast<std::size_t>(n);
    }
}

class Copier {
public:
    Copier(const CopyOptions& options, std::int64_t total) : options_(options), total_(total) {}

    // The callback and the cancel flag, asked after every block and while waiting.
    void checkGoOn(std::int64_t copied) const
    {
        if (options_.progress && !options_.progress(total_, copied)) throw Failure{kCopyCancelled};
        if (options_.cancel && options_.cancel->load()) throw Failure{kCopyCancelled};
    }

    // Holds back until the average rate since the start, in whole seconds
    // (at least one), is no longer above the limit.
    void throttle(std::chrono::steady_clock::time_point start, std::int64_t copied) const
    {
        const std::int64_t limit = options_.rateLimit;
        if (limit <= 0 || copied <= limit) return;
        for (;;) {
            checkGoOn(copied);
            const auto elapsed = options_.clock.now() - start;
            const std::int64_t seconds =
                std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
            if (copied / seconds <= limit) return;
            // The first whole second at which copied / seconds <= limit.
            const std::chrono::seconds due(copied / (limit + 1) + 1);
            const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(due - elapsed);
            options_.clock.sleep(std::clamp<std::chrono::nanoseconds>(remaining, 1ms, kThrottleSlice));
        }
    }

private:
    const CopyOptions& options_;
    std::int64_t total_;
};

struct Source {
    UniqueFd fd;
    struct stat status {};
};

// The source opened for reading; 0, or EISDIR / EINVAL for what is no
// regular file.
int openSource(const fs::path& path, Source& source)
{
    // Non-blocking open so that a FIFO cannot hang the copy; refused below.
    source.fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!source.fd) failWithErrno();
    if (::fstat(source.fd.get(), &source.status) != 0) failWithErrno();
    if (S_ISDIR(source.status.st_mode)) return EISDIR;
    if (!S_ISREG(source.status.st_mode)) return EINVAL;
    ::fcntl(source.fd.get(), F_SETFL, ::fcntl(source.fd.get(), F_GETFL) & ~O_NONBLOCK);
    return 0;
}

// The source's bytes into `out`, then its time, mode and (as root) owner.
void copyContent(const Source& source, int out, const CopyOptions& options)
{
    const int in = source.fd.get();
    const std::int64_t limit =
        options.source && openedAsSeen(source.status, *options.source) ? options.source->size : std::numeric_limits<std::int64_t>::max();
    const std::int64_t total = std::min<std::int64_t>(limit, source.status.st_size);
    const std::size_t block = copyBlockSize(options.rateLimit);
    const auto upTo = [&](std::int64_t copied) {
        return static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(block), limit - copied));
    };
    const Copier copier(options, total);
    const auto start = options.rateLimit > 0 ? options.clock.now() : std::chrono::steady_clock::time_point();

    std::int64_t copied = 0;
    WritebackPacer writeback(out);
    // The kernel copies slice by slice (same checks and limit after each);
    // where it refuses, the rest goes through the buffer.
    bool inKernel = !g_refuseCopyFileRange.load(std::memory_order_relaxed);
    while (inKernel && copied < limit) {
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, upTo(copied), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EXDEV && errno != EINVAL && errno != EOPNOTSUPP && errno != ENOSYS) failWithErrno();
            inKernel = false;
            break;
        }
        if (n == 0) break;
        copied += n;
        writeback.written(static_cast<std::size_t>(n));
        copier.checkGoOn(copied);
        copier.throttle(start, copied);
    }
    // Not cleared first: only what was read is written.
    const auto buffer = inKernel ? nullptr : std::make_unique_for_overwrite<char[]>(block);
    while (!inKernel && copied < limit) {
        const std::size_t wanted = upTo(copied);
        const std::size_t n = readBlock(in, buffer.get(), wanted);
        copied += static_cast<std::int64_t>(n);
        copier.checkGoOn(copied);
        writeBlock(out, buffer.get(), n);
        writeback.written(n);
        copier.throttle(start, copied);
        if (n < wanted) break;
    }

    // After the last write, which would move the time again.
    const struct timespec times[2] = {{0, UTIME_OMIT}, source.status.st_mtim};
    if (::futimens(out, times) != 0) failWithErrno();
    takeOwnerAndMode(out, source.status);
}

int copy(const fs::path& source, const fs::path& destination, const CopyOptions& options)
{
    if (source == destination) return kCopySameFile;
    if (!destination.has_filename()) return EISDIR;

    Source in;
    if (const int refused = openSource(source, in)) return refused;

    std::string name;
    const UniqueFd folder = destinationFolder(destination, options, name);
    // The same file under another name (a link, a bind mount) must not be
    // replaced by a copy of itself.
    struct stat to {};
    const bool exists = ::fstatat(folder.get(), name.c_str(), &to, 0) == 0;
    if (exists && to.st_dev == in.status.st_dev && to.st_ino == in.status.st_ino) return kCopySameFile;

    TemporaryFile out(folder.get(), name, !exists && unnamedLinksWork());
    copyContent(in, out.fd(), options);
    WritebackPacer::startWriteback(out.fd());
    const int placed = out.moveIntoPlace({options.beforeNamed, options.notNamed}, options.seen);
    if (placed == kNameRefused) return kCopyCancelled;
    if (placed != 0) return placed;
    if (in.fd.close() != 0) failWithErrno();
    return 0;
}

// Runs a step, turning its failures into the codes the callers get.
template <typename Step>
int guarded(Step&& step)
{
    try {
        return step();
    } catch (const Failure& failure) {
        return failure.code;
    } catch (const std::bad_alloc&) {
        return kCopyOutOfMemory;
    } catch (const std::exception&) {
        return EIO;  // raised by a caller's callback; the temporary copy is gone
    }
}

}  // namespace

bool takesUnnamedFiles(int folder)
{
    try {
        return static_cast<bool>(openUnnamed(folder));
    } catch (const Failure&) {
        // Another fault (rights, space) is no answer about the file system: the copy reports it.
        return true;
    }
}

void refuseCopyFileRangeForTesting(bool refuse)
{
    g_refuseCopyFileRange = refuse;
}

void refuseUnnamedFilesForTesting(bool refuse, const std::filesystem::path& within)
{
    g_refuseUnnamedWithin = refuse ? within : std::filesystem::path();
    g_refuseUnnamedFiles = refuse;
}

namespace {

std::optional<CopyClock>& clockForTesting()
{
    static std::optional<CopyClock> clock;
    return clock;
}

}  // namespace

void setCopyClockForTesting(std::optional<CopyClock> clock)
{
    clockForTesting() = std::move(clock);
}

CopyClock CopyClock::system()
{
    if (const std::optional<CopyClock>& testing = clockForTesting()) return *testing;
    return {[] { return std::chrono::steady_clock::now(); },
            [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}

std::size_t copyBlockSize(std::int64_t rateLimit)
{
    if (rateLimit > 0 && rateLimit < static_cast<std::int64_t>(kMaxCopyBlock)) return static_cast<std::size_t>(rateLimit);
    return kMaxCopyBlock;
}

int copyFileThrottled(const fs::path& source, const fs::path& destination, const CopyOptions& options)
{
    return guarded([&] { return copy(source, destination, options); });
}

int copyToUnnamedFile(const fs::path& source, int folder, const CopyOptions& options, UniqueFd& copy)
{
    copy.reset();
    return guarded([&] {
        if (!unnamedLinksWork()) return EOPNOTSUPP;
        Source in;
        if (const int refused = openSource(source, in)) return refused;
        UniqueFd out = openUnnamed(folder);
        if (!out) return EOPNOTSUPP;
        copyContent(in, out.get(), options);
        if (in.fd.close() != 0) failWithErrno();
        // Flushed as a close would (a network drive reports failed writes
        // only then): the copy can be linked in and closed later unchecked.
        if (const int failed = flushUnnamedFile(out)) throw Failure{failed};
        copy = std::move(out);
        return 0;
    });
}

int makeUnnamedFile(int folder, UniqueFd& file)
{
    file.reset();
    return guarded([&] {
        if (!unnamedLinksWork()) return EOPNOTSUPP;
        file = openUnnamed(folder);
        return file ? 0 : EOPNOTSUPP;
    });
}

int flushUnnamedFile(const UniqueFd& file)
{
    WritebackPacer::startWriteback(file.get());
    const int flushed = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
    if (flushed < 0 || ::close(flushed) != 0) return errno ? errno : EIO;
    return 0;
}

int linkUnnamedFile(UniqueFd& copy, int folder, const std::string& name)
{
    if (linkUnnamed(copy.get(), folder, name) != 0) return errno ? errno : EIO;
    // A copy whose last writes failed must not stay under the name it just got.
    if (copy.close() != 0) {
        const int error = errno ? errno : EIO;
        ::unlinkat(folder, name.c_str(), 0);
        return error;
    }
    return 0;
}

int linkFlushedCopy(const UniqueFd& copy, int folder, const std::string& name)
{
    return linkUnnamed(copy.get(), folder, name) == 0 ? 0 : errno ? errno : EIO;
}

namespace {

// Links a flushed copy in under a fresh temporary name beside `name`: 0, or the errno.
int linkUnderTemporaryName(const UniqueFd& copy, int folder, const std::string& name, std::string& temporary)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = makeCopyTemporaryName(name);
        if (linkUnnamed(copy.get(), folder, temporary) == 0) return 0;
        if (errno != EEXIST) return errno ? errno : EIO;
    }
    return EEXIST;
}

// The copy under its temporary name takes the name, or its temporary name goes.
int nameLinkedCopy(int folder, const std::string& temporary, const std::string& name, const SeenTarget& seen,
                   const NameHooks& hooks)
{
    const int taken = takeName(folder, temporary, folder, name, seen, hooks);
    if (taken != 0) ::unlinkat(folder, temporary.c_str(), 0);
    return taken;
}

}  // namespace

int linkFlushedCopyNamedLast(const UniqueFd& copy, int folder, const std::string& name, const NameHooks& hooks)
{
    std::string temporary;
    if (const int error = linkUnderTemporaryName(copy, folder, name, temporary)) return error;
    return nameLinkedCopy(folder, temporary, name, SeenTarget::nothing(), hooks);
}

int replaceWithFlushedCopy(const UniqueFd& copy, int folder, const std::string& name, const SeenTarget& seen,
                           const NameHooks& hooks)
{
    if (!hooks.before) {
        if (linkUnnamed(copy.get(), folder, name) == 0) return 0;
        if (errno != EEXIST) return errno ? errno : EIO;
        if (seen.kind == SeenTarget::Kind::Nothing) return kNameTaken;
    }
    std::string temporary;
    if (const int error = linkUnderTemporaryName(copy, folder, name, temporary)) return error;
    return nameLinkedCopy(folder, temporary, name, seen, hooks);
}

namespace {

// The part of the file name that its temporary names carry: all of it, or
// its first 200 bytes cut on a character edge.
std::string_view temporaryStem(std::string_view fileName)
{
    if (fileName.size() <= 200) return fileName;
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(fileName[cut]) & 0xC0) == 0x80) --cut;
    return fileName.substr(0, cut);
}

constexpr char kSuffixChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
// The suffix: a few random letters, so that copies of one file at once get
// names of their own, then a check of the stem and those letters. The check
// is the mark of the program's own copies: a name of the same shape that a
// user gave a file lacks it (all but one in 62^6).
constexpr std::size_t kRandomLength = 2;
constexpr std::size_t kCheckLength = kTemporarySuffixLength - kRandomLength;

std::string temporaryCheck(std::string_view stem, std::string_view random)
{
    // FNV-1a: stable across builds and machines, as names outlive a run.
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    const auto mix = [&hash](std::string_view text) {
        for (const char c : text) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 0x100000001b3ULL;
        }
    };
    mix("copy in progress/");
    mix(stem);
    mix("/");
    mix(random);
    std::string check(kCheckLength, ' ');
    for (char& c : check) {
        c = kSuffixChars[hash % (sizeof kSuffixChars - 1)];
        hash /= sizeof kSuffixChars - 1;
    }
    return check;
}

}  // namespace

std::string makeCopyTemporaryName(std::string_view fileName)
{
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string_view stem = temporaryStem(fileName);
    std::string suffix(kRandomLength, ' ');
    for (char& c : suffix) c = kSuffixChars[random() % (sizeof kSuffixChars - 1)];
    suffix += temporaryCheck(stem, suffix);
    return "." + std::string(stem) + std::string(kTemporaryMarker) + suffix;
}

bool isCopyTemporaryName(std::string_view fileName)
{
    const std::size_t minimum = 1 + kTemporaryMarker.size() + kTemporarySuffixLength;
    if (fileName.size() < minimum || fileName.front() != '.') return false;
    const std::string_view suffix = fileName.substr(fileName.size() - kTemporarySuffixLength);
    const std::size_t markerAt = fileName.size() - kTemporarySuffixLength - kTemporaryMarker.size();
    if (fileName.substr(markerAt, kTemporaryMarker.size()) != kTemporaryMarker
        || !std::all_of(suffix.begin(), suffix.end(), isSuffixChar))
        return false;
    const std::string_view stem = fileName.substr(1, markerAt - 1);
    return suffix.substr(kRandomLength) == temporaryCheck(stem, suffix.substr(0, kRandomLength));
}

bool isCopyTemporaryNameOf(std::string_view name, std::string_view fileName)
{
    const std::string_view stem = temporaryStem(fileName);
    return !stem.empty() && isCopyTemporaryName(name)
           && name.size() == 1 + stem.size() + kTemporaryMarker.size() + kTemporarySuffixLength
           && name.substr(1, stem.size()) == stem;
}

}  // namespace platform::files
