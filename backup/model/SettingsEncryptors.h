#pragma once

// External encryptor definitions: command templates with which a task runs
// an outside encryption program. A name without a definition falls back to
// the first built-in one, "RC4 (128 Bit)".

#include <array>
#include <string>
#include <string_view>

#include "backup/model/ExternalDefinitions.h"

struct TExternalEncryptorCommands {
    std::string Name;
    std::string Description;
    std::string Crypt;
    std::string Decrypt;
    std::string Extension;

    bool operator==(const TExternalEncryptorCommands&) const = default;
};

template <>
struct CommandFields<TExternalEncryptorCommands> {
    using C = TExternalEncryptorCommands;
    static constexpr std::array<CommandField<C>, 5> value{{
        {"Name", &C::Name},
        {"Description", &C::Description},
        {"Crypt", &C::Crypt},
        {"Decrypt", &C::Decrypt},
        {"Extension", &C::Extension},
    }};
};

// The built-in definitions in their fixed order; the first is the fallback.
const std::array<TExternalEncryptorCommands, 3>& DefaultExternalEncryptors();

class TExternalEncryptorSettings : public TExternalDefinition<TExternalEncryptorCommands> {
public:
    void SetDescription(std::string_view v) { set(&CommandsType::Description, v); }
    void SetCrypt(std::string_view v) { set(&CommandsType::Crypt, v); }
    void SetDecrypt(std::string_view v) { set(&CommandsType::Decrypt, v); }
    void SetExtension(std::string_view v) { set(&CommandsType::Extension, v); }

    const std::string& GetDescription() const { return get(&CommandsType::Description); }
    const std::string& GetCrypt() const { return get(&CommandsType::Crypt); }
    const std::string& GetDecrypt() const { return get(&CommandsType::Decrypt); }
    const std::string& GetExtension() const { return get(&CommandsType::Extension); }
};

class TExternalEncryptorsSettings : public TExternalDefinitionList<TExternalEncryptorSettings> {
public:
    TExternalEncryptorsSettings();

    // GetCommands of an unknown name gives those of the built-in "RC4 (128 Bit)".
    std::string GetExtension(std::string_view name) const;
};
