#include "backup/crypt/CryptFile.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace vkcrypt {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kSaltSize = crypto_pwhash_SALTBYTES;
constexpr std::size_t kStreamHeaderSize = crypto_secretstream_xchacha20poly1305_HEADERBYTES;
constexpr std::size_t kKeySize = crypto_secretstream_xchacha20poly1305_KEYBYTES;
constexpr std::size_t kOverhead = crypto_secretstream_xchacha20poly1305_ABYTES;
constexpr std::size_t kSealedChunkSize = kChunkSize + kOverhead;

// What a reader accepts, so that a damaged header cannot ask for gigabytes.
constexpr std::uint32_t kMaxOperations = 8;
constexpr std::uint32_t kMaxMemoryKiB = 256 * 1024;

static_assert(kMagic.size() + 1 + 4 + 4 + kSaltSize + kStreamHeaderSize == kHeaderSize);

constexpr char kWrongPassword[] = "wrong password or damaged file";

Result fail(Status status, std::string message)
{
    return Result{status, std::move(message)};
}

std::string errnoText(const std::string& what, const std::string& path, int error)
{
    return what + " \"" + path + "\": " + std::strerror(error);
}

void putLe32(unsigned char* at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t getLe32(const unsigned char* at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | at[i];
    return value;
}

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
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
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
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The key, wiped when it goes.
struct Key {
    std::array<unsigned char, kKeySize> bytes{};
    ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

bool deriveKey(Key& key, std::string_view password, const unsigned char* salt, std::uint32_t operations,
               std::uint32_t memoryKiB)
{
    return crypto_pwhash(key.bytes.data(), key.bytes.size(), password.data(), password.size(), salt, operations,
                         static_cast<std::size_t>(memoryKiB) * 1024, crypto_pwhash_ALG_ARGON2ID13)
           == 0;
}

// The hidden file a result is written to before it takes the destination's
// name; removed unless committed.
class PendingFile {
public:
    explicit PendingFile(const std::string& destination) : destination_(destination)
    {
        const fs::path target(destination);
        fs::path folder = target.parent_path();
        if (folder.empty()) folder = ".";
        std::string pattern = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) {
            error_ = errno;
            return;
        }
        fd_.reset(fd);
        path_ = pattern;
    }
    ~PendingFile()
    {
        fd_.reset(-1);
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    bool opened() const { return !path_.empty(); }
    int error() const { return error_; }
    int fd() const { return fd_.get(); }

    // Closes the file, gives it the permissions a new file of the user gets
    // and renames it over the destination. 0, or the errno value.
    int commit()
    {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd(), 0666 & ~mask) != 0) return errno;
        if (!fd_.close()) return errno;
        if (::rename(path_.c_str(), destination_.c_str()) != 0) return errno;
        path_.clear();
        return 0;
    }

private:
    std::string destination_;
    std::string path_;
    Fd fd_;
    int error_ = 0;
};

Result openSource(const std::string& source, Fd& fd)
{
    fd.reset(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(Status::ReadError, errnoText("cannot open", source, errno));
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
    if (!S_ISREG(status.st_mode)) return fail(Status::ReadError, "cannot read \"" + source + "\": not a regular file");
    return {};
}

Result openPending(const std::string& destination, PendingFile& pending)
{
    if (!pending.opened()) return fail(Status::WriteError, errnoText("cannot write beside", destination, pending.error()));
    return {};
}

Result commitPending(const std::string& destination, PendingFile& pending)
{
    if (const int error = pending.commit()) return fail(Status::WriteError, errnoText("cannot write", destination, error));
    return {};
}

}  // namespace

Result encryptFile(const std::string& source, const std::string& destination, std::string_view password,
                   const KdfLimits& limits)
{
    if (sodium_init() < 0) return fail(Status::Failed, "the crypto library cannot start");
    if (limits.operations < 1 || limits.operations > kMaxOperations || limits.memoryKiB < 8
        || limits.memoryKiB > kMaxMemoryKiB)
        return fail(Status::Failed, "key derivation limits out of range");

    Fd in;
    if (Result opened = openSource(source, in); !opened) return opened;

    std::array<unsigned char, kHeaderSize> header{};
    std::memcpy(header.data(), kMagic.data(), kMagic.size());
    header[7] = kVersion;
    putLe32(header.data() + 8, limits.operations);
    putLe32(header.data() + 12, limits.memoryKiB);
    unsigned char* salt = header.data() + 16;
    randombytes_buf(salt, kSaltSize);

    Key key;
    if (!deriveKey(key, password, salt, limits.operations, limits.memoryKiB))
        return fail(Status::Failed, "not enough memory to derive the key");
    crypto_secretstream_xchacha20poly1305_state state;
    crypto_secretstream_xchacha20poly1305_init_push(&state, header.data() + 32, key.bytes.data());

    PendingFile out(destination);
    if (Result opened = openPending(destination, out); !opened) return opened;
    if (!writeFull(out.fd(), header.data(), header.size()))
        return fail(Status::WriteError, errnoText("cannot write", destination, errno));

    // One chunk is read ahead, so that the last one can carry the FINAL tag.
    std::vector<unsigned char> current(kChunkSize);
    std::vector<unsigned char> next(kChunkSize);
    std::vector<unsigned char> sealed(kSealedChunkSize);
    ssize_t currentSize = readFull(in.get(), current.data(), current.size());
    bool first = true;
    while (true) {
        if (currentSize < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
        ssize_t nextSize = 0;
        if (static_cast<std::size_t>(currentSize) == kChunkSize) nextSize = readFull(in.get(), next.data(), next.size());
        if (nextSize < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
        const bool last = nextSize == 0;
        unsigned long long sealedSize = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &state, sealed.data(), &sealedSize, current.data(), static_cast<unsigned long long>(currentSize),
            first ? header.data() : nullptr, first ? header.size() : 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        if (!writeFull(out.fd(), sealed.data(), static_cast<std::size_t>(sealedSize)))
            return fail(Status::WriteError, errnoText("cannot write", destination, errno));
        if (last) break;
        first = false;
        std::swap(current, next);
        currentSize = nextSize;
    }
    sodium_memzero(current.data(), current.size());
    sodium_memzero(next.data(), next.size());
    return commitPending(destination, out);
}

Result decryptFile(const std::string& source, const std::string& destination, std::string_view password)
{
    if (sodium_init() < 0) return fail(Status::Failed, "the crypto library cannot start");

    Fd in;
    if (Result opened = openSource(source, in); !opened) return opened;

    std::array<unsigned char, kHeaderSize> header{};
    const ssize_t headerSize = readFull(in.get(), header.data(), header.size());
    if (headerSize < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
    if (static_cast<std::size_t>(headerSize) < kMagic.size() + 1
        || std::memcmp(header.data(), kMagic.data(), kMagic.size()) != 0)
        return fail(Status::NotCrypt, "not a file this program encrypted");
    if (header[7] != kVersion)
        return fail(Status::NotCrypt, "format version " + std::to_string(header[7]) + " is not known to this program");
    if (static_cast<std::size_t>(headerSize) < kHeaderSize) return fail(Status::BadPassword, kWrongPassword);

    const std::uint32_t operations = getLe32(header.data() + 8);
    const std::uint32_t memoryKiB = getLe32(header.data() + 12);
    if (operations < 1 || operations > kMaxOperations || memoryKiB < 8 || memoryKiB > kMaxMemoryKiB)
        return fail(Status::BadPassword, kWrongPassword);

    Key key;
    if (!deriveKey(key, password, header.data() + 16, operations, memoryKiB))
        return fail(Status::Failed, "not enough memory to derive the key");
    crypto_secretstream_xchacha20poly1305_state state;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&state, header.data() + 32, key.bytes.data()) != 0)
        return fail(Status::BadPassword, kWrongPassword);

    PendingFile out(destination);
    if (Result opened = openPending(destination, out); !opened) return opened;

    std::vector<unsigned char> sealed(kSealedChunkSize);
    std::vector<unsigned char> plain(kChunkSize);
    bool first = true;
    while (true) {
        const ssize_t n = readFull(in.get(), sealed.data(), sealed.size());
        if (n < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
        // A file that ends before its FINAL chunk was cut short.
        if (static_cast<std::size_t>(n) < kOverhead) return fail(Status::BadPassword, kWrongPassword);
        unsigned long long plainSize = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&state, plain.data(), &plainSize, &tag, sealed.data(),
                                                       static_cast<unsigned long long>(n), first ? header.data() : nullptr,
                                                       first ? header.size() : 0)
            != 0)
            return fail(Status::BadPassword, kWrongPassword);
        first = false;
        const bool final = tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL;
        // Only the last chunk may be short, and nothing may follow it.
        if (!final && static_cast<std::size_t>(n) < kSealedChunkSize) return fail(Status::BadPassword, kWrongPassword);
        if (!writeFull(out.fd(), plain.data(), static_cast<std::size_t>(plainSize)))
            return fail(Status::WriteError, errnoText("cannot write", destination, errno));
        if (final) {
            unsigned char extra = 0;
            const ssize_t more = readFull(in.get(), &extra, 1);
            if (more < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
            if (more > 0) return fail(Status::BadPassword, kWrongPassword);
            break;
        }
    }
    sodium_memzero(plain.data(), plain.size());
    return commitPending(destination, out);
}

}  // namespace vkcrypt
