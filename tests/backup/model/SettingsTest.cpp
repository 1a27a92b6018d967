/*
 * Tests how the global settings travel between a TGlobalSettings object, the registry and the
 * snapshots that runs read. Tests plant raw values or fill an object, call LoadSettings or
 * SaveSettings, and then compare fields or stored bytes. The helpers that print, change and count
 * values walk the settings table through forEachSetting, so they need no list of their own. The
 * two lists of external tools lie outside that table and are compared by name. Tests that use
 * GlobalSettings share one program-wide object and reset it first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <thread>

#include "backup/model/Settings.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/TestEnvironment.h"

using namespace platform::registry;
using platform::security::PasswordHashLimits;
using platform::security::SecretBox;

namespace {

// The field of that value name as text, so that cases of every kind fit in one table.
std::string fieldText(const TGlobalSettings& settings, std::string_view name)
{
    // Stays in place when no entry has the name, so a mistyped name in a test table fails with
    // this text.
    std::string text = "(no such value)";
    forEachSetting(settings, [&](const auto& info, const auto& field) {
        if (info.name != name) return;
        using Field = std::decay_t<decltype(field)>;
        if constexpr (std::is_same_v<Field, bool>)
            text = field ? "true" : "false";
        else if constexpr (std::is_same_v<Field, std::int32_t>)
            text = std::to_string(field);
        else if constexpr (std::is_same_v<Field, std::string>)
            text = field;
        else if constexpr (std::is_same_v<Field, platform::security::ProtectionPassword>)
            text = field.storedText();
        else {
            // Two hex digits per byte show the width as well as the value: a one-byte 3 gives
            // "0x03", a four-byte 0x41 gives "0x00000041". That longest form takes 10 characters
            // and a terminator, within the 16 here.
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%0*X", static_cast<int>(2 * sizeof(Field)), unsigned(field));
            text = hex;
        }
    });
    return text;
}

// Gives every value a content that differs from its default and from the
// other values.
void changeEveryValue(TGlobalSettings& settings)
{
    int i = 0;
    forEachSetting(settings, [&](const auto& info, auto& field) {
        ++i;
        using Field = std::decay_t<decltype(field)>;
        const std::string name(info.name);
        // Numbers are built from the position i, counted from 1: an integer at position 3 gets
        // -1003, one at position 4 gets 70004. For binary fields the multiplication repeats i in
        // all four bytes, so a field cut down to one byte still depends on it: position 1 gives
        // 0xA4C2E0F6, or 0xF6 in one byte. The umlaut makes the texts more than plain ASCII.
        if constexpr (std::is_same_v<Field, bool>)
            field = !info.defaultValue;
        else if constexpr (std::is_same_v<Field, std::int32_t>)
            field = i % 2 ? -1000 - i : 70000 + i;
        else if constexpr (std::is_same_v<Field, std::string>)
            field = "Wert für " + name;
        else if constexpr (std::is_same_v<Field, platform::security::ProtectionPassword>)
            ASSERT_TRUE(field.set("pw " + name, PasswordHashLimits::minimum()));
        else
            field = static_cast<Field>(0xA5C3E1F7u ^ (static_cast<unsigned>(i) * 0x01010101u));
    });
}

// Indexes a tool list by folded name, so that two lists can be compared whatever their order. An
// entry's Modified flag plays no part, and of two names that fold alike the later one would win.
template <class List>
auto byName(const List& list)
{
    std::map<std::string, typename List::Commands> out;
    for (std::size_t i = 0; i < list.Count(); ++i) out[foldName(list[i].GetName())] = list[i].GetCommands();
    return out;
}

class SettingsTest : public testing::Test {
protected:
    // Plants a value with a type and bytes of the test's choice, past the rules of SaveSettings. A
    // new TSafeRegistry for each call opens the registry in force at that moment, such as one that
    // a test sets up inside a loop.
    void writeStored(std::string_view section, std::string_view name, std::uint32_t type, const Bytes& data)
    {
        TSafeRegistry reg;
        ASSERT_TRUE(reg.openKey(section, true));
        ASSERT_TRUE(reg.writeValue(name, type, data));
    }
    // Gives nothing both for a section that cannot be opened and for a value that is not there.
    // Opening read-only keeps the look from creating a key.
    std::optional<Value> stored(std::string_view section, std::string_view name)
    {
        TSafeRegistry reg;
        if (!reg.openKeyReadOnly(section)) return std::nullopt;
        return reg.readValue(name);
    }

    fwtest::ScopedRegistry registry;
    // Members are built in this order: secrets takes its key path from keys, so keys has to come
    // before it.
    fwtest::TempDir keys;
    SecretProtection secrets{SecretBox(keys / "secrets.key"), PasswordHashLimits::minimum()};
};

TEST_F(SettingsTest, TheTableHoldsEveryValueOnce)
{
    // The section counts below add up to this: 15 + 7 + 5 + 23 + 1 + 141 = 192. A new setting
    // changes the total and the count of its section.
    EXPECT_EQ(kGlobalSettingsCount, 192u);
    std::map<SettingSection, int> perSection;
    std::set<std::string> folded;
    std::vector<std::string> events;
    const TGlobalSettings settings;
    forEachSetting(settings, [&](const auto& info, const auto&) {
        ++perSection[info.section];
        // insert reports false for a repeat, so folded names have to be unique over the whole
        // table and not just within a section. fieldText relies on this when it searches by name
        // alone.
        EXPECT_TRUE(folded.insert(foldName(info.name)).second) << info.name;
        if (info.name.starts_with("Events")) events.emplace_back(info.name);
    });
    const std::map<SettingSection, int> expected{
        {SettingSection::Main, 15},     {SettingSection::Startup, 7},  {SettingSection::Performance, 5},
        {SettingSection::LogDisplay, 23}, {SettingSection::Language, 1}, {SettingSection::TasksDefaults, 141},
    };
    EXPECT_EQ(perSection, expected);
    EXPECT_EQ(events.size(), 105u);
    for (const char* name : {"EventsScheduledStartDialog", "EventsManualFileSoundFile", "EventsSilentFinishEmailSendLog",
                             "EventsSilentDiskSpanEmail"})
        EXPECT_TRUE(folded.count(foldName(name))) << name;
    for (const char* name : {"EventsManualFileEmailUse", "EventsScheduledFileEmail", "EventsManualStartEmailSendLog"})
        EXPECT_FALSE(folded.count(foldName(name))) << name;
}

TEST_F(SettingsTest, AnEmptyRegistryGivesTheDefaultsAndCreatesNothing)
{
    TGlobalSettings settings;
    // Starts from other contents and a shortened list, so a load that left things as they were
    // would be noticed.
    changeEveryValue(settings);
    settings.ExternalCompressors.AddDefaults();
    settings.ExternalCompressors.DeleteByName("RAR");
    LoadSettings(settings, secrets);

    TGlobalSettings expected;
    expected.StartupHotKey = settings.StartupHotKey;  // these two keep what they held
    expected.LogGrid = settings.LogGrid;
    expected.ExternalCompressors.AddDefaults();
    expected.ExternalEncryptors.AddDefaults();
    EXPECT_EQ(settings, expected);

    // A few defaults as the program documents them.
    const TGlobalSettings defaults;
    EXPECT_EQ(defaults.ViewStyle, 3);
    EXPECT_EQ(defaults.CurrentGroup, "All Tasks");
    EXPECT_EQ(defaults.StartupHotKey, 0);
    EXPECT_EQ(defaults.LogFilesColorBg, 0xFF000005u);
    EXPECT_EQ(defaults.LogSummaryColorBg, 0x00E6CCCCu);
    EXPECT_FALSE(defaults.LogGrid);
    EXPECT_EQ(defaults.LogFontName, "Tahoma");
    EXPECT_EQ(defaults.CpuPerformance, 2);
    EXPECT_EQ(defaults.EventsManualStartSoundFile, "Media/Male Voice/MaleTaskStarted.wav");
    EXPECT_TRUE(defaults.EventsSilentDiskSpanBalloon);
    EXPECT_FALSE(defaults.EventsSilentDiskSpanSound);
    EXPECT_EQ(defaults.EmailSmtpServerPort, 25);
    EXPECT_FALSE(defaults.Password.isProtected());

    TSafeRegistry reg;
    // Loading must leave no trace: even the upper key of the program's path is absent until the
    // save below.
    EXPECT_FALSE(reg.keyExists("\\Software\\Fern Wright"));

    ASSERT_TRUE(SaveSettings(settings, secrets).ok());
    ASSERT_TRUE(reg.openKeyReadOnly(kRegistryRoot));
    const std::vector<std::string> sections{"External Compressors", "External Encryptors", "Global Performance",
                                            "Interface Language",   "Log Display",         "Main",
                                            "Startup and Shutdown", "Tasks Defaults"};
    EXPECT_EQ(reg.getKeyNames(), sections);
    EXPECT_FALSE(std::filesystem::exists(keys / "secrets.key")) << "no secret, no key";
}

TEST_F(SettingsTest, EveryValueAndBothListsSurviveASaveAndALoad)
{
    TGlobalSettings before;
    LoadSettings(before, secrets);
    changeEveryValue(before);
    // The lists are changed in three ways: one entry renamed, one deleted, one added. Three
    // default encryptors, less one and plus one, make the 3 expected below.
    ASSERT_TRUE(before.ExternalCompressors.Rename(*before.ExternalCompressors.FindByName("ARJ"), "ARJ32"));
    before.ExternalEncryptors.DeleteByName("DES (56 Bit)");
    auto own = std::make_unique<TExternalEncryptorSettings>();
    own->SetCommands({"AES", "own tool", "aes -e %%S %%D", "aes -d %%S %%D", "aes"});
    ASSERT_TRUE(before.ExternalEncryptors.Add(std::move(own)));
    ASSERT_TRUE(SaveSettings(before, secrets).ok());

    TGlobalSettings after;
    LoadSettings(after, secrets);
    // A load lists definitions in the registry's order of key names.
    EXPECT_EQ(byName(after.ExternalCompressors), byName(before.ExternalCompressors));
    EXPECT_EQ(byName(after.ExternalEncryptors), byName(before.ExternalEncryptors));
    EXPECT_EQ(after.ExternalEncryptors.Count(), 3u);
    // The lists already matched by name. Copying them over takes their order out of the
    // comparison, so the next line tests the remaining fields as a whole.
    after.ExternalCompressors = before.ExternalCompressors;
    after.ExternalEncryptors = before.ExternalEncryptors;
    EXPECT_EQ(after, before);
    // The comparison above just says that something differs; this one names the value and prints
    // both contents.
    forEachSetting(after, [&](const auto& info, const auto&) {
        EXPECT_EQ(fieldText(after, info.name), fieldText(before, info.name)) << info.name;
    });

    // Binary values keep exactly their size.
    EXPECT_EQ(stored(kSectionMain, "ViewStyle")->data.size(), 1u);
    EXPECT_EQ(stored(kSectionStartup, "StartupHotKey")->data.size(), 2u);
    EXPECT_EQ(stored(kSectionLogDisplay, "LogConsoleColorFg")->data.size(), 4u);
    EXPECT_EQ(stored(kSectionLogDisplay, "LogConsoleColorFg")->type, REG_BINARY);
    EXPECT_EQ(stored(kSectionTasksDefaults, "SortOrderAZ"), std::nullopt);
    EXPECT_EQ(stored(kSectionMain, "SortOrderAZ")->type, REG_DWORD);
}

// The defaults as the program writes them, checked once by hand against the
// documented tables: a typo in a default, a retyped or renamed value shows
// up here. FW_WRITE_GOLDEN=1 rewrites the file for a deliberate change.
TEST_F(SettingsTest, TheDefaultSettingsExportAsTheGoldenFile)
{
    TGlobalSettings defaults;
    defaults.ExternalCompressors.AddDefaults();
    defaults.ExternalEncryptors.AddDefaults();
    ASSERT_TRUE(SaveSettings(defaults, secrets).ok());
    // kRegistryRoot begins with a backslash, which the export path below the hive goes without.
    const auto text = exportRegText(*Database::openDefault(), Hive::CurrentUser, kRegistryRoot.view().substr(1));
    ASSERT_TRUE(text);

    const std::filesystem::path golden = std::filesystem::path(FW_TASK_GOLDEN_DIR) / "DefaultSettings.reg";
    // Presence alone counts, so FW_WRITE_GOLDEN set to any value, even 0, rewrites the file. The
    // comparison then reads back what was just written, so such a run says nothing about the
    // defaults.
    if (std::getenv("FW_WRITE_GOLDEN")) fwtest::writeFile(golden, *text);
    EXPECT_EQ(*text, fwtest::readFile(golden));
}

// GZip, BZip and TAR as older installations stored them ran a Windows
// command shell: a stored definition still in that exact form runs tar at
// the next load (and is saved so); one the user changed stays as it is.
TEST_F(SettingsTest, StoredShellArchiversTakeTheTarFormAndChangedOnesStay)
{
    const std::string key = "HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0\\External Compressors\\";
    // Builds one definition as .reg text, with CRLF line ends and a closing blank line so that the
    // results can be joined. The same add command goes into AddFiles and AddFilesAndFolders.
    const auto definition = [&](const std::string& name, const std::string& add, const std::string& extension) {
        return "[" + key + name + "]\r\n\"Name\"=\"" + name + "\"\r\n\"Extract\"=\"%COMSPEC% /c gzip -cd %%A >%%fq\"\r\n"
               "\"ExtractWithoutPaths\"=\"%COMSPEC% /c gzip -cd %%A >%%fq\"\r\n\"Test\"=\"gzip -t %%A\"\r\n"
               "\"CommentArchive\"=\"\"\r\n\"AddFiles\"=\"" + add + "\"\r\n\"AddFilesAndFolders\"=\"" + add + "\"\r\n"
               "\"AllFilesMask\"=\"*\"\r\n\"ArchiveExtension\"=\"" + extension + "\"\r\n\"LevelMin\"=\"\"\r\n"
               "\"LevelMid\"=\"\"\r\n\"LevelMax\"=\"\"\r\n\r\n";
    };
    // GZip exactly as stored before; a copy under another name, and one
    // whose extension the user changed, stay.
    const auto imported = importRegText(*Database::openDefault(),
                                        "REGEDIT4\r\n\r\n" + definition("GZip", "%COMSPEC% /c gzip -c %%fq >%%A", "gz") +
                                            definition("My GZip", "%COMSPEC% /c gzip -c %%fq >%%A", "gz") +
                                            definition("BZip", "%COMSPEC% /c gzip -c %%fq >%%A", "gzz"));
    ASSERT_TRUE(imported.ok) << imported.describe();
    // The first pass converts the imported form and saves it. The second loads what the first
    // saved, so the tar form has to survive a further load unchanged.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass == 0 ? "loaded" : "saved and loaded again");
        TGlobalSettings settings;
        LoadSettings(settings, secrets);
        const TExternalCompressorCommands gzip = settings.ExternalCompressors.GetCommands("GZip");
        EXPECT_EQ(gzip.AddFiles, "tar --force-local -czf %%A %%FSq32768");
        EXPECT_EQ(gzip.ArchiveExtension, "tar.gz");
        // The same contents under another name do not count as the old form, so the shell command
        // stays.
        EXPECT_EQ(settings.ExternalCompressors.GetCommands("My GZip").AddFiles, "%COMSPEC% /c gzip -c %%fq >%%A");
        EXPECT_EQ(settings.ExternalCompressors.GetCommands("BZip").ArchiveExtension, "gzz");
        ASSERT_TRUE(SaveSettings(settings, secrets).ok());
    }
    // Looks at the registry itself: the new form has been saved, not just produced in memory.
    const std::optional<Value> extension = stored(std::string(kSectionCompressors.view()) + "\\GZip", "ArchiveExtension");
    ASSERT_TRUE(extension);
    EXPECT_EQ(extension->data, platform::registry::encodeString("tar.gz"));
}

TEST_F(SettingsTest, AnExportedSettingsFileRestoresEqualSettings)
{
    TGlobalSettings before;
    LoadSettings(before, secrets);
    changeEveryValue(before);
    before.LogSummaryColorBg = 0xFF000005u;
    // Quotation marks in a name test the escaping, since the .reg text uses them as delimiters.
    ASSERT_TRUE(before.ExternalCompressors.Rename(*before.ExternalCompressors.FindByName("TAR"), "Tar \"GNU\""));
    ASSERT_TRUE(SaveSettings(before, secrets).ok());

    const auto text = exportRegText(*Database::openDefault(), Hive::CurrentUser, kRegistryRoot.view().substr(1));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("REGEDIT4"));
    // Both secrets are recognised by the marker that starts their stored form: sealed for the mail
    // password, which has to be read back, and hashed for the protection password, which is just
    // compared.
    EXPECT_NE(text->find("\"EmailSmtpServerAuthPassword\"=\"{sodium-secretbox}"), std::string::npos)
        << "secrets leave only protected";
    EXPECT_NE(text->find("\"Password\"=\"{sodium-pwhash}"), std::string::npos);

    // From here on the default database is a new one, so what the load finds must come from the
    // import. The key folder stays the same; without its key the sealed password could not be
    // opened.
    fwtest::ScopedRegistry restored;
    const auto imported = importRegText(*Database::openDefault(), *text);
    ASSERT_TRUE(imported.ok) << imported.describe();
    TGlobalSettings after;
    LoadSettings(after, secrets);
    EXPECT_EQ(byName(after.ExternalCompressors), byName(before.ExternalCompressors));
    EXPECT_EQ(byName(after.ExternalEncryptors), byName(before.ExternalEncryptors));
    after.ExternalCompressors = before.ExternalCompressors;
    after.ExternalEncryptors = before.ExternalEncryptors;
    EXPECT_EQ(after, before);
    EXPECT_EQ(after.EmailSmtpServerAuthPassword, "Wert für EmailSmtpServerAuthPassword");
    EXPECT_TRUE(after.Password.matches("pw Password"));
}

struct ReadRuleCase {
    const char* what;
    std::string_view section;
    const char* name;
    std::optional<Value> value;  // nothing: the value is missing
    // Fills the field before the load, which tells values that fall back to their default from
    // those that keep their old content. Left empty, the object starts from its defaults.
    std::function<void(TGlobalSettings&)> before;
    // In the format of fieldText: binary fields as hex padded to their size, bool as true or
    // false.
    const char* expected;
};

Value text(const char* s, std::uint32_t type = REG_SZ)
{
    return {type, encodeString(s)};
}
Value dword(std::uint32_t v)
{
    return {REG_DWORD, encodeDword(v)};
}
// Takes bytes and type separately, so that a case can pair a size and a type that do not belong
// together.
Value binary(Bytes bytes, std::uint32_t type = REG_BINARY)
{
    return {type, std::move(bytes)};
}

// In these cases a missing value, an unsuitable type or an overlong binary gives the default,
// whatever the object held. StartupHotKey and LogGrid differ: with nothing stored they keep their
// content. A sound file name gets forward slashes unless it already contains one; other texts keep
// their backslashes.
TEST_F(SettingsTest, EachValueFollowsItsReadRule)
{
    // Short binaries replace the low bytes. For the colour, the field first goes from 0x01020304
    // to its default 0x00E6CCCC; then 0x11 and 0x22 replace the two low bytes, giving 0x00E62211.
    // The one-byte hot key has no such reset: 0x20 over 0x4141 gives 0x4120. Two bytes are too
    // many for ViewStyle, which ends at its default 0x03 although the object held 1. Among the
    // integers, 0xFFFFFFF9 read as signed 32-bit is -7.
    const ReadRuleCase cases[] = {
        {"bool as text reads as default", kSectionMain, "SortOrderAZ", text("0"), {}, "true"},
        {"bool from any dword", kSectionMain, "Suspend", dword(5), {}, "true"},
        {"integer as text reads as default", kSectionMain, "SortColumn", text("12"), {}, "0"},
        {"negative integer", kSectionMain, "LastTip", dword(0xFFFFFFF9u), {}, "-7"},
        {"integer as binary reads as default", kSectionMain, "ViewSizeName", binary({1, 0, 0, 0}), {}, "130"},
        {"text as dword reads as default", kSectionMain, "CurrentGroup", dword(1), {}, "All Tasks"},
        {"empty value of any type is empty text", kSectionMain, "CurrentProject", binary({}), {}, ""},
        {"expandable text stays unexpanded", kSectionPerformance, "TempDirCustom", text("$HOME/tmp", REG_EXPAND_SZ),
         {}, "$HOME/tmp"},
        {"missing text is its default, not the old content", kSectionLogDisplay, "LogFontName", std::nullopt,
         [](auto& s) { s.LogFontName = "Old"; }, "Tahoma"},
        {"longer binary is ignored", kSectionMain, "ViewStyle", binary({1, 0}), [](auto& s) { s.ViewStyle = 1; },
         "0x03"},
        {"exact binary", kSectionMain, "ViewStyle", binary({0}), {}, "0x00"},
        {"binary from REG_NONE", kSectionMain, "ViewStyle", binary({2}, REG_NONE), {}, "0x02"},
        {"short colour replaces its low bytes", kSectionLogDisplay, "LogSummaryColorBg", binary({0x11, 0x22}),
         [](auto& s) { s.LogSummaryColorBg = 0x01020304; }, "0x00E62211"},
        {"colour from REG_MULTI_SZ bytes", kSectionLogDisplay, "LogFilesColorBg", binary({0x41, 0, 0, 0}, REG_MULTI_SZ),
         {}, "0x00000041"},
        {"colour as dword reads as default", kSectionLogDisplay, "LogSkippingColorBg", dword(7), {}, "0x00BFFFFF"},
        {"colour as text reads as default", kSectionLogDisplay, "LogWarningsColorBg", text("red"), {}, "0x00CACAFF"},
        {"five-byte colour is ignored", kSectionLogDisplay, "LogErrorsColorBg", binary({1, 2, 3, 4, 5}),
         [](auto& s) { s.LogErrorsColorBg = 9; }, "0x007575FF"},
        {"missing colour is reset", kSectionLogDisplay, "LogConsoleColorFg", std::nullopt,
         [](auto& s) { s.LogConsoleColorFg = 9; }, "0x00800080"},
        {"missing hot key keeps the field", kSectionStartup, "StartupHotKey", std::nullopt,
         [](auto& s) { s.StartupHotKey = 0x4141; }, "0x4141"},
        {"one-byte hot key replaces the low byte", kSectionStartup, "StartupHotKey", binary({0x20}),
         [](auto& s) { s.StartupHotKey = 0x4141; }, "0x4120"},
        {"missing grid keeps the field", kSectionLogDisplay, "LogGrid", std::nullopt, [](auto& s) { s.LogGrid = true; },
         "true"},
        {"grid as text keeps the field", kSectionLogDisplay, "LogGrid", text("0"), [](auto& s) { s.LogGrid = true; },
         "true"},
        {"stored grid", kSectionLogDisplay, "LogGrid", dword(0), [](auto& s) { s.LogGrid = true; }, "false"},
        {"missing priority is reset", kSectionTasksDefaults, "CpuPerformance", std::nullopt,
         [](auto& s) { s.CpuPerformance = 5; }, "0x02"},
        {"priority", kSectionTasksDefaults, "CpuPerformance", binary({6}), {}, "0x06"},
        {"sound name from Windows reads as found here", kSectionTasksDefaults, "EventsManualErrorSoundFile",
         text("Media\\Ambient\\Error.wav"), {}, "Media/Ambient/Error.wav"},
        {"sound name with a slash keeps its backslash", kSectionTasksDefaults, "EventsScheduledWarningSoundFile",
         text("/home/me/odd\\name.wav"), {}, "/home/me/odd\\name.wav"},
        {"missing sound name is its default", kSectionTasksDefaults, "EventsScheduledErrorSoundFile", std::nullopt,
         [](auto& s) { s.EventsScheduledErrorSoundFile = "Media\\Old.wav"; }, "Media/Male Voice/MaleError.wav"},
        {"other texts keep their backslashes", kSectionTasksDefaults, "EventsManualErrorEmail",
         text("me\\backup@example.org"), {}, "me\\backup@example.org"},
    };
    for (const auto& c : cases) {
        // A new registry for each case, set up before the write, keeps one case's value from
        // reaching the next.
        fwtest::ScopedRegistry fresh;
        if (c.value) writeStored(c.section, c.name, c.value->type, c.value->data);
        TGlobalSettings settings;
        if (c.before) c.before(settings);
        LoadSettings(settings, secrets);
        EXPECT_EQ(fieldText(settings, c.name), c.expected) << c.what;
    }
}

TEST_F(SettingsTest, ValuesOfOtherSectionsAreNotRead)
{
    // Known names are stored in another section and directly under the root; the load must ignore
    // both and give the defaults.
    writeStored(kSectionTasksDefaults, "LogFontName", REG_SZ, encodeString("Courier"));
    writeStored(kRegistryRoot, "ViewSizeName", REG_DWORD, encodeDword(1));
    TGlobalSettings settings;
    LoadSettings(settings, secrets);
    EXPECT_EQ(settings.LogFontName, "Tahoma");
    EXPECT_EQ(settings.ViewSizeName, 130);
}

TEST_F(SettingsTest, ASecondLoadReplacesBothLists)
{
    TGlobalSettings settings;
    LoadSettings(settings, secrets);
    // Stores the default lists, so that the second load reads definitions from the registry.
    ASSERT_TRUE(SaveSettings(settings, secrets).ok());
    // Changes in memory alone: one entry deleted, one edited, one list emptied. The second load
    // must undo them: 13 and 3 entries again, RAR back from -m0 to -m1 and not marked as modified.
    settings.ExternalCompressors.DeleteByName("ZIP");
    settings.ExternalCompressors.FindByName("RAR")->SetLevelMin("-m0");
    settings.ExternalEncryptors.Clear();

    LoadSettings(settings, secrets);
    EXPECT_EQ(settings.ExternalCompressors.Count(), 13u);
    EXPECT_EQ(settings.ExternalCompressors.GetCommands("RAR").LevelMin, "-m1");
    EXPECT_FALSE(settings.ExternalCompressors.FindByName("RAR")->Modified);
    EXPECT_EQ(settings.ExternalEncryptors.Count(), 3u);
}

TEST_F(SettingsTest, AFailedSaveIsReportedAndWritesNothingElsewhere)
{
    TGlobalSettings settings;
    LoadSettings(settings, secrets);
    fwtest::RegistryFaults faults(registry.databasePath());
    // SaveSettings comes to Main before Startup and Shutdown, and to Log Display after it. A
    // failure in the middle shows where it stops: what comes before is stored, what comes after
    // has no key.
    faults.failKeyCreation("Startup and Shutdown");

    const auto result = SaveSettings(settings, secrets);
    EXPECT_FALSE(result.ok());
    EXPECT_NE(result.failure.find("Startup and Shutdown"), std::string::npos) << result.failure;
    EXPECT_TRUE(stored(kSectionMain, "ViewStyle")) << "the sections before it are written";
    EXPECT_FALSE(stored(kSectionMain, "StartupShowSplash")) << "never into the section opened before";
    TSafeRegistry reg;
    EXPECT_FALSE(reg.keyExists(kSectionLogDisplay)) << "the save ends at the failure";
    EXPECT_FALSE(reg.keyExists(kSectionCompressors));

    faults.clear();
    // This fault hits a value rather than a key. The first fault had to be cleared, or the save
    // would not get as far as LogFontName; ending there, it does not create Tasks Defaults.
    faults.failValueWrites("LogFontName");
    const auto second = SaveSettings(settings, secrets);
    EXPECT_FALSE(second.ok());
    EXPECT_NE(second.failure.find("LogFontName"), std::string::npos) << second.failure;
    EXPECT_FALSE(reg.keyExists(kSectionTasksDefaults));

    faults.clear();
    EXPECT_TRUE(SaveSettings(settings, secrets).ok());
}

TEST_F(SettingsTest, ADamagedRegistryIsReportedAndNotOverwritten)
{
    for (const auto& damage : fwtest::kDamageCases) {
        SCOPED_TRACE(std::string(damage.name));
        fwtest::ScopedRegistry damaged;
        fwtest::makeDamagedDatabase(damaged.databasePath(), damage.kind);
        // Takes in the whole folder, not just the database, so that an extra file left beside it
        // would be noticed too.
        const auto before = fwtest::folderContents(damaged.databasePath().parent_path());

        TGlobalSettings settings;
        // With values other than the defaults, a load that took defaults before failing would show
        // in ViewStyle at the end.
        changeEveryValue(settings);
        const TGlobalSettings unchanged = settings;
        // The two directions report differently: LoadSettings throws DatabaseError, SaveSettings
        // returns a result with a failure text. A load that returns normally is the failure here.
        try {
            LoadSettings(settings, secrets);
            ADD_FAILURE() << "the load took defaults";
        } catch (const DatabaseError& error) {
            EXPECT_NE(std::string(error.what()).find(damage.cause), std::string::npos) << error.what();
        }
        const auto saved = SaveSettings(settings, secrets);
        EXPECT_FALSE(saved.ok());
        EXPECT_NE(saved.failure.find("registry database"), std::string::npos) << saved.failure;
        EXPECT_EQ(fwtest::folderContents(damaged.databasePath().parent_path()), before);
        EXPECT_EQ(fieldText(settings, "ViewStyle"), fieldText(unchanged, "ViewStyle"));
    }
}

TEST_F(SettingsTest, PlainLegacyPasswordsReadAndAreProtectedAtTheNextSave)
{
    // Both passwords are planted as plain text, without the marker of a sealed or hashed one, and
    // the load has to accept them.
    writeStored(kSectionTasksDefaults, "EmailSmtpServerAuthPassword", REG_SZ, encodeString("smtp-pass"));
    writeStored(kSectionTasksDefaults, "Password", REG_SZ, encodeString("letmein"));
    writeStored(kSectionTasksDefaults, "PasswordReminder", REG_SZ, encodeString("the usual"));

    TGlobalSettings settings;
    LoadSettings(settings, secrets);
    EXPECT_EQ(settings.EmailSmtpServerAuthPassword, "smtp-pass");
    EXPECT_TRUE(settings.Password.isProtected());
    EXPECT_TRUE(settings.Password.matches("letmein"));
    EXPECT_FALSE(settings.Password.matches("LetMeIn"));

    // The stored text changes at the save, not at the load. The mail password is sealed because it
    // is needed in plain again; the other is hashed, since it only has to be matched. The reminder
    // stays readable.
    ASSERT_TRUE(SaveSettings(settings, secrets).ok());
    const std::string sealed = decodeString(stored(kSectionTasksDefaults, "EmailSmtpServerAuthPassword")->data);
    const std::string hashed = decodeString(stored(kSectionTasksDefaults, "Password")->data);
    EXPECT_TRUE(SecretBox::isSealed(sealed)) << sealed;
    EXPECT_EQ(sealed.find("smtp-pass"), std::string::npos);
    EXPECT_TRUE(platform::security::isPasswordHash(hashed)) << hashed;
    EXPECT_EQ(hashed.find("letmein"), std::string::npos);
    EXPECT_EQ(decodeString(stored(kSectionTasksDefaults, "PasswordReminder")->data), "the usual");
    EXPECT_EQ(settings.EmailSmtpServerAuthPassword, "smtp-pass") << "plain in memory";
    EXPECT_TRUE(settings.Password.matches("letmein"));

    // This load starts from the protected forms, so it shows that opening and matching work on
    // them too.
    TGlobalSettings again;
    LoadSettings(again, secrets);
    EXPECT_EQ(again.EmailSmtpServerAuthPassword, "smtp-pass");
    EXPECT_TRUE(again.Password.matches("letmein"));
    EXPECT_FALSE(again.Password.matches("wrong"));
}

TEST_F(SettingsTest, StoredSecretsAreWrittenBackUnchanged)
{
    TGlobalSettings settings;
    settings.EmailSmtpServerAuthPassword = "smtp-pass";
    ASSERT_TRUE(settings.Password.set("guard", PasswordHashLimits::minimum()));
    ASSERT_TRUE(SaveSettings(settings, secrets).ok());
    const auto sealed = stored(kSectionTasksDefaults, "EmailSmtpServerAuthPassword");
    const auto hashed = stored(kSectionTasksDefaults, "Password");

    // A load and a save without a change must carry the stored texts over byte for byte. The
    // second round repeats this on what the first one wrote.
    for (int round = 0; round < 2; ++round) {
        TGlobalSettings loaded;
        LoadSettings(loaded, secrets);
        ASSERT_TRUE(SaveSettings(loaded, secrets).ok());
        EXPECT_EQ(stored(kSectionTasksDefaults, "EmailSmtpServerAuthPassword"), sealed);
        EXPECT_EQ(stored(kSectionTasksDefaults, "Password"), hashed);
    }

    TGlobalSettings changed;
    LoadSettings(changed, secrets);
    changed.EmailSmtpServerAuthPassword = "new-pass";
    // Setting an empty password removes the protection: empty text is stored, not the hash of an
    // empty text.
    ASSERT_TRUE(changed.Password.set("", PasswordHashLimits::minimum()));
    ASSERT_TRUE(SaveSettings(changed, secrets).ok());
    EXPECT_NE(stored(kSectionTasksDefaults, "EmailSmtpServerAuthPassword"), sealed);
    EXPECT_EQ(decodeString(stored(kSectionTasksDefaults, "Password")->data), "") << "empty means no password";
    TGlobalSettings reloaded;
    LoadSettings(reloaded, secrets);
    EXPECT_EQ(reloaded.EmailSmtpServerAuthPassword, "new-pass");
    EXPECT_FALSE(reloaded.Password.isProtected());
}

TEST_F(SettingsTest, AMissingOrDamagedKeyLosesNoSecret)
{
    const auto keyFile = keys / "secrets.key";
    TGlobalSettings settings;
    settings.EmailSmtpServerAuthPassword = "smtp-pass";
    ASSERT_TRUE(SaveSettings(settings, secrets).ok());
    const auto sealed = stored(kSectionTasksDefaults, "EmailSmtpServerAuthPassword");
    const std::string goodKey = fwtest::readFile(keyFile);

    // With the key gone, the field holds the sealed text itself. The save must write that back as
    // it is; sealing it again would need a key and change the stored text.
    std::filesystem::remove(keyFile);
    TGlobalSettings withoutKey;
    LoadSettings(withoutKey, secrets);
    EXPECT_EQ(withoutKey.EmailSmtpServerAuthPassword, decodeString(sealed->data)) << "kept as stored";
    ASSERT_TRUE(SaveSettings(withoutKey, secrets).ok());
    EXPECT_EQ(stored(kSectionTasksDefaults, "EmailSmtpServerAuthPassword"), sealed);
    EXPECT_FALSE(std::filesystem::exists(keyFile)) << "no new key over a lost one while nothing needs it";

    // Now the key file exists with unusable content. It stays as it is, since the sealed text
    // again passes through unopened.
    fwtest::writeFile(keyFile, "damaged");

    std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TGlobalSettings damaged;
    LoadSettings(damaged, secrets);
    ASSERT_TRUE(SaveSettings(damaged, secrets).ok());
    EXPECT_EQ(stored(kSectionTasksDefaults, "EmailSmtpServerAuthPassword"), sealed);
    EXPECT_EQ(fwtest::readFile(keyFile), "damaged");

    // With the old key back, the text that went through both saves opens again.
    fwtest::writeFile(keyFile, goodKey);

    std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TGlobalSettings restored;
    LoadSettings(restored, secrets);
    EXPECT_EQ(restored.EmailSmtpServerAuthPassword, "smtp-pass");
}

TEST_F(SettingsTest, ANewPasswordOverADamagedKeyGetsANewKeyAndTheOldOneIsKept)
{
    const auto keyFile = keys / "secrets.key";
    fwtest::writeFile(keyFile, "damaged");
    std::filesystem::permissions(keyFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    TGlobalSettings settings;
    // Unlike a sealed text that is passed on, a new plain password has to be sealed, so this save
    // cannot do without a working key.
    settings.EmailSmtpServerAuthPassword = "entered";
    testing::internal::CaptureStderr();
    ASSERT_TRUE(SaveSettings(settings, secrets).ok());
    const std::string warning = testing::internal::GetCapturedStderr();
    EXPECT_NE(warning.find(keyFile.string()), std::string::npos) << warning;

    // Two files are expected: the new key under the usual name and the damaged one under another
    // name, its content intact.
    int keyFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(keys.path())) {
        ++keyFiles;
        if (entry.path() != keyFile) {
            EXPECT_EQ(fwtest::readFile(entry.path()), "damaged");
        }
    }
    EXPECT_EQ(keyFiles, 2);
    TGlobalSettings loaded;
    LoadSettings(loaded, secrets);
    EXPECT_EQ(loaded.EmailSmtpServerAuthPassword, "entered");
}

TEST_F(SettingsTest, TheProgramsKeyLiesBesideItsRegistry)
{
    GlobalSettings() = TGlobalSettings{};
    // The calls without arguments do not use the fixture's secrets, so the key goes into the
    // folder of the database and not into keys.
    LoadSettings();
    GlobalSettings().EmailSmtpServerAuthPassword = "smtp-pass";
    ASSERT_TRUE(SaveSettings().ok());
    EXPECT_TRUE(std::filesystem::exists(registry.databasePath().parent_path() / "secrets.key"));
    // Emptied in memory, so that the password found after the load must come from the registry.
    GlobalSettings().EmailSmtpServerAuthPassword.clear();
    LoadSettings();
    EXPECT_EQ(GlobalSettings().EmailSmtpServerAuthPassword, "smtp-pass");
}

TEST_F(SettingsTest, RunsSeeTheSnapshotPublishedLast)
{
    GlobalSettings() = TGlobalSettings{};
    writeStored(kSectionLogDisplay, "LogFontName", REG_SZ, encodeString("Courier"));
    // Fills the program-wide object and also publishes it: CurrentSettings shows Courier without a
    // call of PublishSettings.
    LoadSettings(secrets);
    const auto atStart = CurrentSettings();
    EXPECT_EQ(atStart->LogFontName, "Courier");
    EXPECT_EQ(atStart->ExternalCompressors.Count(), 13u);

    // Edits reach the working object alone until PublishSettings makes them the current snapshot,
    // with 13 - 1 = 12 compressors. atStart still shows Courier and 13, because a new snapshot
    // takes the place of the old one and does not change it.
    GlobalSettings().LogFontName = "Mono";
    GlobalSettings().ExternalCompressors.DeleteByName("ZIP");
    EXPECT_EQ(CurrentSettings()->LogFontName, "Courier") << "not published yet";
    PublishSettings();
    EXPECT_EQ(CurrentSettings()->LogFontName, "Mono");
    EXPECT_EQ(CurrentSettings()->ExternalCompressors.Count(), 12u);
    EXPECT_EQ(atStart->LogFontName, "Courier") << "a run keeps the snapshot it took";
    EXPECT_EQ(atStart->ExternalCompressors.Count(), 13u);
}

TEST_F(SettingsTest, SnapshotsCanBeReadWhileTheMainThreadPublishes)
{
    GlobalSettings() = TGlobalSettings{};
    // Size and name form a pair: the name is the size as text. The first snapshot is published
    // before the reader starts, so the pair holds from its first look.
    GlobalSettings().LogFontSize = 0;
    GlobalSettings().LogFontName = "0";
    PublishSettings();

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            // Both fields are read from one snapshot. Two calls of CurrentSettings could return
            // different ones and show a mismatch without any torn copy.
            const auto snapshot = CurrentSettings();
            if (std::to_string(snapshot->LogFontSize) != snapshot->LogFontName) ++torn;
        }
    });
    for (int i = 1; i <= 300; ++i) {
        // Between these two assignments the working object holds size i and name i - 1, which the
        // reader would count as torn if it saw the object itself.
        GlobalSettings().LogFontSize = i;
        GlobalSettings().LogFontName = std::to_string(i);
        PublishSettings();
    }
    // The reader loops until done is set, so this has to come before join. Keep assertions that
    // return early out of the stretch between start and join: destroying a joinable std::thread
    // ends the program.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(CurrentSettings()->LogFontName, "300");
}

}  // namespace
