/*
 * Keeps one password text that is empty, a marked hash or plain legacy text, and compares entered
 * passwords against it by whichever form it has. set replaces it with a fresh hash or clears it,
 * and protect feeds a legacy text through set.
 */
#include "platform/security/ProtectionPassword.h"

#include <array>
#include <sodium.h>

#include "platform/security/Sodium.h"

namespace platform::security {
namespace {

// Compares through fixed-size digests so that neither content nor length
// shows in the time taken.
bool sameText(std::string_view a, std::string_view b)
{
    if (!detail::sodiumReady()) return a == b;
    std::array<unsigned char, crypto_generichash_BYTES> da{}, db{};
    crypto_generichash(da.data(), da.size(), reinterpret_cast<const unsigned char*>(a.data()), a.size(), nullptr, 0);
    crypto_generichash(db.data(), db.size(), reinterpret_cast<const unsigned char*>(b.data()), b.size(), nullptr, 0);
    return sodium_memcmp(da.data(), db.data(), da.size()) == 0;
}

}  // namespace

ProtectionPassword ProtectionPassword::fromStored(std::string stored)
{
    return ProtectionPassword(std::move(stored));
}

bool ProtectionPassword::matches(std::string_view password) const
{
    if (stored_.empty()) return password.empty();
    if (isPasswordHash(stored_)) return verifyPasswordHash(stored_, password);
    return sameText(stored_, password);
}

bool ProtectionPassword::set(std::string_view password, const PasswordHashLimits& limits)
{
    if (password.empty()) {
        stored_.clear();
        return true;
    }
    // Hashed into a local first, so a failure leaves the old password in stored_.
    auto hash = hashPassword(password, limits);
    if (!hash) return false;
    stored_ = std::move(*hash);
    return true;
}

bool ProtectionPassword::protect(const PasswordHashLimits& limits)
{
    // True here means nothing needs hashing; hashing a hash again would make the original password
    // stop matching.
    if (stored_.empty() || isPasswordHash(stored_)) return true;
    // A copy, because set takes a view and overwrites stored_.
    const std::string legacy = stored_;
    return set(legacy, limits);
}

}  // namespace platform::security
