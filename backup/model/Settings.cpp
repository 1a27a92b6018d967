/*
 * Loads and saves the program-wide settings and hands out read-only snapshots of them. Load and
 * save both walk the settings table through forEachSetting: a change of section opens the next
 * registry key, readSetting or writeSetting converts each value by its kind, and the external
 * definition lists are handled on reaching the first section after LogDisplay. The forms without a
 * settings argument work on GlobalSettings() and end in PublishSettings, which swaps in a new
 * immutable copy under a mutex. GlobalSettings() itself has no lock, so publishing has to happen
 * on the thread that changes it.
 */
#include "backup/model/Settings.h"

#include "backup/model/SoundFileName.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <utility>

namespace {

// Load and save open each section once and walk the table in order, so the
// table must keep every section's rows together, in stored order.
#define FW_SETTING_SECTION(section, name, kind, def, rule) SettingSection::section,
constexpr SettingSection kRowSections[] = {FW_GLOBAL_SETTINGS(FW_SETTING_SECTION)};
#undef FW_SETTING_SECTION
// Sections compare by their order in the enum, and equal neighbours pass. Rows ordered Main,
// Startup, Main would stop the build, because a section would then be opened twice.
static_assert(std::is_sorted(std::begin(kRowSections), std::end(kRowSections)));

// Passwords have no current content worth keeping and always start empty.
#define FW_SETTING_CHECK(section, name, kind, def, rule)                                                   \
    static_assert((SettingKind::kind != SettingKind::Secret && SettingKind::kind != SettingKind::Hash) || \
                      SettingReadRule::rule == SettingReadRule::Table,                                     \
                  #name ": a password cannot keep its current content");                                  \
    static_assert(SettingKind::kind != SettingKind::Hash || sizeof(def) == 1, #name ": no default password");
FW_GLOBAL_SETTINGS(FW_SETTING_CHECK)
#undef FW_SETTING_CHECK

// The definition lists lie between these sections in load and save order.
bool comesAfterLists(SettingSection section)
{
    // Depends on the enumerator order: Main to LogDisplay give false, Language and TasksDefaults
    // give true. A new enumerator falls on one side or the other by its position.
    return section > SettingSection::LogDisplay;
}

template <class U>
std::array<std::uint8_t, sizeof(U)> toLittleEndian(U value)
{
    std::array<std::uint8_t, sizeof(U)> bytes{};
    // Shifting instead of copying memory makes the stored bytes the same on every host: the 16-bit
    // value 0x1234 becomes 34 12.
    for (std::size_t i = 0; i < sizeof(U); ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    return bytes;
}

template <class U>
U fromLittleEndian(const std::array<std::uint8_t, sizeof(U)>& bytes)
{
    U value = 0;
    // Narrow types are promoted to int by the shift and the OR, so the result is cast back to U.
    for (std::size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>(value | (U(bytes[i]) << (8 * i)));
    return value;
}

template <SettingKind K>
constexpr bool isBinary = K == SettingKind::Bin1 || K == SettingKind::Bin2 || K == SettingKind::Bin4;

template <SettingKind K, class Field>
void readSetting(const TSafeRegistry& reg, const SettingInfo<K>& info, Field& field, const SecretProtection& secrets)
{
    // With Keep, the field's present content takes the place of the table default when nothing is
    // stored.
    const bool keep = info.rule == SettingReadRule::Keep;
    if constexpr (K == SettingKind::Bool) {
        field = reg.ReadBoolDef(info.name, keep ? field : info.defaultValue);
    } else if constexpr (K == SettingKind::Int) {
        field = reg.ReadIntegerDef(info.name, keep ? field : info.defaultValue);
    } else if constexpr (K == SettingKind::Str) {
        if (keep) {
            // The field is also the output of the read, so the default is a separate copy that
            // cannot change while the field is written.
            const std::string current = field;
            reg.ReadStringDef(info.name, field, current);
        } else {
            reg.ReadStringDef(info.name, field, info.defaultValue);
        }
    } else if constexpr (K == SettingKind::Sound) {
        // Read into a separate string because the field may be serving as the default. Stored and
        // default names alike pass through SoundFileName.
        std::string stored;
        reg.ReadStringDef(info.name, stored, keep ? std::string_view(field) : info.defaultValue);
        field = SoundFileName(stored);
    } else if constexpr (K == SettingKind::Secret) {
        // Neither password kind looks at keep: the static checks on the table already force the
        // Table rule for both.
        field = ReadSecretDef(reg, info.name, info.defaultValue, secrets.box);
    } else if constexpr (K == SettingKind::Hash) {
        field = ReadProtectionPassword(reg, info.name);
    } else {
        static_assert(isBinary<K>);
        // A stored value replaces the field's leading bytes, so a short one
        // leaves the rest of the default (or of the current content).
        if (!keep) field = info.defaultValue;
        // For example, a default of 0x11223344 is laid out as 44 33 22 11; a stored single byte FF
        // changes the first of these and gives 0x112233FF.
        auto bytes = toLittleEndian(field);
        reg.ReadBinaryDataSafe(info.name, bytes.data(), bytes.size());
        field = fromLittleEndian<Field>(bytes);
    }
}

// Returns false when the value could not be written. The field is not const because writing a
// protection password may replace a plain one with its hash.
template <SettingKind K, class Field>
bool writeSetting(TSafeRegistry& reg, const SettingInfo<K>& info, Field& field, const SecretProtection& secrets)
{
    if constexpr (K == SettingKind::Bool) {
        return reg.writeBool(info.name, field);
    } else if constexpr (K == SettingKind::Int) {
        return reg.writeInteger(info.name, field);
    } else if constexpr (K == SettingKind::Str || K == SettingKind::Sound) {
        return reg.writeString(info.name, field);
    } else if constexpr (K == SettingKind::Secret) {
        return WriteSecret(reg, info.name, field, secrets.box);
    } else if constexpr (K == SettingKind::Hash) {
        return WriteProtectionPassword(reg, info.name, field, secrets.hashLimits);
    } else {
        static_assert(isBinary<K>);
        const auto bytes = toLittleEndian(field);
        return reg.writeBinary(info.name, bytes.data(), bytes.size());
    }
}

// Gives the section key alone when the name is empty, which saveAll uses for a key that would not
// open, and otherwise "key: name".
std::string describe(SettingSection section, std::string_view name)
{
    std::string text(settingSectionKey(section));
    if (!name.empty()) {
        text += ": ";
        text += name;
    }
    return text;
}

struct SnapshotSlot {
    std::mutex mutex;
    // Starts with the defaults and is replaced just by new snapshots, so readers never get a null
    // pointer.
    std::shared_ptr<const TGlobalSettings> current = std::make_shared<const TGlobalSettings>();
};

SnapshotSlot& snapshotSlot()
{
    static SnapshotSlot slot;
    return slot;
}

}  // namespace

std::string_view settingSectionKey(SettingSection section)
{
    switch (section) {
    case SettingSection::Main:
        return kSectionMain;
    case SettingSection::Startup:
        return kSectionStartup;
    case SettingSection::Performance:
        return kSectionPerformance;
    case SettingSection::LogDisplay:
        return kSectionLogDisplay;
    case SettingSection::Language:
        return kSectionLanguage;
    case SettingSection::TasksDefaults:
        return kSectionTasksDefaults;
    }
    // Reached for a value outside the enum.
    return {};
}

TGlobalSettings& GlobalSettings()
{
    static TGlobalSettings settings;
    return settings;
}

// Fills the given settings in place, so an exception midway leaves them partly loaded. A caller
// that needs all or nothing passes a copy, as the global form does.
void LoadSettings(TGlobalSettings& settings, const SecretProtection& secrets)
{
    TSafeRegistry reg;
    // An empty optional differs from every section, so the first row opens its key too.
    std::optional<SettingSection> open;
    bool listsLoaded = false;
    forEachSetting(settings, [&](const auto& info, auto& field) {
        if (open != info.section) {
            if (!listsLoaded && comesAfterLists(info.section)) {
                // Starting from new list objects keeps definitions of an earlier load from
                // lingering.
                settings.ExternalCompressors = TExternalCompressorsSettings();
                settings.ExternalCompressors.LoadFromRegistry();
                settings.ExternalEncryptors = TExternalEncryptorsSettings();
                settings.ExternalEncryptors.LoadFromRegistry();
                listsLoaded = true;
            }
            // A section that cannot be opened leaves no key open: its
            // values read as their defaults.
            reg.openKeyReadOnly(settingSectionKey(info.section));
            // Recorded even when the open failed, so the remaining rows of that section don't try
            // again.
            open = info.section;
        }
        readSetting(reg, info, field, secrets);
    });
}

namespace {

SaveResult saveAll(TGlobalSettings& settings, const SecretProtection& secrets)
{
    SaveResult result;
    TSafeRegistry reg;
    std::optional<SettingSection> open;
    bool listsSaved = false;
    // forEachSetting cannot be left early, so this flag turns the remaining rows into no-ops. A
    // failure in Startup keeps the Main values already written and skips the lists and all later
    // sections.
    bool stopped = false;
    forEachSetting(settings, [&](const auto& info, auto& field) {
        if (stopped) return;
        if (open != info.section) {
            if (!listsSaved && comesAfterLists(info.section)) {
                // A failed list doesn't stop the save. As the first failure is kept, a later one
                // in Language would not replace it in the result.
                result.add(settings.ExternalCompressors.SaveToRegistry());
                result.add(settings.ExternalEncryptors.SaveToRegistry());
                listsSaved = true;
            }
            if (!reg.openKey(settingSectionKey(info.section), true)) {
                result.add(SaveResult::failed(describe(info.section, {})));
                stopped = true;
                return;
            }
            open = info.section;
        }
        if (!writeSetting(reg, info, field, secrets)) {
            result.add(SaveResult::failed(describe(info.section, info.name)));
            stopped = true;
        }
    });
    return result;
}

}  // namespace

SaveResult SaveSettings(TGlobalSettings& settings, const SecretProtection& secrets)
{
    try {
        return saveAll(settings, secrets);
    } catch (const platform::registry::DatabaseError& error) {
        // Failures collected before the exception are lost with saveAll's result; the text of the
        // exception is reported instead.
        return SaveResult::failed(error.what());
    }
}

void LoadSettings(const SecretProtection& secrets)
{
    // A database that cannot be read leaves the settings as they were.
    TGlobalSettings loaded = GlobalSettings();
    LoadSettings(loaded, secrets);
    GlobalSettings() = std::move(loaded);
    PublishSettings();
}

void LoadSettings()
{
    LoadSettings(SecretProtection::forCurrentUser());
}

SaveResult SaveSettings(const SecretProtection& secrets)
{
    // The snapshot is published even after a failed save, because the steps before the failure may
    // already have changed the settings.
    SaveResult result = SaveSettings(GlobalSettings(), secrets);
    PublishSettings();  // the save may have hashed a password and cleared Modified flags
    return result;
}

SaveResult SaveSettings()
{
    return SaveSettings(SecretProtection::forCurrentUser());
}

std::shared_ptr<const TGlobalSettings> CurrentSettings()
{
    auto& slot = snapshotSlot();
    std::lock_guard lock(slot.mutex);
    // The lock covers copying the pointer; the caller's shared ownership then keeps this snapshot
    // alive through later publishes.
    return slot.current;
}

void PublishSettings()
{
    // The full copy is made before locking, so readers wait for no more than a pointer swap.
    auto next = std::make_shared<const TGlobalSettings>(GlobalSettings());
    // Must stay declared before the lock: locals are destroyed in reverse order, so the mutex is
    // free before a last reference deletes the old settings.
    std::shared_ptr<const TGlobalSettings> previous;  // released outside the lock
    auto& slot = snapshotSlot();
    std::lock_guard lock(slot.mutex);
    previous = std::exchange(slot.current, std::move(next));
}
