/*
 * Checks the program's settings, a block of 112004 bytes whose first four hold a checksum, stored
 * as one registry value named Settings. Loading takes a stored block only if its type, size and
 * checksum fit; otherwise the defaults are set and, if the registry is usable, saved. Later saves
 * compare the current sum with the one last saved and write only on a difference. The tests build
 * the expected bytes by offset and read the registry directly, so the class is not checked against
 * itself. The rest covers the signature file type that the defaults register and the registry key
 * the settings follow.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/core/ProgramFolder.h"
#include "platform/core/TextEncoding.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/registry/RegistryKey.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "recovery/engine/common/SignatureFileAssociation.h"
#include "tests/recovery/engine/RecordBytes.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

using namespace testbytes;
namespace fs = std::filesystem;
namespace reg = platform::registry;

// Given to the block as its clock, so that the time in bytes 132 to 139 of the default block is
// known.
constexpr std::uint64_t kPinnedFileTime = 0x01DA2B3C4D5E6F70ULL;

std::string home()
{
    return std::getenv("HOME");
}

// Writes UTF-16 little-endian, two bytes a unit, and no terminator: the block must be zeroed
// beforehand and the text shorter than its field.
void putText(Bytes& block, std::size_t offset, const std::string& text)
{
    const std::u16string units = platform::utf8ToUtf16(text);
    for (std::size_t i = 0; i < units.size(); ++i) put(block, offset + 2 * i, le16(units[i]));
}

// Adds the block's little-endian 32-bit words, wrapping at 32 bits. It starts at byte 4, so the
// stored checksum never counts towards itself and the result is the same before and after it is
// written. The size must be a multiple of 4, as 112004 is.
std::uint32_t sumOf(const Bytes& block)
{
    std::uint32_t sum = 0;
    // The top byte is cast before the shift, since as a signed int a value from 80 hex up would
    // not fit once moved up 24 bits.
    for (std::size_t i = 4; i < block.size(); i += 4)
        sum += block[i] | block[i + 1] << 8 | block[i + 2] << 16 | static_cast<std::uint32_t>(block[i + 3]) << 24;
    return sum;
}

// The stored block after the defaults, spelled out field by field.
Bytes defaultBlock(std::int32_t pendingStart)
{
    Bytes block = zeros(112004);
    // Pairs of byte offset and value. Entries of 0 change nothing in the zeroed block, but show
    // that the field is known and its default is 0.
    const std::pair<std::size_t, std::int32_t> ints[] = {
        {36, pendingStart}, {40, 1},    {44, 1},   {48, 0},      {52, 0},   {56, 1},  {60, 1},  {64, 1},
        {68, 1},            {72, 1},    {76, 1},   {80, 1},      {84, 1},   {88, 1},  {92, 1},  {96, 1},
        {100, 0},           {104, 5400}, {108, 0}, {112, 0},     {116, 1},  {120, 1}, {124, 10240},
        {128, 30},          {140, 0},   {144, 0},  {148, 0},     {152, 0},  {156, 0}, {160, 1}, {164, 1},
        {168, 0},           {172, 1},   {176, 10}, {180, 0},     {184, 0},  {188, 1}, {17604, 0},
    };
    for (const auto& [offset, value] : ints) put(block, offset, le32(value));
    // The 64-bit time is stored as two words, the low one first: 4D5E6F70 at 132 and 01DA2B3C at
    // 136.
    put(block, 132, le32(static_cast<std::uint32_t>(kPinnedFileTime)));
    put(block, 136, le32(static_cast<std::uint32_t>(kPinnedFileTime >> 32)));
    // The window placement starts with its own length: 17744 plus 44 is 17788, where the first
    // text begins.
    put(block, 17744, le32(44));
    putText(block, 17788, home() + "/Recovered Files");
    putText(block, 25980, fs::temp_directory_path().string());
    putText(block, 34172, "Fernwright Pro.log");
    putText(block, 36220, "*");
    // Comes last, because the sum covers every field written above.
    put(block, 0, le32(sumOf(block)));
    return block;
}

// Reads the raw bytes past the settings class. Nothing comes back if the key or the value is
// missing; the value's type is not looked at.
std::optional<Bytes> storedSettings(std::string_view keyPath = kProgramRegistryKey)
{
    reg::RegistryKey key;
    if (!key.openKeyReadOnly(keyPath)) return std::nullopt;
    auto value = key.readValue("Settings");
    if (!value) return std::nullopt;
    return value->data;
}

// Stores the bytes as given, valid block or not. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void storeSettings(const Bytes& data, std::uint32_t type = reg::REG_BINARY)
{
    reg::RegistryKey key;
    ASSERT_TRUE(key.openKey(kProgramRegistryKey, true));
    ASSERT_TRUE(key.writeValue("Settings", type, data));
}

class SettingsBlockTest : public testing::Test {
protected:
    std::unique_ptr<ProgramSettingsBlock> freshBlock()
    {
        auto block = std::make_unique<ProgramSettingsBlock>();
        // Set before Load or SetDefaults is called, because the defaults take their time from the
        // clock.
        block->SetClock([] { return kPinnedFileTime; });
        return block;
    }

    fwtest::ScopedRegistry registry_;
};

TEST_F(SettingsBlockTest, DefaultsGoldenBytes)
{
    auto block = freshBlock();
    // False means that no stored block was taken, not that the defaults are missing: they are in
    // memory and in the registry after this call.
    EXPECT_FALSE(block->Load());
    const auto stored = storedSettings();
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, defaultBlock(0));  // saved by the defaults, before the start action is marked
    // In memory byte 36 is already 1, while the checksum still belongs to the saved block with 0
    // there. The true sum is therefore one higher than the stored one, and that makes the next
    // SaveIfChanged write.
    EXPECT_EQ(block->Bytes(), [] {
        Bytes b = defaultBlock(1);
        put(b, 0, le32(sumOf(defaultBlock(0))));  // the checksum last saved
        return b;
    }());
    EXPECT_EQ(block->Get(SettingsInt::PendingStartAction), 1);
    EXPECT_EQ(block->GetText(SettingsText::LogFileName), "Fernwright Pro.log");
    EXPECT_EQ(block->GetText(SettingsText::DestinationFolder), home() + "/Recovered Files");
    EXPECT_EQ(block->EffectiveSearchBlockSize(), 2097152u);
    EXPECT_EQ(block->NextUpdateCheck(), kPinnedFileTime);
    EXPECT_EQ(block->GetWindowPlacement().length, 44u);
}

TEST_F(SettingsBlockTest, ADamagedRegistryGivesDefaultsInMemoryAndIsNotOverwritten)
{
    for (const auto& damage : fwtest::kDamageCases) {
        SCOPED_TRACE(std::string(damage.name));
        // Hides the fixture's registry for one round, so each kind of damage starts in a folder of
        // its own.
        fwtest::ScopedRegistry damaged;
        fwtest::makeDamagedDatabase(damaged.databasePath(), damage.kind);
        // Taken for the whole folder, so that a new file beside the database would be noticed as
        // well as a changed one.
        const auto before = fwtest::folderContents(damaged.databasePath().parent_path());

        auto block = freshBlock();
        EXPECT_FALSE(block->Load());
        EXPECT_NE(block->LoadFailure().find(damage.cause), std::string::npos) << block->LoadFailure();
        EXPECT_EQ(block->GetText(SettingsText::LogFileName), "Fernwright Pro.log");
        // Refuses to write even though the defaults in memory differ from what is stored: saving
        // would destroy settings that might still be rescued.
        EXPECT_FALSE(block->SaveIfChanged());
        EXPECT_EQ(fwtest::folderContents(damaged.databasePath().parent_path()), before);
    }
    // The fixture's empty registry is in use again. Load also returns false here, but an absent
    // block is no failure, so the reason stays empty.
    auto healthy = freshBlock();
    EXPECT_FALSE(healthy->Load());
    EXPECT_EQ(healthy->LoadFailure(), "");
}

TEST_F(SettingsBlockTest, StoredBlockIsTakenWhole)
{
    auto first = freshBlock();
    first->Load();
    first->Set(SettingsInt::ConfirmScanAbort, 0);
    first->SetText(SettingsText::DestinationFolder, "/srv/rescued");
    first->Set(SettingsInt::SearchBlockSize, 65536);
    ASSERT_TRUE(first->SaveIfChanged());

    auto second = freshBlock();
    EXPECT_TRUE(second->Load());
    EXPECT_EQ(second->Get(SettingsInt::ConfirmScanAbort), 0);
    EXPECT_EQ(second->GetText(SettingsText::DestinationFolder), "/srv/rescued");
    EXPECT_EQ(second->EffectiveSearchBlockSize(), 65536u);
    // Set to 1 by the first block's Load and saved with the other changes, so it comes from
    // storage here.
    EXPECT_EQ(second->Get(SettingsInt::PendingStartAction), 1);
}

TEST_F(SettingsBlockTest, DamagedStoredBlockBringsBackTheDefaults)
{
    auto writer = freshBlock();
    writer->Load();
    writer->Set(SettingsInt::ConfirmScanAbort, 0);
    writer->SetText(SettingsText::DestinationFolder, "/srv/rescued");
    ASSERT_TRUE(writer->Save());
    // An intact block with two settings off their defaults. If a damaged copy were accepted, those
    // two values would show it.
    const Bytes good = *storedSettings();

    struct Damage {
        const char* name;
        std::function<void(Bytes&)> apply;
        std::uint32_t type;
    };
    // Each case aims at a different check. Flipping the lowest bit of byte 100 turns a 0 into 1,
    // so the sum is off by one. Four added zero bytes leave the sum as it was, so only the size
    // can give that block away.
    const std::vector<Damage> cases = {
        {"byte 100 changed", [](Bytes& b) { b[100] ^= 1; }, reg::REG_BINARY},
        {"checksum changed", [](Bytes& b) { b[0] ^= 0x80; }, reg::REG_BINARY},
        {"one byte short", [](Bytes& b) { b.pop_back(); }, reg::REG_BINARY},
        {"four bytes long", [](Bytes& b) { b.insert(b.end(), 4, 0); }, reg::REG_BINARY},
        {"a number", [](Bytes& b) { b = le32(7); }, reg::REG_DWORD},
    };
    for (const auto& d : cases) {
        // A new copy for each case, so the damages do not add up.
        Bytes damaged = good;
        d.apply(damaged);
        storeSettings(damaged, d.type);
        auto block = freshBlock();
        EXPECT_FALSE(block->Load()) << d.name;
        EXPECT_EQ(block->Get(SettingsInt::ConfirmScanAbort), 1) << d.name;
        EXPECT_EQ(block->GetText(SettingsText::DestinationFolder), home() + "/Recovered Files") << d.name;
        EXPECT_EQ(*storedSettings(), defaultBlock(0)) << d.name;  // the defaults were saved over it
    }
}

TEST_F(SettingsBlockTest, SaveIfChangedWritesOnlyAfterAChange)
{
    auto block = freshBlock();
    block->Load();
    ASSERT_TRUE(block->SaveIfChanged());  // the pending start action changed the sum

    // A marker in the registry shows whether the next call writes.
    const Bytes marker = ascii("marker");
    // The block does not notice this change in the registry, as it compares only its own sums. If
    // the next call wrote, the marker would be gone.
    storeSettings(marker);
    // True also when there was nothing to write.
    EXPECT_TRUE(block->SaveIfChanged());
    EXPECT_EQ(*storedSettings(), marker);

    block->Set(SettingsInt::ConfirmScanAbort, 0);  // "Confirm scan abort" ticked off
    EXPECT_TRUE(block->SaveIfChanged());
    const Bytes saved = *storedSettings();
    ASSERT_EQ(saved.size(), 112004u);
    EXPECT_EQ(Bytes(saved.begin() + 88, saved.begin() + 92), le32(0));
    EXPECT_EQ(Bytes(saved.begin(), saved.begin() + 4), le32(sumOf(saved)));

    // The save above made its sum the new reference, so the marker survives once more.
    storeSettings(marker);
    EXPECT_TRUE(block->SaveIfChanged());
    EXPECT_EQ(*storedSettings(), marker);
}

TEST_F(SettingsBlockTest, FailedWriteIsRetriedAtTheNextCall)
{
    auto block = freshBlock();
    block->Load();
    ASSERT_TRUE(block->SaveIfChanged());
    const std::uint32_t savedSum = block->StoredChecksum();

    // A registry database that cannot be opened: its folder is a file.
    fwtest::TempDir dir;
    // A path that runs through a plain file can't be created or opened.
    fwtest::writeFile(dir / "not-a-folder", "x");
    const std::string working = std::getenv(reg::kDatabaseEnvironmentVariable);
    setenv(reg::kDatabaseEnvironmentVariable, (dir / "not-a-folder" / "registry.db").c_str(), 1);
    // The default database is reset after each change of the variable, so that the next access
    // opens the one at the new path.
    reg::Database::resetDefault();

    block->Set(SettingsInt::ReadRetries, 3);
    EXPECT_FALSE(block->SaveIfChanged());
    // The checksum must stay that of the last successful save. If a failed write moved it on, the
    // next call would see no difference and the change would be lost.
    EXPECT_EQ(block->StoredChecksum(), savedSum);

    setenv(reg::kDatabaseEnvironmentVariable, working.c_str(), 1);
    reg::Database::resetDefault();
    EXPECT_TRUE(block->SaveIfChanged());
    const Bytes saved = *storedSettings();
    EXPECT_EQ(Bytes(saved.begin() + 176, saved.begin() + 180), le32(3));
    EXPECT_EQ(block->StoredChecksum(), sumOf(saved));
}

TEST_F(SettingsBlockTest, TextsAndPlacementStayInTheirFields)
{
    auto block = freshBlock();
    // Set before the log file name, whose field ends where this one begins: an overlong name that
    // ran on would overwrite the mask.
    block->SetText(SettingsText::NameMask, "*.jpg");
    block->SetText(SettingsText::LogFileName, std::string(3000, 'n'));
    // The field runs from 34172 to 36220, which is 2048 bytes or 1024 units. One is left for the
    // terminator, so 1023 of the 3000 characters remain.
    EXPECT_EQ(block->GetText(SettingsText::LogFileName), std::string(1023, 'n'));
    EXPECT_EQ(block->GetText(SettingsText::NameMask), "*.jpg");
    block->SetText(SettingsText::CustomTempFolder, "/var/tmp/fern\u00e9");
    EXPECT_EQ(block->GetText(SettingsText::CustomTempFolder), "/var/tmp/fern\u00e9");

    WindowPlacement placement;
    placement.showCommand = 3;
    placement.left = -8;
    placement.bottom = 600;
    block->SetWindowPlacement(placement);
    EXPECT_EQ(block->GetWindowPlacement(), placement);
    const Bytes bytes = block->Bytes();
    // Length, an untouched word and the show command lie in a row from 17744. Left follows at 28
    // bytes from the start and bottom at 40, the last word before the texts.
    EXPECT_EQ(Bytes(bytes.begin() + 17744, bytes.begin() + 17756), concat({le32(44), le32(0), le32(3)}));
    EXPECT_EQ(Bytes(bytes.begin() + 17772, bytes.begin() + 17776), le32(-8));
    EXPECT_EQ(Bytes(bytes.begin() + 17784, bytes.begin() + 17788), le32(600));
}

TEST_F(SettingsBlockTest, DefaultsRegisterTheSignatureFileType)
{
    // Setting the defaults is enough to register the file type; neither Load nor Save is called.
    freshBlock()->SetDefaults();
    const std::string program = platform::programFile().string();

    reg::RegistryKey classes;
    classes.setRootKey(reg::Hive::ClassesRoot);
    const std::pair<const char*, std::string> values[] = {
        {"\\.filesig", "Fernwright.FileSignature"},
        {"\\Fernwright.FileSignature", "File Signature"},
        {"\\Fernwright.FileSignature\\DefaultIcon", program + ",0"},
        {"\\Fernwright.FileSignature\\shell\\open\\command", "\"" + program + "\" \"/addsig %1\""},
    };
    for (const auto& [key, expected] : values) {
        ASSERT_TRUE(classes.openKeyReadOnly(key)) << key;
        // The empty name reads a key's default value.
        EXPECT_EQ(classes.readString(""), expected) << key;
    }

    // The same file type is also described to the desktop, by a MIME package for the name pattern
    // and a desktop entry for the program.
    const fs::path data = platform::userDataHome();
    const std::string mime = fwtest::readFile(data / "mime" / "packages" / "fernwright-filesig.xml");
    EXPECT_NE(mime.find("<mime-type type=\"application/x-fernwright-filesig\">"), std::string::npos);
    EXPECT_NE(mime.find("<glob pattern=\"*.filesig\"/>"), std::string::npos);
    const std::string entry = fwtest::readFile(data / "applications" / "fernwright-filesig.desktop");
    EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
    EXPECT_NE(entry.find("\nExec=" + SignatureFileExecLine(program) + "\n"), std::string::npos);
    EXPECT_NE(entry.find("\nMimeType=application/x-fernwright-filesig;\n"), std::string::npos);
}

TEST_F(SettingsBlockTest, AnAssociationThatCannotBeWrittenWholeWritesNothing)
{
    const fs::path program = "/opt/fernwright/FernwrightPro";
    reg::RegistryKey classes;
    classes.setRootKey(reg::Hive::ClassesRoot);
    ASSERT_TRUE(classes.createKey("\\Other"));  // the database and its tables exist
    // The keys in the order checked above, each made to fail in turn. The later the failure, the
    // more keys already exist and have to be taken back.
    for (const char* failing : {".filesig", "Fernwright.FileSignature", "DefaultIcon", "command"}) {
        SCOPED_TRACE(failing);
        fwtest::RegistryFaults faults(registry_.databasePath());
        faults.failKeyCreation(failing);
        EXPECT_FALSE(RegisterSignatureFileClasses(program));
        // The fault is lifted before the check, so the lookups see the database as it was left.
        faults.clear();
        EXPECT_FALSE(classes.keyExists("\\.filesig"));
        EXPECT_FALSE(classes.keyExists("\\Fernwright.FileSignature"));
    }
    // Succeeds after four failed attempts, so none of them left anything that stands in the way.
    EXPECT_TRUE(RegisterSignatureFileClasses(program));
    ASSERT_TRUE(classes.openKeyReadOnly("\\Fernwright.FileSignature\\shell\\open\\command"));
    EXPECT_EQ(classes.readString(""), "\"" + program.string() + "\" \"/addsig %1\"");
}

// Two layers of escaping meet in the last case. Inside the quotes a double quote, dollar sign,
// backquote or backslash gets a backslash, and the entry file's own string rules then double each
// backslash. A quote thus ends up with two in front, and a single backslash becomes four.
TEST(SignatureFileAssociation, ExecLineQuotesTheProgram)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/fern/fernwright", R"("/opt/fern/fernwright" /addsig %f)"},
        {"/opt/my app/fern", R"("/opt/my app/fern" /addsig %f)"},
        {"/opt/a\"b$c`d\\e", R"("/opt/a\\"b\\$c\\`d\\\\e" /addsig %f)"},
    };
    for (const auto& [program, line] : cases) EXPECT_EQ(SignatureFileExecLine(program), line) << program;
}

TEST(AppRegistryKey, SettingsFollowTheProgramKey)
{
    fwtest::ScopedRegistry registry;
    CApp app;
    // Without a path the program's own key is used. The call returns the path now in force.
    EXPECT_EQ(app.SetRegistryKeyPath(std::nullopt), "Software\\Fern Wright\\Digital Fernwright Professional\\5.0");
    EXPECT_EQ(app.SetRegistryKeyPath("Software\\Other\\1.0"), "Software\\Other\\1.0");
    EXPECT_EQ(app.RegistryKeyPath(), "Software\\Other\\1.0");
    ASSERT_TRUE(app.Settings().Save());
    EXPECT_TRUE(storedSettings("Software\\Other\\1.0").has_value());
    // Nothing may be left under the default key: the save goes to the path set last.
    EXPECT_FALSE(storedSettings().has_value());
}

}  // namespace
}  // namespace recovery
