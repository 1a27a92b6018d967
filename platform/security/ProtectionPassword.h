#pragma once

// A password that is only ever compared, such as the one that guards a
// task: it is kept and stored as a salted hash, and users ask whether it is
// set and whether an entered text matches, never for the text itself. A
// plain text from older data still compares until it is protected.

#include <string>
#include <string_view>

#include "platform/security/PasswordHash.h"

namespace platform::security {

class ProtectionPassword {
public:
    ProtectionPassword() = default;  // no password
    // From the stored text: a hash, a plain legacy text or empty.
    static ProtectionPassword fromStored(std::string stored);

    bool isProtected() const { return !stored_.empty(); }
    // Without a password only the empty text matches.
    bool matches(std::string_view password) const;

    // A new password; empty removes the protection. False (and unchanged)
    // when the hash cannot be made.
    bool set(std::string_view password, const PasswordHashLimits& limits = PasswordHashLimits::interactive());
    // Hashes a plain legacy text; a hash or no password stays as it is.
    bool protect(const PasswordHashLimits& limits = PasswordHashLimits::interactive());

    // What goes into storage: a hash, empty, or a legacy text not yet protected.
    const std::string& storedText() const { return stored_; }

    bool operator==(const ProtectionPassword&) const = default;

private:
    explicit ProtectionPassword(std::string stored) : stored_(std::move(stored)) {}
    std::string stored_;
};

}  // namespace platform::security
