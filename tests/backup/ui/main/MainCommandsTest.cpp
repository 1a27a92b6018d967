// The main window's commands offscreen: scripted message boxes, task and
// group dialogs, a recording shell and small real tasks in temporary folders.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include "backup/model/SafeRegistry.h"
#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/Utils.h"
#include "backup/runner/log/TaskLogger.h"
#include "backup/runner/run/TaskStart.h"
#include "backup/ui/dialogs/GroupProperties.h"
#include "backup/ui/dialogs/GroupsOrder.h"
#include "backup/ui/main/CommandDialogs.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "platform/core/ProgramFolder.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/shell/FakeShell.h"
#include "platform/ui/MessageBox.h"
#include "tests/backup/model/RecordingTaskThread.h"
#include "tests/backup/ui/main/NoTray.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::ui::MessageAnswer;

namespace {

// Answers in order (then the box's dismiss answer); `onShow` runs inside
// the box, as code in a modal loop would.
class ScriptedBoxes : public platform::ui::MessageBoxes {
public:
    // The request is recorded before anything else, so a test can read a box's text and caption
    // afterwards whichever way it was answered.
    MessageAnswer show(const platform::ui::MessageRequest& request) override
    {
        shown.push_back(request);
        // The hook is taken out of the member before it is called, so it runs for one box only,
        // and a box shown from inside it cannot start it again.
        if (onShow) std::exchange(onShow, nullptr)();
        if (answers.empty()) return platform::ui::dismissAnswer(request.buttons);
        const MessageAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void beep() override {}
    std::deque<MessageAnswer> answers;
    std::vector<platform::ui::MessageRequest> shown;
    std::function<void()> onShow;
};

// Replaces the task dialogs with fixed replies. The edit hook works directly on the task the
// command passes in, and whatever it throws goes straight back into the command.
class ScriptedTaskDialogs : public TaskDialogs {
public:
    void ResetRememberedPage() override { ++resets; }
    bool EditTaskProperties(TTask& task, QWidget*) override
    {
        // The hook runs whatever `accept` says, so a cancelled dialog can still have changed the
        // task object.
        if (edit) edit(task);
        return accept;
    }
    bool AskObjectPassword(TTask&, QWidget*) override { return password; }
    std::function<void(TTask&)> edit;
    bool accept = true;
    bool password = true;
    int resets = 0;
};

// Replaces the group dialogs. Each name question takes the next entry of `names`; an empty queue
// counts as Cancel and leaves the caller's name as it was. The order dialog is always accepted.
class ScriptedGroupDialogs : public GroupDialogs {
public:
    bool EditGroupName(std::string& name, QWidget*) override
    {
        // Kept before the name is overwritten, so a test can check what the command offered as the
        // starting text.
        presets.push_back(name);
        if (names.empty()) return false;
        name = names.front();
        names.pop_front();
        return true;
    }
    bool EditGroupsOrder(std::string& lines, QWidget*) override
    {
        // The incoming lines must be copied first, because the next statement replaces them with
        // the scripted order.
        orderShown = lines;
        lines = order;
        return true;
    }
    std::deque<std::string> names;
    std::vector<std::string> presets;
    std::string orderShown;
    std::string order;
};

// The real main form without a tray icon and with its wizards cut off: two of them only leave a
// word in `calls`, and the initialization wizard returns whatever the test put in `wizard`.
class CommandForm : public TVellumkeepMainForm {
public:
    CommandForm() : TVellumkeepMainForm(std::make_unique<maintest::NoTray>()) {}
    void ShowTaskImportWizard() override { calls.push_back("import"); }
    void ShowMaintenanceWizard() override { calls.push_back("maintenance"); }
    TInitWizardResult RunSettingsInitWizard() override { return wizard; }
    // Noted first and then passed on to the real command, unless `realNew` is off; that lets a
    // test see that the command was reached without a task being made.
    void actTaskNewExecute() override
    {
        calls.push_back("new");
        if (realNew) TVellumkeepMainForm::actTaskNewExecute();
    }
    std::vector<std::string> calls;
    TInitWizardResult wizard;
    bool realNew = true;
};

// Acts on the modal dialog of type Form once it is open.
template <class Form>
void whenModal(std::function<void(Form&)> act)
{
    // The modal dialog's own event loop fires this timer, so it has to be queued before the
    // command is triggered; the trigger does not return until the dialog closes.
    QTimer::singleShot(0, [act] {
        // The cast gives null both when no modal window is open and when the open one is of
        // another type, so the assertion below covers both.
        auto* form = dynamic_cast<Form*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        act(*form);
    });
}

// Registry path of one task's own key: the tasks section, a backslash and the identifier.
std::string taskKey(const std::string& id)
{
    return std::string(kSectionTasks) + "\\" + id;
}

// Answers by trying to open the key, with a fresh registry object each time, so it sees the state
// at the moment of the call.
bool keyExists(const std::string& path)
{
    TSafeRegistry registry;
    return registry.openKeyReadOnly(path);
}

// Gives each test its own registry, temporary folder and scripted dialogs. The form is not built
// here: a test first fills in groups and tasks and then calls make(). Registry and folders are
// declared first, so they exist before the other members and are destroyed after them.
class Commands : public testing::Test {
public:
    Commands()
    {
        // Settings are global to the process, so they start from defaults here and go back to
        // defaults in the destructor.
        GlobalSettings() = TGlobalSettings{};
        GlobalSettings().FirstStart = false;
        PublishSettings();
        // Each install call hands back what was in place before; the destructor needs these to
        // undo the change for the next test.
        previousBoxes_ = platform::ui::installMessageBoxes(boxes);
        previousShell_ = platform::shell::installShell(shell);
        previousTasks_ = InstallTaskDialogs(taskDialogs);
        previousGroups_ = InstallGroupDialogs(groupDialogs);
        // Comes last, when the settings are published and the scripted dialogs are already
        // installed.
        MainUnitInitialization();
    }
    ~Commands() override
    {
        // The form goes first because its FCurrentTask points at a task in the list emptied on the
        // next line.
        form.reset();
        MainData()->Tasks.ExtractAll();  // with their open logs, not the next test's
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::shell::installShell(previousShell_);
        InstallTaskDialogs(previousTasks_);
        InstallGroupDialogs(previousGroups_);
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
    }

    // Puts a bare task in the global list, which takes ownership; the returned reference is good
    // for as long as the task stays alive. Nothing is saved here, so a test that looks for the
    // task's registry key has to save first.
    TTask& addTask(const std::string& name, const std::string& group = {})
    {
        auto task = std::make_unique<TTask>();
        task->Name = name;
        task->BelongToGroup = group;
        return MainData()->Tasks.Add(std::move(task));
    }

    // A task copying `files` small files from a source folder of its own.
    TTask& addRealTask(const std::string& name, int files)
    {
        // For example, addRealTask("t1", 2) makes t1-source with f0.txt and f1.txt, both
        // containing "t1", an empty t1-target, and a task logging to t1.log. Having the name as
        // content lets a test tell whose file it is reading.
        TTask& task = addTask(name);
        const fs::path source = folders.path() / (name + "-source");
        fs::create_directories(source);
        for (int i = 0; i < files; ++i) fwtest::writeFile(source / ("f" + std::to_string(i) + ".txt"), name);
        fs::create_directories(folders.path() / (name + "-target"));
        task.SourceFolders.Add(source.string());
        task.DestLocal = (folders.path() / (name + "-target")).string();
        task.Filters.Add();
        // The task logs to a file of its own under the temporary folder, so tests can read the log
        // by its path.
        task.LogUseDefault = false;
        task.LogFileName = (folders.path() / (name + ".log")).string();
        return task;
    }

    // Builds the form with a given group and task selected; the default is the root and no task.
    // The selection goes through the global settings, so they are set before the form is created.
    // The new form is constructed before an old one is released, so a test that needs several
    // forms resets `form` first.
    CommandForm& make(const std::string& group = TMainData::AllTasksText(), const std::string& task = {})
    {
        GlobalSettings().CurrentGroup = group;
        GlobalSettings().CurrentProject = task;
        form = std::make_unique<CommandForm>();
        form->FormCreate();
        return *form;
    }

    // Changes the selected group as make() does, through the settings, and then refreshes the
    // existing form. Needs a form.
    void select(const std::string& group)
    {
        GlobalSettings().CurrentGroup = group;
        form->UpdateAll();
    }

    // Moves the selection to another task and refreshes only the task list.
    void selectTask(const std::string& id)
    {
        GlobalSettings().CurrentProject = id;
        form->UpdateListView();
    }

    // True when the main settings key exists. It proves a save by the last command only if
    // forgetSave() removed the key just before.
    bool saved() const { return keyExists(std::string(kSectionMain)); }
    // Deletes the main settings key, so that its return can be taken as proof that a command
    // saved.
    void forgetSave() const
    {
        TSafeRegistry registry;
        registry.deleteKey(kSectionMain);
    }

    // Goes through the form's action, as a menu or shortcut would, and returns when the command
    // has finished, including any dialog it opened. Copying done by a worker may still be under
    // way.
    void trigger(const char* action) { form->Action(action)->trigger(); }

    fwtest::ScopedRegistry registry;
    fwtest::TempDir folders;
    std::shared_ptr<ScriptedBoxes> boxes = std::make_shared<ScriptedBoxes>();
    std::shared_ptr<platform::shell::FakeShell> shell = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<ScriptedTaskDialogs> taskDialogs = std::make_shared<ScriptedTaskDialogs>();
    std::shared_ptr<ScriptedGroupDialogs> groupDialogs = std::make_shared<ScriptedGroupDialogs>();
    std::unique_ptr<CommandForm> form;

protected:
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::shell::Shell> previousShell_;
    std::shared_ptr<TaskDialogs> previousTasks_;
    std::shared_ptr<GroupDialogs> previousGroups_;
};

// The start, pause and stop actions as one value, so a test compares all four flags in a single
// expectation. The order in the braces is start enabled, pause enabled, pause checked, stop
// enabled.
struct ActionStates {
    bool startEnabled, pauseEnabled, pauseChecked, stopEnabled;
    bool operator==(const ActionStates&) const = default;
};

}  // namespace

TEST_F(Commands, NewMakesATaskThatRunsForReal)
{
    // The real starter and logger are needed because this run has to copy files. The fixture's
    // destructor does not remove the starter, so the test does that itself at the end.
    InstallTaskStart();
    InstallTaskLogger();
    MainData()->Groups = {"Daily"};
    const fs::path source = folders.path() / "source";
    const fs::path target = folders.path() / "target";
    fs::create_directories(source);
    fs::create_directories(target);
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) fwtest::writeFile(source / name, name);
    // Plays the user filling in the dialog: it runs inside the New command, before the task is
    // saved and before the question about running it.
    taskDialogs->edit = [&](TTask& task) {
        EXPECT_EQ(task.Filters.Count(), 1u);  // the default include filter
        task.Name = "Fresh";
        task.SourceFolders.Add(source.string());
        task.DestLocal = target.string();
        task.LogUseDefault = false;
        task.LogFileName = (folders.path() / "fresh.log").string();
    };
    // One answer is enough, since the question about running the task is the only box expected.
    boxes->answers = {MessageAnswer::Yes};
    CommandForm& f = make("Daily");
    trigger("actTaskNew");

    ASSERT_EQ(MainData()->Tasks.Count(), 1u);
    TTask& task = MainData()->Tasks[0];
    EXPECT_EQ(taskDialogs->resets, 1);
    EXPECT_EQ(task.BelongToGroup, "Daily");
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "New Task created. Do you want to run it right now?");
    // The run goes on after the trigger returns. Both conditions are awaited, so no worker is
    // still attached when the target files are read.
    ASSERT_TRUE(fwtest::waitFor([&] { return !task.Running && !task.Thread; }));
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) EXPECT_EQ(fwtest::readFile(target / name), name);
    EXPECT_TRUE(keyExists(taskKey(task.ID)));
    EXPECT_EQ(f.FCurrentTask, &task);
    UninstallTaskStart();
}

TEST_F(Commands, NewUnderTheRootAndNewCancelled)
{
    MainData()->Groups = {"Daily"};
    boxes->answers = {MessageAnswer::No};
    make();
    trigger("actTaskNew");
    ASSERT_EQ(MainData()->Tasks.Count(), 1u);
    // With the root selected the new task's group is the root's own text, not an empty string.
    EXPECT_EQ(MainData()->Tasks[0].BelongToGroup, TMainData::AllTasksText());
    EXPECT_FALSE(MainData()->Tasks[0].Running);

    // Second half: the dialog is cancelled. No task is added and no question is asked, yet the
    // settings are still saved, which only shows because the earlier save is forgotten here.
    forgetSave();
    taskDialogs->accept = false;
    boxes->shown.clear();
    trigger("actTaskNew");
    EXPECT_EQ(MainData()->Tasks.Count(), 1u);
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_TRUE(saved());
}

TEST_F(Commands, StartPauseStopAndGlobalSuspendOnARealRun)
{
    InstallTaskStart();
    InstallTaskLogger();
    TTask& task = addRealTask("Slow", 1);
    // 256 KiB is 2048 kilobits. At the limit of 1 set below the copy would take over half an hour,
    // so the run cannot finish by itself while the states are checked; at 512, used later, it
    // takes about four seconds.
    fwtest::writeFile(fs::path(task.GetSourceFolder(0)) / "big.bin", std::string(256 * 1024, 'x'));
    task.BandwidthUseDefault = false;
    task.BandwidthUse = true;
    task.BandwidthValue = 1;
    task.BandwidthMeasureKind = bmkKBits;
    CommandForm& f = make(TMainData::AllTasksText(), task.ID);
    // Reads the flags afresh on each call, so the same lambda serves before, during and after a
    // run.
    const auto states = [&] {
        return ActionStates{f.Action("actTaskStart")->isEnabled(), f.Action("actTaskPause")->isEnabled(),
                            f.Action("actTaskPause")->isChecked(), f.Action("actTaskStop")->isEnabled()};
    };
    EXPECT_EQ(f.Action("actToolsGlobalSuspend")->shortcut(), QKeySequence("Ctrl+S"));
    EXPECT_EQ(states(), (ActionStates{true, false, false, false}));

    trigger("actToolsGlobalSuspend");  // runs start suspended now
    trigger("actTaskStart");
    ASSERT_TRUE(task.Running);
    // The start returns before the worker has suspended itself, so the suspended state has to be
    // waited for.
    ASSERT_TRUE(fwtest::waitFor([&] { return task.IsSuspended(); }));
    // Brings the actions up to date at once with the state the worker has reached.
    f.CheckState();
    // Suspended counts as running here: Start is off, Pause is on and marked, and Stop is
    // available.
    EXPECT_EQ(states(), (ActionStates{false, true, true, true}));

    // Stop asks first. No leaves the run alone, and Yes ends it with the abort line in the log.
    boxes->answers = {MessageAnswer::No};
    trigger("actTaskStop");
    EXPECT_TRUE(task.Running);
    boxes->answers = {MessageAnswer::Yes};
    trigger("actTaskStop");
    ASSERT_TRUE(fwtest::waitFor([&] { return !task.Running && !task.Thread; }));
    EXPECT_NE(fwtest::readFile(task.LogFileName).find("Task ABORTED!"), std::string::npos);
    EXPECT_EQ(states(), (ActionStates{true, false, false, false}));

    // Started suspended again; Global Suspend resumes and suspends, Pause
    // resumes (unmarked) and the run completes.
    task.BandwidthValue = 512;  // a few seconds
    // Global Suspend is still on from the first run, so this run starts suspended too.
    trigger("actTaskStart");
    ASSERT_TRUE(fwtest::waitFor([&] { return task.IsSuspended(); }));
    trigger("actToolsGlobalSuspend");
    EXPECT_FALSE(task.IsSuspended());
    trigger("actToolsGlobalSuspend");
    EXPECT_TRUE(task.IsSuspended());
    // Pause acts on this one task, so it resumes although Global Suspend is still on.
    trigger("actTaskPause");
    EXPECT_FALSE(task.IsSuspended());
    EXPECT_FALSE(f.Action("actTaskPause")->isChecked());
    ASSERT_TRUE(fwtest::waitFor([&] { return !task.Running && !task.Thread; }));
    EXPECT_NE(fwtest::readFile(task.LogFileName).find("Task finished."), std::string::npos);
    // The full size shows that being suspended and resumed several times lost nothing.
    EXPECT_EQ(fwtest::readFile(fs::path(task.DestLocal) / "big.bin").size(), 256u * 1024);
    UninstallTaskStart();
}

TEST_F(Commands, GroupStartPauseAndStop)
{
    MainData()->Groups = {"Daily", "Weekly"};
    TTask& a = addTask("a", "Daily");
    TTask& b = addTask("b", "Daily");
    TTask& c = addTask("c", "Weekly");
    for (TTask* task : {&a, &b, &c}) {
        // Neither path exists, and neither needs to: the workers used in this test only record
        // calls and copy nothing.
        task->SourceFolders.Add("/nonexistent-source");
        task->DestLocal = "/nonexistent-target";
    }
    // Starts hand out recording workers.
    class Runner : public TaskRunServices {
    public:
        // Owns the workers, in the order they were started. They are held by pointer, so a worker
        // keeps its address when the vector grows.
        std::vector<std::unique_ptr<modeltest::RecordingTaskThread>> workers;
        int Alert(TTask&, int, const std::string&, const std::string&) override { return 0; }
        void StartWorker(TTask& task, bool) override
        {
            // The task gets a plain pointer to a worker the runner owns, so it must be cleared
            // before the runner is gone.
            task.Thread = workers.emplace_back(std::make_unique<modeltest::RecordingTaskThread>()).get();
        }
    };
    auto runner = std::make_shared<Runner>();
    auto previous = InstallTaskRunServices(runner);
    CommandForm& f = make("Daily");
    trigger("actTaskGroupStart");
    EXPECT_TRUE(a.Running && b.Running);
    EXPECT_FALSE(c.Running);

    trigger("actTaskGroupPause");
    EXPECT_TRUE(a.IsSuspended() && b.IsSuspended());
    trigger("actTaskGroupPause");  // never resumes
    EXPECT_TRUE(a.IsSuspended());

    // One answer per command, not per task: the first Stop uses up No and ends nothing, and the
    // second uses Yes and ends both workers of the group.
    boxes->answers = {MessageAnswer::No, MessageAnswer::Yes};
    trigger("actTaskGroupStop");
    EXPECT_EQ(runner->workers[0]->terminations, 0);
    trigger("actTaskGroupStop");
    EXPECT_EQ(runner->workers[0]->terminations, 1);
    EXPECT_EQ(runner->workers[1]->terminations, 1);
    EXPECT_NE(boxes->shown.back().text.find("\"Daily\" Tasks Group"), std::string::npos);

    // On the root, every idle task.
    select(TMainData::AllTasksText());
    // The recorded runs of a and b never ended, so they are not idle and only c starts. The worker
    // count of three, not five, shows that nobody was started twice.
    trigger("actTaskGroupStart");
    EXPECT_TRUE(c.Running);
    EXPECT_EQ(runner->workers.size(), 3u);
    // Recording workers never finish, so the end of the runs is set by hand. The runner dies with
    // this test body while the tasks live until the fixture is torn down, and they must not keep
    // pointers to its workers.
    for (TTask* task : {&a, &b, &c}) {
        task->Running = false;
        task->Thread = nullptr;
    }
    f.CheckState();
    InstallTaskRunServices(previous);
}

TEST_F(Commands, TheGroupCommandsThroughTheRealDialogs)
{
    // Null brings back the real dialogs, so the timers below have to press their buttons.
    InstallGroupDialogs(nullptr);
    TMainData& data = *MainData();
    data.Groups = {"Daily", "Weekly"};
    make("Weekly");
    whenModal<TGroupPropForm>([](TGroupPropForm& form) {
        form.NameEdit()->setText("Monthly");
        form.OKButton()->click();
    });
    trigger("actTaskGroupNew");
    // Creating a group does not select it, so it is selected here before the rename.
    select("Monthly");
    whenModal<TGroupPropForm>([](TGroupPropForm& form) {
        EXPECT_EQ(form.NameEdit()->text(), "Monthly");
        form.NameEdit()->setText("Quarterly");
        form.OKButton()->click();
    });
    trigger("actTaskGroupRename");
    whenModal<TGroupsOrderForm>([](TGroupsOrderForm& form) {
        // The list is Daily, Weekly, Quarterly at this point. Row 2 is Quarterly, and two moves up
        // bring it to the front.
        form.GroupsListBox()->setCurrentRow(2);
        form.MoveUpButton()->click();
        form.MoveUpButton()->click();
        form.OKButton()->click();
    });
    trigger("actTaskGroupReorder");
    EXPECT_EQ(data.Groups, (std::vector<std::string>{"Quarterly", "Daily", "Weekly"}));
    EXPECT_TRUE(boxes->shown.empty());

    // The groups as they were written to the registry, as export text; a failed export becomes
    // empty text and so differs from the expected file.
    const std::string exported = platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                                   platform::registry::Hive::CurrentUser,
                                                                   platform::registry::StripLeadingBackslash(kSectionGroups))
                                     .value_or("");
    // The environment must name the source folder, since the expected file is read from there.
    const char* sourceDir = std::getenv("FW_SOURCE_DIR");
    ASSERT_NE(sourceDir, nullptr);
    EXPECT_EQ(exported, fwtest::readFile(fs::path(sourceDir) / "tests/backup/ui/main/golden/Groups.reg"));
    // Writes the current export to the file named by the variable, for renewing the expected file.
    // It also happens when the comparison above failed, because EXPECT_EQ does not end the test.
    if (const char* dump = std::getenv("FW_DUMP_GOLDEN")) std::ofstream(dump) << exported;
}

TEST_F(Commands, GroupNamesAreExactAndEachCommandSaves)
{
    TMainData& data = *MainData();
    data.Groups = {"Daily"};
    TTask& daily = addTask("a", "Daily");
    CommandForm& f = make("Daily");
    const auto groups = [&] { return data.Groups; };
    // One command with the state expected after it. The steps build on one another: each starts
    // from the groups and the selection the one before left, so they cannot be reordered or run
    // alone.
    struct Step {
        const char* what;
        std::function<void()> run;
        std::vector<std::string> groups;
        std::string selected;
        std::string information;  // part of the information box's text, or none
    };
    const std::vector<Step> steps = {
        {"a new group differing only in case is allowed",
         [&] {
             groupDialogs->names = {"daily"};
             trigger("actTaskGroupNew");
         },
         {"Daily", "daily"}, "Daily", ""},
        {"an exact duplicate is refused",
         [&] {
             groupDialogs->names = {"Daily"};
             trigger("actTaskGroupNew");
         },
         {"Daily", "daily"}, "Daily", "Cannot create \"Daily\""},
        {"renaming the later one changes only it",
         [&] {
             select("daily");
             groupDialogs->names = {"nightly"};
             trigger("actTaskGroupRename");
         },
         {"Daily", "nightly"}, "nightly", ""},
        {"a rename to the same name does nothing",
         [&] {
             groupDialogs->names = {"nightly"};
             trigger("actTaskGroupRename");
         },
         {"Daily", "nightly"}, "nightly", ""},
        {"a rename to another group's name is refused",
         [&] {
             groupDialogs->names = {"Daily"};
             trigger("actTaskGroupRename");
         },
         {"Daily", "nightly"}, "nightly", "Cannot rename \"nightly\""},
        {"reorder replaces the list",
         [&] {
             // The order travels as text with one name per line.
             groupDialogs->order = "nightly\nDaily\n";
             trigger("actTaskGroupReorder");
         },
         {"nightly", "Daily"}, "nightly", ""},
        {"deleting another group selects the one before it",
         [&] {
             // The list is now nightly, Daily. Deleting Daily at index 1 moves the selection to
             // index 0, nightly.
             select("Daily");
             boxes->answers = {MessageAnswer::Yes};
             trigger("actTaskGroupDelete");
         },
         {"nightly"}, "nightly", ""},
        {"deleting the first group selects the root",
         [&] {
             // The selection is still nightly from the step before. It is the first group, so
             // there is none before it and the root is selected.
             boxes->answers = {MessageAnswer::Yes};
             trigger("actTaskGroupDelete");
         },
         {}, TMainData::AllTasksText(), ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Done before each step, so the saved() check below speaks for this step alone. Refused
        // commands and renames that change nothing are expected to save too.
        forgetSave();
        boxes->shown.clear();
        step.run();
        EXPECT_EQ(groups(), step.groups);
        EXPECT_EQ(f.GetSelectedGroupName(), step.selected);
        EXPECT_TRUE(saved());
        if (step.information.empty()) {
            // Only information boxes are ruled out, because the delete steps show a question of
            // their own.
            EXPECT_TRUE(std::none_of(boxes->shown.begin(), boxes->shown.end(),
                                     [](const auto& box) { return box.icon == platform::ui::MessageIcon::Information; }));
        } else {
            ASSERT_FALSE(boxes->shown.empty());
            EXPECT_EQ(boxes->shown.back().caption, "Information");
            EXPECT_NE(boxes->shown.back().text.find(step.information), std::string::npos) << boxes->shown.back().text;
        }
    }
    EXPECT_EQ(groupDialogs->presets.front(), "New Group");
    // The group Daily was deleted above, but the task still names it.
    EXPECT_EQ(daily.BelongToGroup, "Daily");  // tasks keep their group text
}

TEST_F(Commands, DeleteTakesOnlyTheTaskOutOfTheList)
{
    struct Row {
        const char* what;
        int rows;            // tasks in the list, named t0, t1, ...
        int selected;        // row selected
        std::function<void(Commands&, TTask&)> prepare;
        std::deque<MessageAnswer> answers;
        bool deleted;
        bool saved;
        std::string selectedAfter;  // task name, or empty
        std::string errorBox;       // part of an error box's text, or none
    };
    // Stands in for a running task's thread. It is declared outside the loop so that it outlives
    // the tasks that point to it.
    modeltest::RecordingTaskThread worker;
    const std::vector<Row> rows = {
        {"the only task", 1, 0, nullptr, {MessageAnswer::Yes}, true, true, "", ""},
        {"the first row selects the next", 3, 0, nullptr, {MessageAnswer::Yes}, true, true, "t1", ""},
        {"a middle row selects the one before", 3, 1, nullptr, {MessageAnswer::Yes}, true, true, "t0", ""},
        {"the last row selects the one before", 3, 2, nullptr, {MessageAnswer::Yes}, true, true, "t1", ""},
        {"a running task is refused", 2, 0,
         [&](Commands&, TTask& task) {
             task.Running = true;
             task.Thread = &worker;
         },
         {}, false, false, "t0", "can't delete running Task"},
        {"a wrong password", 2, 0, [](Commands& c, TTask&) { c.taskDialogs->password = false; }, {}, false, false,
         "t0", ""},
        {"No keeps it and saves", 2, 0, nullptr, {MessageAnswer::No}, false, true, "t0", ""},
        {"a start inside the question keeps it", 2, 0,
         [&](Commands& c, TTask& task) {
             // Starts the task while the question is open. The answer is Yes and the task still
             // stays, so the running state has to be checked again after the question, not only
             // before it.
             c.boxes->onShow = [&] {
                 task.Running = true;
                 task.Thread = &worker;
             };
         },
         {MessageAnswer::Yes}, false, false, "t0", "can't delete running Task"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from an empty list. The form is dropped before the tasks it points to,
        // and the empty list is saved before the row's own tasks are added.
        form.reset();
        MainData()->Tasks.ExtractAll();
        MainData()->SaveTasks();
        taskDialogs->password = true;
        boxes->shown.clear();
        std::vector<TTask*> tasks;
        for (int i = 0; i < row.rows; ++i) tasks.push_back(&addRealTask("t" + std::to_string(i), 2));
        // Known content in each log, so that a changed or removed log would show up below.
        for (TTask* task : tasks) fwtest::writeFile(task->LogFileName, "old log\n");
        // Saved before the command, so that the task's key exists and its removal means something.
        MainData()->SaveTasks();
        TTask& victim = *tasks[static_cast<std::size_t>(row.selected)];
        // Copied out now, because a successful delete may destroy the task these would be read
        // from.
        const std::string id = victim.ID;
        const std::string source = victim.GetSourceFolder(0);
        const std::string target = victim.DestLocal;
        const std::string log = victim.LogFileName;
        make(TMainData::AllTasksText(), id);
        ASSERT_EQ(form->FCurrentTask, &victim);
        if (row.prepare) row.prepare(*this, victim);
        boxes->answers = row.answers;
        forgetSave();

        trigger("actTaskDelete");
        // Looked up again by identifier; from here on the old reference may no longer be valid.
        TTask* still = MainData()->FindTaskByID(id);
        EXPECT_EQ(still == nullptr, row.deleted);
        EXPECT_EQ(saved(), row.saved);
        EXPECT_EQ(keyExists(taskKey(id)), !row.deleted);
        // An empty name stands for no selection, as after the only task is deleted.
        EXPECT_EQ(form->FCurrentTask ? form->FCurrentTask->Name : "", row.selectedAfter);
        if (!row.errorBox.empty()) {
            ASSERT_FALSE(boxes->shown.empty());
            EXPECT_NE(boxes->shown.back().text.find(row.errorBox), std::string::npos);
        }
        // The task's files are never touched.
        EXPECT_EQ(fwtest::readFile(fs::path(source) / "f0.txt"), "t" + std::to_string(row.selected));
        EXPECT_TRUE(fs::is_empty(target));
        EXPECT_EQ(fwtest::readFile(log), "old log\n");
        if (still) {
            still->Running = false;
            still->Thread = nullptr;
        }
    }
}

TEST_F(Commands, DuplicateCopiesEverythingButNameIdentifierAndHotKey)
{
    MainData()->Groups = {"Office"};
    TTask& daily = addRealTask("Daily", 1);
    daily.BelongToGroup = "Office";
    // Any value but zero will do: it makes the zero in the copy proof that the hot key was
    // cleared.
    daily.HotKey = 0x4000 | 'D';
    daily.Schedule.Add().Kind = skHourly;
    MainData()->SaveTasks();
    CommandForm& f = make("Office", daily.ID);
    trigger("actTaskDuplicate");
    ASSERT_EQ(MainData()->Tasks.Count(), 2u);
    TTask& copy = MainData()->Tasks[1];
    EXPECT_EQ(copy.Name, "Daily duplicate");
    EXPECT_NE(copy.ID, daily.ID);
    EXPECT_EQ(copy.HotKey, 0);
    EXPECT_EQ(copy.BelongToGroup, "Office");
    EXPECT_EQ(f.FCurrentTask, &copy);

    // Gives a task's saved key as text without what has to differ: the Name, ID and HotKey lines
    // are left out, and the identifier is replaced by a fixed word elsewhere. Two tasks with
    // otherwise equal settings then give equal text.
    const auto exported = [](const TTask& task) {
        const std::string key = "Software\\Fern Wright\\Vellumkeep\\1.0\\Tasks\\" + task.ID;
        std::string text =
            platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                              platform::registry::Hive::CurrentUser, key)
                .value_or("");
        std::string kept;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            // A last line without a line break ends at the end of the text; `start` then passes
            // the size and the loop stops.
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            start = end + 1;
            if (line.starts_with("\"Name\"=") || line.starts_with("\"ID\"=") || line.starts_with("\"HotKey\"="))
                continue;
            // The identifier is part of the key's path, so it also appears in the export's key
            // lines, not just in the ID value.
            for (std::size_t at; (at = line.find(task.ID)) != std::string::npos;) line.replace(at, task.ID.size(), "ID");
            kept += line + "\n";
        }
        return kept;
    };
    // Guards the comparison below: a failed export becomes empty text, and two empty texts would
    // be equal.
    EXPECT_NE(exported(daily).find("DestLocal"), std::string::npos) << exported(daily);
    EXPECT_EQ(exported(copy), exported(daily));

    // A snapshot that cannot be written whole makes no copy.
    boxes->shown.clear();
    // The copy became the selected task, so the original is selected again.
    selectTask(daily.ID);
    {
        // The fault applies only inside this block, so the checks after it run on a working
        // registry.
        fwtest::RegistryFaults faults(registry.databasePath());
        faults.failValueWrites("CompressLevel");
        trigger("actTaskDuplicate");
    }
    EXPECT_EQ(MainData()->Tasks.Count(), 2u);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Error");
}

TEST_F(Commands, FolderViewsOpenThroughTheShell)
{
    TTask& task = addRealTask("Docs", 1);
    task.SourceFolders.Add((folders.path() / "second").string());
    CommandForm& f = make(TMainData::AllTasksText(), task.ID);
    trigger("actTaskViewSource");
    trigger("actTaskViewDestination");
    // Two source folders give two requests, in list order, and the destination adds the third.
    ASSERT_EQ(shell->requests.size(), 3u);
    EXPECT_EQ(shell->requests[0].target, task.GetSourceFolder(0));
    EXPECT_EQ(shell->requests[1].target, task.GetSourceFolder(1));
    EXPECT_EQ(shell->requests[2].target, task.GetDestinationFolder(-1));
    EXPECT_FALSE(shell->requests[0].program);

    task.DestType = dstFtp;  // the destination views act only for a local destination
    trigger("actTaskViewDestination");
    trigger("actTaskViewDestinationVersions");
    trigger("actTaskViewDestinationDeleted");
    // Still the three from before: none of the three destination commands reached the shell.
    EXPECT_EQ(shell->requests.size(), 3u);

    trigger("actHelpHomepage");
    EXPECT_EQ(shell->requests.back().target, "https://" + std::string(kWebSiteHost) +
                                                 "/ultimate?event1=VellumkeepUE&event2=Application&event3="
                                                 "MenuHelpHomepage");
    EXPECT_TRUE(f.Action("actToolsRecoverFiles")->isVisible());
}

TEST_F(Commands, RecoverDeletedFilesStartsTheRecoveryProgram)
{
    // The program must really be started here, so the recording shell is taken out; the destructor
    // puts the earlier one back.
    platform::shell::installShell(nullptr);  // the real one
    // Makes the command look for the program under the temporary folder, where the test controls
    // whether it exists. The setting is global, so it is cleared at the end.
    platform::setProgramFolderOverride(folders.path());
    make();
    const fs::path program = folders.path() / "Fernwright Pro" / "FernwrightPro";
    const fs::path marker = folders.path() / "marker";

    trigger("actToolsRecoverFiles");  // not there yet
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Error");
    EXPECT_NE(boxes->shown[0].text.find(program.string()), std::string::npos) << boxes->shown[0].text;
    // 2 is the system's code for a file that does not exist.
    EXPECT_NE(boxes->shown[0].text.find("System error code: 2)"), std::string::npos) << boxes->shown[0].text;

    fs::create_directories(program.parent_path());
    fwtest::writeFile(program, "#!/bin/sh\necho \"$#\" > '" + marker.string() + "'\n");
    // Without the execute permission the script could not be started.
    fs::permissions(program, fs::perms::owner_all);
    trigger("actToolsRecoverFiles");
    EXPECT_EQ(boxes->shown.size(), 1u);
    // Waits for content as well as for the file, because the shell creates the file for the
    // redirection before echo writes to it.
    ASSERT_TRUE(fwtest::waitFor([&] { return fs::exists(marker) && !fwtest::readFile(marker).empty(); }));
    EXPECT_EQ(fwtest::readFile(marker), "0\n");
    platform::setProgramFolderOverride({});
}

TEST_F(Commands, TheInitializationWizardsResults)
{
    struct Case {
        int result;
        bool import, newTask;
        std::vector<std::string> calls;
    };
    // Result 5 opens maintenance whatever the two flags say, 1 follows the flags with the import
    // before the new task, and 0 does nothing even with both set.
    const std::vector<Case> cases = {
        {5, true, true, {"maintenance"}},
        {1, false, false, {}},
        {1, true, false, {"import"}},
        {1, false, true, {"new"}},
        {1, true, true, {"import", "new"}},
        {0, true, true, {}},
    };
    CommandForm& f = make();
    // The command is only recorded, so no task dialog or question gets in the way.
    f.realNew = false;
    for (const Case& c : cases) {
        f.calls.clear();
        f.wizard = {c.result, c.import, c.newTask};
        trigger("actToolsInitWizard");
        EXPECT_EQ(f.calls, c.calls) << c.result << c.import << c.newTask;
    }
}

TEST_F(Commands, AnExceptionInACommandEndsInAnErrorBoxAndAddsNothing)
{
    // Thrown inside the New command. It has to end up as a box with the exception's text, and the
    // half-made task must not reach the list.
    taskDialogs->edit = [](TTask&) { throw std::runtime_error("The dialog failed."); };
    make();
    trigger("actTaskNew");
    EXPECT_EQ(MainData()->Tasks.Count(), 0u);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Error");
    EXPECT_EQ(boxes->shown[0].text, "The dialog failed.");
}

TEST_F(Commands, NewThroughTheTaskDialog)
{
    InstallTaskDialogs(nullptr);  // the real dialog
    make();
    // Owns the timers below: if no dialog opens to run one, it is dropped with this object at the
    // end of the test and cannot fire in a later one.
    QObject context;
    const auto press = [&](const char* button) {
        QTimer::singleShot(0, &context, [button] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QAbstractButton*>(button)->click();
        });
    };
    // OK with the source and destination warnings answered No; not run now.
    boxes->answers = {MessageAnswer::No, MessageAnswer::No, MessageAnswer::No};
    press("OkButton");
    trigger("actTaskNew");
    ASSERT_EQ(MainData()->Tasks.Count(), 1u);
    ASSERT_EQ(boxes->shown.size(), 3u);
    EXPECT_NE(boxes->shown[0].text.find("No Source folders"), std::string::npos);
    EXPECT_NE(boxes->shown[1].text.find("No Destination folder"), std::string::npos);
    EXPECT_EQ(boxes->shown[2].text, "New Task created. Do you want to run it right now?");
    EXPECT_FALSE(MainData()->Tasks[0].Editing);

    press("CancelButton");
    trigger("actTaskNew");
    EXPECT_EQ(MainData()->Tasks.Count(), 1u);
}

TEST_F(Commands, ViewCommandsToggleMarkAndSort)
{
    addTask("b");
    addTask("a");
    CommandForm& f = make();
    const auto marked = [&](const char* action) { return f.Action(action)->isChecked(); };

    trigger("actViewArrangeIconsByLastRun");
    // Picking a new column sorts it ascending; the next command then changes only the direction.
    EXPECT_EQ(GlobalSettings().SortColumn, 2);
    EXPECT_TRUE(GlobalSettings().SortOrderAZ);
    trigger("actViewArrangeIconsByZA");  // the same column, descending
    EXPECT_EQ(GlobalSettings().SortColumn, 2);
    EXPECT_FALSE(GlobalSettings().SortOrderAZ);
    EXPECT_TRUE(marked("actViewArrangeIconsByZA"));
    EXPECT_FALSE(marked("actViewArrangeIconsByAZ"));
    trigger("actViewArrangeIconsByName");
    trigger("actViewArrangeIconsByZA");
    // Two tasks are enough to see the direction: b comes first when descending, a when ascending.
    EXPECT_EQ(f.TasksListView()->Model()->index(0, 0).data().toString(), "b");
    trigger("actViewArrangeIconsByAZ");
    EXPECT_EQ(f.TasksListView()->Model()->index(0, 0).data().toString(), "a");
    EXPECT_TRUE(marked("actViewArrangeIconsByName"));

    trigger("actViewSmallIcons");
    EXPECT_EQ(f.TasksListView()->ViewStyle(), 1);
    EXPECT_EQ(GlobalSettings().ViewStyle, 1);
    EXPECT_TRUE(marked("actViewSmallIcons"));
    EXPECT_FALSE(marked("actViewReport"));

    // Only the change is checked, so the loop does not depend on which of these start out marked.
    for (const char* action : {"actViewLog", "actViewTips", "actViewStatusBar", "actViewToolBar", "actViewTaskGroups"}) {
        const bool before = marked(action);
        trigger(action);
        EXPECT_NE(marked(action), before) << action;
    }
    EXPECT_TRUE(f.LogPanel()->isHidden());
    EXPECT_TRUE(f.GroupsPanel()->isHidden());
    // The log and tips were both switched off by the loop, so the panel must have the height
    // worked out for neither.
    EXPECT_EQ(f.CentralBottomPanel()->height(), CentralBottomPanelHeight(false, false));
    trigger("actTaskGroupHide");  // the tree menu's Hide toggles the panel as well
    EXPECT_FALSE(f.GroupsPanel()->isHidden());
    EXPECT_TRUE(marked("actViewMenuBar"));
    EXPECT_FALSE(f.Action("actViewMenuBar")->isEnabled());
}

TEST_F(Commands, PropertiesEditsTheSelectedTaskAndSavesEitherWay)
{
    TTask& task = addTask("old name");
    CommandForm& f = make(TMainData::AllTasksText(), task.ID);
    taskDialogs->edit = [](TTask& edited) { edited.Name = "new name"; };
    forgetSave();
    trigger("actTaskProperties");
    EXPECT_EQ(f.TasksListView()->Model()->index(0, 0).data().toString(), "new name");
    // The task is edited in place, so the selection still points to the same object after the
    // rename.
    EXPECT_EQ(f.FCurrentTask, &task);
    EXPECT_TRUE(saved());

    // Cancelled this time, and the settings are saved all the same.
    taskDialogs->accept = false;
    forgetSave();
    trigger("actTaskProperties");
    EXPECT_TRUE(saved());
}
