// TVellumkeepMainForm: the action list, the menu bar, the tool bar and the
// pop-up menus.

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <exception>

#include "backup/model/language.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "platform/ui/MessageBox.h"

namespace {

using Handler = void (TVellumkeepMainForm::*)();
using F = TVellumkeepMainForm;

// One row of the command table that buildActions turns into a QAction. The rows hold only fixed
// data; state such as enabled, checked and shortcut is set on the action afterwards. Tool buttons
// and menus refer to a row by its name, so renaming one means changing the kToolBars, fillMenu and
// Action() uses too.
struct ActionSpec {
    // Serves both as the action's object name and as its key in actions_, so it must be unique: a
    // second row of the same name would replace the first in the map, and Action() could no longer
    // reach the first.
    const char* name;
    const char* caption;
    int image;  // in MenusImages; -1 none
    // Must point to a text, even an empty one. buildActions reads its first character to decide
    // whether to set a status tip, so a null pointer is not allowed here.
    const char* hint;
    // Null for the commands that need an argument: view styles, sort columns, sort order and
    // preference pages. buildActions connects those one by one after its loop, so a new row with a
    // null handler does nothing until it gets such a connection. Two rows may share a handler, as
    // actToolsGlobalSuspend and actOtherTrayPauseAllTasks do, but each then has a check mark of
    // its own.
    Handler handler;
    bool checkable = false;
};

// Every command of the window. Shortcuts are set apart below.
const ActionSpec kActions[] = {
    {"actTaskNew", "&New...", 0, "Add a new backup task", &F::actTaskNewExecute},
    {"actTaskProperties", "&Properties...", 1, "Display the properties of the selected Task",
     &F::actTaskPropertiesExecute},
    {"actTaskDelete", "&Delete...", 2, "Delete the selected Task", &F::actTaskDeleteExecute},
    {"actTaskDuplicate", "D&uplicate", 3, "Create a duplicate of the selected task(s)", &F::actTaskDuplicateExecute},
    {"actTaskStart", "St&art", 9, "Execute the selected backup Task", &F::actTaskStartExecute},
    {"actTaskPause", "Paus&e", 10, "Suspend or resume the selected backup Task", &F::actTaskPauseExecute, true},
    {"actTaskStop", "&Stop", 11, "Terminate the selected backup Task unconditionally", &F::actTaskStopExecute},
    {"actTaskExit", "E&xit", 35, "Close the current window / Shutdown the program", &F::actTaskExitExecute},
    {"actTaskGroupStart", "&Start Group", 9, "Start all tasks in the selected group", &F::actTaskGroupStartExecute},
    {"actTaskGroupPause", "&Pause Group", 10, "Suspend all tasks in the selected group", &F::actTaskGroupPauseExecute},
    {"actTaskGroupStop", "S&top Group", 11, "Stop all tasks in the selected group", &F::actTaskGroupStopExecute},
    {"actTaskGroupNew", "&New Group...", 5, "Create a new task group", &F::actTaskGroupNewExecute},
    {"actTaskGroupRename", "Ren&ame Group...", 6, "Rename the currently selected task group",
     &F::actTaskGroupRenameExecute},
    {"actTaskGroupDelete", "&Delete Group...", 7, "Delete the current task group", &F::actTaskGroupDeleteExecute},
    {"actTaskGroupReorder", "Re&order...", 8, "Change the order of task groups in the list",
     &F::actTaskGroupReorderExecute},
    {"actTaskGroupHide", "Hide", -1, "Hide task groups", &F::actTaskGroupHideExecute},
    {"actTaskViewSource", "View Source Folder", -1, "Display the source files in the file manager",
     &F::actTaskViewSourceExecute},
    {"actTaskViewDestination", "View Destination Folder", -1, "Display the destination files in the file manager",
     &F::actTaskViewDestinationExecute},
    {"actTaskViewDestinationVersions", "View Destination Versions Folder", -1,
     "Display the file versions archive folder in the file manager", &F::actTaskViewDestinationVersionsExecute},
    {"actTaskViewDestinationDeleted", "View Destination Deleted Folder", -1,
     "Display the deleted files archive folder in the file manager", &F::actTaskViewDestinationDeletedExecute},
    {"actViewMenuBar", "&Menu Bar", -1, "Toggle the display of the menu bar", &F::actViewMenuBarExecute, true},
    {"actViewToolBar", "&Tool Bar", -1, "Toggle the display of the tool bar", &F::actViewToolBarExecute, true},
    {"actViewTaskGroups", "Tas&k Groups", -1, "Toggle the display of the Task Groups panel",
     &F::actViewTaskGroupsExecute, true},
    {"actViewLog", "L&og", -1, "Toggle the display of the log panel", &F::actViewLogExecute, true},
    {"actViewTips", "&Program Tips", -1, "Toggle the display of program tips", &F::actViewTipsExecute, true},
    {"actViewStatusBar", "&Status Bar", -1, "Toggle the display of the status bar", &F::actViewStatusBarExecute,
     true},
    {"actViewLargeIcons", "&Large Icons", -1, "Display items as large icons", nullptr, true},
    {"actViewSmallIcons", "Sm&all Icons", -1, "Display items as small icons", nullptr, true},
    {"actViewList", "L&ist", -1, "Display items as a list", nullptr, true},
    {"actViewReport", "&Details", -1, "Display items as a detailed report", nullptr, true},
    {"actViewArrangeIconsByName", "&Name", -1, "Sort tasks alphabetically by names", nullptr, true},
    {"actViewArrangeIconsByType", "&Type", -1, "Sort tasks by type", nullptr, true},
    {"actViewArrangeIconsByLastRun", "&Last Run", -1, "Sort tasks by last run date", nullptr, true},
    {"actViewArrangeIconsByNextRun", "N&ext Run", -1, "Sort tasks by next run date", nullptr, true},
    {"actViewArrangeIconsBySource", "S&ource", -1, "Sort tasks by source location", nullptr, true},
    {"actViewArrangeIconsByDestination", "&Destination", -1, "Sort tasks by destination location", nullptr, true},
    {"actViewArrangeIconsByAZ", "Sort Order &A..Z", 12, "Change the task list sort order to accending (A..Z)",
     nullptr, true},
    {"actViewArrangeIconsByZA", "Sort Order &Z..A", 13, "Change the task list sort order to descending (Z..A)",
     nullptr, true},
    {"actOptionsPreferences", "&Program Options...", 14, "Change general program settings",
     &F::actOptionsPreferencesExecute},
    {"actOptionsStartupAndShutdown", "&Startup and Shutdown...", 15, "Modify startup and shutdown options", nullptr},
    {"actOptionsGlobalPerformance", "&Global Performance...", 16, "Modify general program performance settings",
     nullptr},
    {"actOptionsLogDisplay", "&Log Display...", 17, "Change log colors and font size", nullptr},
    {"actOptionsInterfaceLanguage", "&Interface Language...", 18,
     "Here you can change the program interface language", nullptr},
    {"actOptionsExternalCompressors", "&External Compressors...", 20,
     "Change external archiver command lines for different archive processing operations", nullptr},
    {"actOptionsExternalEncryptors", "E&xternal Encryptors...", 21,
     "Change external command lines for different encryption operations", nullptr},
    {"actOptionsTasksDefaults", "&Task Defaults...", 19, "Change Task's default parameters", nullptr},
    {"actToolsGlobalSuspend", "Global S&uspend", 22,
     "Suspend all the currently running and subsequently started Tasks", &F::actToolsGlobalSuspendExecute, true},
    {"actToolsDisableScheduler", "&Disable Scheduler", 23, "Disable the Task Scheduler",
     &F::actToolsDisableSchedulerExecute, true},
    {"actToolsCreateShortcut", "&Create Task Shortcut...", 24, "Select a folder to hold the shortcut for this task ",
     &F::actToolsCreateShortcutExecute},
    {"actToolsTaskImportWizard", "&Task Import Wizard...", -1,
     "Import tasks from earlier versions of the program and from other backup and synchronization programs",
     &F::actToolsTaskImportWizardExecute},
    {"actToolsInitWizard", "&Initialization Wizard...", -1,
     "Change the basic program parameters with this simple Wizard", &F::actToolsInitWizardExecute},
    {"actToolsTasksMaintenance", "&Settings Maintenance Wizard...", -1, "Backup/Restore/Synchronize your Tasks",
     &F::actToolsTasksMaintenanceExecute},
    {"actToolsDecryptFiles", "D&ecrypt Wizard...", -1, "", &F::actToolsDecryptFilesExecute},
    {"actToolsRecoverFiles", "Recover Deleted Files...", -1, "", &F::actToolsRecoverFilesExecute},
    {"actHelpContents", "&Contents", 26, "This command invokes the program help file", &F::actHelpContentsExecute},
    {"actHelpProgramGuide", "Program &Guide", -1,
     "View the very basic steps you have to follow to start using the program", &F::actHelpProgramGuideExecute},
    {"actHelpSearchForHelpOn", "&Search for Help on...", -1, "Search for help on a specific topic",
     &F::actHelpSearchForHelpOnExecute},
    {"actHelpHomepage", "Visit the Vellumkeep &Web Site", 27, "Visit the Vellumkeep web site",
     &F::actHelpHomepageExecute},
    {"actHelpAbout", "&About...", 25, "", &F::actHelpAboutExecute},
    // Shown by the tray and the log, whose parts give them their work.
    {"actOtherTrayShow", "&Show", -1, "", &F::actOtherTrayShowExecute},
    {"actOtherTrayHide", "&Hide", -1, "", &F::actOtherTrayHideExecute},
    {"actOtherTrayPauseAllTasks", "&Pause all Tasks", 10, "", &F::actToolsGlobalSuspendExecute, true},
    {"actOtherTrayHelpContents", "&Help Contents", 26, "", &F::actOtherTrayHelpContentsExecute},
    {"actOtherTrayAbout", "About Vellumkeep...", 25, "", &F::actOtherTrayAboutExecute},
    {"actOtherTrayExit", "Exit", 35, "", &F::actOtherTrayExitExecute},
    {"actOtherTipsNext", "&Next Tip", -1, "Show the next program tip", &F::actOtherTipsNextExecute},
    {"actOtherTipsPrev", "&Previous Tip", -1, "Show the previous program tip", &F::actOtherTipsPrevExecute},
    {"actOtherTipsMoreHelp", "&More Help", -1,
     "Open the help window with more information about the currently displayed program tip",
     &F::actOtherTipsMoreHelpExecute},
    {"actOtherTipsHelpContents", "Help &Contents", 26, "Open the help contents window",
     &F::actOtherTipsHelpContentsExecute},
    {"actOtherTipsHide", "&Hide", 35, "Hide tips", &F::actOtherTipsHideExecute},
    {"actOtherLogSearch", "Search...", 31, "Search for text in the log", &F::actOtherLogSearchExecute},
    {"actOtherLogSearchAgain", "Search Again...", 32, "Repeat the last search command",
     &F::actOtherLogSearchAgainExecute},
    {"actOtherLogSaveAs", "Save as...", 30, "Save the log to a file", &F::actOtherLogSaveAsExecute},
    {"actOtherLogOptions", "Options...", 29, "Change the log appearance settings", &F::actOtherLogOptionsExecute},
    {"LogMiSelectAll", "Select All", -1, "", &F::LogMiSelectAllClick},
    {"LogMiCopy", "Copy", 34, "", &F::LogMiCopyClick},
    {"actOtherLogClear", "Clear All", 28, "Clear the Log Window contents", &F::actOtherLogClearExecute},
    {"actOtherLogHide", "Hide", 35, "Hide the log window", &F::actOtherLogHideExecute},
};

// One tool button, standing for a command of kActions. It has texts and a picture of its own,
// while its enabled and checked states come from the command.
struct ToolButtonSpec {
    const char* name;
    const char* caption;  // shown beside the picture; null: picture only
    const char* shortHint;
    // Counts in a different list from ActionSpec::image, so the two numbers of one command differ:
    // Start is 9 among the menu pictures and 3 here.
    int image;  // in ToolbarImages
    // Has to name a row of kActions, because buildToolBar uses the action it finds without testing
    // for null.
    const char* action;
};

// Left to right: ToolBar01, ToolBar03, ToolBar04, ToolBar05, ToolBar02.
const std::vector<std::pair<int, std::vector<ToolButtonSpec>>> kToolBars = {
    {1,
     {{"ToolbarTbTaskNew", "New Task", "New Task", 0, "actTaskNew"},
      {"ToolbarTbTaskProperties", nullptr, "Task Properties", 1, "actTaskProperties"},
      {"ToolbarTbTaskDelete", nullptr, "Delete Task", 2, "actTaskDelete"}}},
    {3,
     {{"ToolbarTbTaskStart", "Start", "Start Task", 3, "actTaskStart"},
      {"ToolbarTbTaskPause", nullptr, "Suspend/Resume Task", 4, "actTaskPause"},
      {"ToolbarTbTaskStop", nullptr, "Stop Task", 5, "actTaskStop"}}},
    {4,
     {{"ToolbarTbGlobalSuspend", nullptr, "Global Suspend", 6, "actToolsGlobalSuspend"},
      {"ToolbarTbDisableScheduler", nullptr, "Disable Scheduler", 7, "actToolsDisableScheduler"}}},
    {5, {{"ToolbarTbOptions", "Options", "Preferences", 8, "actOptionsPreferences"}}},
    {2,
     {{"ToolbarTbHomepage", nullptr, "Home Page", 9, "actHelpHomepage"},
      {"ToolbarTbHelp", nullptr, "Help", 10, "actHelpContents"},
      {"ToolbarTbAbout", nullptr, "About", 11, "actHelpAbout"}}},
};

// Dynamic property that keeps the picture's index on the action itself. The build methods write it
// and applyImages reads it later, so pictures can be set or changed without going back to the
// tables. On a command it counts in MenusImages, on a tool button in ToolbarImages.
constexpr char kImageProperty[] = "fwImageIndex";

// The window's actions by name, "-" for a separator.
void fillMenu(const TVellumkeepMainForm& form, QMenu* menu, std::initializer_list<const char*> names)
{
    // Entries appear in the order of the names. The menus receive the window's own QAction
    // objects, not copies, so a command that stands in several menus has the same mark, text and
    // enabled state in all of them.
    for (const char* name : names) {
        // Only the first character is tested, so no command name may begin with a hyphen. Other
        // names must already be in actions_, which is why buildActions has to run before any menu
        // is filled.
        if (*name == '-')
            menu->addSeparator();
        else
            menu->addAction(form.Action(name));
    }
}

}  // namespace

// Binds the member pointer to this window and hands it to the overload below, so both kinds of
// command share one error path. A call through a pointer to a virtual method still reaches the
// override of a derived class.
void TVellumkeepMainForm::runCommand(Handler handler)
{
    runCommand([this, handler] { (this->*handler)(); });
}

void TVellumkeepMainForm::runCommand(const std::function<void()>& command)
{
    // The catch has to be here because these commands are started from Qt signals, and Qt does not
    // support exceptions travelling through its signal and event delivery. What the command did
    // before it threw is not undone; only the message is shown.
    try {
        command();
    } catch (const std::exception& error) {
        platform::ui::showMessage(GetLangString("Error", "strError"), error.what(), platform::ui::MessageIcon::Error);
    }
}

QAction* TVellumkeepMainForm::Action(const std::string& name) const
{
    // Looks up with find, since operator[] would add an empty entry for an unknown name and cannot
    // be used in a const method. The result is null for an unknown name and for every name before
    // buildActions has run.
    const auto it = actions_.find(name);
    return it == actions_.end() ? nullptr : it->second;
}

QMenu* TVellumkeepMainForm::PopupMenu(const std::string& name) const
{
    // Follows the same rule as Action: null for an unknown name, and for all of them until
    // buildPopupMenus has filled the map.
    const auto it = popupMenus_.find(name);
    return it == popupMenus_.end() ? nullptr : it->second;
}

// Creates all commands from the table, then adds what the table cannot express: shortcuts,
// starting states and the connections that carry an argument. It has to run before buildMenus,
// buildToolBar and buildPopupMenus, which look the actions up by name.
void TVellumkeepMainForm::buildActions()
{
    for (const ActionSpec& entry : kActions) {
        // The window is the parent and deletes the action; actions_ holds plain pointers that own
        // nothing.
        auto* action = new QAction(QString::fromUtf8(entry.caption), this);
        action->setObjectName(entry.name);
        action->setCheckable(entry.checkable);
        if (*entry.hint) action->setStatusTip(QString::fromUtf8(entry.hint));
        // The index is stored even when it is -1. A missing property would read back as 0 in
        // applyImages and give the action the first picture of the list.
        action->setProperty(kImageProperty, entry.image);
        actions_[entry.name] = action;
        addAction(action);  // its shortcut works anywhere in this window, never in a dialog
        // The connection is to triggered, which a user's choice or trigger() emits but setChecked
        // does not, so code can correct a mark without running the command. For a checkable action
        // Qt has already flipped the mark by the time the handler runs.
        if (entry.handler)
            QObject::connect(action, &QAction::triggered, this, [this, handler = entry.handler] { runCommand(handler); });
    }
    Action("actTaskNew")->setShortcut(QKeySequence("Ctrl+N"));
    // The first shortcut is the one the menu shows: "Enter" as designed; the
    // main keyboard's Return works the same.
    Action("actTaskProperties")->setShortcuts({QKeySequence("Alt+Enter"), QKeySequence("Alt+Return")});
    Action("actTaskDelete")->setShortcut(QKeySequence::Delete);
    Action("actTaskStart")->setShortcuts({QKeySequence("Enter"), QKeySequence("Return")});
    Action("actTaskExit")->setShortcut(QKeySequence("Alt+F4"));
    Action("actToolsGlobalSuspend")->setShortcut(QKeySequence("Ctrl+S"));
    Action("actHelpContents")->setShortcut(QKeySequence("F1"));
    Action("actOtherLogSearchAgain")->setShortcut(QKeySequence("F3"));
    // The menu bar's command starts out marked and disabled, so its menu entry shows a state but
    // cannot be chosen.
    Action("actViewMenuBar")->setChecked(true);
    Action("actViewMenuBar")->setEnabled(false);
    // The action stays in the Tools menu but takes no room while hidden. The separator before it
    // is then the last entry, and QMenu does not draw a trailing separator by default.
    Action("actToolsRecoverFiles")->setVisible(false);

    // The position in this array is the style number given to SetViewStyle: 0 large icons, 1 small
    // icons, 2 list, 3 details. Choosing actViewList therefore calls SetViewStyle(2). Reordering
    // the names would make the commands switch to the wrong view.
    const char* const styles[] = {"actViewLargeIcons", "actViewSmallIcons", "actViewList", "actViewReport"};
    for (int i = 0; i < 4; ++i)
        QObject::connect(Action(styles[i]), &QAction::triggered, this,
                         [this, i] { runCommand([this, i] { SetViewStyle(i); }); });
    // The position is the task column passed to ArrangeIconsBy, so the names must keep the order
    // of the columns: actViewArrangeIconsByLastRun, at position 2, sorts by column 2.
    const char* const columns[] = {"actViewArrangeIconsByName",    "actViewArrangeIconsByType",
                                   "actViewArrangeIconsByLastRun", "actViewArrangeIconsByNextRun",
                                   "actViewArrangeIconsBySource",  "actViewArrangeIconsByDestination"};
    // The bound is written out, so it has to change together with the array; the same holds for
    // the loops over styles and pages.
    for (int i = 0; i < 6; ++i)
        QObject::connect(Action(columns[i]), &QAction::triggered, this,
                         [this, i] { runCommand([this, i] { ArrangeIconsBy(i); }); });
    // The two order commands share one setter and differ only in its argument, true for ascending.
    // The column is left to the ArrangeIconsBy commands.
    QObject::connect(Action("actViewArrangeIconsByAZ"), &QAction::triggered, this,
                     [this] { runCommand([this] { SetSortOrder(true); }); });
    QObject::connect(Action("actViewArrangeIconsByZA"), &QAction::triggered, this,
                     [this] { runCommand([this] { SetSortOrder(false); }); });
    // The position is the page number given to ShowPreferences. actOptionsLogDisplay stands at 2,
    // the same page that actOtherLogOptionsExecute opens with its fixed 2, so moving a name here
    // would make the two disagree. The general actOptionsPreferences passes -1 instead of a page.
    const char* const pages[] = {"actOptionsStartupAndShutdown", "actOptionsGlobalPerformance",
                                 "actOptionsLogDisplay",         "actOptionsInterfaceLanguage",
                                 "actOptionsExternalCompressors", "actOptionsExternalEncryptors",
                                 "actOptionsTasksDefaults"};
    for (int page = 0; page < 7; ++page)
        QObject::connect(Action(pages[page]), &QAction::triggered, this,
                         [this, page] { runCommand([this, page] { ShowPreferences(page, -1); }); });
}

// Needs menuBar_ to exist and buildActions to have run. A submenu takes its place at the moment it
// is added, so the calls below follow the order seen on screen.
void TVellumkeepMainForm::buildMenus()
{
    const auto fill = [this](QMenu* menu, std::initializer_list<const char*> names) { fillMenu(*this, menu, names); };
    QMenu* task = menuBar_->addMenu("&Task");
    task->setObjectName("MainMenuTask");
    // The Task menu is filled in two steps, with the Task Groups submenu added between them. The
    // separator that ends this list and the one that begins the second list set the submenu apart
    // on both sides.
    fill(task, {"actTaskNew", "actTaskProperties", "actTaskDelete", "actTaskDuplicate", "-"});
    QMenu* groups = task->addMenu("Task &Groups");
    groups->setObjectName("MainMenuTaskGroups");
    fill(groups, {"actTaskGroupStart", "actTaskGroupPause", "actTaskGroupStop", "-", "actTaskGroupNew",
                  "actTaskGroupRename", "actTaskGroupDelete", "-", "actTaskGroupReorder"});
    fill(task, {"-", "actTaskStart", "actTaskPause", "actTaskStop", "-", "actTaskExit"});

    QMenu* view = menuBar_->addMenu("&View");
    view->setObjectName("MainMenuView");
    // The last separator belongs to the submenu added next, dividing it from the four view styles.
    fill(view, {"actViewMenuBar", "actViewToolBar", "actViewTaskGroups", "actViewLog", "actViewTips",
                "actViewStatusBar", "-", "actViewLargeIcons", "actViewSmallIcons", "actViewList", "actViewReport",
                "-"});
    QMenu* arrange = view->addMenu("A&rrange Icons by");
    arrange->setObjectName("MainMenuArrangeIconsBy");
    fill(arrange, {"actViewArrangeIconsByName", "actViewArrangeIconsByType", "actViewArrangeIconsByLastRun",
                   "actViewArrangeIconsByNextRun", "actViewArrangeIconsBySource", "actViewArrangeIconsByDestination",
                   "-", "actViewArrangeIconsByAZ", "actViewArrangeIconsByZA"});

    QMenu* options = menuBar_->addMenu("&Options");
    options->setObjectName("MainMenuOptions");
    fill(options, {"actOptionsPreferences", "-", "actOptionsStartupAndShutdown", "actOptionsGlobalPerformance",
                   "actOptionsLogDisplay", "actOptionsInterfaceLanguage", "actOptionsExternalCompressors",
                   "actOptionsExternalEncryptors", "actOptionsTasksDefaults"});

    QMenu* tools = menuBar_->addMenu("Too&ls");
    tools->setObjectName("MainMenuTools");
    fill(tools, {"actToolsGlobalSuspend", "actToolsDisableScheduler", "-", "actToolsCreateShortcut", "-",
                 "actToolsTaskImportWizard", "actToolsInitWizard", "actToolsTasksMaintenance", "-",
                 "actToolsDecryptFiles", "-", "actToolsRecoverFiles"});

    QMenu* help = menuBar_->addMenu("&Help");
    help->setObjectName("MainMenuHelp");
    fill(help, {"actHelpContents", "actHelpProgramGuide", "actHelpSearchForHelpOn", "-", "actHelpHomepage", "-",
                "actHelpAbout"});
}

// Fills the bars already held in toolBars_ with buttons that mirror their commands. It needs the
// actions from buildActions and one toolbar for each number used in kToolBars, which are 1 to 5.
void TVellumkeepMainForm::buildToolBar()
{
    for (const auto& [barNumber, buttons] : kToolBars) {
        // The bar number counts from 1 and the vector from 0. The entry listed last in kToolBars
        // is number 2, so its buttons go into toolBars_[1]; the order of the table does not decide
        // the index.
        QToolBar* bar = toolBars_[static_cast<std::size_t>(barNumber - 1)];
        for (const ToolButtonSpec& entry : buttons) {
            // The command is the shared action that the menus also show. The button gets a
            // separate QAction because its text, picture and tool tip differ from the command's.
            QAction* command = Action(entry.action);
            // A button of its own that follows its command's state and
            // calls the command's handler.
            auto* button = new QAction(QString::fromUtf8(entry.caption ? entry.caption : entry.shortHint), this);
            // The suffix keeps the action's name apart from that of the visible QToolButton, which
            // gets the plain name below: ToolbarTbTaskNewAction is the action, ToolbarTbTaskNew
            // the widget.
            button->setObjectName(QString::fromUtf8(entry.name) + "Action");
            button->setProperty(kImageProperty, entry.image);
            button->setToolTip(QString::fromUtf8(entry.shortHint));
            button->setStatusTip(command->statusTip());
            // Set before follow first runs, because a mark has an effect only on a checkable
            // action. This flag and the status tip are copied once; follow carries over only the
            // enabled and checked states.
            button->setCheckable(command->isCheckable());
            const auto follow = [button, command] {
                button->setEnabled(command->isEnabled());
                button->setChecked(command->isChecked());
            };
            // The changed signal reports later changes only, so the first call gives the button
            // its starting state.
            follow();
            // With the button as the context object, Qt drops the connection when the button is
            // destroyed. Follow changes the button and never the command, so it cannot set off
            // itself.
            QObject::connect(command, &QAction::changed, button, follow);
            // Qt has flipped the button's own mark before this runs. Take Suspend/Resume with both
            // marks off: the click turns the button on, the first line turns it off again, then
            // trigger() turns the command on and follow brings the button on with it. If the
            // handler sets the command's mark back, the button goes back too. Going through
            // trigger() also keeps the error handling of runCommand.
            QObject::connect(button, &QAction::triggered, this, [button, command] {
                button->setChecked(command->isChecked());  // the command decides the mark
                command->trigger();
            });
            bar->addAction(button);
            // The toolbar makes the QToolButton while adding the action, so it can be asked for
            // only after addAction. Its object name and button style belong to that widget and
            // cannot be set through the action.
            if (auto* widget = qobject_cast<QToolButton*>(bar->widgetForAction(button))) {
                widget->setObjectName(entry.name);
                // Without a caption only the picture is shown, although the action still carries
                // the short hint as its text.
                widget->setToolButtonStyle(entry.caption ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
            }
        }
    }
}

// Creates the named menus first and then fills them, so PopupMenu finds each one. TrayPopupMenu is
// created here but gets no entries in this method.
void TVellumkeepMainForm::buildPopupMenus()
{
    for (const char* name : {"TasksPopupMenu", "GroupsPopupMenu", "TipsPopupMenu", "LogPopupMenu", "TrayPopupMenu",
                             "TopBarsPopupMenu"}) {
        auto* menu = new QMenu(this);
        menu->setObjectName(name);
        popupMenus_[name] = menu;
    }
    const auto fill = [this](QMenu* menu, std::initializer_list<const char*> names) { fillMenu(*this, menu, names); };
    QMenu* tasks = PopupMenu("TasksPopupMenu");
    fill(tasks, {"actTaskStart", "actTaskPause", "actTaskStop", "-", "actTaskNew", "actTaskProperties",
                 "actTaskDelete", "actTaskDuplicate", "-", "actTaskViewSource", "actTaskViewDestination",
                 "actTaskViewDestinationVersions", "actTaskViewDestinationDeleted"});
    // The default action is the entry that QMenu emphasises, usually in bold. Marking it does not
    // connect it to a double click or any other event.
    tasks->setDefaultAction(Action("actTaskStart"));
    QMenu* groups = PopupMenu("GroupsPopupMenu");
    fill(groups, {"actTaskGroupStart", "actTaskGroupPause", "actTaskGroupStop", "-", "actTaskGroupNew",
                  "actTaskGroupRename", "actTaskGroupDelete", "-", "actTaskGroupReorder", "-", "actTaskGroupHide"});
    groups->setDefaultAction(Action("actTaskGroupStart"));
    fill(PopupMenu("LogPopupMenu"), {"actOtherLogSearch", "actOtherLogSearchAgain", "-", "actOtherLogSaveAs",
                                     "actOtherLogOptions", "-", "LogMiSelectAll", "LogMiCopy", "-",
                                     "actOtherLogClear", "-", "actOtherLogHide"});
    fill(PopupMenu("TipsPopupMenu"), {"actOtherTipsNext", "actOtherTipsPrev", "-", "actOtherTipsMoreHelp",
                                      "actOtherTipsHelpContents", "-", "actOtherTipsHide"});
    QMenu* bars = PopupMenu("TopBarsPopupMenu");
    fill(bars, {"actViewMenuBar", "actViewToolBar", "actViewTaskGroups", "actViewLog", "actViewTips",
                "actViewStatusBar"});
    // The marks are read from the panels each time the menu opens, so they are right even when a
    // panel was shown or hidden without its command. The test is isHidden rather than isVisible,
    // since a panel inside a window that is not itself on screen would otherwise count as switched
    // off. Setting the marks runs no command.
    QObject::connect(bars, &QMenu::aboutToShow, this, [this] {
        Action("actViewToolBar")->setChecked(!mainToolBar_->isHidden());
        Action("actViewTaskGroups")->setChecked(!groupsPanel_->isHidden());
        Action("actViewLog")->setChecked(!logPanel_->isHidden());
        Action("actViewTips")->setChecked(!tipsPanel_->isHidden());
        Action("actViewStatusBar")->setChecked(!statusBar_->isHidden());
    });
    // Qt emits customContextMenuRequested only under this policy. The signal gives the point in
    // the panel's own coordinates while popup expects screen coordinates, hence the mapToGlobal in
    // the handler.
    topBarsPanel_->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(topBarsPanel_, &QWidget::customContextMenuRequested, this,
                     [this, bars](const QPoint& at) { bars->popup(topBarsPanel_->mapToGlobal(at)); });
}

// Gives every command and tool button its picture from the stored index. It needs the image lists
// loaded and the actions and tool buttons built, and may run again after the lists change, as it
// depends on nothing but those indexes.
void TVellumkeepMainForm::applyImages()
{
    const QList<QIcon>& menus = ImageList("MenusImages");
    const QList<QIcon>& tools = ImageList("ToolbarImages");
    for (const auto& [name, action] : actions_) {
        const int image = action->property(kImageProperty).toInt();
        // The range test skips the -1 of commands without a picture and any index beyond a shorter
        // list; such an action keeps the icon it had. Setting an icon makes the command emit
        // changed, but the tool button's follow copies only states, so its own picture is
        // untouched.
        if (image >= 0 && image < menus.size()) action->setIcon(menus[image]);
    }
    for (QToolBar* bar : toolBars_)
        for (QAction* button : bar->actions()) {
            // The actions of a bar are the buttons' own, not the commands, so this index counts in
            // ToolbarImages. An action added to a bar without the property would read as 0 and
            // take the first picture.
            const int image = button->property(kImageProperty).toInt();
            if (image >= 0 && image < tools.size()) button->setIcon(tools[image]);
        }
}
