/*
 * Encrypts and decrypts whole files as a libsodium secretstream under a key derived from a
 * password with Argon2id. A Keyring supplies the key, openSource the input, and encryptChunks or
 * decryptChunks moves the data one chunk at a time. The file-to-file calls write to a PendingFile,
 * which takes the destination's name only in commit and removes its file otherwise, while
 * encryptInto writes straight to the caller's descriptor. Threads sharing a Keyring meet in
 * Keyring::Keys, whose mutex guards the key states but is let go during each derivation. Failures
 * travel back as a Result, not as exceptions.
 */
#include "backup/crypt/CryptFile.h"

#include <sodium.h>

#include "backup/crypt/CryptFormat.h"
#include "platform/files/RenameNoReplace.h"
#include "platform/files/Writeback.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vkcrypt {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStreamHeaderSize = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t kOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
// The most one chunk takes in the encrypted file: 65536 + 17 = 65553 bytes.
constexpr std::size_t kSealedChunkSize = kChunkSize + kOverhead;

// The code below uses the literal offsets 8, 12, 16 and 32, which hold only while these sizes do:
// 7 + 1 + 4 + 4 + 16 + 24 = 56. A change to any size must move the offsets too, and makes a
// different file format.
static_assert(kSaltSize == crypto_pwhash_SALTBYTES);
static_assert(kKeySize == crypto_secretstream_xchacha20poly1305_KEYBYTES);
static_assert(kMagic.size() + 1 + 4 + 4 + kSaltSize + kStreamHeaderSize == kHeaderSize);

// One text for each failure that a wrong password and a damaged file can both cause, so the
// message does not claim to know which it was.
constexpr char kWrongPassword[] = "wrong password or damaged file";

Result fail(Status status, std::string message)
{
    return Result{status, std::move(message)};
}

// The error is passed as a value, so callers can give either errno or a code kept from earlier, as
// PendingFile does.
std::string errnoText(const std::string& what, const std::string& path, int error)
{
    return what + " \"" + path + "\": " + std::strerror(error);
}

// Lowest byte first, whatever the byte order of the machine: 65536 (0x00010000) becomes 00 00 01
// 00.
void putLe32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

// Starts from the highest byte and shifts it up as the lower ones come in: 00 00 01 00 gives 0, 1,
// 256, then 65536.
std::uint32_t getLe32(const unsigned char* at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

// Sole owner of a descriptor, where -1 means none. It cannot be copied, as two owners would close
// the same number twice, and the second close could hit a file another thread has just opened.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    void reset(int fd)
    {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now; false with errno set when the close reported a failure.
    bool close()
    {
        // The number is given up before closing, so the destructor does not close it again even
        // when this close reports a failure. Closing when nothing is held counts as success.
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Reads until `size` bytes or the end; the count read, or -1 with errno.
ssize_t readFull(int fd, unsigned char* buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size - done);
        // A signal that arrives before any data was read is no error; the read is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        // Only the end of the file gives a count below `size`, since short reads are continued.
        // The chunk loops rely on this to recognise the last chunk. An error after some bytes
        // still returns -1, and those bytes are not reported.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

bool writeFull(int fd, const unsigned char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write that takes nothing sets no errno, so one is supplied here: callers build
            // their message from errno, and retrying could loop forever.
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Memory from libsodium's guarded allocator: locked against swapping, and
// wiped when freed.
class SecureBytes {
public:
    // At least one byte is requested even for an empty password, while size_ keeps the true length
    // of 0. A failed allocation does not throw; it has to be asked for with allocated().
    explicit SecureBytes(std::size_t size) : size_(size), data_(static_cast<unsigned char*>(sodium_malloc(std::max<std::size_t>(size, 1)))) {}
    ~SecureBytes() { sodium_free(data_); }
    SecureBytes(const SecureBytes&) = delete;
    SecureBytes& operator=(const SecureBytes&) = delete;

    bool allocated() const { return data_ != nullptr; }
    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
    unsigned char* data_;
};

// The mode a new file of the user gets. umask cannot be read without being
// set, and setting it would race with the other threads of the program that
// make files, so it is read from the process status where there is one.
mode_t newFileMode()
{
    // Worked out once, at the first call, and safely so when several threads arrive together. A
    // umask changed later in the process is not noticed.
    static const mode_t mode = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        // The line reads like "Umask:", a tab and "0022"; the text after the six characters is
        // parsed as octal, so 0666 & ~022 gives 0644.
        while (std::getline(status, line))
            if (line.starts_with("Umask:")) return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
        // Without that line the mask can only be learned by setting it, so it is put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// A name no other file of the folder is likely to have, for a file that
// is only there while it is written. It holds as much of the name as fits
// the file system's 255 bytes (cut on a character edge): whatever name the
// result may take, its temporary can be made.
std::string hiddenName(const std::string& name)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Two dots and six random letters take 8 bytes, which leaves 247 for the name.
    constexpr std::size_t kNameLimit = 255, kAdded = 1 + 1 + 6;
    // The loop below steps back while the first byte cut off is a UTF-8 continuation byte. With a
    // 300-byte name whose three-byte character starts at byte 246, name[247] is such a byte, so
    // keep drops to 246 and the character is left out whole. A name that fits is not touched, and
    // the test against name.size() avoids reading past it.
    std::size_t keep = std::min(name.size(), kNameLimit - kAdded);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    std::string hidden = "." + name.substr(0, keep) + ".";
    // The -1 leaves out the terminating zero of the array, so the index runs from 0 to 61.
    for (int i = 0; i < 6; ++i) hidden += kLetters[randombytes_uniform(sizeof kLetters - 1)];
    return hidden;
}

// The hidden file a result is written to before it takes the destination's
// name, both in the folder open as `folder`; removed unless committed.
class PendingFile {
public:
    // The folder descriptor is borrowed, not owned: it has to stay open as long as this object,
    // whose destructor still unlinks through it. A constructor cannot return a failure, so callers
    // check opened() before using fd().
    PendingFile(int folder, const std::string& name) : folder_(folder), name_(name)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string hidden = hiddenName(name);
            // O_EXCL makes a name already in use fail with EEXIST instead of opening someone
            // else's file. Mode 0600 keeps the unfinished contents, which may be decrypted data,
            // private to the user until commit.
            const int fd = ::openat(folder, hidden.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (fd >= 0) {
                fd_.reset(fd);
                hidden_ = std::move(hidden);
                return;
            }
            // Only a taken name is worth another try with new letters; a full disk or a missing
            // permission would fail the same way again. After 100 taken names the error kept is
            // EEXIST.
            if (errno != EEXIST) break;
        }
        error_ = errno;
    }
    ~PendingFile()
    {
        fd_.reset(-1);
        // An empty hidden_ means there is nothing to remove: the file was never made, or commit
        // has already renamed it.
        if (!hidden_.empty()) ::unlinkat(folder_, hidden_.c_str(), 0);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool opened() const { return !hidden_.empty(); }
    int error() const { return error_; }
    int fd() const { return fd_.get(); }

    // Closes the file, gives it the permissions a new file of the user gets
    // and renames it over the destination, or, keeping what is there, only
    // onto a free name (EEXIST otherwise). 0, or the errno value.
    int commit(Existing existing)
    {
        // Permissions go on through the descriptor, so this has to come before the close.
        if (::fchmod(fd(), newFileMode()) != 0) return errno;
        // Some file systems report a failed write only at close, so the result is checked before
        // the rename; a destination must not be replaced by a file that did not reach storage
        // properly.
        if (!fd_.close()) return errno;
        if (existing == Existing::Keep) {
            if (const int error = platform::files::renameNoReplaceAt(folder_, hidden_.c_str(), folder_, name_.c_str()))
                return error;
        } else if (::renameat(folder_, hidden_.c_str(), folder_, name_.c_str()) != 0) {
            return errno;
        }
        // Cleared only after the rename worked. Each earlier return leaves the name set, and the
        // destructor then deletes the file.
        hidden_.clear();
        return 0;
    }

private:
    int folder_;
    std::string name_;
    std::string hidden_;
    Fd fd_;
    int error_ = 0;
};

// The folder a destination path names a file in, opened, and the name.
struct DestinationFolder {
    Fd folder;
    std::string name;
    int error = 0;

    // Splits "a/b/c.txt" into the folder "a/b" and the name "c.txt". A failure is left in `error`
    // for the caller to report, as folder then holds no descriptor.
    explicit DestinationFolder(const std::string& destination)
    {
        const fs::path target(destination);
        fs::path parent = target.parent_path();
        // A bare name such as "c.txt" has an empty parent, which open would refuse, so the current
        // folder is named explicitly.
        if (parent.empty()) parent = ".";
        name = target.filename().string();
        // O_PATH is enough here, as the descriptor only serves as the starting point for openat,
        // renameat and unlinkat.
        folder.reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) error = errno;
    }
};

Result openSource(const std::string& source, Fd& fd)
{
    fd.reset(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(Status::ReadError, errnoText("cannot open", source, errno));
    struct stat status {};
    // Asked of the open descriptor and not of the path, so the answer is about the very file that
    // will be read. Directories, pipes and devices are refused.
    if (::fstat(fd.get(), &status) != 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
    if (!S_ISREG(status.st_mode)) return fail(Status::ReadError, "cannot read \"" + source + "\": not a regular file");
    return {};
}

Result openPending(const std::string& destination, PendingFile& pending)
{
    if (!pending.opened()) return fail(Status::WriteError, errnoText("cannot write beside", destination, pending.error()));
    return {};
}

Result commitPending(const std::string& destination, PendingFile& pending, Existing existing = Existing::Replace)
{
    const int error = pending.commit(existing);
    // EEXIST means a taken name only when the caller asked to keep what is there; under Replace it
    // is an ordinary write error.
    if (error == EEXIST && existing == Existing::Keep)
        return fail(Status::NameTaken, errnoText("cannot write", destination, error));
    if (error) return fail(Status::WriteError, errnoText("cannot write", destination, error));
    return {};
}

// A buffer of file data that is not zeroed first; wiped up to what was put in.
class DataBuffer {
public:
    // The contents are indeterminate until filled, so code must read only the part it has put in
    // and reported through used().
    explicit DataBuffer(std::size_t size) : bytes_(std::make_unique_for_overwrite<unsigned char[]>(size)) {}
    ~DataBuffer() { sodium_memzero(bytes_.get(), used_); }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    unsigned char* data() const { return bytes_.get(); }
    // Keeps the largest size seen, as a shorter later chunk leaves the tail of an earlier one
    // behind: after chunks of 65536 and 4464 bytes all 65536 are wiped.
    void used(std::size_t size) { used_ = std::max(used_, size); }

private:
    std::unique_ptr<unsigned char[]> bytes_;
    std::size_t used_ = 0;
};

// The stream state holds a key of its own.
struct StreamState {
    crypto_secretstream_xchacha20poly1305_state state;
    ~StreamState() { sodium_memzero(&state, sizeof state); }
};

// Memory a process may give its key derivations at once: half of what is
// available now.
std::size_t derivationMemoryKiB()
{
    std::ifstream meminfo("/proc/meminfo");
    std::string field;
    std::size_t kib = 0;
    // Each round takes a name and its number, then drops the rest of the line, such as the unit,
    // so the next round begins at a name.
    while (meminfo >> field >> kib) {
        if (field == "MemAvailable:") return kib / 2;
        meminfo.ignore(64, '\n');
    }
    // Used when the process file gives no answer. With 1000000 free pages of 4096 bytes this is
    // 500000 * 4096 / 1024 = 2000000 KiB. A result of 0 still works: Keys::derive then runs one
    // derivation at a time.
    const long pages = ::sysconf(_SC_AVPHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && pageSize > 0 ? static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(pageSize) / 1024 : 0;
}

}  // namespace

// Applied to limits read from a file before they are used, because at that point nothing has
// authenticated the header. It bounds the time and memory a damaged header can ask for.
bool limitsAccepted(std::uint32_t operations, std::uint32_t memoryKiB)
{
    return operations >= 1 && operations <= kMaxOperations && memoryKiB >= 8 && memoryKiB <= kMaxMemoryKiB;
}

// `keepGoing` is asked before each chunk; a false answer ends the work as a
// failed write.
Result encryptChunks(int in, const std::string& source, int out, const std::string& destination,
                     const unsigned char* key, const KeyParams& params, const std::function<bool()>& keepGoing,
                     SourceLook* look)
{
    // A source that opens as looked at is read up to that size.
    platform::files::SourceReadTally tally(in, look ? &look->seen : nullptr);
    const auto readSome = [&](unsigned char* buffer) {
        // The tally decides how much may still be read. A wanted size of 0 is reported like the
        // end of the file, so the loop below closes the stream there.
        const std::size_t wanted = tally.wanted(kChunkSize);
        const ssize_t n = wanted == 0 ? 0 : readFull(in, buffer, wanted);
        if (n > 0) tally.took(buffer, static_cast<std::size_t>(n));
        return n;
    };
    std::array<unsigned char, kHeaderSize> header{};
    std::memcpy(header.data(), kMagic.data(), kMagic.size());
    header[7] = kVersion;
    putLe32(header.data() + 8, params.operations);
    putLe32(header.data() + 12, params.memoryKiB);
    std::memcpy(header.data() + 16, params.salt.data(), params.salt.size());
    StreamState stream;
    // Writes the random stream header into bytes 32 to 55. The other fields are filled in already,
    // so from here on the 56 bytes are final and can be both written and authenticated.
    crypto_secretstream_xchacha20poly1305_init_push(&stream.state, header.data() + 32, key);

    if (!writeFull(out, header.data(), header.size()))
        return fail(Status::WriteError, errnoText("cannot write", destination, errno));
    platform::files::WritebackPacer writeback(out, header.size());

    // One chunk is read ahead, so that the last one can carry the FINAL tag.
    DataBuffer one(kChunkSize), other(kChunkSize), sealed(kSealedChunkSize);
    DataBuffer* current = &one;
    DataBuffer* next = &other;
    // The current chunk is always read before the loop body needs it. For a 70000-byte source the
    // loop seals 65536 bytes as a plain message and 4464 as FINAL, giving 56 + 65553 + 4481 =
    // 70090 bytes.
    ssize_t currentSize = readSome(current->data());
    bool first = true;
    while (true) {
        if (currentSize < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
        // An empty function means the caller does not want to be asked.
        if (keepGoing && !keepGoing()) return fail(Status::WriteError, "cannot write \"" + destination + "\": stopped");
        current->used(static_cast<std::size_t>(currentSize));
        ssize_t nextSize = 0;
        // A short chunk already shows the end, so nothing more is read and nextSize stays 0. A
        // source of exactly 65536 bytes does need the second read: it returns 0 and makes the full
        // chunk the last one.
        if (static_cast<std::size_t>(currentSize) == kChunkSize) nextSize = readSome(next->data());
        if (nextSize < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
        const bool last = nextSize == 0;
        unsigned long long sealedSize = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &stream.state, sealed.data(), &sealedSize, current->data(), static_cast<unsigned long long>(currentSize),
            first ? header.data() : nullptr, first ? header.size() : 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        if (!writeFull(out, sealed.data(), static_cast<std::size_t>(sealedSize)))
            return fail(Status::WriteError, errnoText("cannot write", destination, errno));
        writeback.written(static_cast<std::size_t>(sealedSize));
        if (last) break;
        first = false;
        // Only the pointers change places: the chunk read ahead becomes the current one, and the
        // buffer just sealed takes the next read.
        std::swap(current, next);
        currentSize = nextSize;
    }
    // Filled in only on success; after a failure the caller's fields keep their old values.
    if (look) {
        look->read = tally.bytes();
        look->crc = tally.crc();
    }
    return {};
}

// Leaves the descriptor at byte 56, where decryptChunks goes on reading. Only the form of the
// header is judged here; its authenticity shows with the first chunk.
Result readHeader(int in, const std::string& source, Header& header)
{
    std::array<unsigned char, kHeaderSize>& bytes = header.bytes;
    const ssize_t size = readFull(in, bytes.data(), bytes.size());
    if (size < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
    // At least 8 bytes are needed to judge magic and version. Less than that is no file of this
    // format, whereas a file with both right that ends before byte 56 counts as damaged.
    if (static_cast<std::size_t>(size) < kMagic.size() + 1 || std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0)
        return fail(Status::NotCrypt, "not a file this program encrypted");
    if (bytes[7] != kVersion)
        return fail(Status::NotCrypt, "format version " + std::to_string(bytes[7]) + " is not known to this program");
    if (static_cast<std::size_t>(size) < kHeaderSize) return fail(Status::BadPassword, kWrongPassword);
    header.params.operations = getLe32(bytes.data() + 8);
    header.params.memoryKiB = getLe32(bytes.data() + 12);
    std::memcpy(header.params.salt.data(), bytes.data() + 16, header.params.salt.size());
    if (!limitsAccepted(header.params.operations, header.params.memoryKiB)) return fail(Status::BadPassword, kWrongPassword);
    return {};
}

Result decryptChunks(int in, const std::string& source, const Header& header, const unsigned char* key, int out,
                     const std::string& destination)
{
    StreamState stream;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&stream.state, header.bytes.data() + 32, key) != 0)
        return fail(Status::BadPassword, kWrongPassword);

    DataBuffer sealed(kSealedChunkSize), plain(kChunkSize);
    bool first = true;
    while (true) {
        const ssize_t n = readFull(in, sealed.data(), kSealedChunkSize);
        if (n < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
        // A file that ends before its FINAL chunk was cut short.
        if (static_cast<std::size_t>(n) < kOverhead) return fail(Status::BadPassword, kWrongPassword);
        unsigned long long plainSize = 0;
        unsigned char tag = 0;
        // A wrong key shows here, as the authenticator of the first chunk does not match. So does
        // a changed header, passed along as additional data, and a chunk missing or out of order,
        // since the stream state moves on with each message. The plain size is n - 17, which is 0
        // for an empty file.
        if (crypto_secretstream_xchacha20poly1305_pull(&stream.state, plain.data(), &plainSize, &tag, sealed.data(),
                                                       static_cast<unsigned long long>(n),
                                                       first ? header.bytes.data() : nullptr,
                                                       first ? header.bytes.size() : 0)
            != 0)
            return fail(Status::BadPassword, kWrongPassword);
        plain.used(static_cast<std::size_t>(plainSize));
        first = false;
        const bool final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        // Only the last chunk may be short, and nothing may follow it.
        if (!final && static_cast<std::size_t>(n) < kSealedChunkSize) return fail(Status::BadPassword, kWrongPassword);
        // Each chunk is verified before it is written, but that the file is complete is known only
        // at the FINAL tag. The output must therefore not be used unless this function succeeds.
        if (!writeFull(out, plain.data(), static_cast<std::size_t>(plainSize)))
            return fail(Status::WriteError, errnoText("cannot write", destination, errno));
        if (final) {
            unsigned char extra = 0;
            // A full-size FINAL chunk stops the read at 65553 bytes without touching the end, so
            // one more byte is tried. After a short one the end has been reached already.
            const ssize_t more = readFull(in, &extra, 1);
            if (more < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
            if (more > 0) return fail(Status::BadPassword, kWrongPassword);
            return {};
        }
    }
}

struct Keyring::Keys {
    // Keys kept for decryption; more distinct salts than that (files of the
    // time when each had its own) are derived for the one file each.
    static constexpr std::size_t kKept = 64;

    struct Kept {
        KeyParams params;
        // Deriving tells other threads to wait for this slot, and Ready that its key may be used.
        // Failed lets the next caller try again in the same slot.
        enum class State { Deriving, Ready, Failed } state = State::Deriving;
    };

    // Members are set up in the order they are declared, so `started` comes first and sodium_init
    // runs before the secure allocations. Failures do not throw; usable() reports them and must be
    // asked before any key is derived.
    Keys(std::string_view password, const KdfLimits& limits, std::size_t memoryKiB)
        : started(sodium_init() >= 0),
          password(password.size()),
          memoryKiB(memoryKiB > 0 ? memoryKiB : derivationMemoryKiB()),
          encryptKey(kKeySize),
          decryptKeys(kKept * kKeySize)
    {
        encryptParams.operations = limits.operations;
        encryptParams.memoryKiB = limits.memoryKiB;
        if (started && this->password.allocated()) std::memcpy(this->password.data(), password.data(), password.size());
        kept.reserve(kKept);
    }

    bool usable() const
    {
        return started && password.allocated() && encryptKey.allocated() && decryptKeys.allocated();
    }

    // Called with the lock held, which is let go while the key is derived;
    // waits until the derivation's memory fits beside those under way.
    bool derive(std::unique_lock<std::mutex>& lock, unsigned char* key, const KeyParams& params)
    {
        // With room for 200000 KiB, three derivations of 65536 KiB run together (196608) and a
        // fourth waits. One that needs more than the whole allowance still runs once no other is
        // under way, so nobody waits forever.
        memoryFreed.wait(lock, [&] { return deriving == 0 || derivingKiB + params.memoryKiB <= memoryKiB; });
        // Counted at the start, so failed attempts are included.
        ++derivations;
        ++deriving;
        derivingKiB += params.memoryKiB;
        mostAtOnce = std::max(mostAtOnce, deriving);
        // The slow part runs unlocked, which lets other keys be derived or fetched meanwhile. The
        // caller must have marked its slot as being derived first, or a second thread would write
        // into the same key. The lock is held again on return.
        lock.unlock();
        const bool derived =
            crypto_pwhash(key, kKeySize, reinterpret_cast<const char*>(password.data()), password.size(),
                          params.salt.data(), params.operations, static_cast<std::size_t>(params.memoryKiB) * 1024,
                          crypto_pwhash_ALG_ARGON2ID13)
            == 0;
        lock.lock();
        --deriving;
        derivingKiB -= params.memoryKiB;
        // All waiters are woken, as they may need different amounts and the freed memory can suit
        // several of them.
        memoryFreed.notify_all();
        return derived;
    }

    // The key for the parameters: a kept one (derived now unless it is
    // there or under way), else one derived into `own`; null when it
    // cannot be derived.
    const unsigned char* decryptKey(const KeyParams& params, std::optional<SecureBytes>& own)
    {
        std::unique_lock lock(mutex);
        // Each wake-up searches again from the start, since the state can have changed while the
        // lock was released.
        while (true) {
            const auto found = std::find_if(kept.begin(), kept.end(), [&](const Kept& k) { return k.params == params; });
            // Remembered as an index. Entries are never removed, so it goes on naming the same
            // entry and the same 32-byte key while other threads append theirs.
            const std::size_t slot = static_cast<std::size_t>(found - kept.begin());
            if (found == kept.end() && kept.size() == kKept) break;
            // The pointer may be used after the lock is gone: the key block never moves, and a
            // Ready slot is not written again.
            if (found != kept.end() && found->state == Kept::State::Ready) return decryptKeys.data() + slot * kKeySize;
            if (found != kept.end() && found->state == Kept::State::Deriving) {
                keyMade.wait(lock);
                continue;
            }
            // New, or failed before (short of memory, say): derived here.
            if (found == kept.end()) kept.push_back({params});
            kept[slot].state = Kept::State::Deriving;
            const bool derived = derive(lock, decryptKeys.data() + slot * kKeySize, params);
            kept[slot].state = derived ? Kept::State::Ready : Kept::State::Failed;
            keyMade.notify_all();
            return derived ? decryptKeys.data() + slot * kKeySize : nullptr;
        }
        // Every slot belongs to other parameters, so the caller provides the place for this key
        // and has to keep it alive while using it.
        own.emplace(kKeySize);
        if (!own->allocated()) return nullptr;
        return derive(lock, own->data(), params) ? own->data() : nullptr;
    }

    const bool started;
    const SecureBytes password;
    const std::size_t memoryKiB;  // what the derivations under way may take together
    mutable std::mutex mutex;     // guards everything below
    std::condition_variable keyMade, memoryFreed;
    int derivations = 0;
    int deriving = 0;
    int mostAtOnce = 0;
    std::size_t derivingKiB = 0;
    KeyParams encryptParams;
    bool encryptDeriving = false;
    bool encryptReady = false;
    SecureBytes encryptKey;
    std::vector<Kept> kept;  // key i at decryptKeys + i * kKeySize
    SecureBytes decryptKeys;
};

Keyring::Keyring(std::string_view password, const KdfLimits& limits, std::size_t derivationMemoryKiB)
    : keys_(std::make_unique<Keys>(password, limits, derivationMemoryKiB))
{
}

Keyring::~Keyring() = default;

// Needs no lock, as the password is not changed after construction. Lengths are compared first,
// and the bytes then in constant time. Two empty passwords match without a comparison, as an empty
// view may have a null pointer.
bool Keyring::holds(std::string_view password) const
{
    const SecureBytes& own = keys_->password;
    return own.allocated() && own.size() == password.size()
           && (password.empty() || sodium_memcmp(own.data(), password.data(), password.size()) == 0);
}

int Keyring::derivations() const
{
    std::lock_guard lock(keys_->mutex);
    return keys_->derivations;
}

int Keyring::mostDerivationsAtOnce() const
{
    std::lock_guard lock(keys_->mutex);
    return keys_->mostAtOnce;
}

const unsigned char* Keyring::encryptKey(Result& refused)
{
    Keys& keys = *keys_;
    if (!keys.usable()) {
        refused = fail(Status::Failed, "the crypto library cannot start");
        return nullptr;
    }
    // Read without the lock, which works because the limits are set in the constructor and only
    // the salt is written later.
    if (!limitsAccepted(keys.encryptParams.operations, keys.encryptParams.memoryKiB)) {
        refused = fail(Status::Failed, "key derivation limits out of range");
        return nullptr;
    }
    // One thread derives the key; the others wait for it, as they need that key.
    std::unique_lock lock(keys.mutex);
    // A thread that waited may find that the derivation failed. It then goes on to try for itself
    // instead of passing on the other thread's failure.
    keys.keyMade.wait(lock, [&] { return !keys.encryptDeriving; });
    if (!keys.encryptReady) {
        // Set before derive lets the lock go, so that no second thread replaces the salt or writes
        // the key meanwhile.
        keys.encryptDeriving = true;
        randombytes_buf(keys.encryptParams.salt.data(), keys.encryptParams.salt.size());
        const bool derived = keys.derive(lock, keys.encryptKey.data(), keys.encryptParams);
        keys.encryptDeriving = false;
        keys.encryptReady = derived;
        keys.keyMade.notify_all();
        if (!derived) {
            refused = fail(Status::Failed, "not enough memory to derive the key");
            return nullptr;
        }
    }
    // Neither changes once made.
    return keys.encryptKey.data();
}

// `refused` stays Ok when there is a key, so it serves as the answer in both cases.
Result Keyring::prepareEncryption()
{
    Result refused;
    encryptKey(refused);
    return refused;
}

// The key comes first and the hidden file last, so a failed derivation or an unreadable source
// creates nothing in the destination's folder.
Result Keyring::encryptFile(const std::string& source, const std::string& destination, SourceLook* look)
{
    Result refused;
    const unsigned char* key = encryptKey(refused);
    if (!key) return refused;
    Fd in;
    if (Result opened = openSource(source, in); !opened) return opened;
    // Declared before `out`, and so destroyed after it: the cleanup in PendingFile still needs
    // this descriptor.
    const DestinationFolder folder(destination);
    if (folder.error != 0) return fail(Status::WriteError, errnoText("cannot write beside", destination, folder.error));
    PendingFile out(folder.folder.get(), folder.name);
    if (Result opened = openPending(destination, out); !opened) return opened;
    if (Result written = encryptChunks(in.get(), source, out.fd(), destination, key, keys_->encryptParams, {}, look);
        !written)
        return written;
    return commitPending(destination, out);
}

// Works without a hidden file or a rename. After a failure `out` may hold part of the stream, and
// discarding it is up to the caller, who also keeps the descriptor.
Result Keyring::encryptInto(const std::string& source, int out, const std::string& destination,
                            const std::function<bool()>& keepGoing)
{
    Result refused;
    const unsigned char* key = encryptKey(refused);
    if (!key) return refused;
    Fd in;
    if (Result opened = openSource(source, in); !opened) return opened;
    if (Result written = encryptChunks(in.get(), source, out, destination, key, keys_->encryptParams, keepGoing);
        !written)
        return written;
    if (::fchmod(out, newFileMode()) != 0) return fail(Status::WriteError, errnoText("cannot write", destination, errno));
    return {};
}

Result Keyring::decryptFile(const std::string& source, const std::string& destination)
{
    const DestinationFolder folder(destination);
    if (folder.error != 0) {
        // The source's own faults come first, as they would without a folder.
        Fd in;
        if (Result opened = openSource(source, in); !opened) return opened;
        return fail(Status::WriteError, errnoText("cannot write beside", destination, folder.error));
    }
    return decryptInto(source, folder.folder.get(), folder.name, destination);
}

// The header is checked before the key is derived, so a file of another kind is refused without
// that cost. The hidden file is made only once there is a key.
Result Keyring::decryptInto(const std::string& source, int folder, const std::string& name,
                            const std::string& destination, Existing existing)
{
    Keys& keys = *keys_;
    if (!keys.usable()) return fail(Status::Failed, "the crypto library cannot start");

    Fd in;
    if (Result opened = openSource(source, in); !opened) return opened;
    Header header;
    if (Result read = readHeader(in.get(), source, header); !read) return read;

    // A key kept stays where it is until the keyring goes.
    std::optional<SecureBytes> ownKey;
    // May point into ownKey, which is why that is declared out here and lives until the chunks are
    // decrypted.
    const unsigned char* key = keys.decryptKey(header.params, ownKey);
    if (!key) return fail(Status::Failed, "not enough memory to derive the key");

    PendingFile out(folder, name);
    if (Result opened = openPending(destination, out); !opened) return opened;
    if (Result opened = decryptChunks(in.get(), source, header, key, out.fd(), destination); !opened) return opened;
    return commitPending(destination, out, existing);
}

Result encryptFile(const std::string& source, const std::string& destination, std::string_view password,
                   const KdfLimits& limits)
{
    // The temporary keyring lives until the whole expression is done, so its keys last through the
    // work. Each call pays for a derivation of its own; many files are better served by one shared
    // Keyring.
    return Keyring(password, limits).encryptFile(source, destination);
}

Result decryptFile(const std::string& source, const std::string& destination, std::string_view password)
{
    return Keyring(password).decryptFile(source, destination);
}

std::optional<Mode> modeOfSwitch(std::string_view option)
{
    // Only these exact spellings match; any other option gives no mode, and the caller decides
    // what that means.
    if (option == "-c" || option == "-c3" || option == "-cd") return Mode::Encrypt;
    if (option == "-e" || option == "-e3" || option == "-ed") return Mode::Decrypt;
    return std::nullopt;
}

int exitCodeOf(Status status)
{
    // There is no default case, so compilers that check switches can point out a newly added
    // status. Failed and any value not listed end at kExitFailed.
    switch (status) {
    case Status::Ok: return 0;
    case Status::BadPassword:
    case Status::NotCrypt: return kExitDamaged;
    case Status::ReadError:
    case Status::WriteError:
    case Status::NameTaken: return kExitIo;
    case Status::Failed: break;
    }
    return kExitFailed;
}

}  // namespace vkcrypt
