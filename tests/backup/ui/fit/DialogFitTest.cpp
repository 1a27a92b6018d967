// Every dialog of the backup program on a 1024 x 768 screen: once shown it
// lies whole on the screen's free area, frame and all, so its buttons and
// its close box can be reached.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/language.h"
#include "backup/runner/widgets/AlertsForm.h"
#include "backup/ui/dialogs/About.h"
#include "backup/ui/dialogs/GroupProperties.h"
#include "backup/ui/dialogs/GroupsOrder.h"
#include "backup/ui/dialogs/Shutdown.h"
#include "backup/ui/dialogs/TaskSelect.h"
#include "backup/ui/dialogs/TaskShortcut.h"
#include "backup/ui/main/LogView.h"
#include "backup/ui/taskprop/FoldersCheckSelect.h"
#include "backup/ui/taskprop/TaskFilterProp.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropFiltersTest.h"
#include "backup/ui/taskprop/TaskPropFtpAdv.h"
#include "backup/ui/taskprop/TaskScheduleProp.h"
#include "backup/ui/taskprop/password.h"
#include "backup/ui/tools/DecryptWizard.h"
#include "backup/ui/tools/SettingsForm.h"
#include "backup/ui/tools/SettingsInitWizard.h"
#include "backup/ui/tools/SettingsInitWizardSoundPreview.h"
#include "backup/ui/tools/SettingsMaintenance.h"
#include "backup/ui/tools/TaskImportWizard.h"
#include "platform/core/ProgramFolder.h"
#include "platform/scheduler/widgets/TriggerEditDialog.h"
#include "platform/scheduler/widgets/WorkItemPropertiesDialog.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "platform/ui/widgets/ScreenFit.h"
#include "tests/support/ScreenFitSupport.h"
#include "tests/support/TestEnvironment.h"

namespace {

// Measures a series of dialogs one after another on a small screen. The screen environment is
// registered while globals are initialized, before the tests run, and Google Test takes ownership
// of it. The fixture prepares settings, a sample task and fake message boxes; the test then walks
// a table of factories, building, showing, measuring and closing one window per row. Settings,
// program folder and message boxes are global state, so the fixture puts them back when it is
// destroyed.
const auto* const kScreen = testing::AddGlobalTestEnvironment(new fwtest::SmallScreenEnvironment(1024, 768));

// Members are built before the constructor body runs and destroyed after the destructor body, so
// the temporary folder and registry exist both when the settings are loaded and when they are
// published for the last time.
class DialogFit : public testing::Test {
protected:
    DialogFit()
    {
        // Set before the settings are loaded, so that whatever is looked up in the program folder
        // from here on is looked up in the temporary one.
        platform::setProgramFolderOverride(programFolder_.path());
        LoadSettings();
        // Changed after loading, which could overwrite it, and before publishing, so that the
        // published settings carry it.
        GlobalSettings().FirstStart = false;
        PublishSettings();
        // As the program does where it installs its windows' services.
        platform::ui::InstallDialogPlacement();
        task_.Name = "Documents";
        task_.GenerateID();
        task_.SourceFolders.Add("/home/alice/Documents");
        task_.DestLocal = "/srv/backup";
        task_.Filters.Add();
    }
    // Restores the global state while the members still live: the folder override is lifted before
    // the temporary folder goes, and the earlier message boxes return before the fake ones are
    // released.
    ~DialogFit() override
    {
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
        platform::setProgramFolderOverride({});
        platform::ui::installMessageBoxes(previousBoxes_);
    }

    fwtest::TempDir programFolder_;
    fwtest::ScopedRegistry registry_;
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    // The initializer both installs the fake boxes and keeps the ones they replace. It reads
    // boxes_, so it must stay declared after it: members are initialized in the order of their
    // declaration.
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_ = platform::ui::installMessageBoxes(boxes_);
    TTask task_;
    TMainData data_;
};

struct Dialog {
    // Goes into the failure trace, which is how a failing row is recognized.
    const char* name;
    std::function<std::unique_ptr<QWidget>()> make;  // made as the program makes it, not shown yet
};

TEST_F(DialogFit, EveryDialogLiesWholeOnA1024x768Screen)
{
    // Declared ahead of the table because the factories capture them by reference; they outlive
    // the windows, which are destroyed at the end of their loop turn.
    TTaskScheduleItem schedule;
    TTaskFilterItem filter;
    TTasksList tasks;
    const Dialog dialogs[] = {
        {"task properties",
         [&] {
             auto form = std::make_unique<TTaskPropertiesForm>(task_, nullptr);
             form->FormCreate();
             return form;
         }},
        {"schedule item",
         [&] {
             auto form = std::make_unique<TScheduleForm>(schedule, nullptr);
             form->FormCreate();
             form->LoadFromItem();
             return form;
         }},
        {"file filter",
         [&] {
             auto form = std::make_unique<TFilterForm>(filter, nullptr);
             form->FormCreate();
             form->LoadFromFilter();
             return form;
         }},
        {"advanced FTP",
         [&] {
             auto form = std::make_unique<TTaskFTPAdvForm>(nullptr);
             form->FormCreate();
             return form;
         }},
        {"filter test",
         [&] {
             auto form = std::make_unique<TTaskFiltersTestForm>(task_, nullptr);
             form->FormCreate();
             return form;
         }},
        {"password", [&] { return std::make_unique<TPasswordForm>(); }},
        {"folder selection", [&] { return std::make_unique<TFoldersCheckSelectForm>(); }},
        {"group name", [&] { return std::make_unique<TGroupPropForm>(); }},
        {"group order", [&] { return std::make_unique<TGroupsOrderForm>(); }},
        {"task selection", [&] { return std::make_unique<TTaskSelectForm>(tasks, nullptr); }},
        {"about", [&] { return std::make_unique<TAboutForm>(); }},
        {"exit confirmation", [&] { return std::make_unique<TShutdownForm>(); }},
        {"task shortcut", [&] { return std::make_unique<TShortcutForm>(); }},
        {"log find", [&] { return std::make_unique<LogFindDialog>(); }},
        {"alert", [&] { return std::make_unique<TAlertsForm>(); }},
        {"preferences",
         [&] {
             auto form = std::make_unique<TPrefsForm>();
             form->FormCreate();
             form->Open(0, -1);
             return form;
         }},
        {"preferences on Task Defaults",
         [&] {
             // Same form as in the row before, opened with 6 instead of 0, so that a second page
             // of the preferences is measured too.
             auto form = std::make_unique<TPrefsForm>();
             form->FormCreate();
             form->Open(6, -1);
             return form;
         }},
        {"decrypt wizard",
         [&] {
             auto form = std::make_unique<TDecryptWizardForm>(&tasks);
             form->FormCreate();
             return form;
         }},
        {"settings maintenance", [&] { return std::make_unique<TMaintenanceForm>(data_, [] {}); }},
        {"initialization wizard", [&] { return std::make_unique<TSettingsInitWizardForm>(); }},
        {"sound theme preview",
         [&] {
             auto form = std::make_unique<TSoundThemePreviewForm>(nullptr);
             form->FormCreate();
             return form;
         }},
        {"task import wizard", [&] { return std::make_unique<TTaskImportWizardForm>(data_); }},
        {"work item", [&] { return std::make_unique<platform::scheduler::WorkItemPropertiesDialog>(platform::scheduler::WorkItem{}); }},
        {"work item trigger",
         [&] { return std::make_unique<platform::scheduler::TriggerEditDialog>(platform::scheduler::TriggerSchedule{}); }},
    };
    for (const Dialog& dialog : dialogs) {
        SCOPED_TRACE(dialog.name);
        std::unique_ptr<QWidget> window = dialog.make();
        // The factories return plain widgets, so the real type is checked here. A null window
        // fails as well, and the assertion ends the test before it is dereferenced.
        ASSERT_TRUE(qobject_cast<QDialog*>(window.get()));
        window->show();
        // Moves and resizes that showing has queued are carried out before the window is measured.
        QApplication::processEvents();
        // An expectation, not an assertion: one dialog that does not fit leaves the remaining rows
        // to be checked.
        EXPECT_TRUE(fwtest::WholeOnItsScreen(*window));
        window->close();
    }
}

}  // namespace
