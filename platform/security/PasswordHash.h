#pragma once

// Salted password hashes for passwords that are only ever compared, never
// used (libsodium's password hash). Stored form: kPasswordHashMarker
// followed by the libsodium hash string, which carries its salt and limits.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform::security {

inline constexpr std::string_view kPasswordHashMarker = "{sodium-pwhash}";

struct PasswordHashLimits {
    unsigned long long opsLimit;
    std::size_t memLimit;

    // For a check that a user waits on.
    static PasswordHashLimits interactive();
    // The cheapest the library allows; only for tests.
    static PasswordHashLimits minimum();
};

bool isPasswordHash(std::string_view stored);

// Nothing when the hash cannot be made (library unusable, out of memory).
std::optional<std::string> hashPassword(std::string_view password,
                                        const PasswordHashLimits& limits = PasswordHashLimits::interactive());

// False for anything that is not a hash made by hashPassword.
bool verifyPasswordHash(std::string_view stored, std::string_view password);

}  // namespace platform::security
