#include "backup/model/RegistrySecrets.h"

using platform::security::PasswordHashLimits;
using platform::security::ProtectionPassword;
using platform::security::SecretBox;

SecretProtection SecretProtection::forCurrentUser()
{
    return {SecretBox::forCurrentUser(), PasswordHashLimits::interactive()};
}

std::string ReadSecretDef(const TSafeRegistry& reg, std::string_view name, std::string_view def, const SecretBox& box)
{
    return box.reveal(reg.ReadStringDef(name, def));
}

bool WriteSecret(TSafeRegistry& reg, std::string_view name, std::string_view secret, const SecretBox& box)
{
    const std::string current = reg.readString(name).value_or(std::string());
    const auto stored = box.protect(secret, current);
    return stored && reg.writeString(name, *stored);
}

ProtectionPassword ReadProtectionPassword(const TSafeRegistry& reg, std::string_view name)
{
    return ProtectionPassword::fromStored(reg.ReadStringDef(name, ""));
}

bool WriteProtectionPassword(TSafeRegistry& reg, std::string_view name, ProtectionPassword& password,
                             const PasswordHashLimits& limits)
{
    return password.protect(limits) && reg.writeString(name, password.storedText());
}
