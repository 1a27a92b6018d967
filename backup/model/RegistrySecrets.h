#pragma once

// Passwords in the registry. Those the program must use again (FTP, proxy,
// SMTP, archive, encryption, log-on) are plain in memory and stored sealed
// with the per-user key; those that are only compared are stored as salted
// hashes. A plain value from older data still reads and is protected the
// next time it is written.

#include <optional>
#include <string>
#include <string_view>

#include "backup/model/SafeRegistry.h"
#include "platform/security/PasswordHash.h"
#include "platform/security/ProtectionPassword.h"
#include "platform/security/SecretBox.h"

struct SecretProtection {
    platform::security::SecretBox box;
    platform::security::PasswordHashLimits hashLimits;

    static SecretProtection forCurrentUser();
};

// The password; a stored text that cannot be opened (key missing or
// replaced) is returned as it is, so that writing it back loses nothing.
// Where the password is used, UsableSecret tells the two apart.
std::string ReadSecretDef(const TSafeRegistry& reg, std::string_view name, std::string_view def,
                          const platform::security::SecretBox& box);

// A password as ReadSecretDef gave it, where it is to be used: the password,
// or nothing when it is a sealed text that cannot be opened here (settings
// restored on another computer or for another user, a lost key file).
std::optional<std::string> UsableSecret(std::string_view value);

// The error for such a password; `what` names it ("the FTP server").
std::string UnopenedSecretText(std::string_view what);

// Writes the password sealed; when the value stored now holds the same
// password it is left as it is. False, with nothing written, when the
// password cannot be protected or the write fails.
bool WriteSecret(TSafeRegistry& reg, std::string_view name, std::string_view secret,
                 const platform::security::SecretBox& box);

platform::security::ProtectionPassword ReadProtectionPassword(const TSafeRegistry& reg, std::string_view name);

// Hashes a plain legacy password in place, then writes the stored form.
// False, with nothing written, when it cannot be hashed or written.
bool WriteProtectionPassword(TSafeRegistry& reg, std::string_view name,
                             platform::security::ProtectionPassword& password,
                             const platform::security::PasswordHashLimits& limits);
