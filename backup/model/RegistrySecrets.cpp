/*
 * Moves passwords between the registry and memory, either sealed by a SecretBox so that they can
 * be opened again, or in the stored form of ProtectionPassword. What ReadSecretDef returns may
 * still be sealed, so it goes through UsableSecret before use, and UnopenedSecretText words the
 * error when that gives nothing.
 */
#include "backup/model/RegistrySecrets.h"

#include "backup/model/language.h"

using platform::security::PasswordHashLimits;
using platform::security::ProtectionPassword;
using platform::security::SecretBox;

SecretProtection SecretProtection::forCurrentUser()
{
    return {SecretBox::forCurrentUser(), PasswordHashLimits::interactive()};
}

std::string ReadSecretDef(const TSafeRegistry& reg, std::string_view name, std::string_view def, const SecretBox& box)
{
    std::string stored = reg.ReadStringDef(name, def);
    // The default takes this path as well when the value is missing.
    if (auto secret = box.reveal(stored)) return std::move(*secret);
    return stored;
}

std::optional<std::string> UsableSecret(std::string_view value)
{
    // A value that was opened when read is plain by now; only a sealed text
    // that could not be opened is left, and it does not open now either.
    if (!SecretBox::isSealed(value)) return std::string(value);
    return SecretBox::forCurrentUser().reveal(value);
}

std::string UnopenedSecretText(std::string_view what)
{
    return FormatLangText("The password of %s cannot be opened on this computer; enter it again in the task's "
                          "properties",
                          "strSecretCannotBeOpened", {std::string(what)});
}

bool WriteSecret(TSafeRegistry& reg, std::string_view name, std::string_view secret, const SecretBox& box)
{
    const std::string current = reg.readString(name).value_or(std::string());
    const auto stored = box.protect(secret, current);
    // Uses the base class write, so a failure shows only in the result and is not counted in
    // FailedWrites.
    return stored && reg.writeString(name, *stored);
}

ProtectionPassword ReadProtectionPassword(const TSafeRegistry& reg, std::string_view name)
{
    return ProtectionPassword::fromStored(reg.ReadStringDef(name, ""));
}

bool WriteProtectionPassword(TSafeRegistry& reg, std::string_view name, ProtectionPassword& password,
                             const PasswordHashLimits& limits)
{
    // Hashing comes first and a failure there skips the write, so a plain password is not stored.
    return password.protect(limits) && reg.writeString(name, password.storedText());
}
