/*
 * Checks how translated texts are loaded from .lng files and looked up, from decoding and parsing
 * to placeholders, line breaks and the list of available languages. The loaded file is state
 * shared by the whole process: LoadLanguageFile replaces it, FreeLanguageFile drops it and
 * GetLangString reads it. Tests that load files therefore use the fixture, which starts and ends
 * with nothing loaded and points the program folder at a temporary one. The parser and the line
 * break expansion need neither and are tested as plain functions.
 */
#include "backup/model/language.h"

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/core/ProgramFolder.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// Puts the program folder on a temporary folder and leaves no language file behind.
class LanguageTest : public testing::Test {
protected:
    LanguageTest()
    {
        fs::create_directory(programDir());
        platform::setProgramFolderOverride(programDir());
        FreeLanguageFile();
    }

    // The body runs before root_ is destroyed, so the override is gone by the time the temporary
    // folder goes.
    ~LanguageTest() override
    {
        FreeLanguageFile();
        platform::setProgramFolderOverride({});
    }

    fs::path programDir() const { return root_ / "program"; }

    // Writes the bytes as given, without any encoding step. The name may contain a subfolder,
    // which must then exist.
    void writeLanguage(const std::string& name, std::string_view bytes) const
    {
        fwtest::writeFile(programDir() / name, bytes);
    }

    fwtest::TempDir root_;
};

}  // namespace

TEST_F(LanguageTest, WithoutFileMessagesAreEnglish)
{
    EXPECT_EQ(LanguageFile(), nullptr);
    EXPECT_EQ(GetLangString("Error", "strError"), "Error");

    EXPECT_EQ(LoadLanguageFile("Missing.lng"), nullptr);
    EXPECT_EQ(GetLangString("Error", "strError"), "Error");
}

TEST_F(LanguageTest, LoadedFileReplacesEnglishAndMissingKeyGivesEmptyText)
{
    writeLanguage("Deutsch.lng", "[Misc]\r\nstrError=Fehler\r\n");
    ASSERT_NE(LoadLanguageFile("Deutsch.lng"), nullptr);
    EXPECT_EQ(GetLangString("Error", "strError"), "Fehler");
    EXPECT_EQ(GetLangString("Error", "STRERROR"), "Fehler");
    // The English text stands in only while no file is loaded. Once one is, a key it lacks gives
    // an empty text, not "Warning".
    EXPECT_EQ(GetLangString("Warning", "strWarning"), "");

    // Loading a file that is not there drops the loaded one.
    EXPECT_EQ(LoadLanguageFile("Missing.lng"), nullptr);
    EXPECT_EQ(GetLangString("Error", "strError"), "Error");

    LoadLanguageFile("Deutsch.lng");
    FreeLanguageFile();
    EXPECT_EQ(GetLangString("Error", "strError"), "Error");
}

TEST_F(LanguageTest, ATranslationWhosePlaceholdersDoNotFitGivesWayToEnglish)
{
    // strGood numbers its arguments from 0, so %1:s takes "/from" and %0:s takes "/to", which lets
    // a translation change the word order. strBad asks for a number where a text is passed, and
    // strShort wants three arguments where two are given; both fall back to the English format.
    writeLanguage("Test.lng",
                  "[Misc]\nstrGood=%1:s wurde nach %0:s kopiert\nstrBad=%d Dateien in %s\nstrShort=%s, %s, %s\n");
    LoadLanguageFile("Test.lng");
    EXPECT_EQ(FormatLangText("Copied %s to %s", "strGood", {"/to", "/from"}), "/from wurde nach /to kopiert");
    EXPECT_EQ(FormatLangText("Files in %s: %s", "strBad", {"/src", "many"}), "Files in /src: many");
    EXPECT_EQ(FormatLangText("%s and %s", "strShort", {"a", "b"}), "a and b");
}

TEST(LanguageLineBreaks, MarkBecomesCrLf)
{
    struct Case {
        std::string_view value;
        std::string_view expected;
    };
    // The mark is the three characters *|*, so "*|" alone stays as it is. Between two words each
    // mark counts: "a*|**|*b" has an empty piece in the middle and gives two breaks.
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {"first*|*second", "first\r\nsecond"},
        {"a*|*b*|*c", "a\r\nb\r\nc"},
        {"ends with break*|*", "ends with break\r\n"},
        {"*|**|*word", "\r\nword"},  // leading empty pieces collapse, the last break stays
        {"*|*word", "\r\nword"},
        {"a*|**|*b", "a\r\n\r\nb"},
        {"*|*", "\r\n"},
        {"*|", "*|"},
    };
    for (const auto& c : cases) EXPECT_EQ(expandLineBreaks(c.value), c.expected) << c.value;
}

TEST_F(LanguageTest, MessageLineBreaksThroughLoadedFile)
{
    writeLanguage("Test.lng", "[Misc]\nstrTwoLines=Zeile eins*|*Zeile zwei\n");
    LoadLanguageFile("Test.lng");
    EXPECT_EQ(GetLangString("Line one\r\nLine two", "strTwoLines"), "Zeile eins\r\nZeile zwei");
}

TEST(MemIniFileParsing, StripsLinesSkipsCommentsAndIgnoresCase)
{
    // The literal is split after \x02 because a hex escape takes every hex digit that follows:
    // "\x02c" would be a single comma and the key would lose its first letter.
    const MemIniFile ini = MemIniFile::fromText(
        "before=first section\r\n"
        "[Misc]\r\n"
        "  \t spaced   =   padded value \t\r\n"
        "\x01\x02" "controls=inside\x03\r\n"
        "; commented=out\r\n"
        "   ;indented=comment\r\n"
        "equals=a=b\r\n"
        "no equals sign here\r\n"
        "empty=\r\n"
        "\r\n"
        "[Other]\n"
        "key=other section\n"
        "[MISC]\n"
        "late=merged\n");
    struct Case {
        std::string_view section, key, expected;
    };
    // Only the first equals sign separates key and value, so "equals=a=b" gives "a=b". A key ahead
    // of the first header belongs to no named section, and [MISC] further down continues [Misc].
    const Case cases[] = {
        {"Misc", "spaced", "padded value"},
        {"misc", "SPACED", "padded value"},
        {"Misc", "controls", "inside"},
        {"Misc", "equals", "a=b"},
        {"Misc", "empty", ""},
        {"Misc", "commented", "<default>"},
        {"Misc", ";indented", "<default>"},
        {"Misc", "no equals sign here", "<default>"},
        {"Misc", "before", "<default>"},
        {"Misc", "key", "<default>"},
        {"Other", "key", "other section"},
        {"Misc", "late", "merged"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ini.readString(c.section, c.key, "<default>"), c.expected) << c.section << "/" << c.key;
    // An empty value still counts as present, which is why readString gave "" for it above and not
    // the default.
    EXPECT_TRUE(ini.valueExists("Misc", "empty"));
    EXPECT_FALSE(ini.valueExists("Misc", "before"));
}

TEST_F(LanguageTest, FileEncodings)
{
    struct Case {
        std::string_view name;
        std::string bytes;
        std::string_view expected;
    };
    // The length is passed because the text contains zero bytes; without it the string would end
    // at the first one. 26 bytes are the 2 of the byte order mark and 12 characters of 2 bytes
    // each.
    const std::string utf16le("\xFF\xFE[\0M\0i\0s\0c\0]\0\n\0k\0=\0\xE4\0\xAC\x20\n\0", 26);
    const std::string utf16be("\xFE\xFF\0[\0M\0i\0s\0c\0]\0\n\0k\0=\0\xE4\x20\xAC\0\n", 26);
    // The byte order mark decides the decoding. Without one, the UTF-8 bytes C3 A4 are read as two
    // Windows-1252 characters, not as one "ä".
    const Case cases[] = {
        {"windows-1252", "[Misc]\r\nk=\xE4\x80\r\n", "ä€"},
        {"utf-8 with bom", "\xEF\xBB\xBF[Misc]\r\nk=\xC3\xA4\xE2\x82\xAC\r\n", "ä€"},
        {"utf-8 without bom reads as windows-1252", "[Misc]\r\nk=\xC3\xA4\r\n", "Ã¤"},
        {"utf-16le with bom", utf16le, "ä€"},
        {"utf-16be with bom", utf16be, "ä€"},
    };
    for (const auto& c : cases) {
        writeLanguage("Encoded.lng", c.bytes);
        ASSERT_NE(LoadLanguageFile("Encoded.lng"), nullptr) << c.name;
        EXPECT_EQ(GetLangString("", "k"), c.expected) << c.name;
    }
}

TEST_F(LanguageTest, OnlyBareNamesInProgramFolderAreLoaded)
{
    // The files outside the folder and in its subfolder exist and hold a valid strError, so a load
    // that wrongly followed the path would show up as "Outside".
    const std::string content = "[Misc]\nstrError=Outside\n";
    fwtest::writeFile(root_.path() / "x.lng", content);
    fs::create_directory(programDir() / "a");
    writeLanguage("a/b.lng", content);
    fs::create_directory(programDir() / "folder.lng");

    const std::string absolute = (root_.path() / "x.lng").string();
    for (const std::string& name : {std::string("../x.lng"), std::string("a/b.lng"), std::string(".."),
                                    std::string(), std::string("folder.lng"), absolute}) {
        EXPECT_EQ(LoadLanguageFile(name), nullptr) << name;
        EXPECT_EQ(GetLangString("Error", "strError"), "Error") << name;
    }
}

TEST_F(LanguageTest, LookupsStaySoundWhileFileIsReplaced)
{
    writeLanguage("Deutsch.lng", "[Misc]\nstrError=Fehler\n");
    writeLanguage("Francais.lng", "[Misc]\nstrError=Erreur\n");

    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const std::string text = GetLangString("Error", "strError");
                // All three texts are legal at any moment, English included, since the file is
                // freed in between. Anything else means a reader saw a half-replaced file.
                if (text != "Error" && text != "Fehler" && text != "Erreur") ++unexpected;
            }
        });
    }
    for (int round = 0; round < 300; ++round) {
        // Even rounds load French and odd ones German; every third round also frees the file.
        LoadLanguageFile(round % 2 ? "Deutsch.lng" : "Francais.lng");
        if (round % 3 == 0) FreeLanguageFile();
    }
    // The readers loop until they see this flag, so it must be set before the joins.
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(unexpected.load(), 0);
}

TEST_F(LanguageTest, AvailableLanguagesNamedFromFiles)
{
    for (const char* name : {"deutsch.lng", "FRANÇAIS.lng", "Español.lng", "GERMAN.LNG", "notes.txt", "backup.lng.bak"})
        writeLanguage(name, "[Misc]\n");
    fs::create_directory(programDir() / "folder.lng");

    // Four of the seven entries qualify: the extension matches in any case, while other endings
    // and the directory are left out. "deutsch.lng" comes first although plain byte order of the
    // file names would put it last.
    const auto choices = AvailableLanguages();
    ASSERT_EQ(choices.size(), 4u);
    EXPECT_EQ(choices[0].name, "Deutsch");
    EXPECT_EQ(choices[0].fileName, "deutsch.lng");
    EXPECT_EQ(choices[1].name, "Español");
    EXPECT_EQ(choices[2].name, "Français");
    // The shown name is recased, also beyond ASCII, but fileName keeps the spelling on disk
    // because that is what gets passed to LoadLanguageFile.
    EXPECT_EQ(choices[2].fileName, "FRANÇAIS.lng");
    EXPECT_EQ(choices[3].name, "German");
    EXPECT_EQ(choices[3].fileName, "GERMAN.LNG");
    ASSERT_NE(LoadLanguageFile(choices[2].fileName), nullptr);
    ASSERT_NE(LoadLanguageFile(choices[3].fileName), nullptr);
    EXPECT_EQ(CapitalizeFirst(""), "");
    EXPECT_EQ(CapitalizeFirst("éCOLE"), "École");
}

TEST_F(LanguageTest, ShippedGermanFile)
{
    fs::copy_file(fs::path(FW_SHIPPED_LANGUAGES) / "Deutsch.lng", programDir() / "Deutsch.lng");

    ASSERT_NE(LoadLanguageFile("Deutsch.lng"), nullptr);
    EXPECT_EQ(GetLangString("Error", "strError"), "Fehler");
    EXPECT_EQ(GetLangString("Confirmation", "strConfirmation"), "Bestätigung");
}
