/*
 * Makes and checks password hashes with libsodium, each prefixed with a marker. hashPassword adds
 * the marker that isPasswordHash looks for and verifyPasswordHash strips before checking; both
 * need sodiumReady() to succeed first.
 */
#include "platform/security/PasswordHash.h"

#include <sodium.h>

#include "platform/security/Sodium.h"

namespace platform::security {

PasswordHashLimits PasswordHashLimits::interactive()
{
    return {crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE};
}

PasswordHashLimits PasswordHashLimits::minimum()
{
    return {crypto_pwhash_OPSLIMIT_MIN, crypto_pwhash_MEMLIMIT_MIN};
}

// Tests the prefix only; whether the rest is a usable hash shows in verifyPasswordHash.
bool isPasswordHash(std::string_view stored)
{
    return stored.starts_with(kPasswordHashMarker);
}

std::optional<std::string> hashPassword(std::string_view password, const PasswordHashLimits& limits)
{
    if (!detail::sodiumReady()) return std::nullopt;
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.data(), password.size(), limits.opsLimit, limits.memLimit) != 0)
        return std::nullopt;
    return std::string(kPasswordHashMarker) + hash;
}

bool verifyPasswordHash(std::string_view stored, std::string_view password)
{
    if (!isPasswordHash(stored) || !detail::sodiumReady()) return false;
    const std::string hash(stored.substr(kPasswordHashMarker.size()));
    // The library reads up to its fixed size; a longer text is no hash of ours.
    if (hash.size() >= crypto_pwhash_STRBYTES || hash.find('\0') != std::string::npos) return false;
    // The zero fill supplies the terminator: the text is shorter than the buffer, so at least one
    // zero byte follows it.
    char buffer[crypto_pwhash_STRBYTES] = {};
    hash.copy(buffer, hash.size());
    return crypto_pwhash_str_verify(buffer, password.data(), password.size()) == 0;
}

}  // namespace platform::security
