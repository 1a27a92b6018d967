#include <gtest/gtest.h>

#include <functional>

#include <sqlite3.h>
#include <sys/stat.h>

#include "platform/core/TextEncoding.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "tests/support/TestEnvironment.h"

using namespace platform::registry;
namespace fs = std::filesystem;

namespace {

constexpr const char* kTestKey = "Software\\Fern Wright\\RegFile";

std::string withCrlf(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string hexBytes(const Bytes& data)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : data) {
        out += digits[b >> 4];
        out += digits[b & 0xF];
        out += ' ';
    }
    return out;
}

Bytes bytesOf(std::string_view s)
{
    return Bytes(s.begin(), s.end());
}

// Every key (names as stored) and value (in list order, type and bytes) of a
// subtree, read straight from the database.
void describeKey(Database& db, KeyId key, const std::string& path, std::string& out)
{
    out += "[" + path + "]\n";
    for (const auto& name : db.valueNames(key)) {
        const auto value = db.readValue(key, name);
        out += "  \"" + name + "\" type " + std::to_string(value->type) + ": " + hexBytes(value->data) + "\n";
    }
    for (const auto& sub : db.subKeyNames(key)) describeKey(db, *db.findKey(key, sub), path + "\\" + sub, out);
}

std::string describeTree(Database& db, const std::string& path = kTestKey, Hive hive = Hive::CurrentUser)
{
    const auto key = db.findKey(db.hiveRoot(hive), path);
    if (!key) return "<no key " + path + ">";
    std::string out;
    describeKey(db, *key, path, out);
    return out;
}

class RegFileTest : public testing::Test {
protected:
    KeyId createKey(const std::string& path, Database* db = nullptr)
    {
        Database& target = db ? *db : source;
        return *target.createKey(target.hiveRoot(Hive::CurrentUser), path);
    }

    fwtest::TempDir dir;
    Database source{dir / "source.db"};
    Database target{dir / "target.db"};
};

TEST_F(RegFileTest, ExportThenImportGivesBackEveryKeyAndValueByteForByte)
{
    Bytes longBinary(300);
    for (std::size_t i = 0; i < longBinary.size(); ++i) longBinary[i] = static_cast<std::uint8_t>(i * 7);
    const std::vector<std::pair<std::string, Value>> values{
        {"", {REG_SZ, encodeString("the unnamed value")}},
        {"@", {REG_SZ, encodeString("a value named @")}},
        {"Text", {REG_SZ, encodeString("Grüße, 5 €")}},
        {"Empty text", {REG_SZ, encodeString("")}},
        {"Blanks", {REG_SZ, encodeString("  leading and trailing\t ")}},
        {"Quote \" and back\\slash", {REG_SZ, encodeString("C:\\Program Files\\\"quoted\" \\\" ;=[x]")}},
        {"Ends with backslash", {REG_SZ, encodeString("C:\\")}},
        {"Multi-line", {REG_SZ, encodeString("line 1\r\nline 2\nline 3\r")}},
        {"NUL inside", {REG_SZ, bytesOf(std::string_view("a\0b\0", 4))}},
        {"No terminator", {REG_SZ, bytesOf("abc")}},
        {"No bytes", {REG_SZ, {}}},
        {"Invalid UTF-8", {REG_SZ, bytesOf(std::string_view("\xff\xfe \xc3 x\0", 7))}},
        {"Expand", {REG_EXPAND_SZ, encodeString("%HOME%\\bin")}},
        {"Multi", {REG_MULTI_SZ, encodeMultiString({"one", "two \"2\"", "c:\\x"})}},
        {"Multi empty", {REG_MULTI_SZ, encodeMultiString({})}},
        {"Binary empty", {REG_BINARY, {}}},
        {"Binary long", {REG_BINARY, longBinary}},
        {"Dword", {REG_DWORD, encodeDword(0x89ABCDEF)}},
        {"Dword zero", {REG_DWORD, encodeDword(0)}},
        {"Odd dword", {REG_DWORD, {1, 2, 3}}},
        {"Long dword", {REG_DWORD, {1, 2, 3, 4, 5}}},
        {"None", {REG_NONE, {}}},
        {"None with bytes", {REG_NONE, {0, 1, 2}}},
        {"Big endian", {REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}}},
        {"Qword", {REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}}},
        {"Type 0x20000", {0x20000, {9, 8, 7}}},
        {"Type 0xFFFFFFFF", {0xFFFFFFFF, longBinary}},
    };
    const KeyId top = createKey(kTestKey);
    for (const auto& [name, value] : values) ASSERT_TRUE(source.writeValue(top, name, value)) << name;
    const KeyId child = createKey(std::string(kTestKey) + "\\Key \"quoted\" [x] = ; Überschrift");
    ASSERT_TRUE(source.writeValue(child, "x", {REG_SZ, encodeString("y")}));
    createKey(std::string(kTestKey) + "\\Key \"quoted\" [x] = ; Überschrift\\trailing blank \\empty");
    createKey(std::string(kTestKey) + "\\-starts with minus");
    const KeyId mixed = createKey(std::string(kTestKey) + "\\MixedCase");
    ASSERT_TRUE(source.writeValue(mixed, "Zeta", {REG_DWORD, encodeDword(1)}));
    ASSERT_TRUE(source.writeValue(mixed, "alpha", {REG_DWORD, encodeDword(2)}));

    const fs::path file = dir / "export.reg";
    ASSERT_TRUE(ExportRegistryToRegFile(source, kTestKey, file, Hive::CurrentUser));
    EXPECT_TRUE(platform::isValidUtf8(fwtest::readFile(file)));

    const auto result = importRegFile(target, file);
    ASSERT_TRUE(result) << result.describe();
    EXPECT_EQ(describeTree(target), describeTree(source));
}

TEST_F(RegFileTest, ExportWritesTheFileLayout)
{
    const KeyId top = createKey(kTestKey);
    Bytes blob(60);
    for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(source.writeValue(top, "", {REG_SZ, encodeString("default")}));
    ASSERT_TRUE(source.writeValue(top, "C:\\Data\\Path", {REG_SZ, encodeString("D:\\Backup\\")}));
    ASSERT_TRUE(source.writeValue(top, "Say", {REG_SZ, encodeString("\"hi\"")}));
    ASSERT_TRUE(source.writeValue(top, "Count", {REG_DWORD, encodeDword(0x1A2B)}));
    ASSERT_TRUE(source.writeValue(top, "Blob", {REG_BINARY, blob}));
    ASSERT_TRUE(source.writeValue(top, "Nothing", {REG_BINARY, {}}));
    ASSERT_TRUE(source.writeValue(top, "Expand", {REG_EXPAND_SZ, encodeString("%A%")}));
    ASSERT_TRUE(source.writeValue(top, "Multi", {REG_MULTI_SZ, encodeMultiString({"a", "b"})}));
    ASSERT_TRUE(source.writeValue(top, "Lines", {REG_SZ, encodeString("a\nb")}));
    ASSERT_TRUE(source.writeValue(top, "Short", {REG_DWORD, {1, 2, 3}}));
    ASSERT_TRUE(source.writeValue(top, "Odd type", {0x20000, {0xAB}}));
    ASSERT_TRUE(source.writeValue(createKey(std::string(kTestKey) + "\\Sub\\Deeper"), "n", {REG_DWORD, encodeDword(7)}));
    createKey(std::string(kTestKey) + "\\another");

    const fs::path file = dir / "layout.reg";
    ASSERT_TRUE(ExportRegistryToRegFile(source, std::string(kTestKey) + "\\", file, Hive::CurrentUser));
    EXPECT_EQ(fwtest::readFile(file), withCrlf(R"(REGEDIT4

[HKEY_CURRENT_USER\Software\Fern Wright\RegFile]
@="default"
"C:\\Data\\Path"="D:\\Backup\\"
"Say"="\"hi\""
"Count"=dword:00001A2B
"Blob"=hex:00,01,02,03,04,05,06,07,08,09,0A,0B,0C,0D,0E,0F,10,11,12,13,14,15,16,17,18,19,\
1A,1B,1C,1D,1E,1F,20,21,22,23,24,25,26,27,28,29,2A,2B,2C,2D,2E,2F,30,31,32,\
33,34,35,36,37,38,39,3A,3B
"Nothing"=hex:
"Expand"=hex(2):25,41,25,00
"Multi"=hex(7):61,00,62,00,00
"Lines"=hex(1):61,0A,62,00
"Short"=hex(4):01,02,03
"Odd type"=hex(20000):AB

[HKEY_CURRENT_USER\Software\Fern Wright\RegFile\another]

[HKEY_CURRENT_USER\Software\Fern Wright\RegFile\Sub]

[HKEY_CURRENT_USER\Software\Fern Wright\RegFile\Sub\Deeper]
"n"=dword:00000007
)"));
}

TEST_F(RegFileTest, MissingKeyExportsItsKeyLineOnly)
{
    EXPECT_EQ(exportRegText(source, Hive::LocalMachine, "Software\\Nowhere"),
              withCrlf("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Nowhere]\n"));
}

TEST_F(RegFileTest, FailedExportLeavesTheExistingFileAlone)
{
    const fs::path file = dir / "settings.reg";
    fwtest::writeFile(file, "old contents");
    const KeyId top = createKey(kTestKey);

    // A name with a line break cannot be read back, so nothing is written.
    ASSERT_TRUE(source.writeValue(top, "two\nlines", {REG_SZ, encodeString("x")}));
    EXPECT_FALSE(ExportRegistryToRegFile(source, kTestKey, file, Hive::CurrentUser));
    ASSERT_TRUE(source.deleteValue(top, "two\nlines"));
    createKey(std::string(kTestKey) + "\\bad\xff");
    EXPECT_FALSE(ExportRegistryToRegFile(source, kTestKey, file, Hive::CurrentUser));

    EXPECT_FALSE(ExportRegistryToRegFile(source, "\\", file, Hive::CurrentUser));
    EXPECT_FALSE(ExportRegistryToRegFile(source, kTestKey, dir / "no such folder" / "x.reg", Hive::CurrentUser));
    EXPECT_FALSE(ExportRegistryToRegFile(source, kTestKey, dir.path(), Hive::CurrentUser));

    EXPECT_EQ(fwtest::readFile(file), "old contents");
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
}

// An export holds password hashes and sealed values: private whatever stood
// at the name before, and a link there is replaced, never written through.
TEST_F(RegFileTest, AnExportIsReadableByItsOwnerOnly)
{
    createKey(kTestKey);
    const fs::path linked = dir / "elsewhere.txt";
    fwtest::writeFile(linked, "not an export");
    ASSERT_EQ(::chmod(linked.c_str(), 0644), 0);
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> before;
    };
    const Case cases[] = {
        {"new.reg", [](const fs::path&) {}},
        {"open.reg",
         [](const fs::path& file) {
             fwtest::writeFile(file, "old contents");
             ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
         }},
        {"link.reg", [&](const fs::path& file) { fs::create_symlink(linked, file); }},
    };
    const mode_t previous = ::umask(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        c.before(file);
        ASSERT_TRUE(ExportRegistryToRegFile(source, kTestKey, file, Hive::CurrentUser));
        struct stat info {};
        ASSERT_EQ(::lstat(file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(fwtest::readFile(file).substr(0, 10), "REGEDIT4\r\n");
    }
    ::umask(previous);
    EXPECT_EQ(fwtest::readFile(linked), "not an export");
    struct stat info {};
    ASSERT_EQ(::stat(linked.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(RegFileTest, ImportReadsTheFormsOtherWritersUse)
{
    // LF line ends, comments, indented and flush continuation lines, lower-case
    // hex, short dword digits, any hex type, a key named twice.
    const std::string file = R"(REGEDIT4
; a comment

[HKEY_CURRENT_USER\Software\Fern Wright\RegFile]
@="unnamed"
"Escaped"="say \"hi\" at C:\\temp\\"
"Binary"=hex:de,ad,\
  be,ef,\
0,1
"Qword"=hex(b):01,02,03,04,05,06,07,08
"Typed"=hex(20000):ff
"Empty"=hex(0):
"Short"=dword:1f
"Upper"=DWORD:0000ABCD
"Spaced" = "x"
   ; an indented comment
[HKCU\Software\Fern Wright\RegFile\Sub]
"a"="1"

[HKEY_CURRENT_USER\Software\Fern Wright\RegFile]
"Later"="added to the first key"
)";
    const auto result = importRegText(target, file);
    ASSERT_TRUE(result) << result.describe();
    const std::string path = kTestKey;
    EXPECT_EQ(describeTree(target), "[" + path + "]\n" +
                                        "  \"\" type 1: " + hexBytes(encodeString("unnamed")) + "\n" +
                                        "  \"Escaped\" type 1: " + hexBytes(encodeString("say \"hi\" at C:\\temp\\")) + "\n" +
                                        "  \"Binary\" type 3: de ad be ef 00 01 \n"
                                        "  \"Qword\" type 11: 01 02 03 04 05 06 07 08 \n"
                                        "  \"Typed\" type 131072: ff \n"
                                        "  \"Empty\" type 0: \n"
                                        "  \"Short\" type 4: 1f 00 00 00 \n"
                                        "  \"Upper\" type 4: cd ab 00 00 \n"
                                        "  \"Spaced\" type 1: 78 00 \n"
                                        "  \"Later\" type 1: " + hexBytes(encodeString("added to the first key")) + "\n" +
                                        "[" + path + "\\Sub]\n" +
                                        "  \"a\" type 1: 31 00 \n");
}

TEST_F(RegFileTest, ImportDeletesKeysAndValues)
{
    const KeyId top = createKey(kTestKey, &target);
    ASSERT_TRUE(target.writeValue(top, "Keep", {REG_DWORD, encodeDword(1)}));
    ASSERT_TRUE(target.writeValue(top, "Gone", {REG_DWORD, encodeDword(2)}));
    ASSERT_TRUE(target.writeValue(createKey(std::string(kTestKey) + "\\Old\\Deep", &target), "v", {REG_NONE, {}}));
    createKey(std::string(kTestKey) + "\\Stays", &target);

    const auto result = importRegText(target, withCrlf(R"(REGEDIT4

[-HKEY_CURRENT_USER\Software\Fern Wright\RegFile\OLD]
[-HKEY_CURRENT_USER\Software\Fern Wright\RegFile\Never there]

[HKEY_CURRENT_USER\Software\Fern Wright\RegFile]
"gone"=-
"Never there"=-
)"));
    ASSERT_TRUE(result) << result.describe();
    EXPECT_EQ(describeTree(target), "[" + std::string(kTestKey) + "]\n  \"Keep\" type 4: 01 00 00 00 \n[" +
                                        kTestKey + "\\Stays]\n");
}

TEST_F(RegFileTest, RefusedFileLeavesTheHiveUnchanged)
{
    const KeyId top = createKey(kTestKey, &target);
    ASSERT_TRUE(target.writeValue(top, "Value", {REG_SZ, encodeString("before")}));
    const std::string before = describeTree(target);
    const RegFileOptions onlyOurKey{{*parseKeyName("HKEY_CURRENT_USER\\Software\\Fern Wright\\RegFile")}};

    // Each file first changes the key on lines 3 and 4, then fails on `line`.
    const std::string good = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\RegFile\\New]\n\"Value\"=\"after\"\n";
    struct Case {
        std::string file;
        std::size_t line;
        std::string message;
        RegFileOptions options;
    };
    const std::vector<Case> cases{
        {"REGEDIT5\n" + good.substr(9), 1, "does not start with", {}},
        {"REGEDIT4\n\"Value\"=\"x\"\n", 2, "before the first key", {}},
        {good + "[HKEY_USERS\\Software]\n", 5, "unknown root key", {}},
        {good + "[HKEY_CURRENT_USER\\Software\n", 5, "must end with", {}},
        {good + "\"Value\"=\"unterminated\n", 5, "missing closing", {}},
        {good + "\"Value\"=\"say \"hi\"\"\n", 5, "after the closing", {}},
        {good + "\"Value\"=\"c:\\temp\"\n", 5, "unknown escape", {}},
        {good + "\"Value\"=hex:01,0x2\n", 5, "bad hex byte", {}},
        {good + "\"Value\"=hex:01,,02\n", 5, "bad hex byte", {}},
        {good + "\"Value\"=hex:01,\\\n02,x\n", 6, "bad hex byte", {}},
        {good + "\"Value\"=hex:01,\\\n", 5, "ends inside", {}},
        {good + "\"Value\"=hex(100000000):01\n", 5, "hex(", {}},
        {good + "\"Value\"=dword:123456789\n", 5, "dword", {}},
        {good + "\"Value\"=dword:\n", 5, "dword", {}},
        {good + "\"Value\"=word:1\n", 5, "unknown value data", {}},
        {good + "\"Value\" \"x\"\n", 5, "\"=\" expected", {}},
        {good + "Value=1\n", 5, "not a key line", {}},
        {good + "[-HKEY_CURRENT_USER]\n", 5, "root key cannot be deleted", {}},
        {good + "[-HKEY_CURRENT_USER\\Software\\X]\n\"a\"=\"b\"\n", 6, "deleted", {}},
        {good + "[HKEY_CURRENT_USER\\" + std::string(256, 'k') + "]\n", 5, "too long", {}},
        {good + "\"" + std::string(16384, 'v') + "\"=\"x\"\n", 5, "too long", {}},
        {good + std::string("\"Value\"=\"a\0b\"\n", 14), 5, "NUL", {}},
        {good + "[HKEY_CURRENT_USER\\Software\\Other]\n", 5, "outside", onlyOurKey},
        {good + "[-HKEY_CURRENT_USER\\Software\\Fern Wright]\n", 5, "outside", onlyOurKey},
        {good + "[HKEY_LOCAL_MACHINE\\Software\\Fern Wright\\RegFile]\n", 5, "outside", onlyOurKey},
        {good + "[HKEY_CURRENT_USER\\Software\\Fern Wright\\RegFileX]\n", 5, "outside", onlyOurKey},
    };
    for (const auto& c : cases) {
        const auto result = importRegText(target, c.file, c.options);
        EXPECT_FALSE(result.ok) << c.file;
        EXPECT_EQ(result.line, c.line) << c.file << result.describe();
        EXPECT_NE(result.message.find(c.message), std::string::npos) << result.describe();
        EXPECT_EQ(describeTree(target), before) << c.file;
    }
    // The allowed roots compare without case and take keys below them.
    const std::string inside = "REGEDIT4\n[hkey_current_user\\SOFTWARE\\fern wright\\regfile\\Sub]\n\"a\"=\"b\"\n";
    EXPECT_TRUE(importRegText(target, inside, onlyOurKey));
}

TEST_F(RegFileTest, DatabaseFailureRollsBackTheWholeFile)
{
    const KeyId top = createKey(kTestKey, &target);
    ASSERT_TRUE(target.writeValue(top, "Value", {REG_SZ, encodeString("before")}));
    const std::string before = describeTree(target);
    // Make the database itself refuse one value, after the file has already changed others.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "target.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TRIGGER refuse BEFORE INSERT ON vals WHEN NEW.name = 'refused' "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    const auto result = importRegText(target, R"(REGEDIT4
[HKEY_CURRENT_USER\Software\Fern Wright\RegFile]
"Value"="after"
[HKEY_CURRENT_USER\Software\Fern Wright\RegFile\New]
"fine"=dword:1
"refused"=dword:2
)");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.line, 6u);
    EXPECT_EQ(result.lineText, "\"refused\"=dword:2");
    EXPECT_EQ(describeTree(target), before);
}

TEST_F(RegFileTest, FailureReportsTheLineAsWritten)
{
    const std::string longLine = "\"Value\"=hex:" + std::string(500, 'z');
    const auto result = importRegText(target, "REGEDIT4\n[HKEY_CURRENT_USER\\X]\n" + longLine + "\n");
    EXPECT_EQ(result.line, 3u);
    EXPECT_EQ(result.lineText, longLine.substr(0, 200) + "...");
    EXPECT_EQ(result.describe().substr(0, 22), "line 3: bad hex byte \"");
}

TEST_F(RegFileTest, ImportReadsWindows1252WhenTheFileIsNotUtf8)
{
    const std::string file =
        "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\RegFile\\Gr\xfc\xdf" "e]\r\n"
        "\"M\xfcller\"=\"5 \x80 \x84quoted\x93\"\r\n"
        "\"Path\"=hex(2):25,54,45,4d,50,25,5c,e4,00\r\n"
        "\"Raw\"=hex:e4\r\n";
    const auto result = importRegText(target, file);
    ASSERT_TRUE(result) << result.describe();
    const std::string path = std::string(kTestKey) + "\\Grüße";
    EXPECT_EQ(describeTree(target, path), "[" + path + "]\n" +
                                              "  \"Müller\" type 1: " + hexBytes(encodeString("5 € „quoted“")) + "\n" +
                                              "  \"Path\" type 2: " + hexBytes(encodeString("%TEMP%\\ä")) + "\n" +
                                              "  \"Raw\" type 3: e4 \n");
}

TEST_F(RegFileTest, ImportReadsVersion5FilesInUtf16)
{
    const std::u16string text = platform::utf8ToUtf16(withCrlf(R"(Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Fern Wright\RegFile\Ünïcode]
"Name"="Wert ☃"
"Expand"=hex(2):25,00,41,00,25,00,00,00
"Multi"=hex(7):61,00,00,00,03,26,00,00,00,00
"Binary"=hex:01,00,02
"Number"=dword:00000010
)"));
    std::string bytes = "\xff\xfe";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    const auto result = importRegText(target, bytes);
    ASSERT_TRUE(result) << result.describe();
    const std::string path = std::string(kTestKey) + "\\Ünïcode";
    EXPECT_EQ(describeTree(target, path), "[" + path + "]\n" +
                                              "  \"Name\" type 1: " + hexBytes(encodeString("Wert ☃")) + "\n" +
                                              "  \"Expand\" type 2: " + hexBytes(encodeString("%A%")) + "\n" +
                                              "  \"Multi\" type 7: " + hexBytes(encodeMultiString({"a", "☃"})) + "\n" +
                                              "  \"Binary\" type 3: 01 00 02 \n"
                                              "  \"Number\" type 4: 10 00 00 00 \n");
}

TEST_F(RegFileTest, OversizedOrMissingFilesAreRefused)
{
    const auto big = parseRegFile(std::string(kMaxRegFileBytes + 1, ';'));
    EXPECT_FALSE(big.result.ok);
    EXPECT_EQ(big.result.line, 0u);

    const auto missing = importRegFile(target, dir / "missing.reg");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.line, 0u);
}

}  // namespace
