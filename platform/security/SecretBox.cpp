#include "platform/security/SecretBox.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/core/ProgramFolder.h"
#include "platform/core/UniqueFd.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/security/Sodium.h"

namespace fs = std::filesystem;

namespace platform::security {
namespace {

// Key bytes that are wiped when they go out of scope.
struct SecretKey {
    std::array<unsigned char, crypto_secretbox_KEYBYTES> bytes{};
    SecretKey() = default;
    SecretKey(const SecretKey&) = delete;
    SecretKey& operator=(const SecretKey&) = delete;
    ~SecretKey() { sodium_memzero(bytes.data(), bytes.size()); }
};

enum class KeyState { Loaded, Missing, Unreadable, Untrusted };

bool readExactly(int fd, unsigned char* out, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeExactly(int fd, const unsigned char* data, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// A key file is exactly the key's bytes in a regular file; anything else
// (wrong size, no read permission, a link) counts as unreadable.
KeyState loadKey(const fs::path& file, SecretKey& key)
{
    // The folder first: a key in a folder others can write could be swapped.
    struct stat st {};
    const fs::path folder = file.parent_path();
    if (!folder.empty() && ::stat(folder.c_str(), &st) == 0
        && !platform::ownershipProblem(st, S_IWGRP | S_IWOTH).empty())
        return KeyState::Untrusted;
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (fd.get() < 0) return errno == ENOENT ? KeyState::Missing : KeyState::Unreadable;
    if (::fstat(fd.get(), &st) != 0) return KeyState::Unreadable;
    // Another user's key, or one others can read, would hand them every secret sealed with it.
    if (S_ISREG(st.st_mode) && !platform::ownershipProblem(st, 077).empty()) return KeyState::Untrusted;
    if (!S_ISREG(st.st_mode) || st.st_size != static_cast<off_t>(key.bytes.size())) return KeyState::Unreadable;
    return readExactly(fd.get(), key.bytes.data(), key.bytes.size()) ? KeyState::Loaded : KeyState::Unreadable;
}

// Writes a fresh key under a temporary name and links it into place, so a
// key file is never seen half-written and a concurrent creator's key is
// never overwritten (the loser simply reads the winner's key afterwards).
bool createKey(const fs::path& file)
{
    const fs::path folder = file.parent_path();
    std::error_code ec;
    if (!folder.empty() && !fs::exists(folder, ec)) {
        fs::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    std::string pattern = file.string() + ".XXXXXX";
    const int raw = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
    if (raw < 0) return false;
    UniqueFd fd(raw);
    SecretKey key;
    crypto_secretbox_keygen(key.bytes.data());
    const bool written = ::fchmod(fd.get(), 0600) == 0 && writeExactly(fd.get(), key.bytes.data(), key.bytes.size()) &&
                         ::fsync(fd.get()) == 0;
    bool placed = false;
    if (written) {
        if (::link(pattern.c_str(), file.c_str()) == 0)
            placed = true;
        else if (errno == EEXIST)
            placed = true;  // someone else made one first: use theirs
    }
    ::unlink(pattern.c_str());
    return placed;
}

std::string timeStamp()
{
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

// Keeps an unreadable key file for the user to restore, under a name that
// is not taken yet.
std::optional<fs::path> moveAside(const fs::path& file)
{
    const std::string base = file.string() + ".unreadable-" + timeStamp();
    std::error_code ec;
    for (int i = 0; i < 100; ++i) {
        const fs::path target = i == 0 ? fs::path(base) : fs::path(base + "." + std::to_string(i));
        if (fs::exists(target, ec) || fs::is_symlink(target, ec)) continue;
        if (::rename(file.c_str(), target.c_str()) == 0) return target;
        if (errno == ENOENT) return fs::path();  // already moved by someone else
        return std::nullopt;
    }
    return std::nullopt;
}

// The key for sealing: loaded, or created when there is none. An unreadable
// key is never replaced in place, since the secrets sealed with it would be
// lost for good; it is moved aside with a warning.
bool obtainKey(const fs::path& file, SecretKey& key)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (loadKey(file, key)) {
        case KeyState::Loaded:
            return true;
        case KeyState::Untrusted:
            std::fprintf(stderr,
                         "error: the key file %s (or its folder) belongs to another user or gives others access; "
                         "secrets are neither saved nor opened. Make it yours with mode 0600 (its folder writable "
                         "by you only), or remove it.\n",
                         file.c_str());
            return false;
        case KeyState::Missing:
            if (!createKey(file)) return false;
            break;
        case KeyState::Unreadable: {
            const auto moved = moveAside(file);
            if (!moved) {
                std::fprintf(stderr,
                             "warning: the key file %s cannot be read and cannot be moved aside; "
                             "secrets are not saved\n",
                             file.c_str());
                return false;
            }
            if (!moved->empty())
                std::fprintf(stderr,
                             "warning: the key file %s cannot be read; it was moved to %s and a new key is made. "
                             "Secrets saved with the old key stay unreadable until it is put back.\n",
                             file.c_str(), moved->c_str());
            break;
        }
        }
    }
    return false;
}

std::string toBase64(const std::vector<unsigned char>& bytes)
{
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), variant);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::optional<std::vector<unsigned char>> fromBase64(std::string_view text)
{
    std::vector<unsigned char> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(length);
    return out;
}

}  // namespace

SecretBox::SecretBox(fs::path keyFile) : keyFile_(std::move(keyFile)) {}

fs::path SecretBox::defaultKeyFile()
{
    return registry::Database::defaultPath().parent_path() / kKeyFileName;
}

bool SecretBox::isSealed(std::string_view stored)
{
    return stored.starts_with(kSealedMarker);
}

std::optional<std::string> SecretBox::seal(std::string_view secret) const
{
    if (!detail::sodiumReady()) return std::nullopt;
    SecretKey key;
    if (!obtainKey(keyFile_, key)) return std::nullopt;
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(secret.data()),
                          secret.size(), box.data(), key.bytes.data());
    return std::string(kSealedMarker) + toBase64(box);
}

std::optional<std::string> SecretBox::open(std::string_view stored) const
{
    if (!isSealed(stored) || !detail::sodiumReady()) return std::nullopt;
    const auto box = fromBase64(stored.substr(kSealedMarker.size()));
    if (!box || box->size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
    SecretKey key;
    if (loadKey(keyFile_, key) != KeyState::Loaded) return std::nullopt;
    const std::size_t sealedSize = box->size() - crypto_secretbox_NONCEBYTES;
    std::string secret(sealedSize - crypto_secretbox_MACBYTES, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(secret.data()),
                                   box->data() + crypto_secretbox_NONCEBYTES, sealedSize, box->data(),
                                   key.bytes.data()) != 0)
        return std::nullopt;
    return secret;
}

std::optional<std::string> SecretBox::protect(std::string_view secret, std::string_view current) const
{
    if (secret.empty()) return std::string();
    if (isSealed(secret)) return std::string(secret);
    if (isSealed(current)) {
        if (const auto opened = open(current); opened && *opened == secret) return std::string(current);
    }
    return seal(secret);
}

std::optional<std::string> SecretBox::reveal(std::string_view stored) const
{
    if (!isSealed(stored)) return std::string(stored);
    return open(stored);
}

}  // namespace platform::security
