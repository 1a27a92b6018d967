#pragma once

// The backup program's program-wide settings: window and start-up options,
// performance switches, the log view's look, the interface language, the
// program defaults of task settings, and the lists of external archiver and
// encryptor definitions.
//
// The main thread owns the one mutable copy, GlobalSettings(), and is the
// only thread that loads, saves or changes it. After each load and change
// it publishes an immutable snapshot; a task run takes CurrentSettings()
// when it starts and keeps reading that copy.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "backup/model/SaveResult.h"
#include "backup/model/RegistrySecrets.h"
#include "backup/model/SettingsCompressors.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/SettingsTable.h"
#include "platform/security/ProtectionPassword.h"

enum class SettingSection { Main, Startup, Performance, LogDisplay, Language, TasksDefaults };
enum class SettingKind { Bool, Int, Str, Sound, Secret, Hash, Bin1, Bin2, Bin4 };
enum class SettingReadRule { Table, Keep };

std::string_view settingSectionKey(SettingSection section);

// Field type and default type of each kind.
template <SettingKind K>
struct SettingType;
template <>
struct SettingType<SettingKind::Bool> {
    using Field = bool;
    using Default = bool;
};
template <>
struct SettingType<SettingKind::Int> {
    using Field = std::int32_t;
    using Default = std::int32_t;
};
template <>
struct SettingType<SettingKind::Str> {
    using Field = std::string;
    using Default = std::string_view;
};
template <>
struct SettingType<SettingKind::Sound> {
    using Field = std::string;
    using Default = std::string_view;
};
template <>
struct SettingType<SettingKind::Secret> {
    using Field = std::string;  // plain in memory
    using Default = std::string_view;
};
template <>
struct SettingType<SettingKind::Hash> {
    using Field = platform::security::ProtectionPassword;
    using Default = std::string_view;  // always empty: no password
};
template <>
struct SettingType<SettingKind::Bin1> {
    using Field = std::uint8_t;
    using Default = std::uint8_t;
};
template <>
struct SettingType<SettingKind::Bin2> {
    using Field = std::uint16_t;
    using Default = std::uint16_t;
};
template <>
struct SettingType<SettingKind::Bin4> {
    using Field = std::uint32_t;
    using Default = std::uint32_t;
};

// One row of the settings table as the visitor sees it.
template <SettingKind K>
struct SettingInfo {
    static constexpr SettingKind kind = K;
    SettingSection section;
    std::string_view name;
    typename SettingType<K>::Default defaultValue;
    SettingReadRule rule;
};

template <SettingKind K>
typename SettingType<K>::Field settingDefault(typename SettingType<K>::Default value)
{
    if constexpr (K == SettingKind::Hash)
        return {};
    else
        return typename SettingType<K>::Field(value);
}

struct TGlobalSettings {
#define FW_SETTING_FIELD(section, name, kind, def, rule) \
    SettingType<SettingKind::kind>::Field name = settingDefault<SettingKind::kind>(def);
    FW_GLOBAL_SETTINGS(FW_SETTING_FIELD)
#undef FW_SETTING_FIELD

    TExternalCompressorsSettings ExternalCompressors;
    TExternalEncryptorsSettings ExternalEncryptors;

    bool operator==(const TGlobalSettings&) const = default;
};

#define FW_SETTING_COUNT(...) +1
inline constexpr std::size_t kGlobalSettingsCount = 0 FW_GLOBAL_SETTINGS(FW_SETTING_COUNT);
#undef FW_SETTING_COUNT

// Calls visit(SettingInfo<kind>, field) for every value, in table order.
template <class Settings, class Visitor>
    requires std::same_as<std::remove_const_t<Settings>, TGlobalSettings>
void forEachSetting(Settings& settings, Visitor&& visit)
{
#define FW_SETTING_VISIT(section, name, kind, def, rule) \
    visit(SettingInfo<SettingKind::kind>{SettingSection::section, #name, def, SettingReadRule::rule}, settings.name);
    FW_GLOBAL_SETTINGS(FW_SETTING_VISIT)
#undef FW_SETTING_VISIT
}

// The mutable settings; main thread only.
TGlobalSettings& GlobalSettings();

// Reads every value and loads fresh definition lists; writes nothing. The
// forms without settings work on GlobalSettings() and publish a snapshot.
// A database that cannot be read throws platform::registry::DatabaseError
// (the global settings then stay as they were).
void LoadSettings();
void LoadSettings(const SecretProtection& secrets);
void LoadSettings(TGlobalSettings& settings, const SecretProtection& secrets);

// Writes every value and both lists. A section or value that cannot be
// written ends the save; a definition that cannot be written does not, but
// every failure is reported, a database that cannot be written too. Passwords are written protected: a plain
// protection password from older data is hashed in the settings as well.
SaveResult SaveSettings();
SaveResult SaveSettings(const SecretProtection& secrets);
SaveResult SaveSettings(TGlobalSettings& settings, const SecretProtection& secrets);

// The snapshot published last (program defaults before the first load).
std::shared_ptr<const TGlobalSettings> CurrentSettings();
// Publishes a copy of GlobalSettings(); call after every change.
void PublishSettings();
