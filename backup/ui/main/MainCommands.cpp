// TVellumkeepMainForm: the task, group, view and tool commands.

#include <QAction>
#include <QGuiApplication>
#include <QStatusBar>
#include <QTreeView>
#include <algorithm>
#include <stdexcept>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/ui/dialogs/About.h"
#include "backup/ui/dialogs/TaskShortcut.h"
#include "backup/ui/dialogs/htmlhelpapi.h"
#include "backup/ui/main/CommandDialogs.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/tools/DecryptWizard.h"
#include "backup/ui/tools/SettingsInitWizard.h"
#include "backup/ui/tools/SettingsMaintenance.h"
#include "backup/ui/tools/TaskImportWizard.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace {

using platform::ui::MessageAnswer;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;

// Only an explicit Yes gives true; whatever else the box returns counts as a refusal. The caption
// is looked up by key here, while the text must arrive already translated. The box runs an event
// loop, so a caller must not trust a task pointer it took before the call: it keeps the ID and
// looks the task up again.
bool askYesNo(const char* captionDefault, const char* captionKey, const std::string& text, MessageIcon icon)
{
    return platform::ui::showMessage(GetLangString(captionDefault, captionKey), text, icon, MessageButtons::YesNo) ==
           MessageAnswer::Yes;
}

void showError(const std::string& text)
{
    platform::ui::showMessage(GetLangString("Error", "strError"), text, MessageIcon::Error);
}

void showInformation(const std::string& text)
{
    platform::ui::showMessage(GetLangString("Information", "strInformation"), text, MessageIcon::Information);
}

// Shared by the two checks in actTaskDeleteExecute, the one before the prompts and the one after
// them, so both refuse with the same words.
std::string cantDeleteRunningText()
{
    return GetLangString("You can't delete running Task. Please wait while Task done working and then try again.",
                         "strMainTaskCantDeleteRunning");
}

// The group's own entry: names are compared exactly, so "Daily" and
// "daily" are two groups.
std::vector<std::string>::iterator findGroup(std::vector<std::string>& groups, const std::string& name)
{
    // Gives end() when no entry matches, so callers compare before they dereference. The iterator
    // points into the live list and is no longer valid after a push_back or erase.
    return std::find(groups.begin(), groups.end(), name);
}

}  // namespace

std::string GetRecoveryProgramPath()
{
    // The relative path is appended without a separator, which relies on the folder name already
    // ending in one.
    return GetProgramFolder() + "Fernwright Pro/FernwrightPro";
}

std::string HomepageAddress()
{
    return std::string("https://") + kWebSiteHost +
           "/ultimate?event1=VellumkeepUE&event2=Application&event3=MenuHelpHomepage";
}

// ---- Task commands ----

void TVellumkeepMainForm::actTaskNewExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    // The new task belongs to this method until the dialog is accepted. After a cancel it is
    // simply destroyed, and the task list, the hot keys and the current project stay as they were.
    auto task = std::make_unique<TTask>();
    task->Filters.Add();  // an enabled include filter for "*.*"
    TaskDialogs& dialogs = CurrentTaskDialogs();
    dialogs.ResetRememberedPage();
    std::string id;
    if (dialogs.EditTaskProperties(*task, this)) {
        task->BelongToGroup = GetSelectedGroupName();
        // Add takes the task over and leaves the local pointer empty. From here on only the ID is
        // kept, because the task has to be found again after the tick and the question.
        id = data->Tasks.Add(std::move(task)).ID;
        // Stored before UpdateListView, so the settings already name the new task when the list is
        // refreshed.
        GlobalSettings().CurrentProject = id;
        UpdateListView();
        data->RegisterHotKeys();
    }
    if (!id.empty()) {
        // An extra schedule tick, run at once instead of at the next timer event. It is the whole
        // tick: a startup pause that applies is counted on by one, and so is the idle count when
        // an exit when idle is requested.
        ScheduleTimerTimer();
        // The tick may have started it already; a task that never ran is offered a first run.
        TTask* added = data->FindTaskByID(id);
        if (added && added->LastRun == 0 &&
            askYesNo("Confirmation", "strConfirmation",
                     GetLangString("New Task created. Do you want to run it right now?",
                                   "strTaskPropNewTaskCreatedRunNow"),
                     MessageIcon::Question)) {
            // The question ran an event loop, so the task is looked up once more. If it has gone,
            // FCurrentTask becomes null and actTaskStartExecute starts nothing; if a tick started
            // it meanwhile, the Running test there prevents a second start.
            FCurrentTask = data->FindTaskByID(id);
            actTaskStartExecute();
        }
    }
    CheckState();
    SaveAllSettings();
}

void TVellumkeepMainForm::actTaskPropertiesExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    // Taken from the selected row of the list and not from FCurrentTask; without a selection it is
    // null and the dialog does not open.
    TTask* task = selectedTaskRow() >= 0 ? taskOfRow(tasksListView_->Details()->currentIndex()) : nullptr;
    if (task && CurrentTaskDialogs().EditTaskProperties(*task, this)) {
        GlobalSettings().CurrentProject = task->ID;
        UpdateListView();
        // An edit may have changed the task's hot key, so the registrations are renewed after each
        // accepted dialog.
        data->RegisterHotKeys();
    }
    CheckState();
    SaveAllSettings();
}

void TVellumkeepMainForm::actTaskStartExecute()
{
    if (!MainData()) return;
    // A task that is already running is left alone, so repeating the command does not start it
    // twice.
    if (FCurrentTask && !FCurrentTask->Running) FCurrentTask->Run(true);
    CheckState();
}

void TVellumkeepMainForm::actTaskPauseExecute()
{
    if (!MainData()) return;
    // One command both pauses and resumes: a suspended task gets SetSuspended(false), a working
    // one SetSuspended(true). Without a thread there is nothing to suspend.
    if (FCurrentTask && FCurrentTask->Thread) FCurrentTask->SetSuspended(!FCurrentTask->IsSuspended());
    CheckState();
}

void TVellumkeepMainForm::actTaskStopExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    if (FCurrentTask) {
        // Copied before the question, since the task may end or leave the list while the box is
        // open. After a Yes it is found again by this ID and stopped only if it still runs.
        const std::string id = FCurrentTask->ID;
        const std::string text = FormatLangText(
            "This may cause some or all of the Source files not be copied to Destination. Do you really want to "
            "abort \"%s\" Task work?",
            "strMainTaskBackupAbortConfirmation", {FCurrentTask->Name});
        if (askYesNo("Warning!", "strWarning", text, MessageIcon::Warning))
            if (TTask* task = data->FindTaskByID(id); task && task->Running) task->Stop();
    }
    CheckState();
}

void TVellumkeepMainForm::actTaskDeleteExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    if (!FCurrentTask) {
        SaveAllSettings();
        return;
    }
    // Tested before the password prompt, so nobody is asked for a password only to be refused
    // afterwards.
    if (FCurrentTask->Running) {
        showError(cantDeleteRunningText());
        return;
    }
    const std::string id = FCurrentTask->ID;
    // A refused password ends the command here, before anything has changed.
    if (!CurrentTaskDialogs().AskObjectPassword(*FCurrentTask, this)) return;
    const std::string text = FormatLangText("Do you really want to delete this task (%s) from the list?",
                                            "strMainTaskDeleteConfirmation", {FCurrentTask->Name});
    if (askYesNo("Confirmation", "strConfirmation", text, MessageIcon::Question)) {
        // The prompt and the question ran event loops: a schedule tick, a hot
        // key or a folder change may have started the task meanwhile.
        TTask* task = data->FindTaskByID(id);
        if (!task) return;
        // Stricter than the first check: a task that still has its thread is refused too, even
        // when Running is already false.
        if (task->Running || task->Thread) {
            showError(cantDeleteRunningText());
            return;
        }
        // The neighbour must be picked while the task is still in the list. With rows A, B, C,
        // deleting B (row 1) selects A, and deleting A (row 0) selects B from row 1. Deleting the
        // only task leaves the name empty, so no task is current.
        const int row = selectedTaskRow();
        const TTaskListModel* model = tasksListView_->Model();
        std::string neighbour;
        if (row == 0 && model->rowCount() > 1)
            neighbour = model->RowAt(1).id;
        else if (row > 0)
            neighbour = model->RowAt(row - 1).id;
        GlobalSettings().CurrentProject = neighbour;
        // Cleared before the task leaves the list, so that UpdateListView does not meet a pointer
        // to a task that is no longer there.
        FCurrentTask = nullptr;
        data->Tasks.Extract(*task);
        UpdateListView();
        data->RegisterHotKeys();
    }
    SaveAllSettings();
}

void TVellumkeepMainForm::actTaskDuplicateExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    TTask* source = selectedTaskRow() >= 0 ? taskOfRow(tasksListView_->Details()->currentIndex()) : nullptr;
    if (source) {
        // Whatever is thrown while copying ends in an error box here and does not reach the
        // caller. The copy joins the list only after it is complete, so a failure before that
        // leaves the list unchanged.
        try {
            // A snapshot that could not be written whole makes no copy.
            if (!TakeEditSnapshot(*source))
                throw std::runtime_error(GetLangString(
                    "The Task's settings could not be written to the registry, so no duplicate was made.",
                    "strTaskDuplicateSnapshotFailed"));
            auto copy = std::make_unique<TTask>();
            // The duplicate is made by way of the registry: the snapshot writes the source's
            // settings, and a fresh task reads them back from kEditTaskKey.
            copy->LoadFromRegistry(kEditTaskKey);
            // Tasks are looked up by ID throughout, so the copy needs one of its own; otherwise a
            // lookup could not tell it from its source.
            copy->GenerateID();
            copy->Name = FormatLangText("%s duplicate", "strTaskDuplicate", {source->Name});
            // The copy gives up the hot key it loaded, as two tasks cannot answer to the same one.
            copy->SetHotKey(0);
            const std::string id = data->Tasks.Add(std::move(copy)).ID;
            GlobalSettings().CurrentProject = id;
            UpdateListView();
            data->RegisterHotKeys();
        } catch (const std::exception& error) {
            showError(error.what());
        }
    }
    SaveAllSettings();
}

void TVellumkeepMainForm::actTaskExitExecute()
{
    // An ordinary close: unlike ExitNow, it sets neither FExitRequested nor endingSession_ first.
    close();
}

void TVellumkeepMainForm::actTaskViewSourceExecute()
{
    if (!MainData() || selectedTaskRow() < 0 || !FCurrentTask) return;
    // Each source folder is opened separately, so a task with three of them makes three calls.
    for (int i = 0; i < FCurrentTask->GetSourceFoldersCount(); ++i)
        ShellOpenDocument(FCurrentTask->GetSourceFolder(i));
}

void TVellumkeepMainForm::actTaskViewDestinationExecute()
{
    // Does nothing, and shows no message, unless the destination type is dstLocal. The two archive
    // folder commands below keep the same condition.
    if (!MainData() || selectedTaskRow() < 0 || !FCurrentTask || FCurrentTask->DestType != dstLocal) return;
    ShellOpenDocument(FCurrentTask->GetDestinationFolder(-1));
}

void TVellumkeepMainForm::actTaskViewDestinationVersionsExecute()
{
    if (!MainData() || selectedTaskRow() < 0 || !FCurrentTask || FCurrentTask->DestType != dstLocal) return;
    ShellOpenDocument(FCurrentTask->GetVersionsArchiveFolder());
}

void TVellumkeepMainForm::actTaskViewDestinationDeletedExecute()
{
    if (!MainData() || selectedTaskRow() < 0 || !FCurrentTask || FCurrentTask->DestType != dstLocal) return;
    ShellOpenDocument(FCurrentTask->GetObsoleteArchiveFolder());
}

// ---- Group commands ----

void TVellumkeepMainForm::actTaskGroupStartExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    if (groupsTreeView_->currentIndex().isValid()) data->RunGroup(GetSelectedGroupName(), true);
    CheckState();
}

void TVellumkeepMainForm::actTaskGroupPauseExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    if (groupsTreeView_->currentIndex().isValid()) data->SuspendGroup(GetSelectedGroupName());
    CheckState();
}

void TVellumkeepMainForm::actTaskGroupStopExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    if (groupsTreeView_->currentIndex().isValid()) {
        // The name is fixed before the question, so a Yes stops the group the text named even if
        // the selection moves while the box is open.
        const std::string group = GetSelectedGroupName();
        const std::string text = FormatLangText(
            "This may cause some or all of the Source files not be copied to Destination. Do you really want to "
            "abort work of the whole \"%s\" Tasks Group?",
            "strMainGroupBackupAbortConfirmation", {group});
        if (askYesNo("Warning!", "strWarning", text, MessageIcon::Warning)) data->StopGroup(group);
    }
    CheckState();
}

void TVellumkeepMainForm::actTaskGroupNewExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    // The dialog both reads and writes this string: it goes in as the suggested name and comes
    // back as the typed one.
    std::string name = GetLangString("New Group", "strNewGroup");
    // An empty name would be the group of tasks that have none.
    if (CurrentGroupDialogs().EditGroupName(name, this) && !name.empty()) {
        if (findGroup(data->Groups, name) != data->Groups.end()) {
            showInformation(FormatLangText("Cannot create \"%s\": A group with the name you specified already exists. "
                                           "Specify a different group name.",
                                           "strMainGroupCreateErrorAlreadyExists", {name}));
        } else {
            data->Groups.push_back(name);
            UpdateAll();
        }
    }
    SaveAllSettings();
}

void TVellumkeepMainForm::actTaskGroupRenameExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    const QModelIndex node = groupsTreeView_->currentIndex();
    // The root node has no entry of its own in Groups, so it cannot be renamed or deleted.
    if (!node.isValid() || groupsModel_->IsRoot(node)) return;
    const std::string group = GetSelectedGroupName();
    const std::size_t place = static_cast<std::size_t>(node.row());
    std::string name = group;
    if (CurrentGroupDialogs().EditGroupName(name, this) && name != group && !name.empty()) {
        const auto same = findGroup(data->Groups, name);
        // A row below the root is taken as the index into Groups. With "Daily" and "Weekly",
        // renaming row 0 to "Weekly" finds a match at index 1, not 0, and is refused; renaming it
        // to "daily" finds no match and goes ahead.
        if (same != data->Groups.end() && static_cast<std::size_t>(same - data->Groups.begin()) != place) {
            showInformation(FormatLangText("Cannot rename \"%s\": A group with the name you specified already exists. "
                                           "Specify a different group name.",
                                           "strMainGroupRenameErrorAlreadyExists", {group}));
        } else if (const auto entry = findGroup(data->Groups, group); entry != data->Groups.end()) {
            *entry = name;
            // Tasks refer to their group by name, so they must be renamed together with the entry
            // or they would point to a group that is no longer listed.
            for (TTask& task : data->Tasks)
                if (task.BelongToGroup == group) task.BelongToGroup = name;
            GlobalSettings().CurrentGroup = name;
            UpdateAll();
        }
    }
    SaveAllSettings();
}

void TVellumkeepMainForm::actTaskGroupDeleteExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    const QModelIndex node = groupsTreeView_->currentIndex();
    if (!node.isValid() || groupsModel_->IsRoot(node)) return;
    const std::string group = GetSelectedGroupName();
    if (askYesNo("Confirmation", "strConfirmation",
                 FormatLangText("Do you really want to delete group \"%s\"?", "strMainGroupDeleteConfirmation",
                                {group}),
                 MessageIcon::Question)) {
        if (const auto entry = findGroup(data->Groups, group); entry != data->Groups.end()) {
            // The selection moves to the group before the deleted one. With "Daily" and "Weekly",
            // deleting "Weekly" selects "Daily", and deleting "Daily" selects the all-tasks entry.
            // The name must be read before the erase, which invalidates the iterator.
            GlobalSettings().CurrentGroup = entry == data->Groups.begin() ? TMainData::AllTasksText() : *(entry - 1);
            data->Groups.erase(entry);
            UpdateAll();
        }
    }
    SaveAllSettings();
}

void TVellumkeepMainForm::actTaskGroupReorderExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    // The order is edited as text with one group on each line. On acceptance the whole list is
    // replaced by the returned lines; after a cancel it stays as it was.
    std::string lines = JoinTextLines(data->Groups);
    if (CurrentGroupDialogs().EditGroupsOrder(lines, this)) {
        data->Groups = SplitTextLines(lines);
        UpdateAll();
    }
    SaveAllSettings();
}

void TVellumkeepMainForm::actTaskGroupHideExecute()
{
    actViewTaskGroupsExecute();
}

// ---- View commands ----

void TVellumkeepMainForm::actViewMenuBarExecute()
{
    CheckState();
}

void TVellumkeepMainForm::actViewToolBarExecute()
{
    // The new state is the opposite of the present one, as in the panel commands below. Qt's
    // isHidden tells whether the widget itself was hidden, so the answer holds even while the main
    // window is not on screen; isVisible would be false then.
    SetToolbarShown(mainToolBar_->isHidden());
    CheckState();
}

void TVellumkeepMainForm::actViewTaskGroupsExecute()
{
    SetGroupsPanelShown(groupsPanel_->isHidden());
    CheckState();
}

void TVellumkeepMainForm::actViewLogExecute()
{
    SetLogPanelShown(logPanel_->isHidden());
    CheckState();
}

void TVellumkeepMainForm::actViewTipsExecute()
{
    SetTipsPanelShown(tipsPanel_->isHidden());
    CheckState();
}

void TVellumkeepMainForm::actViewStatusBarExecute()
{
    SetStatusBarShown(statusBar_->isHidden());
    CheckState();
}

void TVellumkeepMainForm::SetViewStyle(int style)
{
    tasksListView_->SetViewStyle(style);
    // Kept in one byte, so the style must lie between 0 and 255 to be stored unchanged.
    GlobalSettings().ViewStyle = static_cast<std::uint8_t>(style);
    PublishSettings();
    CheckState();
}

void TVellumkeepMainForm::ArrangeIconsBy(int column)
{
    // Goes the same way as a click on the column header, so menu and header share one sorting
    // path.
    TasksListViewColumnClick(column);
}

void TVellumkeepMainForm::SetSortOrder(bool ascending)
{
    // The header click reverses the order once more.
    GlobalSettings().SortOrderAZ = !ascending;
    // The click has to be on the column already sorted by. For ascending, false is stored above
    // and the click turns it into true.
    TasksListViewColumnClick(GlobalSettings().SortColumn);
}

// ---- Tools and help ----

void TVellumkeepMainForm::actToolsGlobalSuspendExecute()
{
    TMainData* data = MainData();
    if (!data) return;
    // The setting is switched first because ApplyGlobalSuspend is given no state of its own. The
    // "/SUSPEND" switch keeps the same order.
    GlobalSettings().Suspend = !GlobalSettings().Suspend;
    PublishSettings();
    data->ApplyGlobalSuspend();
    CheckState();
}

void TVellumkeepMainForm::actToolsDisableSchedulerExecute()
{
    if (!MainData()) return;
    // Only the setting is switched and published; nothing here touches tasks that are already
    // running.
    GlobalSettings().DisableScheduler = !GlobalSettings().DisableScheduler;
    PublishSettings();
    CheckState();
}

void TVellumkeepMainForm::actToolsCreateShortcutExecute()
{
    if (!MainData()) return;
    if (TTask* task = selectedTaskRow() >= 0 ? taskOfRow(tasksListView_->Details()->currentIndex()) : nullptr)
        ShowTaskShortcutDialog(*task);
    CheckState();
}

void TVellumkeepMainForm::ShowTaskShortcutDialog(TTask& task)
{
    CreateTaskShortcut(task, this);
}

void TVellumkeepMainForm::actToolsTaskImportWizardExecute()
{
    if (!MainData()) return;
    ShowTaskImportWizard();
    // The wizard call returns no result, so the list is refreshed and saved whether or not
    // anything was imported.
    UpdateListView();
    CheckState();
    SaveAllSettings();
}

void TVellumkeepMainForm::ShowTaskImportWizard()
{
    // The leading colons reach the free function; without them the name would mean this method
    // itself.
    if (TMainData* data = MainData()) ::ShowTaskImportWizard(*data, this);
}

void TVellumkeepMainForm::ShowDecryptWizard()
{
    // Missing data does not end this command as it does the others: the wizard then opens without
    // a task list.
    TMainData* data = MainData();
    ::ShowDecryptWizard(data ? &data->Tasks : nullptr, this);
}

void TVellumkeepMainForm::ShowMaintenanceWizard()
{
    TMainData* data = MainData();
    if (!data) return;
    // A restore has reloaded settings and tasks; the window follows them.
    ::ShowMaintenanceWizard(*data, [this] {
        LoadWindowLayout();
        UpdateAll();
    }, this);
}

TVellumkeepMainForm::TInitWizardResult TVellumkeepMainForm::RunSettingsInitWizard()
{
    TInitWizardResult result;
    // Without a display (offscreen) nobody could answer the wizard.
    if (QGuiApplication::platformName() == "offscreen") return result;
    // The wizard answers in three places: its return value, and the two flags it fills in by
    // reference.
    result.result = ::RunSettingsInitWizard(result.importTasks, result.newTask, this);
    return result;
}

void TVellumkeepMainForm::actToolsInitWizardExecute()
{
    if (!MainData()) return;
    const TInitWizardResult result = RunSettingsInitWizard();
    // The two results tested here lead on to further commands; with another one only CheckState
    // follows. When both flags are set, the import runs to its end before the new task dialog
    // opens.
    if (result.result == 5) {
        actToolsTasksMaintenanceExecute();
    } else if (result.result == 1) {
        if (result.importTasks) actToolsTaskImportWizardExecute();
        if (result.newTask) actTaskNewExecute();
    }
    CheckState();
}

void TVellumkeepMainForm::actToolsRecoverFilesExecute()
{
    ShellOpen(GetRecoveryProgramPath(), "");
}

void TVellumkeepMainForm::actHelpContentsExecute()
{
    // A false answer means the help could not be shown, and the user is told so.
    if (!CallHtmlHelp(platform::ui::windowHandle(this), ApplicationHelpFile(), HelpCommand::DisplayToc, 0))
        ShowHelpFileError();
}

void TVellumkeepMainForm::actHelpSearchForHelpOnExecute()
{
    if (!CallHtmlHelp(platform::ui::windowHandle(this), ApplicationHelpFile(), HelpCommand::DisplayIndex, 0))
        ShowHelpFileError();
}

void TVellumkeepMainForm::actHelpProgramGuideExecute()
{
    ShowHelpTopic("/files/quickstart.html");
}

void TVellumkeepMainForm::ShowHelpTopic(const std::string& topic)
{
    ::ShowHelpTopic(topic);
}

void TVellumkeepMainForm::actHelpHomepageExecute()
{
    ShellOpenDocument(HomepageAddress());
}

void TVellumkeepMainForm::ShowAboutBox()
{
    ::ShowAboutBox(this);
}

void TVellumkeepMainForm::actHelpAboutExecute()
{
    ShowAboutBox();
    // The title is asked for again once the box has closed, so a change made meanwhile shows in
    // the window.
    setWindowTitle(QString::fromStdString(ApplicationTitle()));
}
