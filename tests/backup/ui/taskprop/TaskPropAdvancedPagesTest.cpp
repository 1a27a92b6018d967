// Options, Error Handling and the Advanced pages through EditTaskProperties:
// loading and storing every kind of control, the stored form, the dial-up
// list when the phonebook cannot be listed, the task password over its
// hash, Reset Now, the program chooser and the enabling rules on the real
// controls.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>

#include "backup/model/SettingsKeys.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/UtilsCommandLine.h"
#include "backup/runner/run/TaskThread.h"
#include "backup/ui/taskprop/TaskPropPages.h"
#include "backup/ui/taskprop/TaskPropStateRules.h"
#include "platform/dialup/FakeDialUp.h"
#include "platform/registry/RegExport.h"
#include "platform/security/PasswordHash.h"
#include "platform/ui/FakeFileChooser.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/ScreenshotSupport.h"
#include "tests/support/TestEnvironment.h"

namespace {

using taskproptest::control;

using platform::dialup::FakeDialUp;
using taskproptest::TaskDialogHarness;
using taskproptest::ExportKey;
using taskproptest::MakeValidTask;

// Compared whole with the box shown when the new password and its confirmation differ.
constexpr std::string_view kTaskPasswordMismatch =
    "The two Task's passwords entries do not match. Please reenter passwords.";

// Builds the path of a fixture from FW_SOURCE_DIR. When the variable is unset, the test is marked
// as failed and the current folder is used, so that no path is built from a null pointer.
std::filesystem::path sourcePath(const char* relative)
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    return std::filesystem::path(source ? source : ".") / relative;
}

// A control that isn't there is recorded as a failure by control(), and the click is left out. Qt
// ignores a click on a disabled button, so the control that enables another has to be clicked
// first.
void click(TTaskPropertiesForm& form, std::string_view name)
{
    if (auto* button = control<QAbstractButton>(form, name)) button->click();
}

// A missing button reads as not ticked, besides the failure that control() records.
bool ticked(TTaskPropertiesForm& form, std::string_view name)
{
    auto* button = control<QAbstractButton>(form, name);
    return button && button->isChecked();
}

std::vector<std::string> comboEntries(QComboBox* box)
{
    std::vector<std::string> entries;
    for (int i = 0; i < box->count(); ++i) entries.push_back(box->itemText(i).toStdString());
    return entries;
}

// Every test starts with a phonebook of two entries and with the hardware profiles of the fixture
// file in a registry of its own, so that the dial-up and hardware pages have something to list.
class AdvancedPages : public testing::Test {
protected:
    AdvancedPages()
    {
        // The dialog remembers its page from one opening to the next. Resetting it here and in the
        // destructor keeps one test from deciding where another one starts.
        ResetRememberedTaskPropPage();
        useDialUp({"Office", "Home"});
        fwtest::importRegFixture(fwtest::readFile(sourcePath("tests/backup/ui/taskprop/fixtures/HardwareProfiles.reg")));
    }
    ~AdvancedPages() override
    {
        // The dial-up manager is global, so the fake must not stay behind for later tests.
        FreeGlobalRASManager();
        ResetRememberedTaskPropPage();
    }

    // A phonebook of these entries behind the program's dial-up manager.
    FakeDialUp& useDialUp(const std::vector<std::string>& entries)
    {
        auto fake = std::make_unique<FakeDialUp>();
        for (const std::string& entry : entries) fake->addEntry(entry);
        // Taken before the move, which leaves the unique_ptr empty. The pointer is good only while
        // this manager stays installed; the next useDialUp or FreeGlobalRASManager ends that.
        phonebook_ = fake.get();
        CreateGlobalRASManager(std::move(fake));
        return *phonebook_;
    }

    // Declared before the harness and so destroyed after it, which keeps the test's registry in
    // place until the harness is gone.
    fwtest::ScopedRegistry registry_;
    TaskDialogHarness harness_;
    FakeDialUp* phonebook_ = nullptr;
};

// ---- Load and store ----

struct RoundTrip {
    const char* what;
    // Applied to a task that is already valid, before the dialog opens, so a case names just the
    // values it is about.
    std::function<void(TTask&)> setup;
    std::function<void(TTaskPropertiesForm&)> shown;   // what the controls show
    std::function<void(TTaskPropertiesForm&)> change;  // what the user does
    std::function<void(const TTask&)> stored;          // what OK stored
};

// Each case runs the full way once: the task is set up, the controls are compared with it, they
// are changed, OK stores them, and the task is read again.
TEST_F(AdvancedPages, ControlsLoadAndStore)
{
    // Generic, so that it fits both the steps that take the form and those that take the task.
    const auto nothing = [](auto&) {};
    const RoundTrip cases[] = {
        {"options: ticks; the value without a control stays",
         [](TTask& t) {
             t.BackupCompareAfterCopy = true;
             // No control on the page shows this value, so OK has to leave it as it was.
             t.BackupSynchronizeFileDeletions = true;
         },
         [](TTaskPropertiesForm& f) {
             EXPECT_TRUE(ticked(f, "OptionsCompareAfterCopyCheckBox"));
             EXPECT_FALSE(ticked(f, "OptionsDisableIndexFilesCheckBox"));
         },
         [](TTaskPropertiesForm& f) {
             click(f, "OptionsCompareAfterCopyCheckBox");
             click(f, "OptionsDisableIndexFilesCheckBox");
         },
         [](const TTask& t) {
             EXPECT_FALSE(t.BackupCompareAfterCopy);
             EXPECT_TRUE(t.DisableIndexFiles);
             EXPECT_TRUE(t.BackupSynchronizeFileDeletions);
         }},
        {"error handling: a retry count beyond the box opens and is kept",
         [](TTask& t) {
             // Far above the usual range of the box, which has to widen for it. Cutting it to the
             // range would change the task just by opening the dialog and pressing OK.
             t.MaxNumberOfRetries = 40000;
             t.PauseBeforeRetry = 0;
         },
         [](TTaskPropertiesForm& f) {
             // Two names lead to the same spin box, so the pointers themselves are compared.
             EXPECT_EQ(control<QSpinBox>(f, "ErrorRetryNumberUpDown"), control<QSpinBox>(f, "ErrorRetryNumberEdit"));
             EXPECT_EQ(control<QSpinBox>(f, "ErrorRetryNumberEdit")->value(), 40000);
             EXPECT_EQ(control<QSpinBox>(f, "ErrorRetryPauseEdit")->value(), 0);
             // The stop count starts at 1, while the pause above may be 0.
             EXPECT_EQ(control<QSpinBox>(f, "ErrorRetryBeforeStopEdit")->minimum(), 1);
         },
         [](TTaskPropertiesForm& f) { control<QSpinBox>(f, "ErrorRetryBeforeStopEdit")->setValue(7); },
         [](const TTask& t) {
             EXPECT_EQ(t.MaxNumberOfRetries, 40000);
             EXPECT_EQ(t.PauseBeforeRetry, 0);
             EXPECT_EQ(t.MaxNumberBeforeStop, 7);
         }},
        {"error handling: the unit's index is the unit",
         [](TTask& t) {
             t.FlagAutoReset = false;
             t.FlagAutoResetUnit = ertuDays;
         },
         [](TTaskPropertiesForm& f) {
             // The index in the list is the unit's own number: days are 3 and seconds are 0.
             // Reordering the entries would change what is stored.
             EXPECT_EQ(control<QComboBox>(f, "ErrorFlagAutoResetUnitComboBox")->currentIndex(), 3);
             // The value belongs to the automatic reset and is locked while that is not ticked.
             EXPECT_FALSE(control(f, "ErrorFlagAutoResetValueEdit")->isEnabled());
         },
         [](TTaskPropertiesForm& f) {
             click(f, "ErrorFlagAutoResetCheckBox");
             control<QComboBox>(f, "ErrorFlagAutoResetUnitComboBox")->setCurrentIndex(0);
             control<QSpinBox>(f, "ErrorFlagAutoResetValueEdit")->setValue(12);
         },
         [](const TTask& t) {
             EXPECT_TRUE(t.FlagAutoReset);
             EXPECT_EQ(t.FlagAutoResetUnit, ertuSeconds);
             EXPECT_EQ(t.FlagAutoResetValue, 12);
         }},
        {"run programs: the pair, ticks and command lines",
         [](TTask& t) {
             t.RunProgramsUseDefault = false;
             t.Before = true;
             t.BeforeProgramName = "backup-pre.sh --quiet";
             t.AfterWaitProgram = false;
         },
         [](TTaskPropertiesForm& f) {
             EXPECT_TRUE(ticked(f, "RunUseCustomRadioButton"));
             EXPECT_FALSE(ticked(f, "RunUseDefaultRadioButton"));
             EXPECT_EQ(control<QLineEdit>(f, "RunBeforeEdit")->text(), "backup-pre.sh --quiet");
             EXPECT_FALSE(ticked(f, "RunWaitAfterCheckBox"));
         },
         [](TTaskPropertiesForm& f) {
             click(f, "RunAfterCheckBox");
             control<QLineEdit>(f, "RunAfterEdit")->setText("notify.sh done");
             // Choosing the default again only changes which settings apply. The custom programs
             // and ticks, including the ones just entered, are still stored.
             click(f, "RunUseDefaultRadioButton");
         },
         [](const TTask& t) {
             EXPECT_TRUE(t.RunProgramsUseDefault);
             EXPECT_TRUE(t.Before);
             EXPECT_TRUE(t.After);
             EXPECT_EQ(t.AfterProgramName, "notify.sh done");
             EXPECT_FALSE(t.AfterWaitProgram);
         }},
        {"dial-up: an entry gone from the phonebook opens on [none] and stores it",
         [](TTask& t) { t.DialEntry = "Gone"; },
         [](TTaskPropertiesForm& f) {
             auto* list = control<QComboBox>(f, "DialComboBox");
             // The list holds [none] followed by the phonebook. An entry the phonebook no longer
             // has is not added, so the first row is chosen and OK stores "[none]" without any
             // change by the user.
             EXPECT_EQ(comboEntries(list), (std::vector<std::string>{"[none]", "Office", "Home"}));
             EXPECT_EQ(list->currentIndex(), 0);
         },
         nothing, [](const TTask& t) { EXPECT_EQ(t.DialEntry, "[none]"); }},
        {"dial-up: the stored entry chosen, another one stored",
         [](TTask& t) {
             t.DialUseDefault = false;
             t.DialEntry = "Home";
             t.DisconnectAfter = false;
         },
         [](TTaskPropertiesForm& f) {
             EXPECT_EQ(control<QComboBox>(f, "DialComboBox")->currentText(), "Home");
             EXPECT_TRUE(control(f, "DialDisconnectAfterCheckBox")->isEnabled());
         },
         [](TTaskPropertiesForm& f) {
             // Disconnecting makes sense only with an entry to dial, so [none] locks the box and
             // "Office" frees it.
             control<QComboBox>(f, "DialComboBox")->setCurrentIndex(0);
             EXPECT_FALSE(control(f, "DialDisconnectAfterCheckBox")->isEnabled());
             control<QComboBox>(f, "DialComboBox")->setCurrentIndex(1);
             EXPECT_TRUE(control(f, "DialDisconnectAfterCheckBox")->isEnabled());
             // Clicked after an entry was chosen, because the click would have no effect while
             // [none] keeps the box disabled.
             click(f, "DialDisconnectAfterCheckBox");
         },
         [](const TTask& t) {
             EXPECT_FALSE(t.DialUseDefault);
             EXPECT_EQ(t.DialEntry, "Office");
             EXPECT_TRUE(t.DisconnectAfter);
         }},
        {"hardware: known names stay ticked whatever their case, an unknown one is dropped",
         [](TTask& t) { t.SkipList = R"(docked,"HOME OFFICE",Gone)"; },
         [](TTaskPropertiesForm& f) {
             auto* list = control<QListWidget>(f, "HardwareCheckListBox");
             // The three profiles are those of the fixture; stopping on another count protects the
             // item calls below.
             ASSERT_EQ(list->count(), 3);
             // The name shown is spelled as the profile has it, not as the task wrote it in
             // capitals.
             EXPECT_EQ(list->item(1)->text(), "Home Office");
             EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
             EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
             EXPECT_EQ(list->item(2)->checkState(), Qt::Unchecked);
         },
         [](TTaskPropertiesForm& f) {
             auto* list = control<QListWidget>(f, "HardwareCheckListBox");
             // With the first item off and the third on, the stored text becomes "Home
             // Office",Travel. A name with a space is quoted, and "Gone" is lost because no item
             // stands for it.
             list->item(0)->setCheckState(Qt::Unchecked);
             list->item(2)->setCheckState(Qt::Checked);
         },
         [](const TTask& t) { EXPECT_EQ(t.SkipList, R"("Home Office",Travel)"); }},
        {"bandwidth: the unit without a choice stays",
         [](TTask& t) {
             // The change step sets the list to index -1, which is no choice. OK must then keep
             // this unit instead of storing -1 as one.
             t.BandwidthMeasureKind = bmkKBits;
             t.BandwidthValue = 64;
         },
         [](TTaskPropertiesForm& f) {
             EXPECT_EQ(control<QComboBox>(f, "BandwidthMeasureComboBox")->currentIndex(), 0);
             EXPECT_EQ(control<QSpinBox>(f, "BandwidthValueUpDown")->value(), 64);
         },
         [](TTaskPropertiesForm& f) { control<QComboBox>(f, "BandwidthMeasureComboBox")->setCurrentIndex(-1); },
         [](const TTask& t) { EXPECT_EQ(t.BandwidthMeasureKind, bmkKBits); }},
        {"bandwidth: tick, value and unit",
         [](TTask& t) { t.BandwidthMeasureKind = bmkMBits; },
         [](TTaskPropertiesForm& f) {
             EXPECT_EQ(control<QComboBox>(f, "BandwidthMeasureComboBox")->currentText(), "MBits");
         },
         [](TTaskPropertiesForm& f) {
             // The custom button comes before the controls it governs, so that they are enabled by
             // the time they are clicked.
             click(f, "BandwidthUseCustomRadioButton");
             click(f, "BandwidthUseCheckBox");
             control<QSpinBox>(f, "BandwidthValueEdit")->setValue(128);
             // Index 0 is KBits, so this turns the MBits of the setup into the bmkKBits expected
             // below.
             control<QComboBox>(f, "BandwidthMeasureComboBox")->setCurrentIndex(0);
         },
         [](const TTask& t) {
             EXPECT_FALSE(t.BandwidthUseDefault);
             EXPECT_TRUE(t.BandwidthUse);
             EXPECT_EQ(t.BandwidthValue, 128);
             EXPECT_EQ(t.BandwidthMeasureKind, bmkKBits);
         }},
        {"log: ticks, file name and size",
         [](TTask& t) {
             t.LogFileName = "/var/log/vk.log";
             t.LogMaxSize = 512;
             t.LogIncludeFtp = false;
         },
         [](TTaskPropertiesForm& f) {
             EXPECT_EQ(control<QLineEdit>(f, "LogFileNameEdit")->text(), "/var/log/vk.log");
             EXPECT_EQ(control<QSpinBox>(f, "LogMaxLogSizeUpDown")->value(), 512);
             EXPECT_FALSE(ticked(f, "LogFtpCheckBox"));
         },
         [](TTaskPropertiesForm& f) {
             click(f, "LogUseCustomRadioButton");
             control<QLineEdit>(f, "LogFileNameEdit")->setText("task.log");
             // Zero is accepted as a size and stored as it is.
             control<QSpinBox>(f, "LogMaxLogSizeEdit")->setValue(0);
             click(f, "LogFtpCheckBox");
             // Logging is switched off last, so the FTP box above is clicked while logging is
             // still on.
             click(f, "LogEnabledCheckBox");
         },
         [](const TTask& t) {
             EXPECT_FALSE(t.LogUseDefault);
             EXPECT_EQ(t.LogFileName, "task.log");
             EXPECT_EQ(t.LogMaxSize, 0);
             EXPECT_TRUE(t.LogIncludeFtp);
             EXPECT_FALSE(t.LogEnabled);
         }},
        {"priority 9 opens with none chosen and stores 0",
         [](TTask& t) { t.CpuPerformance = 9; },
         [](TTaskPropertiesForm& f) {
             // The seven buttons are all there is to choose from. With none of them ticked, OK has
             // no number to store and writes 0 over the 9.
             for (const char* name : {"PerformanceIdleRadioButton", "PerformanceLowRadioButton",
                                      "PerformanceBelowRadioButton", "PerformanceNormalRadioButton",
                                      "PerformanceAboveNormalRadioButton", "PerformanceHighRadioButton",
                                      "PerformanceRealtimeRadioButton"})
                 EXPECT_FALSE(ticked(f, name)) << name;
         },
         nothing, [](const TTask& t) { EXPECT_EQ(t.CpuPerformance, 0); }},
        {"priority by number",
         [](TTask& t) { t.CpuPerformance = 4; },
         [](TTaskPropertiesForm& f) { EXPECT_TRUE(ticked(f, "PerformanceAboveNormalRadioButton")); },
         [](TTaskPropertiesForm& f) {
             // High is number 5, one above the 4 that opened on Above Normal.
             click(f, "PerformanceUseCustomRadioButton");
             click(f, "PerformanceHighRadioButton");
         },
         [](const TTask& t) { EXPECT_EQ(t.CpuPerformance, 5); }},
        {"battery S opens on Suspend, Abort/Stop stores A",
         [](TTask& t) { t.BatteryMode = "S"; },
         [](TTaskPropertiesForm& f) { EXPECT_TRUE(ticked(f, "PowerBatterySuspendRadioButton")); },
         [](TTaskPropertiesForm& f) {
             // The battery choice is stored as a letter: S for Suspend, A for Abort/Stop, and C
             // for Continue, which also stands in for a text that is none of these.
             click(f, "PowerUseCustomRadioButton");
             click(f, "PowerBatteryAbortRadioButton");
             click(f, "PowerWakeToRunCheckBox");
         },
         [](const TTask& t) {
             EXPECT_EQ(t.BatteryMode, "A");
             EXPECT_TRUE(t.WakeToRun);
         }},
        {"battery of another text opens on Continue and stores C",
         [](TTask& t) { t.BatteryMode = "x"; },
         [](TTaskPropertiesForm& f) { EXPECT_TRUE(ticked(f, "PowerBatteryContinueRadioButton")); }, nothing,
         [](const TTask& t) { EXPECT_EQ(t.BatteryMode, "C"); }},
    };
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        TTask task;
        // The dialog's OK refuses an incomplete task, so each case starts from one it accepts.
        MakeValidTask(task);
        c.setup(task);
        EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            c.shown(form);
            c.change(form);
            form.OkButton()->click();
        }));
        // Edit cancels a dialog that is still open after the action. A false here means that OK
        // itself closed it.
        EXPECT_FALSE(harness_.leftOpen);
        c.stored(task);
    }
}

TEST_F(AdvancedPages, DialEntryKeptWhenThePhonebookCannotBeListed)
{
    struct Case {
        const char* what;
        // False makes the fake report that the service is missing, which is a different thing from
        // a phonebook that lists no entries.
        bool listed;
        std::vector<std::string> phonebook;
        std::vector<std::string> shown;
        std::string stored;
    };
    const Case cases[] = {
        {"no dial-up service: the entry stays", false, {}, {"[none]", "Office"}, "Office"},
        {"an empty phonebook that listed: [none]", true, {}, {"[none]"}, "[none]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Installs a new manager for each case, replacing the one from the fixture or from the
        // case before.
        useDialUp(c.phonebook).setMissing(!c.listed);
        TTask task;
        MakeValidTask(task);
        task.DialEntry = "Office";
        std::vector<std::string> shown;
        EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            auto* list = control<QComboBox>(form, "DialComboBox");
            shown = comboEntries(list);
            // The expected choice is the last row in both cases: row 1 of "[none]", "Office" and
            // row 0 of "[none]" alone.
            EXPECT_EQ(list->currentIndex(), static_cast<int>(shown.size()) - 1);
            form.OkButton()->click();
        }));
        // When the listing fails, the stored entry is added to the list, so that OK doesn't lose
        // it. An empty listing that succeeded proves the entry gone, and [none] replaces it.
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(task.DialEntry, c.stored);
    }
    // Without any manager the listing fails in the same way.
    FreeGlobalRASManager();
    TTask task;
    MakeValidTask(task);
    task.DialEntry = "Office";
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) { form.OkButton()->click(); }));
    EXPECT_EQ(task.DialEntry, "Office");
}

// ---- Stored form ----

// The REGEDIT4 text of the task's subkeys of these pages, one header.
std::string exportPages(const std::string& key)
{
    std::string out;
    for (const char* subkey : {"\\Options", "\\ErrorHandling", "\\RunPrograms", "\\Dial", "\\HardwareProfile",
                               "\\Bandwidth", "\\Log", "\\Performance", "\\PowerManagement"}) {
        std::string text = ExportKey(key + subkey);
        // Each export starts with its own REGEDIT4 header. For all but the first, the text up to
        // the opening bracket becomes one line break, so the sections follow each other with an
        // empty line between. An export without a bracket is replaced whole, and its section is
        // then missing from the result.
        if (!out.empty()) text.replace(0, text.find('['), "\r\n");
        out += text;
    }
    return out;
}

TEST_F(AdvancedPages, EveryControlChangedStoresTheGoldenFile)
{
    TTask task;
    MakeValidTask(task);
    // MakeValidTask gave the task a generated identifier; a fixed one keeps the stored text from
    // depending on it.
    task.ID = "GOLDENADVANCED0000001";
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        // The button that chooses custom settings stands before the controls of its page, and the
        // tick that switches logging comes after the other log ticks.
        for (const char* name :
             {"OptionsCompareAfterCopyCheckBox", "OptionsCopyInUseFilesCheckBox", "OptionsOverwriteNeverDestinationCheckBox",
              "OptionsKeepStructureFromRootCheckBox", "OptionsCopyIfSourceLengthIsZeroCheckBox",
              "OptionsDontSkipIfDateEqButSrcBiggerDstCheckBox", "OptionsClearSourceArchiveBitCheckBox",
              "OptionsDisableIndexFilesCheckBox", "ErrorFlagAutoResetCheckBox", "RunUseCustomRadioButton",
              "RunBeforeCheckBox", "RunWaitBeforeCheckBox", "RunAfterCheckBox", "RunWaitAfterCheckBox",
              "DialUseCustomRadioButton", "DialDisconnectAfterCheckBox", "HardwareUseCustomRadioButton",
              "BandwidthUseCustomRadioButton", "BandwidthUseCheckBox", "LogUseCustomRadioButton", "LogSummaryCheckBox",
              "LogFilesCheckBox", "LogSkippingCheckBox", "LogWarningsCheckBox", "LogErrorsCheckBox", "LogFtpCheckBox",
              "LogConsoleCheckBox", "LogEnabledCheckBox", "PerformanceUseCustomRadioButton",
              "PerformanceRealtimeRadioButton", "PowerUseCustomRadioButton", "PowerDontStartOnBatteriesCheckBox",
              "PowerWakeToRunCheckBox", "PowerBatterySuspendRadioButton"})
            click(form, name);
        const std::pair<const char*, int> numbers[] = {
            {"ErrorRetryNumberEdit", 9},       {"ErrorRetryPauseEdit", 30},  {"ErrorRetryBeforeStopEdit", 250},
            {"ErrorFlagAutoResetValueEdit", 6}, {"BandwidthValueEdit", 512}, {"LogMaxLogSizeEdit", 2048},
        };
        for (const auto& [name, value] : numbers) control<QSpinBox>(form, name)->setValue(value);
        control<QComboBox>(form, "ErrorFlagAutoResetUnitComboBox")->setCurrentIndex(1);
        control<QComboBox>(form, "BandwidthMeasureComboBox")->setCurrentIndex(0);
        // The list is [none], "Office", "Home", so index 2 is "Home".
        control<QComboBox>(form, "DialComboBox")->setCurrentIndex(2);
        // The second and third profiles are "Home Office" and "Travel", one that needs quotes in
        // the stored list and one that doesn't.
        control<QListWidget>(form, "HardwareCheckListBox")->item(1)->setCheckState(Qt::Checked);
        control<QListWidget>(form, "HardwareCheckListBox")->item(2)->setCheckState(Qt::Checked);
        // The program's path has a space and is quoted, so the stored text must carry quotes
        // inside a value.
        control<QLineEdit>(form, "RunBeforeEdit")->setText("\"/opt/my tools/pre.sh\" --all");
        control<QLineEdit>(form, "RunAfterEdit")->setText("/usr/bin/post");
        control<QLineEdit>(form, "LogFileNameEdit")->setText("/var/log/vellumkeep/documents.log");
        form.OkButton()->click();
    }));
    const std::string key = std::string(kSectionTasks) + "\\Golden";
    ASSERT_TRUE(task.SaveToRegistry(key));
    const std::string exported = exportPages(key);
    // Set FW_DUMP_GOLDEN to a file name to get the text of this run, for instance after an
    // intended change of the stored form. Binary mode keeps the line ends as they are.
    if (const char* dump = std::getenv("FW_DUMP_GOLDEN")) std::ofstream(dump, std::ios::binary) << exported;
    EXPECT_EQ(exported, fwtest::readFile(sourcePath("tests/backup/ui/taskprop/golden/AdvancedPages.reg")));
}

// Opening a task and pressing OK must not alter it. The values are picked to be lost easily:
// passwords on several pages, a number beyond its box, quoted command lines and entries that
// depend on lists.
TEST_F(AdvancedPages, OkWithoutChangesKeepsTheStoredTaskByteForByte)
{
    TTask task;
    MakeValidTask(task);
    task.DestType = dstFtp;
    task.FtpServer.Address = "ftp://files.example.org";
    task.FtpServer.Password = "ftp secret";
    task.CompressUse = true;
    task.CompressPassword = "zip secret";
    // An archive name that fits the archiver, and an encryptor the program
    // defines: the Compression and Encryption pages keep both.
    task.CompressFilename = "Documents.zip";
    GlobalSettings().ExternalEncryptors.AddDefaults();
    // Clears the global list when the test ends, even if an ASSERT returns early.
    struct ClearEncryptors {
        ~ClearEncryptors() { GlobalSettings().ExternalEncryptors.Clear(); }
    } clearEncryptors;
    task.SmtpServerAuthPassword = "smtp secret";
    ASSERT_TRUE(task.SetProtectionPassword("guard", platform::security::PasswordHashLimits::minimum()));
    task.ProtectionUseDefault = false;
    task.ProtectionReminder = "the usual";
    task.MaxNumberOfRetries = 40000;
    task.FlagAutoResetUnit = ertuMinutes;
    task.RunProgramsUseDefault = false;
    task.Before = true;
    task.BeforeProgramName = "\"/opt/my tools/pre.sh\" --all";
    task.DialEntry = "Home";
    // Written just as the hardware page writes it, with the fixture's spelling and order, since
    // any other form would be normalised on OK.
    task.SkipList = R"(Docked,"Home Office")";
    task.BandwidthMeasureKind = bmkKBits;
    task.CpuPerformance = 4;
    task.BatteryMode = "S";
    task.LogMaxSize = 100;
    const std::string key = std::string(kSectionTasks) + "\\Untouched";
    ASSERT_TRUE(task.SaveToRegistry(key));
    // Taken after the first save and compared with a second save to the same key, so both texts
    // come from the same writing code and only the dialog lies between them.
    const std::string before = ExportKey(key);

    // The task is protected, so opening the dialog asks the prompt once. Without this answer the
    // dialog would have no permission to open.
    harness_.prompt->answers = {true};
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) { form.OkButton()->click(); }));
    ASSERT_TRUE(task.SaveToRegistry(key));
    EXPECT_EQ(ExportKey(key), before);
}

// ---- Task password ----

TEST_F(AdvancedPages, TaskPasswordOverItsHash)
{
    using Limits = platform::security::PasswordHashLimits;
    struct Case {
        const char* what;
        const char* oldPassword;  // nothing: none set
        bool custom;              // "Use your custom password" chosen in the dialog
        const char* typedNew;     // typed into the boxes; nothing: left alone
        const char* typedConfirm;
        const char* reminder;     // typed over the reminder; nothing: left alone
        bool closes;
        const char* matches;  // the password that opens the task afterwards; nothing: not protected
        bool hashKept;        // the stored text byte for byte as before
        const char* storedReminder;
    };
    // A null text means the box is left alone, while an empty one means it is emptied: "clear"
    // removes the password and "untouched" keeps its hash. With one box edited, the two differ.
    // That stops OK when custom is chosen; with the default chosen, OK closes and stores neither
    // password nor reminder.
    const Case cases[] = {
        {"set", nullptr, true, "Secret1", "Secret1", "my cat", true, "Secret1", false, "my cat"},
        {"change", "old", true, "new", "new", nullptr, true, "new", false, "hint"},
        {"clear", "old", true, "", "", nullptr, true, nullptr, false, "hint"},
        {"untouched, reminder changed", "old", true, nullptr, nullptr, "better hint", true, "old", true,
         "better hint"},
        {"one box edited, custom: check 7 keeps the dialog open", "old", true, "new", nullptr, "lost", false, "old",
         true, "hint"},
        {"one box edited, default: nothing stored", "old", false, "new", nullptr, "lost", true, "old", true, "hint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TTask task;
        MakeValidTask(task);
        task.ProtectionUseDefault = false;
        if (c.oldPassword) {
            ASSERT_TRUE(task.SetProtectionPassword(c.oldPassword, Limits::minimum()));
            task.ProtectionReminder = "hint";
        }
        // Compared later to tell a password that was kept from one that was hashed anew, which
        // matching alone can't show.
        const std::string storedBefore = task.ProtectionPassword.storedText();
        // Set afresh in each round, so that an answer not used by an unprotected task isn't left
        // to pile up.
        harness_.prompt->answers = {true};
        harness_.boxes->shown.clear();
        const bool closed = harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            auto* password = control<QLineEdit>(form, "PasswordNewEdit");
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
            // A set password shows a placeholder of its own, never its text.
            EXPECT_EQ(password->text().isEmpty(), c.oldPassword == nullptr);
            // Both boxes start with the same text, so a password nobody touched passes the check
            // that compares them.
            EXPECT_EQ(password->text(), control<QLineEdit>(form, "PasswordConfirmEdit")->text());
            // Custom is chosen in every case, even those that end on the default, so that the
            // boxes can be typed into.
            click(form, "PasswordUseCustomRadioButton");
            for (const auto& [name, typed] : {std::pair{"PasswordNewEdit", c.typedNew},
                                              std::pair{"PasswordConfirmEdit", c.typedConfirm}}) {
                if (!typed) continue;
                auto* box = control<QLineEdit>(form, name);
                // The first key replaces the placeholder, whatever it is.
                if (*typed) {
                    QTest::keyClicks(box, typed);
                } else {
                    // An empty text has no keys to type. One Backspace removes the whole
                    // placeholder, not just its last character.
                    QTest::keyClick(box, Qt::Key_Backspace);
                }
                // Shows that nothing of the placeholder is left before or after the typed text.
                EXPECT_EQ(box->text().toStdString(), typed);
            }
            if (c.reminder) control<QLineEdit>(form, "PasswordReminderEdit")->setText(c.reminder);
            // Typed while custom was chosen, then the default chosen again.
            if (!c.custom) click(form, "PasswordUseDefaultRadioButton");
            form.OkButton()->click();
        });
        EXPECT_EQ(closed, c.closes);
        if (!c.closes) {
            // Exactly one box, so the mismatch is reported once and no other check adds its own.
            ASSERT_EQ(harness_.boxes->shown.size(), 1u);
            EXPECT_EQ(harness_.boxes->shown[0].text, kTaskPasswordMismatch);
        }
        // A dialog that didn't close stored nothing, so the false from the setup must still be
        // there.
        EXPECT_EQ(task.ProtectionUseDefault, c.closes ? !c.custom : false);
        EXPECT_EQ(task.ProtectionPassword.isProtected(), c.matches != nullptr);
        // The task's own password, whichever button is chosen.
        const platform::security::ProtectionPassword& own = task.ProtectionPassword;
        if (c.matches) {
            EXPECT_TRUE(own.matches(c.matches));
            // Case-sensitive: the same word in other case is refused.
            EXPECT_FALSE(own.matches(QString(c.matches).toUpper().toStdString()));
        }
        if (c.hashKept) {
            EXPECT_EQ(own.storedText(), storedBefore);
        } else if (c.matches) {
            // After a change the old password no longer opens the task. Where none was set before,
            // an empty one must not open it either.
            EXPECT_FALSE(own.matches(c.oldPassword ? c.oldPassword : ""));
        }
        EXPECT_EQ(task.ProtectionReminder, c.storedReminder);
    }
}

// ---- Handlers ----

TEST_F(AdvancedPages, ResetNowClearsTheErrorFlagForGood)
{
    TTask task;
    MakeValidTask(task);
    task.ErrorFlag = true;
    task.ErrorTime = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);
    const bool result = harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        // The error page is opened first, as the user would see it, and its status is read from
        // there.
        form.SelectPage(tpError);
        auto* status = control<QLabel>(form, "ErrorFlagErrorStrLabel");
        EXPECT_TRUE(status->text().startsWith("ERROR! "));
        click(form, "ErrorFlagResetNowButton");
        EXPECT_EQ(status->text(), "No error");
        EXPECT_FALSE(control(form, "ErrorFlagResetNowButton")->isEnabled());
        // Read from the caller's own task while the dialog is still open.
        EXPECT_FALSE(task.ErrorFlag);
        form.reject();
    });
    EXPECT_FALSE(result);
    EXPECT_FALSE(task.ErrorFlag);
}

TEST_F(AdvancedPages, BrowseReplacesTheWholeCommandLine)
{
    auto chooser = std::make_shared<platform::ui::FakeFileChooser>();
    const auto previous = platform::ui::installFileChooser(chooser);
    // Two answers for three requests: the third finds none left and counts as cancelled.
    chooser->answers = {{"/opt/my tools/run.sh"}, {"/usr/bin/post"}};
    TTask task;
    MakeValidTask(task);
    task.RunProgramsUseDefault = false;
    task.Before = true;
    task.BeforeProgramName = "old.sh -x";
    task.After = true;
    task.AfterProgramName = "keep.sh";
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        click(form, "RunBeforeBrowseButton");
        click(form, "RunAfterBrowseButton");
        click(form, "RunAfterBrowseButton");  // cancelled: the text stays
        form.OkButton()->click();
    }));
    // Put back before the checks, because an ASSERT that fails would return from the test and skip
    // this.
    platform::ui::installFileChooser(previous);

    // The option -x is gone with the old program, and the new path is quoted because of its space.
    // The other path has no space and stays without quotes.
    EXPECT_EQ(task.BeforeProgramName, "\"/opt/my tools/run.sh\"");
    std::string program;
    // Reads the first parameter back from the stored line, which shows that the quotes keep the
    // path in one piece.
    CmdLineNextParam(task.BeforeProgramName, 0, program);
    EXPECT_EQ(program, "/opt/my tools/run.sh");
    EXPECT_EQ(task.AfterProgramName, "/usr/bin/post");
    ASSERT_EQ(chooser->requests.size(), 3u);
    const platform::ui::ChooserRequest& request = chooser->requests[0];
    EXPECT_EQ(request.kind, platform::ui::ChooserKind::Open);
    EXPECT_EQ(request.title, "Select program");
    ASSERT_EQ(request.filters.size(), 1u);
    EXPECT_EQ(request.filters[0].name, "Programs (*)");
    // The chooser starts from the program alone, "old.sh" out of "old.sh -x", since the whole line
    // is no path.
    EXPECT_EQ(request.startPath, "old.sh");
    // The third request starts from what the second one chose, not from the "keep.sh" the task
    // came with.
    EXPECT_EQ(chooser->requests[2].startPath, "/usr/bin/post");
}

// ---- Enabling rules on the real controls ----

bool onThesePages(const std::string& name)
{
    for (const char* prefix : {"Options", "Error", "Run", "Dial", "Hardware", "Bandwidth", "Password", "Log",
                               "Performance", "TaskPerformance", "Power"})
        if (name.rfind(prefix, 0) == 0) return true;
    return false;
}

// The dialog's controls against the rules worked out from the same ticks.
void expectRulesHold(TTaskPropertiesForm& form)
{
    // The rules are given the state of the real controls and worked out a second time here. A
    // difference then means that the dialog didn't apply them after the last change.
    TTaskPropStateInput in;
    in.action = control<QComboBox>(form, "GeneralActionComboBox")->currentIndex();
    for (const std::string& name : StateRuleInputNames())
        if (auto* button = form.ControlAs<QAbstractButton>(name); button && button->isChecked()) in.checked.insert(name);
    in.errorFlag = form.Task().ErrorFlag;
    // A control can be named by more than one rule, and the last one decides. The map keeps just
    // that one for each name.
    std::map<std::string, TTaskPropControlState> last;
    for (const TTaskPropControlState& state : ComputeTaskPropState(in).controls)
        if (onThesePages(state.name)) last[state.name] = state;
    // Makes sure the loop below really compares something, should the rules or the name prefixes
    // change.
    ASSERT_GT(last.size(), 60u);
    const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Base);
    const QColor face = QApplication::palette().color(QPalette::Active, QPalette::Button);
    for (const auto& [name, state] : last) {
        QWidget* widget = form.Control(name);
        ASSERT_NE(widget, nullptr) << name;  // every control a rule names exists
        // A rule may leave the enabled state open, and there is nothing to compare then.
        if (state.enabled) {
            EXPECT_EQ(widget->isEnabled(), *state.enabled) << name;
        }
        // Likewise, None says nothing about the colour. Otherwise the background must be the
        // palette's edit colour or its button colour.
        if (state.paint != TControlPaint::None) {
            EXPECT_EQ(widget->palette().color(QPalette::Base), state.paint == TControlPaint::Window ? window : face)
                << name;
        }
    }
}

TEST_F(AdvancedPages, RulesFollowEveryPairAndGoverningTick)
{
    TTask task;
    MakeValidTask(task);
    // Without an error the Reset Now button is disabled, and the last click of the list would do
    // nothing.
    task.ErrorFlag = true;
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        expectRulesHold(form);
        // Names that appear twice are ticked and then unticked, so the rules are checked in both
        // states. The order matters, because each step builds on the ticks left by the ones before
        // it.
        for (const char* name :
             {"RunUseCustomRadioButton", "RunBeforeCheckBox", "RunAfterCheckBox", "RunBeforeCheckBox",
              "RunUseDefaultRadioButton", "DialUseCustomRadioButton", "DialUseDefaultRadioButton",
              "HardwareUseCustomRadioButton", "BandwidthUseCustomRadioButton", "BandwidthUseCheckBox",
              "BandwidthUseCheckBox", "BandwidthUseDefaultRadioButton", "PasswordUseCustomRadioButton",
              "LogUseCustomRadioButton", "LogEnabledCheckBox", "LogEnabledCheckBox", "LogUseDefaultRadioButton",
              "PerformanceUseCustomRadioButton", "PowerUseCustomRadioButton", "ErrorFlagAutoResetCheckBox",
              "ErrorFlagAutoResetCheckBox", "ErrorFlagResetNowButton"}) {
            SCOPED_TRACE(name);
            click(form, name);
            expectRulesHold(form);
        }
        // Synchronization: the options that need a copy of the source.
        auto* action = control<QComboBox>(form, "GeneralActionComboBox");
        action->setCurrentIndex(1);
        // Changing the index from code doesn't send activated, which Qt keeps for choices made by
        // the user, so the test sends it itself.
        emit action->activated(1);
        expectRulesHold(form);
        // Checked apart from the rules, because expectRulesHold would also pass if rules and
        // dialog were wrong in the same way.
        EXPECT_FALSE(control(form, "OptionsKeepStructureFromRootCheckBox")->isEnabled());
    });
}

// ---- Screenshots ----

// Pictures for the documentation; runs only when FW_SHEET_SCREENSHOTS names
// a folder.
TEST_F(AdvancedPages, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    // Joins the folder and a file name into the text form that QPixmap::save takes.
    const auto file = [&](const char* name) {
        return QString::fromStdString((std::filesystem::path(folder) / name).string());
    };
    // As on Linux: no hardware profiles.
    fwtest::importRegFixture("REGEDIT4\n\n[-HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\IDConfigDB]\n");
    TTask task;
    MakeValidTask(task);
    task.Name = "Documents to NAS";
    // Filled in so that the pages show their controls in use, with an error on display and custom
    // settings in place of the defaults.
    task.ErrorFlag = true;
    task.ErrorTime = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);
    task.RunProgramsUseDefault = false;
    task.Before = true;
    task.BeforeProgramName = "\"/opt/my tools/mount-nas.sh\" --wait";
    task.DialUseDefault = false;
    task.DialEntry = "Office";
    task.HardwareProfileUseDefault = false;
    task.SkipList = "Travel";
    task.BandwidthUseDefault = false;
    task.BandwidthUse = true;
    task.BandwidthValue = 512;
    task.BandwidthMeasureKind = bmkKBits;
    ASSERT_TRUE(task.SetProtectionPassword("guard", platform::security::PasswordHashLimits::minimum()));
    task.ProtectionUseDefault = false;
    task.ProtectionReminder = "the usual one";
    task.LogUseDefault = false;
    task.PerformanceUseDefault = false;
    task.CpuPerformance = 1;
    task.PowerManagementUseDefault = false;
    task.DontStartOnBatteries = true;
    const std::pair<int, const char*> pictures[] = {
        {tpOptions, "TaskPropertiesForm-Options.png"},
        {tpError, "TaskPropertiesForm-ErrorHandling.png"},
        {tpAdvanced, "TaskPropertiesForm-Advanced.png"},
        {tpRun, "TaskPropertiesForm-RunPrograms.png"},
        {tpDial, "TaskPropertiesForm-AutoDial.png"},
        {tpHardware, "TaskPropertiesForm-HardwareProfile.png"},
        {tpBandwidth, "TaskPropertiesForm-LimitBandwidth.png"},
        {tpPassword, "TaskPropertiesForm-TaskPassword.png"},
        {tpLog, "TaskPropertiesForm-LogSettings.png"},
        {tpPerformance, "TaskPropertiesForm-CpuPerformance.png"},
        {tpPower, "TaskPropertiesForm-PowerManagement.png"},
    };
    // The task has a password, so the prompt has to agree before the dialog opens.
    harness_.prompt->answers = {true};
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        for (const auto& [page, name] : pictures) {
            form.SelectPage(page);
            // Lets the newly selected page be laid out and painted before it is captured.
            QCoreApplication::processEvents();
            EXPECT_TRUE(form.grab().save(file(name)));
        }
    });
}

}  // namespace
