#include "backup/crypt/CryptFile.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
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

// Memory from libsodium's guarded allocator: locked against swapping, and
// wiped when freed.
class SecureBytes {
public:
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

// What a key is derived from besides the password: the header's bytes 8 to 31.
struct KeyParams {
    std::uint32_t operations = 0;
    std::uint32_t memoryKiB = 0;
    std::array<unsigned char, kSaltSize> salt{};

    bool operator==(const KeyParams&) const = default;
};

// The mode a new file of the user gets. umask cannot be read without being
// set, and setting it would race with the other threads of the program that
// make files, so it is read from the process status where there is one.
mode_t newFileMode()
{
    static const mode_t mode = [] {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("Umask:")) return static_cast<mode_t>(0666 & ~std::stoul(line.substr(6), nullptr, 8));
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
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
        if (::fchmod(fd(), newFileMode()) != 0) return errno;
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

// A buffer of file data that is not zeroed first; wiped up to what was put in.
class DataBuffer {
public:
    explicit DataBuffer(std::size_t size) : bytes_(std::make_unique_for_overwrite<unsigned char[]>(size)) {}
    ~DataBuffer() { sodium_memzero(bytes_.get(), used_); }
    DataBuffer(const DataBuffer&) = delete;
    DataBuffer& operator=(const DataBuffer&) = delete;

    unsigned char* data() const { return bytes_.get(); }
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

bool limitsAccepted(std::uint32_t operations, std::uint32_t memoryKiB)
{
    return operations >= 1 && operations <= kMaxOperations && memoryKiB >= 8 && memoryKiB <= kMaxMemoryKiB;
}

// Writes the header and the sealed chunks of the open source to `out`;
// `destination` only names it in messages. `keepGoing` is asked before
// each chunk; a false answer ends the work as a failed write.
Result encryptStream(int in, const std::string& source, int out, const std::string& destination,
                     const unsigned char* key, const KeyParams& params, const std::function<bool()>& keepGoing)
{
    std::array<unsigned char, kHeaderSize> header{};
    std::memcpy(header.data(), kMagic.data(), kMagic.size());
    header[7] = kVersion;
    putLe32(header.data() + 8, params.operations);
    putLe32(header.data() + 12, params.memoryKiB);
    std::memcpy(header.data() + 16, params.salt.data(), params.salt.size());
    StreamState stream;
    crypto_secretstream_xchacha20poly1305_init_push(&stream.state, header.data() + 32, key);

    if (!writeFull(out, header.data(), header.size()))
        return fail(Status::WriteError, errnoText("cannot write", destination, errno));

    // One chunk is read ahead, so that the last one can carry the FINAL tag.
    DataBuffer one(kChunkSize), other(kChunkSize), sealed(kSealedChunkSize);
    DataBuffer* current = &one;
    DataBuffer* next = &other;
    ssize_t currentSize = readFull(in, current->data(), kChunkSize);
    bool first = true;
    while (true) {
        if (currentSize < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
        if (keepGoing && !keepGoing()) return fail(Status::WriteError, "cannot write \"" + destination + "\": stopped");
        current->used(static_cast<std::size_t>(currentSize));
        ssize_t nextSize = 0;
        if (static_cast<std::size_t>(currentSize) == kChunkSize) nextSize = readFull(in, next->data(), kChunkSize);
        if (nextSize < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
        const bool last = nextSize == 0;
        unsigned long long sealedSize = 0;
        crypto_secretstream_xchacha20poly1305_push(
            &stream.state, sealed.data(), &sealedSize, current->data(), static_cast<unsigned long long>(currentSize),
            first ? header.data() : nullptr, first ? header.size() : 0,
            last ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE);
        if (!writeFull(out, sealed.data(), static_cast<std::size_t>(sealedSize)))
            return fail(Status::WriteError, errnoText("cannot write", destination, errno));
        if (last) break;
        first = false;
        std::swap(current, next);
        currentSize = nextSize;
    }
    return {};
}

}  // namespace

struct Keyring::Keys {
    // Keys kept for decryption; more distinct salts than that (files of the
    // time when each had its own) are derived for the one file each.
    static constexpr std::size_t kKept = 64;

    Keys(std::string_view password, const KdfLimits& limits)
        : started(sodium_init() >= 0), password(password.size()), encryptKey(kKeySize), decryptKeys(kKept * kKeySize)
    {
        encryptParams.operations = limits.operations;
        encryptParams.memoryKiB = limits.memoryKiB;
        if (started && this->password.allocated()) std::memcpy(this->password.data(), password.data(), password.size());
    }

    bool usable() const
    {
        return started && password.allocated() && encryptKey.allocated() && decryptKeys.allocated();
    }

    bool derive(unsigned char* key, const KeyParams& params)
    {
        ++derivations;
        return crypto_pwhash(key, kKeySize, reinterpret_cast<const char*>(password.data()), password.size(),
                             params.salt.data(), params.operations, static_cast<std::size_t>(params.memoryKiB) * 1024,
                             crypto_pwhash_ALG_ARGON2ID13)
               == 0;
    }

    const bool started;
    const SecureBytes password;
    std::mutex mutex;  // guards everything below
    int derivations = 0;
    KeyParams encryptParams;
    bool encryptReady = false;
    SecureBytes encryptKey;
    std::vector<KeyParams> decryptParams;  // key i at decryptKeys + i * kKeySize
    SecureBytes decryptKeys;
};

Keyring::Keyring(std::string_view password, const KdfLimits& limits)
    : keys_(std::make_unique<Keys>(password, limits))
{
}

Keyring::~Keyring() = default;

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

const unsigned char* Keyring::encryptKey(Result& refused)
{
    Keys& keys = *keys_;
    if (!keys.usable()) {
        refused = fail(Status::Failed, "the crypto library cannot start");
        return nullptr;
    }
    if (!limitsAccepted(keys.encryptParams.operations, keys.encryptParams.memoryKiB)) {
        refused = fail(Status::Failed, "key derivation limits out of range");
        return nullptr;
    }
    std::lock_guard lock(keys.mutex);
    if (!keys.encryptReady) {
        randombytes_buf(keys.encryptParams.salt.data(), keys.encryptParams.salt.size());
        if (!keys.derive(keys.encryptKey.data(), keys.encryptParams)) {
            refused = fail(Status::Failed, "not enough memory to derive the key");
            return nullptr;
        }
        keys.encryptReady = true;
    }
    // Neither changes once made.
    return keys.encryptKey.data();
}

Result Keyring::encryptFile(const std::string& source, const std::string& destination)
{
    Result refused;
    const unsigned char* key = encryptKey(refused);
    if (!key) return refused;
    Fd in;
    if (Result opened = openSource(source, in); !opened) return opened;
    PendingFile out(destination);
    if (Result opened = openPending(destination, out); !opened) return opened;
    if (Result written = encryptStream(in.get(), source, out.fd(), destination, key, keys_->encryptParams, {});
        !written)
        return written;
    return commitPending(destination, out);
}

Result Keyring::encryptInto(const std::string& source, int out, const std::string& destination,
                            const std::function<bool()>& keepGoing)
{
    Result refused;
    const unsigned char* key = encryptKey(refused);
    if (!key) return refused;
    Fd in;
    if (Result opened = openSource(source, in); !opened) return opened;
    if (Result written = encryptStream(in.get(), source, out, destination, key, keys_->encryptParams, keepGoing);
        !written)
        return written;
    if (::fchmod(out, newFileMode()) != 0) return fail(Status::WriteError, errnoText("cannot write", destination, errno));
    return {};
}

Result Keyring::decryptFile(const std::string& source, const std::string& destination)
{
    Keys& keys = *keys_;
    if (!keys.usable()) return fail(Status::Failed, "the crypto library cannot start");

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

    KeyParams params;
    params.operations = getLe32(header.data() + 8);
    params.memoryKiB = getLe32(header.data() + 12);
    std::memcpy(params.salt.data(), header.data() + 16, params.salt.size());
    if (!limitsAccepted(params.operations, params.memoryKiB)) return fail(Status::BadPassword, kWrongPassword);

    // A key kept stays where it is until the keyring goes.
    const unsigned char* key = nullptr;
    std::optional<SecureBytes> ownKey;
    {
        std::lock_guard lock(keys.mutex);
        const auto kept = std::find(keys.decryptParams.begin(), keys.decryptParams.end(), params);
        if (kept != keys.decryptParams.end()) {
            key = keys.decryptKeys.data() + static_cast<std::size_t>(kept - keys.decryptParams.begin()) * kKeySize;
        } else {
            unsigned char* derived = nullptr;
            if (keys.decryptParams.size() < Keys::kKept) {
                derived = keys.decryptKeys.data() + keys.decryptParams.size() * kKeySize;
            } else {
                ownKey.emplace(kKeySize);
                derived = ownKey->allocated() ? ownKey->data() : nullptr;
            }
            if (!derived || !keys.derive(derived, params)) return fail(Status::Failed, "not enough memory to derive the key");
            if (!ownKey) keys.decryptParams.push_back(params);
            key = derived;
        }
    }

    StreamState stream;
    if (crypto_secretstream_xchacha20poly1305_init_pull(&stream.state, header.data() + 32, key) != 0)
        return fail(Status::BadPassword, kWrongPassword);

    PendingFile out(destination);
    if (Result opened = openPending(destination, out); !opened) return opened;

    DataBuffer sealed(kSealedChunkSize), plain(kChunkSize);
    bool first = true;
    while (true) {
        const ssize_t n = readFull(in.get(), sealed.data(), kSealedChunkSize);
        if (n < 0) return fail(Status::ReadError, errnoText("cannot read", source, errno));
        // A file that ends before its FINAL chunk was cut short.
        if (static_cast<std::size_t>(n) < kOverhead) return fail(Status::BadPassword, kWrongPassword);
        unsigned long long plainSize = 0;
        unsigned char tag = 0;
        if (crypto_secretstream_xchacha20poly1305_pull(&stream.state, plain.data(), &plainSize, &tag, sealed.data(),
                                                       static_cast<unsigned long long>(n), first ? header.data() : nullptr,
                                                       first ? header.size() : 0)
            != 0)
            return fail(Status::BadPassword, kWrongPassword);
        plain.used(static_cast<std::size_t>(plainSize));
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
    return commitPending(destination, out);
}

Result encryptFile(const std::string& source, const std::string& destination, std::string_view password,
                   const KdfLimits& limits)
{
    return Keyring(password, limits).encryptFile(source, destination);
}

Result decryptFile(const std::string& source, const std::string& destination, std::string_view password)
{
    return Keyring(password).decryptFile(source, destination);
}

std::optional<Mode> modeOfSwitch(std::string_view option)
{
    if (option == "-c" || option == "-c3" || option == "-cd") return Mode::Encrypt;
    if (option == "-e" || option == "-e3" || option == "-ed") return Mode::Decrypt;
    return std::nullopt;
}

int exitCodeOf(Status status)
{
    switch (status) {
    case Status::Ok: return 0;
    case Status::BadPassword:
    case Status::NotCrypt: return kExitDamaged;
    case Status::ReadError:
    case Status::WriteError: return kExitIo;
    case Status::Failed: break;
    }
    return kExitFailed;
}

}  // namespace vkcrypt
