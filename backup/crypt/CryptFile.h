#pragma once

// Password encryption of whole files for the bundled `crypt` helper.
//
// File format, version 1 (all integers little-endian):
//
//   offset  size  field
//        0     7  magic "VKCRYPT"
//        7     1  format version, 1
//        8     4  Argon2id operations limit (1 to 8)
//       12     4  Argon2id memory limit in KiB (8 to 262144)
//       16    16  salt, random per key (see Keyring)
//       32    24  XChaCha20-Poly1305 secretstream header
//       56     -  chunks
//
// The 32-byte key is Argon2id (libsodium's crypto_pwhash, ALG_ARGON2ID13)
// of the password, the salt and the two limits. Each chunk is one
// secretstream message: 65536 bytes of the file (fewer in the last chunk)
// plus 17 bytes of tag and authenticator. Only the last chunk carries the
// FINAL tag, so a file cut short or lengthened is refused; an empty file is
// one empty FINAL chunk. The first chunk authenticates the 56 header bytes
// as additional data.
//
// Writes go to a hidden temporary file beside the destination, renamed over
// it only once everything was written (and, when decrypting, verified), so a
// wrong password, a damaged file or a full disk leave nothing behind. Both
// are reached through a descriptor of the destination's folder.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/SourceSeen.h"

namespace vkcrypt {

inline constexpr std::string_view kMagic = "VKCRYPT";
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 56;
inline constexpr std::size_t kChunkSize = 65536;

enum class Status {
    Ok,
    BadPassword,  // wrong password or damaged file: the two cannot be told apart
    NotCrypt,     // no header of this format, or a version this program does not know
    ReadError,    // the source could not be opened or read
    WriteError,   // the destination could not be written
    NameTaken,    // something has the destination's name, and it was to be kept
    Failed,       // the crypto library failed (out of memory for the key, say)
};

struct Result {
    Status status = Status::Ok;
    std::string message;  // one line for the user; empty on success

    explicit operator bool() const { return status == Status::Ok; }
};

// What a result does to anything already holding its name.
enum class Existing { Replace, Keep };

// Key derivation cost; tests may lower it, files record what was used.
struct KdfLimits {
    std::uint32_t operations = 2;        // libsodium's "interactive" level
    std::uint32_t memoryKiB = 64 * 1024;
};

// A password and the keys derived from it, kept in locked memory that is
// wiped when the keyring goes. Encrypting derives one key, from a random salt
// made once, so that every file it writes carries that salt (and a stream
// header of its own); decrypting derives one key per distinct salt and
// limits among the files it opens and keeps it. The key derivation costs a
// good part of a second and 64 MiB, which a file each would make a backup
// of many small files impossibly slow. Safe to use from several threads:
// files of distinct salts (those written when each file had its own) have
// their keys derived side by side, as many at once as `derivationMemoryKiB`
// holds (0: half the memory available when the keyring is made), and always
// at least one.
// A source as the caller looked at it (platform::files::SourceSeen), and
// what the encryption then read of it: one that opens so is read no
// further than the size seen.
struct SourceLook {
    platform::files::SourceSeen seen;
    std::uint64_t read = 0;  // set: the bytes read
    std::uint32_t crc = 0;   // and their CRC-32
};

class Keyring {
public:
    explicit Keyring(std::string_view password, const KdfLimits& limits = {}, std::size_t derivationMemoryKiB = 0);
    ~Keyring();
    Keyring(const Keyring&) = delete;
    Keyring& operator=(const Keyring&) = delete;

    // Derives the key files are encrypted with now, ahead of the first
    // file (on a thread of its own, say): files wait for it as they would
    // for their own derivation.
    Result prepareEncryption();
    Result encryptFile(const std::string& source, const std::string& destination, SourceLook* look = nullptr);
    // Encrypts the source into `out`, a new file open for writing (an
    // unnamed one, say, put in place by the caller once it is whole), and
    // gives it the mode a new file of the user gets. `destination` names it
    // in messages; `keepGoing`, asked before each chunk, may end the work.
    Result encryptInto(const std::string& source, int out, const std::string& destination,
                       const std::function<bool()>& keepGoing = {});
    Result decryptFile(const std::string& source, const std::string& destination);
    // Decrypts the source into `name` inside the folder open as `folder`
    // (O_PATH will do): the hidden file is made, written and renamed
    // relative to that descriptor, so the result lands in that folder
    // whatever is put in place of its path meanwhile. `destination` names
    // the result in messages. With Existing::Keep the result takes the name
    // only while nothing has it (NameTaken otherwise, and nothing is left).
    Result decryptInto(const std::string& source, int folder, const std::string& name,
                       const std::string& destination, Existing existing = Existing::Replace);

    // Whether this keyring was made from the password.
    bool holds(std::string_view password) const;
    // Key derivations done so far, and the most that ran at the same time.
    int derivations() const;
    int mostDerivationsAtOnce() const;

private:
    // The key files are encrypted with, derived at the first call; null
    // with the reason in `refused` when there is none.
    const unsigned char* encryptKey(Result& refused);

    struct Keys;
    std::unique_ptr<Keys> keys_;
};

// One file with a keyring of its own.
Result encryptFile(const std::string& source, const std::string& destination, std::string_view password,
                   const KdfLimits& limits = {});
Result decryptFile(const std::string& source, const std::string& destination, std::string_view password);

// The crypt helper's command line, shared with the backup program, which
// does the helper's work in its own process: the switches (-c, -c3 and -cd
// encrypt, -e, -e3 and -ed decrypt: stored task definitions use all three
// pairs) and the exit code of a result.
enum class Mode { Encrypt, Decrypt };
std::optional<Mode> modeOfSwitch(std::string_view option);

inline constexpr int kExitDamaged = 1;  // wrong password or damaged file
inline constexpr int kExitUsage = 2;
inline constexpr int kExitIo = 3;       // a file could not be read or written
inline constexpr int kExitFailed = 4;
int exitCodeOf(Status status);

}  // namespace vkcrypt
