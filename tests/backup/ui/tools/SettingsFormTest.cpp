/*
 * Drives the preferences dialog through its real controls and checks what each showing leaves
 * behind in the global settings, the registry text, the tray, the hot key registration and the
 * loaded language file. A fixture owns a PrefsHarness, whose Show blocks while a lambda acts on
 * the modal form, so results are judged either inside the lambda or once Show has returned. The
 * settings are process-wide: tests set them before a showing, and must call SaveSettings() before
 * exported registry text reflects them. Showings within one test share the harness, so the last
 * page, queued answers and recorded boxes of an earlier one carry over to the next.
 */
#include <gtest/gtest.h>

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "backup/model/SettingsEncryptors.h"
#include "backup/model/Utils.h"
#include "backup/model/widgets/LogColors.h"
#include "backup/ui/taskprop/HotKeyEdit.h"
#include "backup/ui/tools/ColorButton.h"
#include "backup/ui/tools/PrefsExtDefinitions.h"
#include "backup/ui/tools/PrefsPages.h"
#include "backup/ui/tools/settings/SettingsFormTaskDefaults.h"
#include "platform/help/widgets/HelpKeyword.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryDatabase.h"
#include "tests/backup/ui/tools/SettingsFormHarness.h"
#include "tests/support/ScreenshotSupport.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

using platform::ui::MessageAnswer;
using prefstest::PrefsHarness;

constexpr const char* kProgramKey = "Software\\Fern Wright\\Vellumkeep\\1.0";

// Reads the registry database and not the settings in memory, so a change shows up here after
// SaveSettings() has run. A key that cannot be exported gives "<missing>" instead of stopping the
// test, which means two missing keys compare equal.
std::string exportKey(const std::string& subkey)
{
    return reg::exportRegText(*reg::Database::openDefault(), reg::Hive::CurrentUser,
                              std::string(kProgramKey) + "\\" + subkey)
        .value_or("<missing>");
}

// The sections are joined in a fixed order because the result is compared as one text with a
// golden file. Reordering the list breaks that comparison even when the stored values are right.
std::string pageSections()
{
    std::string text;
    for (const char* section : {"Startup and Shutdown", "Global Performance", "Log Display", "Interface Language"})
        text += exportKey(section);
    return text;
}

// The ASSERT macros need a function returning void, so this one uses EXPECT: a wrong name or type
// is reported with the name, and the null pointer still goes back to the caller.
template <class T>
T* control(TPrefsForm& form, const char* name)
{
    T* found = form.ControlAs<T>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Reads the Active group by name, so the answer does not depend on whether the offscreen window is
// active or the widget is disabled. It pairs with appColour, which reads the same group of the
// application palette.
QColor baseColour(QWidget* widget)
{
    return widget->palette().color(QPalette::Active, QPalette::Base);
}

QColor appColour(QPalette::ColorRole role)
{
    return QApplication::palette().color(QPalette::Active, role);
}

// Picks a colour from a colour button's drop-down, as a click on its entry.
void pickMenuColour(TColorButton* button, std::uint32_t value)
{
    // An entry without data would convert to 0 and pass for a request for colour 0, hence the
    // isValid test. Returning from the loop triggers one entry even if two carry the same value.
    for (QAction* action : button->menu()->actions())
        if (action->data().isValid() && action->data().toUInt() == value) return action->trigger();
    // Reached when the loop found no entry. The failure is recorded, but the test goes on with the
    // colour unchanged.
    ADD_FAILURE() << "no menu entry " << value;
}

// GoogleTest builds a new fixture for each test, so each starts with the harness's default
// settings, and the harness destructor resets the process-wide state before the next one.
class PrefsForm : public testing::Test {
protected:
    PrefsHarness h;
};

// ---- Opening ----

TEST_F(PrefsForm, OpeningPageAndPreselect)
{
    struct Row {
        const char* what;
        int page;
        // Index into the list of the page being opened, or -1 for none.
        int preselect;
        int expectedTab;
        int compressorShown;
        int encryptorShown;
    };
    // Taken from the built-in definitions, so the rows below can name both the last valid index
    // and the first one past the end without a fixed number.
    const int compressors = static_cast<int>(GlobalSettings().ExternalCompressors.Count());

    // Right after the start: page -1 is the first page.
    int tab = -1;
    // The lambda leaves the dialog open, so the harness cancels it and page 0 is not recorded as
    // the last accepted page.
    h.Show(-1, -1, [&](TPrefsForm& form) { tab = form.MainPageControl()->currentIndex(); });
    EXPECT_EQ(tab, 0);
    // OK on Log Display remembers it; a later Cancel elsewhere does not change it.
    EXPECT_TRUE(h.Ok(2));
    // Opening on page 3 and cancelling is the case that tells "last accepted" from "last shown":
    // the remembered page must still be 2.
    EXPECT_FALSE(h.Show(3, -1, [](TPrefsForm& form) { form.reject(); }));
    EXPECT_EQ(PrefsLastPage(), 2);

    // The first row relies on the OK on page 2 above: page -1 then resolves to 2. A preselect
    // reaches just the list of its own page, so archiver 3 on page 4 leaves the encryptors at 0,
    // and encryptor 2 on page 5 leaves the archivers at 0. An index equal to the count falls back
    // to 0.
    const Row rows[] = {
        {"last accepted page", -1, -1, 2, 0, 0},
        {"valid archiver", 4, 3, 4, 3, 0},
        {"last archiver", 4, compressors - 1, 4, compressors - 1, 0},
        {"archiver equal to the count", 4, compressors, 4, 0, 0},
        {"no archiver", 4, -1, 4, 0, 0},
        {"encryptor", 5, 2, 5, 0, 2},
        {"encryptor equal to the count", 5, 3, 5, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        h.Show(row.page, row.preselect, [&](TPrefsForm& form) {
            EXPECT_EQ(form.MainPageControl()->currentIndex(), row.expectedTab);
            EXPECT_EQ(form.CompressorsPage().ShownIndex(), row.compressorShown);
            EXPECT_EQ(form.CompressorsPage().ComboBox()->currentIndex(), row.compressorShown);
            EXPECT_EQ(form.EncryptorsPage().ShownIndex(), row.encryptorShown);
            // Checks the field contents too, since the combo box could point at the right
            // definition while the edits still show another one.
            const auto& shown = GlobalSettings().ExternalCompressors[static_cast<std::size_t>(row.compressorShown)];
            EXPECT_EQ(control<QLineEdit>(form, "ExtCompressExtractEdit")->text().toStdString(), shown.GetExtract());
            form.reject();
        });
        // Without this, a dialog that failed to open would pass, because the checks in the lambda
        // would never run.
        EXPECT_TRUE(h.opened);
    }
    // An index past the end is dropped silently, without a message box.
    EXPECT_TRUE(h.boxes->shown.empty());
}

TEST_F(PrefsForm, MissingPicturesOpenNothing)
{
    // A value that differs from the default, so that a refused opening which put defaults back
    // would change the exported text.
    GlobalSettings().LogGrid = true;
    ASSERT_TRUE(SaveSettings().ok());
    const std::string before = exportKey("");
    // Each round breaks one of the two image sets and keeps the other good, so either one missing
    // must be enough to refuse the dialog.
    for (const auto& [tabs, navigator] :
         {std::pair{":/none/ICON_PreferencesImageList_", ":/icons/taskprops/ICON_TaskPropsImageList_"},
          std::pair{":/icons/prefs/ICON_PreferencesImageList_", ":/none/ICON_TaskPropsImageList_"}}) {
        SetPrefsImagesPrefixes(tabs, navigator);
        // The recorder keeps boxes from the previous round, and the check below expects exactly
        // one.
        h.boxes->shown.clear();
        EXPECT_FALSE(h.Show(1, -1, [](TPrefsForm&) {}));
        EXPECT_FALSE(h.opened);
        ASSERT_EQ(h.boxes->shown.size(), 1u);
        EXPECT_EQ(h.boxes->shown[0].caption, "Error");
        EXPECT_EQ(h.boxes->shown[0].text, "Application images were not loaded.");
    }
    EXPECT_EQ(h.tray.visibilityCalls, 0);
    EXPECT_EQ(h.hotKeys.calls, 0);
    // Saving again before the comparison brings out changes made in memory, which the registry
    // alone would not show.
    ASSERT_TRUE(SaveSettings().ok());
    EXPECT_EQ(exportKey(""), before);
}

TEST_F(PrefsForm, FrameControlsAndHelpKeywords)
{
    h.Show(0, -1, [](TPrefsForm& form) {
        EXPECT_EQ(form.windowTitle(), "Vellumkeep Preferences");
        QTabWidget* tabs = form.MainPageControl();
        const char* sheets[] = {"StartupTabSheet",     "PerformanceTabSheet", "LogDisplayTabSheet",
                                "InterfaceLanguageTabSheet", "ExtCompressTabSheet", "ExtCryptTabSheet",
                                "TaskTabSheet"};
        const char* captions[] = {"&Startup and Shutdown", "Global Performance", "&Log Display",
                                  "&Interface Language",   "External Compressors", "External Encryptors",
                                  "Task Defaults"};
        // A failed ASSERT leaves the lambda and not the test. It keeps the loop from asking for
        // tabs that do not exist, and the harness then cancels the dialog.
        ASSERT_EQ(tabs->count(), 7);
        for (int i = 0; i < 7; ++i) {
            // QScrollArea puts its content inside a viewport, so the sheet's parent is the
            // viewport and its grandparent is the scroll area, which must be the tab page itself.
            EXPECT_EQ(tabs->widget(i)->findChild<QWidget*>(sheets[i])->parentWidget()->parentWidget(), tabs->widget(i))
                << "each sheet in a scroll area of its own";
            EXPECT_EQ(tabs->tabText(i), captions[i]);
            EXPECT_FALSE(tabs->tabIcon(i).isNull());
        }
        EXPECT_TRUE(control<QPushButton>(form, "OkButton")->isDefault());
        EXPECT_EQ(platform::help::HelpKeywordOf(&form), "/files/preferences.html");
        EXPECT_EQ(platform::help::HelpKeywordOf(control<QWidget>(form, "StartupRunMinimizedCheckBox")),
                  "/files/preferences.startup.html");
        EXPECT_EQ(platform::help::HelpKeywordOf(control<QWidget>(form, "LanguageListView")),
                  "/files/preferences.language.html");
        // This control answers with the same topic as the whole form, unlike the startup and
        // language controls above, which have topics of their own.
        EXPECT_EQ(platform::help::HelpKeywordOf(control<QWidget>(form, "PerformanceIdleCheckBox")),
                  "/files/preferences.html");
        // One row of tabs: the whole bar fits.
        EXPECT_GE(tabs->width(), tabs->tabBar()->sizeHint().width());
        // One spin box answers to both names, so a test may use either of them for the same
        // widget.
        EXPECT_EQ(form.Control("PerformanceIdlePauseUpDown"), form.Control("PerformanceIdlePauseEdit"));
    });
    // Esc and the close box cancel.
    EXPECT_FALSE(h.Show(0, -1, [](TPrefsForm& form) { QTest::keyClick(&form, Qt::Key_Escape); }));
    // Show returns false for a harness cancel as well. It is leftOpen being false that proves the
    // key closed the dialog by itself.
    EXPECT_FALSE(h.leftOpen);
    EXPECT_FALSE(h.Show(0, -1, [](TPrefsForm& form) { form.close(); }));
    EXPECT_FALSE(h.leftOpen);
}

// ---- Pages 0 to 3 copied back ----

// Changes every control of the first four pages (the pause box excepted,
// which holds a stored value outside its range).
void changeEveryControl(TPrefsForm& form, PrefsHarness& h)
{
    // A click flips the box, so the outcome depends on the state at opening. Called on two dialogs
    // opened from the same settings, it makes the same changes both times.
    for (const char* name : {"StartupRunMinimizedCheckBox", "StartupHideTrayIconCheckBox", "StartupShowSplashCheckBox",
                             "StartupShutDownAtCloseCheckBox", "StartupConfirmShutDownCheckBox",
                             "StartupShowWindowHotkeyUseCheckBox", "PerformanceIdleCheckBox", "LogDisplayGridCheckBox"})
        control<QCheckBox>(form, name)->click();
    // The hot key box is disabled until its check box is ticked, which the loop above has just
    // done. Moving this key press before the loop would send it to a disabled box.
    auto* hotKey = control<THotKeyEdit>(form, "StartupShowWindowHotkey");
    QTest::keyClick(hotKey, Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    control<QRadioButton>(form, "PerformanceSimultaneousDisableRadioButton")->click();
    // Choosing the custom folder enables the browse button, so this must come before the click on
    // that button.
    control<QRadioButton>(form, "PerformanceTempDirCustomRadioButton")->click();
    // The fake chooser answers during the click, so the answer has to be in the queue beforehand.
    h.chooser->answers.push_back({"/srv/scratch"});
    control<QPushButton>(form, "PerformanceTempDirCustomButton")->click();

    auto& log = form.LogDisplayPage();
    pickMenuColour(log.ColorButton(0, true), 0xFF000005u);  // the window colour, kept as a system colour
    // Colour values here hold red in the lowest byte, so 0x0000FF is red and not blue.
    pickMenuColour(log.ColorButton(4, true), 0x0000FFu);
    for (int kind = 0; kind < TPrefsLogDisplayPage::kColorKinds; ++kind) {
        // Kinds 0 and 4 got their backgrounds above and are left out here, so the loop does not
        // overwrite them.
        if (kind != 0 && kind != 4) pickMenuColour(log.ColorButton(kind, true), 0x808000u);
        // Each kind gets a text colour of its own: kind 0 takes menu entry 1, kind 1 takes entry
        // 2, and so on. Two kinds swapped on the way to the registry would therefore show in the
        // golden file.
        pickMenuColour(log.ColorButton(kind, false), TColorButton::MenuColors()[static_cast<std::size_t>(kind + 1)]);
    }
    h.chooser->fontAnswers.push_back(platform::ui::FontChoice{"DejaVu Sans Mono", 11});
    control<QPushButton>(form, "LogDisplayFontButton")->click();

    QTreeWidget* languages = control<QTreeWidget>(form, "LanguageListView");
    // The row exists because the test writes Custom.lng into the program folder before opening the
    // dialog. Without it, value(0) would give a null item and leave no language selected.
    languages->setCurrentItem(languages->findItems("Custom", Qt::MatchExactly).value(0));
}

TEST_F(PrefsForm, EveryControlOfTheFirstPagesCopiedBackOnOk)
{
    fwtest::writeFile(h.programFolder / "Custom.lng", "[Misc]\n");
    // Lies outside the range of the pause box, and is meant to pass through an OK without being
    // clamped. This is why changeEveryControl leaves that box alone.
    GlobalSettings().SchedulePauseMin = 40000;
    ASSERT_TRUE(SaveSettings().ok());
    // Taken after the save, so it already contains the 40000 and any difference later comes from
    // the dialog.
    const std::string before = pageSections();

    // Cancel copies nothing back.
    EXPECT_FALSE(h.Show(0, -1, [&](TPrefsForm& form) {
        changeEveryControl(form, h);
        form.reject();
    }));
    ASSERT_TRUE(SaveSettings().ok());
    EXPECT_EQ(pageSections(), before);
    // Selecting a language in the list loads nothing by itself; that waits for OK.
    EXPECT_EQ(LanguageFile(), nullptr);

    // The cancelled run left the settings as they were, so the same clicks flip the boxes the same
    // way again, and this time the result is kept.
    EXPECT_TRUE(h.Ok(0, [&](TPrefsForm& form) {
        EXPECT_EQ(control<QSpinBox>(form, "PerformanceIdlePauseEdit")->value(), 40000);
        changeEveryControl(form, h);
        EXPECT_EQ(h.chooser->requests.back().title, "Browse for folder");
        EXPECT_EQ(control<QLabel>(form, "LogDisplayFontNameLabel")->text(), "DejaVu Sans Mono");
        EXPECT_EQ(control<QLabel>(form, "LogDisplayFontSizeLabel")->text(), "11");
    }));
    ASSERT_TRUE(SaveSettings().ok());
    // Compares whole sections as text, so an extra, missing or renamed value fails as well as a
    // wrong one.
    EXPECT_EQ(pageSections(), fwtest::readFile(fs::path(FW_PREFS_GOLDEN) / "PrefsPages.reg"));
    EXPECT_NE(LanguageFile(), nullptr);
    // Counts both showings: the cancelled one must not have registered the hot key, and the
    // accepted one does it once.
    EXPECT_EQ(h.hotKeys.calls, 1);
    EXPECT_FALSE(h.tray.IsVisible());
}

TEST_F(PrefsForm, AutostartOnEveryOkOnly)
{
    // Covers all eight combinations. For example, before true, tick false and Cancel must leave
    // autostart on, while the same with OK must turn it off.
    for (bool before : {false, true})
        for (bool tick : {false, true})
            for (bool ok : {false, true}) {
                SCOPED_TRACE(testing::Message() << "before " << before << " tick " << tick << " ok " << ok);
                if (before)
                    SetAutoStart();
                else
                    RemoveAutoStart();
                ASSERT_EQ(IsAutoStartSet(), before);
                // The desktop file is checked beside IsAutoStartSet() so that the function is held
                // to what is on disk. The harness points XDG_CONFIG_HOME into a temporary folder,
                // which keeps the user's own autostart entry out of the test.
                ASSERT_EQ(fs::exists(AutoStartDesktopFile()), before);
                h.Show(0, -1, [&](TPrefsForm& form) {
                    auto* box = control<QCheckBox>(form, "StartupCheckBoxRunAtSystemStartup");
                    EXPECT_EQ(box->isChecked(), before);
                    // Clicks just when the state differs, so the rows where tick equals before
                    // test an OK on an untouched box.
                    if (box->isChecked() != tick) box->click();
                    if (ok)
                        form.OkButtonClick();
                    else
                        form.reject();
                });
                const bool expected = ok ? tick : before;
                EXPECT_EQ(IsAutoStartSet(), expected);
                EXPECT_EQ(fs::exists(AutoStartDesktopFile()), expected);
            }
}

TEST_F(PrefsForm, OkShowsOrHidesTheTrayAndRegistersTheHotKeyOnce)
{
    EXPECT_FALSE(h.Show(0, -1, [](TPrefsForm& form) {
        control<QCheckBox>(form, "StartupHideTrayIconCheckBox")->click();
        form.reject();
    }));
    EXPECT_EQ(h.tray.visibilityCalls, 0);
    EXPECT_EQ(h.hotKeys.calls, 0);
    // The cancelled tick above was dropped, so this click ticks the box again from the off state
    // and the tray icon goes away.
    EXPECT_TRUE(h.Ok(0, [](TPrefsForm& form) { control<QCheckBox>(form, "StartupHideTrayIconCheckBox")->click(); }));
    EXPECT_FALSE(h.tray.IsVisible());
    EXPECT_EQ(h.hotKeys.calls, 1);
    // The previous OK stored the tick, so the same click now clears it and the icon returns.
    EXPECT_TRUE(h.Ok(0, [](TPrefsForm& form) { control<QCheckBox>(form, "StartupHideTrayIconCheckBox")->click(); }));
    EXPECT_TRUE(h.tray.IsVisible());
    // The hot key is registered again on each accepted dialog, even though neither showing touched
    // the hot key settings.
    EXPECT_EQ(h.hotKeys.calls, 2);
}

TEST_F(PrefsForm, EnablingRules)
{
    struct Row {
        const char* governing;  // clicked to switch
        std::vector<const char*> controls;
        // These take the normal edit background while enabled and the button colour while
        // disabled, which is checked apart from isEnabled().
        std::vector<const char*> edits;  // painted
        bool enabledAtFirst;
    };
    const Row rows[] = {
        {"PerformanceIdleCheckBox",
         {"PerformanceIdlePauseLabel", "PerformanceIdlePauseEdit", "PerformanceIdleMinutesLabel"},
         {"PerformanceIdlePauseUpDown"},
         true},
        {"PerformanceTempDirCustomRadioButton",
         {"PerformanceTempDirCustomEdit", "PerformanceTempDirCustomButton"},
         {"PerformanceTempDirCustomEdit"},
         false},
        {"StartupShowWindowHotkeyUseCheckBox",
         {"StartupShowWindowHotkey", "StartupHotkeyResetButton"},
         {"StartupShowWindowHotkey"},
         false},
    };
    // The dialog opens on page 1 although the hot key controls sit on page 0. Enabled states,
    // palettes and click() do not need the page to be visible.
    h.Show(1, -1, [&](TPrefsForm& form) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.governing);
            bool enabled = row.enabledAtFirst;
            // Three steps check the first state, the switched state and the way back, and each
            // ends with a click. The odd number matters: the hot key row goes off, on, off and
            // ends on, which leaves its box enabled for the reset check after the loops.
            for (int step = 0; step < 3; ++step) {
                for (const char* name : row.controls) EXPECT_EQ(control<QWidget>(form, name)->isEnabled(), enabled) << name;
                for (const char* name : row.edits)
                    EXPECT_EQ(baseColour(control<QWidget>(form, name)),
                              appColour(enabled ? QPalette::Base : QPalette::Button));
                // Clicking a chosen radio button does not clear it, so switching back means
                // clicking its sibling.
                if (std::string_view(row.governing) == "PerformanceTempDirCustomRadioButton")
                    control<QRadioButton>(form, enabled ? "PerformanceTempDirDefaultRadioButton"
                                                        : "PerformanceTempDirCustomRadioButton")
                        ->click();
                else
                    control<QCheckBox>(form, row.governing)->click();
                enabled = !enabled;
            }
        }
        // The reset button sets no hot key.
        auto* hotKey = control<THotKeyEdit>(form, "StartupShowWindowHotkey");
        QTest::keyClick(hotKey, Qt::Key_F5, Qt::ShiftModifier);
        // Proves that the key press was taken; otherwise the zero after the reset would show
        // nothing.
        EXPECT_NE(hotKey->HotKey(), 0);
        control<QPushButton>(form, "StartupHotkeyResetButton")->click();
        EXPECT_EQ(hotKey->HotKey(), 0);
    });
}

// The program's own hot key takes no key that every other program is typed
// with, and says why beside the box.
TEST_F(PrefsForm, ABareKeyIsRefusedAsTheProgramsHotKey)
{
    EXPECT_TRUE(h.Ok(0, [](TPrefsForm& form) {
        control<QCheckBox>(form, "StartupShowWindowHotkeyUseCheckBox")->click();
        auto* hotKey = control<THotKeyEdit>(form, "StartupShowWindowHotkey");
        auto* why = control<QLabel>(form, "StartupHotkeyValidLabel");
        // A digit without a modifier is refused: the value stays 0 and the label gives the reason.
        QTest::keyClick(hotKey, Qt::Key_7);
        EXPECT_EQ(hotKey->HotKey(), 0);
        EXPECT_EQ(hotKey->text(), "None");
        EXPECT_EQ(why->text(), "Not taken: a hot key needs Ctrl or Alt, or is one of F1 to F24.");
        EXPECT_TRUE(why->isVisible());
        QTest::keyClick(hotKey, Qt::Key_7, Qt::AltModifier);
        EXPECT_EQ(hotKey->text(), "Alt+7");
        EXPECT_EQ(why->text(), "");
        // Shift alone does not make 7 acceptable. The refusal keeps the earlier Alt+7 instead of
        // clearing it, and the label is filled again.
        QTest::keyClick(hotKey, Qt::Key_7, Qt::ShiftModifier);
        EXPECT_EQ(hotKey->text(), "Alt+7");
        EXPECT_NE(why->text(), "");
        control<QPushButton>(form, "StartupHotkeyResetButton")->click();
        // The reset also removes the reason left by the refused Shift+7, which would no longer
        // match the empty box.
        EXPECT_EQ(why->text(), "");
        // The last accepted key is the one that OK stores, so the settings below must hold Ctrl+7
        // and nothing of Alt+7.
        QTest::keyClick(hotKey, Qt::Key_7, Qt::ControlModifier);
    }));
    EXPECT_TRUE(GlobalSettings().StartupHotKeyUse);
    EXPECT_EQ(GlobalSettings().StartupHotKey, 0x4037);  // Ctrl+7
}

TEST_F(PrefsForm, CpuLinkShowsTheTaskDefaultsPage)
{
    h.Show(1, -1, [](TPrefsForm& form) {
        auto* link = control<QLabel>(form, "PerformanceCpuLinkLabel");
        QEvent enter(QEvent::Enter);
        // sendEvent delivers at once, so the underline can be checked on the next line without a
        // real pointer or an event loop turn.
        QApplication::sendEvent(link, &enter);
        EXPECT_TRUE(link->font().underline());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(link, &leave);
        EXPECT_FALSE(link->font().underline());
        QTest::mouseClick(link, Qt::LeftButton);
        EXPECT_EQ(form.MainPageControl()->currentIndex(), 6);
        EXPECT_EQ(form.TaskDefaultsPage().SelectedNode(), tdPerformance);
        // OK is needed here, because the page and the tree node are remembered on acceptance.
        form.OkButtonClick();
    });
    EXPECT_EQ(PrefsLastPage(), 6);
    EXPECT_EQ(PrefsLastTaskNode(), tdPerformance);
    // The next opening on the last page shows that node again.
    h.Show(-1, -1, [](TPrefsForm& form) {
        EXPECT_EQ(form.MainPageControl()->currentIndex(), 6);
        EXPECT_EQ(form.TaskDefaultsPage().SelectedNode(), tdPerformance);
    });
}

// ---- Log Display sample ----

TEST_F(PrefsForm, LogSampleFollowsColoursFontAndGrid)
{
    GlobalSettings().LogFontName = "";
    h.Show(2, -1, [&](TPrefsForm& form) {
        auto& page = form.LogDisplayPage();
        QTreeWidget* sample = page.Sample();
        // The checks below index rows up to 9, and a missing row would be a null item.
        ASSERT_EQ(sample->topLevelItemCount(), 10);
        EXPECT_EQ(sample->topLevelItem(6)->text(4), "< FTP responce 09876543210987654321 file.txt");
        EXPECT_EQ(sample->topLevelItem(1)->text(4), "Skipping unchanged \"/home/me/Work/FAQ.doc\".");
        EXPECT_EQ(sample->topLevelItem(9)->text(1), "10");
        // family() gives the name that was asked for and not the font drawn, so this holds on a
        // machine without that family.
        EXPECT_EQ(sample->font().family(), QFont("Tahoma").family());

        // Errors (row 4) take the chosen background; Other... through the chooser.
        h.chooser->colorAnswers.push_back(0x123456u);
        page.ColorButton(4, true)->ChooseOther();
        // The chooser speaks with red first and the button stores red in the lowest byte. 0x123456
        // is red 0x12, green 0x34, blue 0x56, so the stored value is 0x563412.
        EXPECT_EQ(page.ColorButton(4, true)->Value(), 0x563412u);
        // Colour kinds and sample rows are numbered differently: kind 4 paints the row at index 3.
        // The row at index 2 is checked next to show that its neighbour is untouched.
        EXPECT_EQ(sample->topLevelItem(3)->background(4).color(), QColor(0x12, 0x34, 0x56));
        EXPECT_EQ(sample->topLevelItem(2)->background(4).color(), appColour(QPalette::Base));  // files: window colour
        pickMenuColour(page.ColorButton(7, false), 0x0000FFu);
        EXPECT_EQ(sample->topLevelItem(7)->foreground(0).color(), QColor(Qt::red));
        // FTP received (row 7) has its own pair.
        pickMenuColour(page.ColorButton(6, true), 0x00FF00u);
        EXPECT_EQ(sample->topLevelItem(6)->background(4).color(), QColor(Qt::green));
        // The row just before it must stay as it was, or the two FTP kinds would be sharing one
        // colour.
        EXPECT_NE(sample->topLevelItem(5)->background(4).color(), QColor(Qt::green));

        h.chooser->fontAnswers.push_back(platform::ui::FontChoice{"DejaVu Serif", 14});
        control<QPushButton>(form, "LogDisplayFontButton")->click();
        EXPECT_EQ(sample->topLevelItem(0)->font(4).family(), "DejaVu Serif");
        EXPECT_EQ(sample->topLevelItem(0)->font(4).pointSize(), 14);
        // This request belongs to the click above and was made before its answer applied, so it
        // carries size 9 and not 14.
        EXPECT_EQ(h.chooser->fontRequests.back(), (platform::ui::FontChoice{"", 9}));
        // A cancelled choice keeps the labels.
        control<QPushButton>(form, "LogDisplayFontButton")->click();
        // The one queued font answer was used by the first click. The second click finds the queue
        // empty, which the fake treats as a cancel.
        EXPECT_EQ(control<QLabel>(form, "LogDisplayFontNameLabel")->text(), "DejaVu Serif");

        auto* grid = dynamic_cast<TLogGridDelegate*>(sample->itemDelegate());
        ASSERT_NE(grid, nullptr);
        EXPECT_FALSE(grid->Grid());
        control<QCheckBox>(form, "LogDisplayGridCheckBox")->click();
        EXPECT_TRUE(grid->Grid());
        control<QCheckBox>(form, "LogDisplayGridCheckBox")->click();
        EXPECT_FALSE(grid->Grid());
    });
}

TEST_F(PrefsForm, LogFontNamedAsDrawnWhileTheStoredNameStays)
{
    // A family the desktop lacks is drawn in another one; the page names that one.
    GlobalSettings().LogFontName = "No Such Family 97";
    EXPECT_TRUE(h.Ok(2, [&](TPrefsForm& form) {
        const QString shown = control<QLabel>(form, "LogDisplayFontNameLabel")->text();
        EXPECT_NE(shown, "No Such Family 97");
        EXPECT_TRUE(QFontDatabase::families().contains(shown)) << shown.toStdString();
        // QFontInfo reports the font really used, while QFont would repeat the missing name. The
        // label has to agree with the former.
        EXPECT_EQ(shown, QFontInfo(form.LogDisplayPage().Sample()->font()).family());
        control<QPushButton>(form, "LogDisplayFontButton")->click();  // cancelled
        // The chooser is offered the stored name and not the substitute shown on the label.
        EXPECT_EQ(h.chooser->fontRequests.back().name, "No Such Family 97");
    }));
    // An OK without a new choice must not write the substitute's name over the stored one, or
    // opening the page on a machine lacking the font would lose the setting.
    EXPECT_EQ(GlobalSettings().LogFontName, "No Such Family 97");
}

// ---- Interface Language ----

class PrefsLanguage : public PrefsForm {
protected:
    PrefsLanguage()
    {
        // The base fixture is built first, so the program folder already exists. The names mix
        // upper and lower case on purpose, and notes.txt must not be taken for a language.
        for (const char* name : {"GERMAN.LNG", "francais.lng", "Custom.lng", "notes.txt"})
            fwtest::writeFile(h.programFolder / name, "[Misc]\nstrError=E\n");
    }

    // QIcon has no equality operator, so flags are compared as 16 by 16 images rendered the same
    // way on both sides.
    static QImage flag(int index)
    {
        return QIcon(QString(":/icons/prefs/ICON_LanguageImageList_%1").arg(index)).pixmap(16, 16).toImage();
    }
};

TEST_F(PrefsLanguage, RowsCaptionsAndFlags)
{
    h.Show(3, -1, [](TPrefsForm& form) {
        QTreeWidget* list = control<QTreeWidget>(form, "LanguageListView");
        // English comes first and the others follow in order of caption. A caption is the file
        // name without its extension, with the first letter large and the rest small, as
        // GERMAN.LNG gives "German". "Custom" shows flag 0.
        const std::pair<const char*, int> rows[] = {
            {"English (Default)", 1}, {"Custom", 0}, {"Francais", 6}, {"German", 5}};
        ASSERT_EQ(list->topLevelItemCount(), 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(list->topLevelItem(i)->text(0), rows[i].first);
            EXPECT_EQ(list->topLevelItem(i)->icon(0).pixmap(16, 16).toImage(), flag(rows[i].second)) << i;
        }
        EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
    });
}

TEST_F(PrefsLanguage, OkLoadsOrDropsOnlyAChangedLanguage)
{
    // Spelled unlike the file on disk, GERMAN.LNG, so the list has to find the row without regard
    // to case.
    GlobalSettings().Language = "german.lng";
    const LanguageFilePtr loaded = LoadLanguageFile("GERMAN.LNG");
    ASSERT_NE(loaded, nullptr);

    // Unchanged: the setting and the loaded file object stay.
    EXPECT_TRUE(h.Ok(3, [](TPrefsForm& form) {
        QTreeWidget* list = control<QTreeWidget>(form, "LanguageListView");
        EXPECT_EQ(list->currentItem()->text(0), "German");
    }));
    // The rows are English, Custom, Francais and German, counted from 0.
    EXPECT_EQ(PrefsOpenLanguageIndex(), 3);
    // An OK without a change must not rewrite the setting with the spelling used on disk.
    EXPECT_EQ(GlobalSettings().Language, "german.lng");
    // Compares the object and not its contents, so a needless reload of the same file would fail
    // here.
    EXPECT_EQ(LanguageFile(), loaded);

    // Francais loads at once, under its name on disk.
    EXPECT_TRUE(h.Ok(3, [](TPrefsForm& form) {
        QTreeWidget* list = control<QTreeWidget>(form, "LanguageListView");
        list->setCurrentItem(list->topLevelItem(2));
    }));
    // The setting takes the file's real name and not the caption "Francais".
    EXPECT_EQ(GlobalSettings().Language, "francais.lng");
    ASSERT_NE(LanguageFile(), nullptr);
    EXPECT_NE(LanguageFile(), loaded);

    // English clears both.
    EXPECT_TRUE(h.Ok(3, [](TPrefsForm& form) {
        QTreeWidget* list = control<QTreeWidget>(form, "LanguageListView");
        EXPECT_EQ(list->currentItem()->text(0), "Francais");
        list->setCurrentItem(list->topLevelItem(0));
    }));
    EXPECT_EQ(GlobalSettings().Language, "");
    EXPECT_EQ(LanguageFile(), nullptr);

    // Cancel after a choice changes nothing.
    EXPECT_FALSE(h.Show(3, -1, [](TPrefsForm& form) {
        QTreeWidget* list = control<QTreeWidget>(form, "LanguageListView");
        list->setCurrentItem(list->topLevelItem(3));
        form.reject();
    }));
    EXPECT_EQ(GlobalSettings().Language, "");
    EXPECT_EQ(LanguageFile(), nullptr);
}

// ---- External archivers and encryptors ----

TEST_F(PrefsForm, DefinitionsEditedInPlace)
{
    // A reference to the live list, so it shows the dialog's changes at once. Definitions are
    // edited directly in the settings, which is why Cancel does not undo them in this test.
    auto& compressors = GlobalSettings().ExternalCompressors;
    // Compares names exactly, so "zip" and "ZIP" are told apart, as the last part of the test
    // needs. Positions shift when definitions are deleted or restored, so they are looked up
    // afresh.
    const auto index = [&](const std::string& name) {
        for (std::size_t i = 0; i < compressors.Count(); ++i)
            if (compressors[i].GetName() == name) return static_cast<int>(i);
        return -1;
    };
    const auto pick = [](TPrefsForm& form, const QString& name) {
        QComboBox* combo = control<QComboBox>(form, "ExtCompressComboBox");
        // Setting the index from code does not emit activated(), which a user's pick would, so the
        // page's handler is called by hand afterwards.
        combo->setCurrentIndex(combo->findText(name));
        form.CompressorsPage().ComboBoxChange();
    };
    const auto edit = [](TPrefsForm& form, const char* name) { return control<QLineEdit>(form, name); };
    ASSERT_TRUE(SaveSettings().ok());
    // Saving clears the flags. Starting from all clear, a flag seen later must come from an edit
    // in the dialog.
    for (std::size_t i = 0; i < compressors.Count(); ++i) ASSERT_FALSE(compressors[i].Modified);
    // A copy of the built-in command, kept to check Restore Defaults after the live record has
    // been changed.
    const std::string zipAdd = compressors[static_cast<std::size_t>(index("ZIP"))].GetAddFiles();

    // An edit of RAR survives picking ZIP and Cancel.
    h.Show(4, index("RAR"), [&](TPrefsForm& form) {
        edit(form, "ExtCompressTestEdit")->setText("rar t -y %ARCHIVE%");
        // Picking another definition first stores the edits into the one shown, and then loads the
        // new one. This is how the RAR text reaches the settings although the dialog is cancelled.
        pick(form, "ZIP");
        EXPECT_EQ(edit(form, "ExtCompressAddFilesEdit")->text().toStdString(), zipAdd);
        form.reject();
    });
    const auto& rar = compressors[static_cast<std::size_t>(index("RAR"))];
    EXPECT_EQ(rar.GetTest(), "rar t -y %ARCHIVE%");
    EXPECT_TRUE(rar.Modified);

    // Typing, then Add: the typed text is lost; the new one is last, and shown
    // and selected, so that its commands are not typed over another's.
    h.chooser->textAnswers = {std::string("Packer"), std::string("rar"), std::string(""), std::string("a\\b")};
    // The four queued names are taken in order by the first four clicks on Add: "Packer" is
    // accepted and the next three are refused. A fifth click finds nothing queued and counts as a
    // cancel.
    h.Show(4, 2, [&](TPrefsForm& form) {
        const std::string before = compressors[2].GetExtract();
        edit(form, "ExtCompressExtractEdit")->setText("lost");
        control<QPushButton>(form, "ExtCompressAddButton")->click();
        // Add drops the typed text, whereas picking another definition would have stored it.
        EXPECT_EQ(compressors[2].GetExtract(), before);
        QComboBox* combo = control<QComboBox>(form, "ExtCompressComboBox");
        EXPECT_EQ(combo->itemText(combo->count() - 1), "Packer");
        EXPECT_EQ(combo->currentIndex(), combo->count() - 1);
        EXPECT_EQ(form.CompressorsPage().ShownIndex(), combo->count() - 1);
        EXPECT_TRUE(edit(form, "ExtCompressExtractEdit")->text().isEmpty());
        edit(form, "ExtCompressExtractEdit")->setText("packer x %%A");
        pick(form, "RAR");
        // The text typed after Add belongs to the new definition. The next line checks that it did
        // not land in the one shown before Add was clicked.
        EXPECT_EQ(compressors[compressors.Count() - 1].GetExtract(), "packer x %%A");
        EXPECT_EQ(compressors[2].GetExtract(), before);
        pick(form, "Packer");
        EXPECT_EQ(h.chooser->textRequests.back().caption, "New Compressor");
        EXPECT_EQ(h.chooser->textRequests.back().prompt, "Please provide compressor name:");
        // "rar" (another case of RAR), an empty name and one with "\" are refused.
        const int count = combo->count();
        for (int i = 0; i < 3; ++i) control<QPushButton>(form, "ExtCompressAddButton")->click();
        EXPECT_EQ(combo->count(), count);
        // One box for each refusal. The cancelled Add further down must leave this number as it
        // is.
        EXPECT_EQ(h.boxes->shown.size(), 3u);
        for (const auto& box : h.boxes->shown) EXPECT_EQ(box.caption, "Error");
        // Cancelled: nothing.
        control<QPushButton>(form, "ExtCompressAddButton")->click();
        EXPECT_EQ(combo->count(), count);
        EXPECT_EQ(h.boxes->shown.size(), 3u);
        form.reject();
    });
    EXPECT_EQ(compressors[compressors.Count() - 1].GetName(), "Packer");
    EXPECT_TRUE(compressors[compressors.Count() - 1].Modified);

    // Deleting the shown definition; No keeps it.
    h.boxes->answers = {MessageAnswer::No, MessageAnswer::Yes};
    // The first click on Delete gets No and the second gets Yes, so the same button is seen
    // keeping and removing the definition.
    h.Show(4, index("ACE"), [&](TPrefsForm& form) {
        control<QPushButton>(form, "ExtCompressDeleteButton")->click();
        EXPECT_NE(index("ACE"), -1);
        control<QPushButton>(form, "ExtCompressDeleteButton")->click();
        EXPECT_EQ(h.boxes->shown.back().text, "Are you sure you want to delete \"ACE\" archivator from list?");
        EXPECT_EQ(h.boxes->shown.back().caption, "Confirmation");
        EXPECT_EQ(index("ACE"), -1);
        // After a deletion nothing is selected in place of the old entry: the index is -1, the
        // fields are empty and Delete is disabled until another pick.
        EXPECT_EQ(control<QComboBox>(form, "ExtCompressComboBox")->currentIndex(), -1);
        EXPECT_EQ(form.CompressorsPage().ShownIndex(), -1);
        EXPECT_TRUE(edit(form, "ExtCompressExtractEdit")->text().isEmpty());
        EXPECT_FALSE(control<QPushButton>(form, "ExtCompressDeleteButton")->isEnabled());
        // Covers an OK while no definition is shown, when there is no record for the empty fields
        // to go into.
        form.OkButtonClick();
    });

    // Restore Defaults: ACE comes back at the end, ZIP gets its commands back,
    // "Packer" stays; a "zip" typed by the user takes the built-in record.
    h.boxes->answers = {MessageAnswer::Yes, MessageAnswer::Yes, MessageAnswer::Yes};
    // Not used in the next showing, which never clicks Add. It waits for the last part of the
    // test, where "zip" is added.
    h.chooser->textAnswers = {std::string("zip")};
    // Counted while ACE is deleted, so Restore Defaults must bring it up by exactly one.
    const std::size_t countBefore = compressors.Count();
    h.Show(4, index("ZIP"), [&](TPrefsForm& form) {
        edit(form, "ExtCompressAddFilesEdit")->setText("zip changed");
        pick(form, "Packer");
        // Shows that the change really was stored, so the later match with zipAdd is the work of
        // Restore Defaults.
        EXPECT_EQ(compressors[static_cast<std::size_t>(index("ZIP"))].GetAddFiles(), "zip changed");
        edit(form, "ExtCompressTestEdit")->setText("pk t");
        pick(form, "ZIP");
        control<QPushButton>(form, "ExtCompressRestoreDefaultsButton")->click();
        EXPECT_EQ(h.boxes->shown.back().text, "Are you sure you want to restore default archivator's settings?");
        form.OkButtonClick();
    });
    ASSERT_EQ(compressors.Count(), countBefore + 1);
    EXPECT_EQ(compressors[compressors.Count() - 1].GetName(), "ACE");
    EXPECT_EQ(compressors[static_cast<std::size_t>(index("ZIP"))].GetAddFiles(), zipAdd);
    // Restore Defaults leaves the user's own definitions alone, including an edit made just before
    // it.
    EXPECT_EQ(compressors[static_cast<std::size_t>(index("Packer"))].GetTest(), "pk t");

    ASSERT_TRUE(SaveSettings().ok());
    const std::string stored = exportKey("External Compressors");
    EXPECT_NE(stored.find("\\External Compressors\\ACE]"), std::string::npos);
    EXPECT_NE(stored.find("\\External Compressors\\Packer]"), std::string::npos);
    EXPECT_NE(stored.find("\"Test\"=\"pk t\""), std::string::npos);
    // The changed ZIP command must be gone from the registry as well as from memory.
    EXPECT_EQ(stored.find("zip changed"), std::string::npos);

    // ZIP deleted, "zip" added by the user: Restore Defaults turns it into ZIP.
    h.boxes->answers = {MessageAnswer::Yes, MessageAnswer::Yes};
    h.Show(4, index("ZIP"), [&](TPrefsForm& form) {
        // ZIP has to go first, because a name that differs from an existing one just in case is
        // refused.
        control<QPushButton>(form, "ExtCompressDeleteButton")->click();
        control<QPushButton>(form, "ExtCompressAddButton")->click();
        ASSERT_NE(index("zip"), -1);
        const std::size_t count = compressors.Count();
        control<QPushButton>(form, "ExtCompressRestoreDefaultsButton")->click();
        // The user's "zip" is turned into the built-in record and not joined by a second one, so
        // the count stays the same while the exact name "zip" disappears.
        EXPECT_EQ(compressors.Count(), count);
        EXPECT_EQ(index("zip"), -1);
        EXPECT_EQ(compressors[static_cast<std::size_t>(index("ZIP"))].GetAddFiles(), zipAdd);
        form.reject();
    });
}

TEST_F(PrefsForm, EncryptorRowEditedThroughTheSameCode)
{
    auto& encryptors = GlobalSettings().ExternalEncryptors;
    ASSERT_GE(encryptors.Count(), 2u);
    // No other definition is picked here, so this also covers OK storing the fields of the
    // definition still on show.
    EXPECT_TRUE(h.Ok(5, [&](TPrefsForm& form) {
        EXPECT_NE(dynamic_cast<QPlainTextEdit*>(form.Control("ExtCryptDescriptionRichEdit")), nullptr);
        control<QLineEdit>(form, "ExtCryptDecryptEdit")->setText("gpg -d %%S");
        // A line break must survive the way from the text box into the setting.
        control<QPlainTextEdit>(form, "ExtCryptDescriptionRichEdit")->setPlainText("two\nlines");
    }));
    EXPECT_EQ(encryptors[0].GetDecrypt(), "gpg -d %%S");
    EXPECT_EQ(encryptors[0].GetDescription(), "two\nlines");
    EXPECT_TRUE(encryptors[0].Modified);
    h.chooser->textAnswers = {std::string("Mine")};
    h.Show(5, -1, [&](TPrefsForm& form) {
        control<QPushButton>(form, "ExtCryptAddButton")->click();
        QComboBox* combo = control<QComboBox>(form, "ExtCryptComboBox");
        EXPECT_EQ(combo->currentText(), "Mine");
        EXPECT_EQ(h.chooser->textRequests.back().caption, "New Encryptor");
        EXPECT_EQ(h.chooser->textRequests.back().prompt, "Please provide data encryptor name:");
        form.reject();
    });
    // The new encryptor stays although the dialog was cancelled, as with the archivers.
    EXPECT_EQ(encryptors[encryptors.Count() - 1].GetName(), "Mine");
}

TEST_F(PrefsForm, DefinitionsRunningTheBundledHelperSayWhatTheyDo)
{
    // Must be in place before the dialog opens, so that definitions calling the helper find it in
    // the program folder.
    std::filesystem::create_symlink(std::filesystem::path(FW_RUNTIME_DIR) / "crypt", h.programFolder / "crypt");
    auto& encryptors = GlobalSettings().ExternalEncryptors;
    auto own = std::make_unique<TExternalEncryptorSettings>();
    own->SetCommands({"Own", "Mine", "gpg -c %%S", "gpg -d %%S", "gpg"});
    encryptors.Add(std::move(own));
    const std::string helper =
        "Runs the bundled crypt helper: XChaCha20-Poly1305 with a key derived from the password by Argon2id.";
    const auto pick = [](TPrefsForm& form, const char* name) {
        auto* list = control<QComboBox>(form, "ExtCryptComboBox");
        list->setCurrentIndex(list->findText(name));
        // Emits the signal a user's pick would send, so this test goes through the page's own
        // connection instead of calling the handler.
        emit list->activated(list->currentIndex());
    };
    h.Show(5, 0, [&](TPrefsForm& form) {
        // What runs, in place of a stored text that names another cipher; a definition
        // of another program shows its own, to edit.
        auto* description = control<QPlainTextEdit>(form, "ExtCryptDescriptionRichEdit");
        struct Row {
            const char* name;
            std::string shown;
            bool readOnly;
        };
        // "Own" stands between two definitions that run the helper, so the read-only state has to
        // be lifted for it and then set again.
        const Row rows[] = {{"RC4 (128 Bit)", helper, true}, {"Own", "Mine", false}, {"DES (56 Bit)", helper, true}};
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            pick(form, row.name);
            EXPECT_EQ(description->toPlainText().toStdString(), row.shown);
            EXPECT_EQ(description->isReadOnly(), row.readOnly);
        }
        pick(form, "Own");
        description->setPlainText("Mine, edited");
        // Leaving "Own" stores its edited text. The OK that follows comes while a helper
        // definition is shown, which is when the replaced description could slip into the stored
        // one.
        pick(form, "RC4 (128 Bit)");
        form.OkButtonClick();
    });
    // The stored texts stay as they were, in memory and in the registry.
    for (std::size_t i = 0; i < DefaultExternalEncryptors().size(); ++i)
        EXPECT_EQ(encryptors.FindByName(DefaultExternalEncryptors()[i].Name)->GetDescription(),
                  DefaultExternalEncryptors()[i].Description);
    EXPECT_EQ(encryptors.FindByName("Own")->GetDescription(), "Mine, edited");
    ASSERT_TRUE(SaveSettings().ok());
    const std::string stored = exportKey("External Encryptors");
    // A phrase from a built-in description must reach the registry, while "Argon2id", which occurs
    // in the displayed helper text, must not.
    EXPECT_NE(stored.find("it is considered secure."), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Argon2id"), std::string::npos) << stored;
}

}  // namespace

namespace {

// Pages 0 to 5 under Xvfb when FW_SHEET_SCREENSHOTS names the folder.
TEST_F(PrefsForm, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // Skipping ends the test here, so ordinary runs write no pictures.
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS not set";
    for (const char* name : {"Deutsch.lng", "francais.lng", "Polski.lng"})
        fwtest::writeFile(h.programFolder / name, "[Misc]\n");
    // With the hot key in use, its box is enabled and shows a key in the picture of the startup
    // page.
    GlobalSettings().StartupHotKeyUse = true;
    GlobalSettings().StartupHotKey = HotKeyFromQtKey(Qt::Key_B, Qt::ControlModifier | Qt::AltModifier);
    std::filesystem::create_symlink(std::filesystem::path(FW_RUNTIME_DIR) / "crypt", h.programFolder / "crypt");
    const char* names[] = {"Startup", "Performance", "LogDisplay", "Language", "ExtCompress", "ExtCrypt"};
    // The names array has one entry for each of pages 0 to 5. Raising the limit to take in page 6
    // needs a seventh name, or the lookup runs past the array.
    for (int page = 0; page < 6; ++page) {
        h.Show(page, page == 4 ? 9 : -1, [&](TPrefsForm& form) {
            fwtest::shoot(form, QString("%1/PrefsForm-%2.png").arg(folder, names[page]));
            form.reject();
        });
    }
}

}  // namespace
