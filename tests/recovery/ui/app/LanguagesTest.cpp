/*
 * Checks how CLanguages finds language files, looks up strings and retranslates widgets. The
 * fixture redirects the program folder to a temporary one, and most tests write their language
 * files there before they build a CLanguages, which starts in English. SelectLanguage is the
 * centre: it changes the object's own lookups, the global GetTranslatedString and the dialogs,
 * menus and toolbars registered earlier. Texts missing from a file fall back to the built-in
 * English ones or leave the widget as it was. The last test reads strings from other threads while
 * the language changes.
 */
#include "recovery/ui/app/Languages.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/core/ProgramFolder.h"
#include "recovery/engine/common/StringTable.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Utf16Bytes.h"

namespace fs = std::filesystem;
using recovery::ui::CLanguages;

namespace {

// The override must be set before a CLanguages is built, because the folder name passed to it is
// relative to the program folder. It is cleared again before dir is destroyed.
class LanguagesTest : public testing::Test {
protected:
    LanguagesTest() { platform::setProgramFolderOverride(dir.path()); }
    ~LanguagesTest() override { platform::setProgramFolderOverride({}); }

    // Three languages in three encodings, named so that byte order and
    // case-blind order differ.
    void writeLanguages()
    {
        fs::create_directories(folder());
        // UTF-8 with a byte order mark. Key 157 is left out on purpose, so looking it up shows the
        // fallback to the built-in text, and there is no translator name.
        fwtest::writeFile(folder() / "English.lng",
                          "\xEF\xBB\xBF[StringsTable]\n158=Exit\\nnow?\n[Dlg]\n0=Dialog caption\n1001=Label\n"
                          "[MainMenu]\n0=&File\n57665=E&xit\\tAlt+F4\n[MainToolBar]\n32789=Web\n");
        // Single-byte text without a mark, where byte E4 must come out as the UTF-8 pair C3 A4.
        // The literal is split after \xDC because the following "be" would be read as more hex
        // digits. The upper-case extension must be accepted too.
        fwtest::writeFile(folder() / "deutsch.LNG",
                          "[StringsTable]\r\n157=Best\xE4tigung\r\n158=Beenden?\r\n[LanguageInfo]\r\n"
                          "TranslatorName=Ein \xDC" "bersetzer\r\n[Dlg]\r\n0=Dialogtitel\r\n1001=Beschriftung\r\n"
                          "1002=\"  Knopf  \"\r\n[MainMenu]\r\n0=&Datei\r\n57665=&Beenden\\tAlt+F4\r\n32801=Sprache\r\n"
                          "[MainToolBar]\r\n32789=Netz\r\n");
        // UTF-16 with a mark and a single string, so the other lookups in this language have to
        // fall back.
        fwtest::writeFile(folder() / "Fran\xC3\xA7" "ais.lng",
                          fwtest::utf16leWithMark(u"[StringsTable]\r\n157=Confirmation FR\r\n"));
        // Has the right content but another extension, so it must not appear in the list.
        fwtest::writeFile(folder() / "notes.txt", "[StringsTable]\n157=no\n");
    }
    fs::path folder() const { return dir.path() / "Languages"; }

    fwtest::TempDir dir;
};

TEST_F(LanguagesTest, ListsFilesInNameOrderAndStartsInEnglish)
{
    writeLanguages();
    CLanguages languages("Languages", 2048);
    // Sorted by bytes, "English" would come first, since 'E' is 45 hex and 'd' is 64. Ignoring
    // case puts "deutsch" at 0 and English at 1, the indexes the other tests rely on.
    EXPECT_EQ(languages.LanguageList(), (std::vector<std::string>{"deutsch", "English", "Fran\xC3\xA7" "ais"}));
    EXPECT_EQ(languages.CurrentIndex(), 1);
    EXPECT_EQ(languages.CurrentLanguageFile(), folder() / "English.lng");
    // The file holds a backslash and an 'n'; the lookup returns a real line break.
    EXPECT_EQ(languages.GetString(158), "Exit\nnow?");
    EXPECT_EQ(languages.GetString(157), "Confirmation");  // missing key: the English text
    EXPECT_EQ(languages.GetString(999999, "fallback"), "fallback");
    EXPECT_EQ(languages.GetTranslatorName(), "Unknown");

    QComboBox combo;
    EXPECT_EQ(languages.FillLanguageCombo(&combo), 1);
    EXPECT_EQ(combo.count(), 3);
    EXPECT_EQ(combo.currentIndex(), 1);
}

TEST_F(LanguagesTest, SelectingALanguageChangesEveryLookupAndABadIndexNothing)
{
    writeLanguages();
    CLanguages languages("Languages", 2048);
    languages.SelectLanguage(0);
    EXPECT_EQ(languages.GetString(157), "Best\xC3\xA4tigung");
    EXPECT_EQ(recovery::GetTranslatedString(157), "Best\xC3\xA4tigung");
    EXPECT_EQ(languages.GetTranslatorName(), "Ein \xC3\x9C" "bersetzer");
    languages.SelectLanguage(2);
    EXPECT_EQ(recovery::GetTranslatedString(157), "Confirmation FR");
    // The fallback is the built-in text, not the "Exit now?" that English.lng holds for 158.
    EXPECT_EQ(recovery::GetTranslatedString(158), "Are you sure you want to exit the application?");
    // 3 is the first index past the three files. A bad index leaves the current language and the
    // global lookup alone instead of going back to English.
    for (int bad : {3, -1, 100}) {
        languages.SelectLanguage(bad);
        EXPECT_EQ(languages.CurrentIndex(), 2);
        EXPECT_EQ(recovery::GetTranslatedString(157), "Confirmation FR");
    }
    languages.SelectLanguageByName("Klingon");
    EXPECT_EQ(languages.CurrentIndex(), 2);
}

TEST_F(LanguagesTest, WithoutFilesEverythingStaysEnglish)
{
    CLanguages languages("Languages", 2048);
    QComboBox combo;
    // With no language found there is nothing to select, so the result is -1 and the box is
    // disabled. Writing the table fails as well and must not create the folder.
    EXPECT_EQ(languages.FillLanguageCombo(&combo), -1);
    EXPECT_FALSE(combo.isEnabled());
    EXPECT_EQ(languages.GetString(157), "Confirmation");
    EXPECT_EQ(recovery::GetTranslatedString(157), "Confirmation");
    EXPECT_FALSE(languages.WriteStringTable());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(LanguagesTest, DialogsAreTranslatedByControlIdentifierAndReplacedBySection)
{
    writeLanguages();
    CLanguages languages("Languages", 2048);
    // Both dialogs are registered under the section "Dlg". The first call returns true, the second
    // false because it takes over an existing entry; from then on language changes reach the
    // second dialog alone.
    auto old = std::make_unique<QDialog>();
    auto dialog = std::make_unique<QDialog>();
    auto* label = new QLabel("label", dialog.get());
    // The object name is the control's key within the section. A name that is not a number, like
    // "staticText" below, leaves the text untouched.
    label->setObjectName("1001");
    auto* button = new QPushButton("button", dialog.get());
    button->setObjectName("1002");
    auto* check = new QCheckBox("check", dialog.get());
    check->setObjectName("157");  // a string-table number: its text is the default
    auto* plain = new QLabel("plain", dialog.get());
    plain->setObjectName("staticText");

    EXPECT_TRUE(languages.TranslateDialog("Dlg", old.get()));
    EXPECT_FALSE(languages.TranslateDialog("Dlg", dialog.get()));
    EXPECT_EQ(dialog->windowTitle(), "Dialog caption");
    EXPECT_EQ(label->text(), "Label");
    // English.lng has no 1002, so the button keeps the text it was built with.
    EXPECT_EQ(button->text(), "button");
    EXPECT_EQ(check->text(), "Confirmation");

    languages.SelectLanguage(0);
    EXPECT_EQ(dialog->windowTitle(), "Dialogtitel");
    EXPECT_EQ(label->text(), "Beschriftung");
    // The quotes around the value in the file keep its outer blanks and are themselves removed.
    EXPECT_EQ(button->text(), "  Knopf  ");
    EXPECT_EQ(check->text(), "Confirmation");  // the program's own text, not the translation
    EXPECT_EQ(plain->text(), "plain");
    EXPECT_EQ(old->windowTitle(), "Dialog caption");  // replaced: no longer translated

    dialog.reset();
    languages.SelectLanguage(1);  // the gone window's entry is dropped, nothing is touched
    EXPECT_EQ(old->windowTitle(), "Dialog caption");
}

TEST_F(LanguagesTest, MenusByPositionAndCommandToolbarsByCommand)
{
    writeLanguages();
    CLanguages languages("Languages", 2048);
    QMainWindow window;
    QMenu* file = window.menuBar()->addMenu("&File");
    QAction* exit = file->addAction("E&xit");
    // The command number is the key for an entry inside a menu, while the top-level menu is found
    // by its position, key 0. "Nested" and "No command" have no matching key and keep their texts.
    recovery::ui::SetCommandId(exit, 57665);
    file->addSeparator();
    QMenu* nested = file->addMenu("Nested");
    QAction* language = nested->addAction("Language");
    recovery::ui::SetCommandId(language, 32801);
    QAction* unnamed = file->addAction("No command");
    QToolBar* toolBar = window.addToolBar("Tools");
    QAction* web = toolBar->addAction("Web page");
    recovery::ui::SetCommandId(web, 32789);
    QAction* iconOnly = toolBar->addAction(QString());
    recovery::ui::SetCommandId(iconOnly, 32795);

    languages.TranslateMainMenu(window.menuBar());
    languages.RegisterToolBar("MainToolBar", toolBar);
    // The first translation happens in TranslateMainMenu itself, which also turns the \t of the
    // file into a tab before the shortcut.
    EXPECT_EQ(exit->text(), "E&xit\tAlt+F4");
    EXPECT_EQ(web->text(), "Web page");  // buttons follow the next language change

    // Neither the menu bar nor the toolbar is passed in again; SelectLanguage retranslates what
    // was registered above.
    languages.SelectLanguage(0);
    EXPECT_EQ(file->title(), "&Datei");
    EXPECT_EQ(exit->text(), "&Beenden\tAlt+F4");
    EXPECT_EQ(nested->title(), "Nested");
    EXPECT_EQ(language->text(), "Sprache");
    EXPECT_EQ(unnamed->text(), "No command");
    EXPECT_EQ(web->text(), "Netz");
    EXPECT_TRUE(iconOnly->text().isEmpty());
}

TEST_F(LanguagesTest, TheStringTableIsWrittenEscapedAndReadsBackUnchanged)
{
    writeLanguages();
    CLanguages languages("Languages", 2048);
    ASSERT_TRUE(languages.WriteStringTable());
    const std::string written = fwtest::readFile(folder() / "English.lng");
    // The line break inside the text is written as the characters \r\n, since a real one would end
    // the entry in the file.
    EXPECT_NE(written.find("132=You are copying a large amount of data to the clipboard.\\r\\nAre you sure"),
              std::string::npos);
    EXPECT_NE(written.find("[Dlg]\n0=Dialog caption"), std::string::npos);  // other sections stay
    languages.SelectLanguage(1);
    // Entry 158 began as "Exit\nnow?" in the file and must now be the built-in text, so writing
    // replaces strings that are already there.
    for (const auto& entry : recovery::EnglishStringTable()) {
        EXPECT_EQ(languages.GetString(entry.id, "missing"), entry.text) << entry.id;
    }
}

TEST_F(LanguagesTest, EngineThreadsReadWhileTheLanguageChanges)
{
    writeLanguages();
    CLanguages languages("Languages", 2048);
    // Whichever language is current, 157 has one of these three complete texts. An empty or
    // half-changed one counts as unexpected.
    const std::set<std::string> expected = {"Confirmation", "Best\xC3\xA4tigung", "Confirmation FR"};
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                if (!expected.contains(recovery::GetTranslatedString(157))) ++unexpected;
            }
        });
    }
    // Sixty rounds visit each of the three languages twenty times. The readers are then stopped
    // and joined before the count is checked.
    for (int round = 0; round < 60; ++round) languages.SelectLanguage(round % 3);
    stop = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(unexpected, 0);
}

}  // namespace
