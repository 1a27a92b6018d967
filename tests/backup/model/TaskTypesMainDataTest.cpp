// The application data: groups and tasks in the registry (states written
// with the REGEDIT4 importer), the group operations, hot-key slots, expired
// error flags and a reload that drops tasks.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/Utils.h"
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include "platform/hotkeys/GlobalHotKeys.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegImport.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/backup/model/RecordingHotKeys.h"
#include "tests/backup/model/RecordingTaskThread.h"
#include "tests/support/DamagedDatabase.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/XServer.h"

namespace {

using platform::registry::Database;
using platform::registry::Hive;

// Includes the hive name, as REGEDIT4 section headers need it. exportProgramKey spells the same
// path without the hive, so the two have to be changed together.
const std::string kRoot = "HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0";

// Imports a body written with bare line feeds. Values are added to what is stored already, unless
// a "[-key]" section removes the key first. The assertion leaves only this helper, so a test goes
// on after a failed import.
void importReg(const std::string& body)
{
    std::string text = "REGEDIT4\r\n\r\n";
    for (char c : body) {
        // Turns "\n" into "\r\n"; a body that had carriage returns already would end up with two
        // of them.
        if (c == '\n') text += '\r';
        text += c;
    }
    const auto result = platform::registry::importRegText(*Database::openDefault(), text);
    ASSERT_TRUE(result.ok) << result.message;
}

std::string exportProgramKey(const std::string& key)
{
    // A failed export gives an empty text, which a search for an absent key would accept; such a
    // check needs a second one for something present.
    return platform::registry::exportRegText(*Database::openDefault(), Hive::CurrentUser,
                                             "Software\\Fern Wright\\Vellumkeep\\1.0\\" + key)
        .value_or("");
}

// The text of one stored task: its key, named by the ID, and the ExtendedData key holding its
// group. It ends with an empty line, so several can be joined with "+". Nothing is escaped, so the
// arguments must not contain quotes or backslashes.
std::string taskReg(const std::string& id, const std::string& name, const std::string& group)
{
    return "[" + kRoot + "\\Tasks\\" + id + "]\n\"Name\"=\"" + name + "\"\n\"ID\"=\"" + id + "\"\n\n[" + kRoot
           + "\\Tasks\\" + id + "\\ExtendedData]\n\"BelongToGroup\"=\"" + group + "\"\n\n";
}

// Counts what the program asks of the task logs.
struct LogEvents {
    // Both counts run over the sinks of all tasks together, so two tasks trimmed once each give 2.
    int trims = 0;
    int destroyed = 0;
};

// Stands in for a task's log. It holds only a reference to the counters, so these must outlive
// every sink. Its destructor lets a test see that a task is gone, as the sink goes with the task
// that owns it.
class CountingSink : public TaskLogSink {
public:
    explicit CountingSink(LogEvents& events) : events_(events) {}
    ~CountingSink() override { ++events_.destroyed; }
    void Log(TLogType, const std::string&) override {}
    void TrimAtProgramStart() override { ++events_.trims; }

private:
    LogEvents& events_;
};

// Starts hand out recording workers; each start is noted as "name manual?".
class ManualOrScheduledRunner : public TaskRunServices {
public:
    std::vector<std::string> started;
    // The workers are owned here while a task holds a bare pointer. Entry i belongs to entry i of
    // "started", which is how the tests find the worker of a task.
    std::vector<std::unique_ptr<modeltest::RecordingTaskThread>> workers;

    int Alert(TTask&, int, const std::string&, const std::string&) override { return 0; }
    void StartWorker(TTask& task, bool) override
    {
        // The word comes from the task's own ManualRun, so that has to be set before StartWorker
        // is called.
        started.push_back(task.Name + (task.ManualRun ? " manual" : " scheduled"));
        // Nothing here ends the run: the task counts as running until a test clears its state.
        task.Thread = workers.emplace_back(std::make_unique<modeltest::RecordingTaskThread>()).get();
    }
};

// Sets up application data whose logs, task starts and message boxes are all recorded, over a
// registry of its own. The data exists before the constructor body runs, but it has no tasks yet,
// so tasks added or loaded later meet the recording services.
class MainData : public testing::Test {
protected:
    MainData()
    {
        SetTaskLogSinkFactory([this](TTask&) { return std::make_unique<CountingSink>(logs); });
        previousRunner_ = InstallTaskRunServices(runner_);
        previousBoxes_ = platform::ui::installMessageBoxes(boxes_);
    }
    ~MainData() override
    {
        // The data goes first, so that its tasks are destroyed while the recording services are
        // still installed. Only then are the earlier ones put back.
        data.reset();
        SetTaskLogSinkFactory(nullptr);
        InstallTaskRunServices(previousRunner_);
        platform::ui::installMessageBoxes(previousBoxes_);
    }

    // A task of the data, made as the user would.
    TTask& addTask(const std::string& name, const std::string& group = "")
    {
        auto task = std::make_unique<TTask>();
        task->Name = name;
        task->BelongToGroup = group;
        task->SourceFolders.Add("/data/" + name);
        task->DestLocal = "/backup/" + name;
        // The list takes ownership and hands back a reference to the task it now holds.
        return data->Tasks.Add(std::move(task));
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const TTask& task : data->Tasks) out.push_back(task.Name);
        return out;
    }
    void endRuns()
    {
        // Clears by hand the two fields that mark a run. RunEnded is not called, so the data is
        // not told of an end.
        for (TTask& task : data->Tasks) {
            task.Running = false;
            task.Thread = nullptr;
        }
    }

    // Members are built in the order written, so the test registry is in place before the data
    // below is made.
    fwtest::ScopedRegistry registry;
    LogEvents logs;
    std::shared_ptr<ManualOrScheduledRunner> runner_ = std::make_shared<ManualOrScheduledRunner>();
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::unique_ptr<TMainData> data = std::make_unique<TMainData>();

private:
    std::shared_ptr<TaskRunServices> previousRunner_;
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
};

}  // namespace

TEST_F(MainData, GroupsInBothFormsLoadAndSaveNumbered)
{
    importReg("[" + kRoot + "\\Groups]\n\"0\"=\"Daily\"\n\"1\"=\"Weekly\"\n\n");
    data->LoadTasks();
    EXPECT_EQ(data->Groups, (std::vector<std::string>{"Daily", "Weekly"}));

    // The older form: the names are the groups, and the key is emptied.
    ASSERT_TRUE(Database::openDefault());
    // The leading "[-" section removes the numbered values stored above, so that only the older
    // form is left to load.
    importReg("[-" + kRoot + "\\Groups]\n\n[" + kRoot + "\\Groups]\n\"Daily\"=\"\"\n\"Weekly\"=\"\"\n\n");
    data->LoadTasks();
    EXPECT_EQ(data->Groups, (std::vector<std::string>{"Daily", "Weekly"}));
    // The key is still there without values: loading emptied it, and until the next save the names
    // are held in memory alone.
    EXPECT_EQ(exportProgramKey("Groups"), "REGEDIT4\r\n\r\n[" + kRoot + "\\Groups]\r\n");
    data->SaveTasks();
    EXPECT_EQ(exportProgramKey("Groups"),
              "REGEDIT4\r\n\r\n[" + kRoot + "\\Groups]\r\n\"0\"=\"Daily\"\r\n\"1\"=\"Weekly\"\r\n");

    // Two groups over four numbered values leave "0" and "1"; a gap in the
    // numbers loads as an empty name.
    importReg("[" + kRoot + "\\Groups]\n\"2\"=\"Old\"\n\"3\"=\"Older\"\n\n");
    // The key now holds "0" to "3" but there are two groups, so the save must also remove "2" and
    // "3".
    data->SaveTasks();
    EXPECT_EQ(exportProgramKey("Groups"),
              "REGEDIT4\r\n\r\n[" + kRoot + "\\Groups]\r\n\"0\"=\"Daily\"\r\n\"1\"=\"Weekly\"\r\n");
    // Two values mean that two names are read, "0" and "1". The missing "1" gives the empty name,
    // and "2" with "C" is not reached.
    importReg("[-" + kRoot + "\\Groups]\n\n[" + kRoot + "\\Groups]\n\"0\"=\"A\"\n\"2\"=\"C\"\n\n");
    data->LoadTasks();
    EXPECT_EQ(data->Groups, (std::vector<std::string>{"A", ""}));
}

TEST_F(MainData, TasksLoadInKeyOrderAndStaleKeysGoAtTheNextSave)
{
    data->LoadTasks();  // nothing stored: nothing loaded, nothing made
    EXPECT_EQ(data->Tasks.Count(), 0u);
    TSafeRegistry reg;
    EXPECT_FALSE(reg.keyExists(kSectionTasks));
    EXPECT_FALSE(reg.keyExists(kSectionGroups));

    // B1 is imported before A1, so the order Alpha, Beta below comes from the keys. The extra
    // Sources key gives A1 something nested that has to go with it.
    importReg(taskReg("B1", "Beta", "Daily") + taskReg("A1", "Alpha", "") + "[" + kRoot
              + "\\Tasks\\A1\\Sources\\0]\n\"Folder\"=\"/x\"\n\n");
    data->LoadTasks();
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta"}));
    EXPECT_EQ(data->Tasks[1].BelongToGroup, "Daily");

    // Takes the task out of the list only; its keys stay in the registry until the save.
    data->Tasks.Extract(data->Tasks[0]);  // Alpha deleted by the user
    data->SaveTasks();
    const std::string tasks = exportProgramKey("Tasks");
    // Without a closing bracket the search also finds keys below A1, such as its Sources.
    EXPECT_EQ(tasks.find("\\Tasks\\A1"), std::string::npos);
    // Also guards the check above, which an empty export would pass.
    EXPECT_NE(tasks.find("\\Tasks\\B1]"), std::string::npos);
}

// Another writer (a REGEDIT4 import, a second start) stores tasks while the
// program runs: a save keeps them, and keeps its changes to tasks this
// program left alone; only what changed or was removed here is written.
TEST_F(MainData, ASaveWritesOnlyWhatChangedHereAndKeepsWhatOthersStored)
{
    importReg(taskReg("A1", "Alpha", "") + taskReg("B1", "Beta", "") + taskReg("D1", "Delta", ""));
    data->LoadTasks();
    ASSERT_EQ(names(), (std::vector<std::string>{"Alpha", "Beta", "Delta"}));

    // Plays the other writer after the load: a new task C1, and a new name for B1, which this
    // program still holds as "Beta".
    importReg(taskReg("C1", "Gamma", "Imported") + "[" + kRoot + "\\Tasks\\B1]\n\"Name\"=\"Beta, renamed elsewhere\"\n\n");
    data->Tasks[0].Name = "Alpha, renamed here";
    data->Tasks.Extract(data->Tasks[2]);  // Delta deleted by the user
    // Each task takes a different way: A1 changed here and is written, B1 did not and keeps the
    // stored name, C1 is unknown here and stays, D1 was loaded and then removed, so its key goes.
    const SaveResult saved = data->SaveTasks();
    EXPECT_TRUE(saved.ok()) << saved.failure;

    data->LoadTasks();
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha, renamed here", "Beta, renamed elsewhere", "Gamma"}));
    // The next save, with nothing changed here, writes nothing over another import.
    importReg("[" + kRoot + "\\Tasks\\C1]\n\"Name\"=\"Gamma again\"\n\n");
    // In memory C1 is still "Gamma". A save that wrote unchanged tasks too would put the old name
    // back.
    EXPECT_TRUE(data->SaveTasks().ok());
    data->LoadTasks();
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha, renamed here", "Beta, renamed elsewhere", "Gamma again"}));
}

// A database that fails under the save is reported, never thrown, and
// nothing is written over it.
TEST_F(MainData, ADamagedDatabaseFailsTheSaveWithoutThrowingOrWriting)
{
    importReg(taskReg("A1", "Alpha", ""));
    data->LoadTasks();
    data->Tasks[0].Name = "Changed";
    // Lets go of the open database, so that the next access opens the damaged file instead of
    // going on with the old one.
    Database::resetDefault();
    // SQLite keeps recent writes in the side files, so they go together with the database and
    // nothing from them can mix with the damaged one.
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(registry.databasePath().string() + suffix);
    fwtest::makeDamagedDatabase(registry.databasePath(), fwtest::Damage::ZeroedPages);
    // Taken after the damage was done, so any difference found later comes from the save.
    const auto before = fwtest::folderContents(registry.databasePath().parent_path());
    SaveResult saved;
    EXPECT_NO_THROW(saved = data->SaveTasks());
    EXPECT_NE(saved.failure.find("malformed"), std::string::npos) << saved.failure;
    EXPECT_EQ(fwtest::folderContents(registry.databasePath().parent_path()), before);
}

TEST_F(MainData, GroupOperationsCompareExactly)
{
    addTask("a", "Daily");
    addTask("b", "");
    addTask("c", "daily");
    addTask("d", "Daily");
    // Passed in place of a group name to mean every task. The empty name is something else: it
    // matches only tasks without a group, here "b".
    const std::string all = TMainData::AllTasksText();

    EXPECT_EQ(data->GetTasksCount(all), 4);
    EXPECT_EQ(data->GetTasksCount("Daily"), 2);
    EXPECT_EQ(data->GetTasksCount(""), 1);
    EXPECT_EQ(data->GetTasksCount("Weekly"), 0);

    data->RunGroup("", false);
    EXPECT_EQ(runner_->started, std::vector<std::string>{"b scheduled"});
    EXPECT_EQ(data->GetRunningTasksCount(all), 1);
    EXPECT_TRUE(data->IsGroupRunning(""));
    EXPECT_FALSE(data->IsGroupRunning("Daily"));
    EXPECT_TRUE(data->HasIdleTasks(all));

    // "b" is running since the call above, so it is passed over and not started a second time.
    data->RunGroup(all, true);  // every idle task, in list order
    EXPECT_EQ(runner_->started, (std::vector<std::string>{"b scheduled", "a manual", "c manual", "d manual"}));
    EXPECT_FALSE(data->HasIdleTasks(all));

    // Workers are numbered in the order of the starts, b, a, c, d. So 1 and 3 belong to the two
    // "Daily" tasks, and 2 to "daily", which differs only in case.
    data->StopGroup("Daily");
    EXPECT_EQ(runner_->workers[1]->terminations, 1);  // a
    EXPECT_EQ(runner_->workers[2]->terminations, 0);  // c
    EXPECT_EQ(runner_->workers[3]->terminations, 1);  // d
    endRuns();
}

TEST_F(MainData, NamesAndIdentifiers)
{
    TTask& first = addTask("same");
    addTask("other");
    TTask& second = addTask("same");
    // Two tasks with one ID are made on purpose, to settle which of them a search returns.
    second.ID = first.ID;
    EXPECT_EQ(data->FindTaskByID(first.ID), &second);  // the later one
    EXPECT_EQ(data->FindTaskByID("nothing"), nullptr);
    EXPECT_TRUE(data->Tasks.ContainsID(first.ID));

    // A name need not be unique: each task that bears it is started, unlike the search by ID,
    // which gives one.
    data->RunTaskByName("same", false);
    EXPECT_EQ(runner_->started, (std::vector<std::string>{"same scheduled", "same scheduled"}));
    data->RunTaskByName("SAME", false);
    data->RunTaskByID("nothing", true);
    // Still two starts: the name in other case and the unknown ID were both passed over without an
    // error.
    EXPECT_EQ(runner_->started.size(), 2u);
    endRuns();
}

TEST_F(MainData, SuspendGroupNeverResumes)
{
    addTask("a", "G");
    addTask("b", "G");
    // Never started, so it has no worker; suspending the group has to cope with that.
    addTask("idle", "G");
    data->RunTaskByName("a", true);
    data->RunTaskByName("b", true);
    data->SuspendGroup("G");
    EXPECT_TRUE(runner_->workers[0]->suspended);
    EXPECT_TRUE(runner_->workers[1]->suspended);
    // A suspend that worked as a toggle would resume both workers here.
    data->SuspendGroup("G");  // all suspended already: they stay so
    EXPECT_TRUE(runner_->workers[0]->suspended);
    EXPECT_TRUE(runner_->workers[1]->suspended);
    endRuns();
}

TEST_F(MainData, HotKeysFillSlotsInOrderAndRefusalsShowOneBoxEach)
{
    modeltest::RecordingHotKeys keys;
    // Declared after the keys it refers to, so it ends before they do.
    HotKeyRegistrarRegistration registration(keys);
    // Ctrl+Shift+A, Ctrl+B (taken by another program), Alt+F5.
    addTask("first").HotKey = 0x4000 | 0x2000 | 'A';
    addTask("none");
    addTask("second").HotKey = 0x4000 | 'B';
    addTask("third").HotKey = 0x8000 | 0x74;
    keys.takenElsewhere.insert({MOD_CONTROL, 'B'});

    data->RegisterHotKeys();
    EXPECT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].text, "Hoy key registering failed!");
    // Neither the task without a key nor the refused one uses up a slot, so "third", the fourth
    // task, gets slot 1.
    ASSERT_EQ(keys.registered.size(), 2u);
    EXPECT_EQ(keys.registered.at(0), (modeltest::RecordingHotKeys::Key{MOD_CONTROL | MOD_SHIFT, 'A'}));
    EXPECT_EQ(keys.registered.at(1), (modeltest::RecordingHotKeys::Key{MOD_ALT, 0x74}));
    EXPECT_EQ(data->HotKeys[0].TaskID, data->Tasks[0].ID);
    EXPECT_EQ(data->HotKeys[1].TaskID, data->Tasks[3].ID);
    EXPECT_EQ(data->HotKeys[2].TaskID, "");

    // A press starts its task by hand and brings the window up when asked.
    int broughtUp = 0;
    data->BringToFront = [&] { ++broughtUp; };
    data->Tasks[3].HotKeyBringToFront = true;
    // The argument is the slot number, which leads through the stored TaskID to "third". Slot 57
    // below holds no task, so nothing is started and the answer is false.
    EXPECT_TRUE(data->HandleHotKey(1));
    EXPECT_EQ(runner_->started, std::vector<std::string>{"third manual"});
    EXPECT_EQ(broughtUp, 1);
    EXPECT_FALSE(data->HandleHotKey(57));

    // The free-key test probes and leaves every registration alone.
    keys.registered[kProgramHotKeyId] = {MOD_CONTROL | MOD_ALT, 'V'};
    EXPECT_TRUE(data->IsHotKeyFree(0x4000 | 'Q'));
    // Not free for two different reasons: Ctrl+B belongs to another program, Ctrl+Shift+A to slot
    // 0 of this one.
    EXPECT_FALSE(data->IsHotKeyFree(0x4000 | 'B'));
    EXPECT_FALSE(data->IsHotKeyFree(0x4000 | 0x2000 | 'A'));
    EXPECT_EQ(keys.probes, 3);
    EXPECT_EQ(keys.registered.count(kProgramHotKeyId), 1u);
    endRuns();
}

TEST_F(MainData, HotKeysPastTheLastSlotAreRefused)
{
    modeltest::RecordingHotKeys keys;
    HotKeyRegistrarRegistration registration(keys);
    // Gives 101 different combinations, 0x4100 to 0x4164, one more than there are slots.
    for (int i = 0; i < 101; ++i) addTask("t" + std::to_string(i)).HotKey = static_cast<std::uint16_t>(0x4000 | (0x100 + i));
    // Keys 0x100 and up are no real keys, but the recording desktop takes them.
    data->RegisterHotKeys();
    EXPECT_EQ(keys.registered.size(), 100u);
    // The slots are 0 to 99. The last task would need number 100; it is refused and accounts for
    // the single box.
    EXPECT_EQ(keys.registered.count(100), 0u);
    EXPECT_EQ(boxes_->shown.size(), 1u);
}

TEST_F(MainData, WithoutHotKeySupportNothingRegistersAndNobodyIsTold)
{
    modeltest::RecordingHotKeys keys;
    keys.supported = false;
    HotKeyRegistrarRegistration registration(keys);
    addTask("a").HotKey = 0x4000 | 'A';
    data->RegisterHotKeys();
    EXPECT_TRUE(keys.registered.empty());
    EXPECT_TRUE(boxes_->shown.empty());
    EXPECT_FALSE(data->IsHotKeyFree(0x4000 | 'Q'));
    // Without support the answer is "not free" straight away, with no attempt to probe.
    EXPECT_EQ(keys.probes, 0);
}

TEST_F(MainData, ExpiredErrorFlagsAreCleared)
{
    const platform::TDateTime ten = platform::encodeDateTime(2024, 3, 5, 10, 0, 0);
    struct Case {
        TFlagAutoResetUnit unit;
        int value;
        platform::TDateTime now;
        bool cleared;
    };
    // The flag was set at 10:00:00. Five minutes later is 10:05:00, so 10:04:59 is a second short,
    // while the exact moment already counts as expired.
    const Case cases[] = {
        {ertuMinutes, 5, platform::encodeDateTime(2024, 3, 5, 10, 4, 59), false},
        {ertuMinutes, 5, platform::encodeDateTime(2024, 3, 5, 10, 5, 0), true},
        {ertuSeconds, 30, platform::encodeDateTime(2024, 3, 5, 10, 0, 30), true},
        {ertuHours, 1, platform::encodeDateTime(2024, 3, 5, 10, 59, 59), false},
        {ertuDays, 1, platform::encodeDateTime(2024, 3, 6, 10, 0, 0), true},
        {static_cast<TFlagAutoResetUnit>(9), 100, ten, true},  // unknown unit: expired long ago
    };
    for (const Case& c : cases) {
        // New data for each row, so the return value depends on the two tasks added here alone.
        data = std::make_unique<TMainData>();
        TTask& task = addTask("t");
        task.ErrorFlag = true;
        task.ErrorTime = ten;
        task.FlagAutoResetUnit = c.unit;
        task.FlagAutoResetValue = c.value;
        TTask& manual = addTask("manual");
        manual.ErrorFlag = true;
        manual.ErrorTime = ten;
        // Just as old as the other flag but without the automatic reset, so it must stay set
        // whatever the time.
        manual.FlagAutoReset = false;

        // Tells whether a flag was cleared. The error time is set to zero together with the flag.
        EXPECT_EQ(data->ResetErrorFlags(c.now), c.cleared) << c.value;
        EXPECT_EQ(task.ErrorFlag, !c.cleared);
        EXPECT_EQ(task.ErrorTime == 0, c.cleared);
        EXPECT_TRUE(manual.ErrorFlag);
    }
}

TEST_F(MainData, AReloadDisarmsDroppedTasksAndDestroysThemWhenNoRunUsesThem)
{
    TTask& idle = addTask("idle");
    TTask& running = addTask("running");
    idle.FoldersMonitor->Use = true;
    // A reported folder change arms the timer for a later start, which is what the reload has to
    // disarm.
    idle.FolderChanged();
    ASSERT_TRUE(idle.Timer->Enabled());
    running.Run(true);
    ASSERT_NE(running.Thread, nullptr);
    running.FoldersMonitor->Use = true;
    running.FolderChanged();

    // The reload destroys the idle task, so the reference "idle" must not be used after this line.
    // The running one is set aside because its worker may still use it.
    data->LoadTasks();  // the registry holds no tasks
    EXPECT_EQ(data->Tasks.Count(), 0u);
    EXPECT_EQ(logs.destroyed, 1);  // the idle task went at once
    ASSERT_EQ(data->RetiredCount(), 1u);
    EXPECT_FALSE(running.Timer->Enabled());  // no more starts from the dropped one
    EXPECT_TRUE(running.FoldersMonitor->Notifiers().empty());

    // The run's end handler clears the state and then reports the end.
    running.Running = false;
    running.Thread = nullptr;
    running.RunEnded();
    EXPECT_EQ(data->RetiredCount(), 0u);
    EXPECT_EQ(logs.destroyed, 2);
}

TEST_F(MainData, TheFirstLoadTrimsTheLogsAndALaterOneDoesNot)
{
    importReg(taskReg("A1", "Alpha", "") + taskReg("B1", "Beta", ""));
    data->LoadTasks();
    // One trim for each loaded task. The second load reads the same two tasks again and the count
    // stays where it was.
    EXPECT_EQ(logs.trims, 2);
    data->LoadTasks();
    EXPECT_EQ(logs.trims, 2);
}

TEST_F(MainData, HotKeysOnARealDisplay)
{
    fwtest::XvfbServer server;
    if (server.display().empty()) FW_SKIP_OR_FAIL() << "Xvfb is not available";
    fwtest::XTestKeyboard keyboard(server.display());
    // A second client holds Ctrl+B, so the refusal comes from the X server itself and leads to the
    // one box expected below.
    ASSERT_TRUE(keyboard.grabAsAnotherClient(XK_b, XCB_MOD_MASK_CONTROL));
    std::unique_ptr<platform::hotkeys::GlobalHotKeys> desktop = platform::hotkeys::makeGlobalHotKeys(
        server.display().c_str());
    // The registrar works on the desktop object and the registration on the registrar. Declared in
    // this order, they are taken down in reverse.
    SystemHotKeyRegistrar registrar(*desktop);
    HotKeyRegistrarRegistration registration(registrar);
    // Passes the number of the pressed key on as the slot number; without it the key press below
    // would start nothing.
    desktop->setHandler([this](int id) { data->HandleHotKey(id); });

    addTask("first").HotKey = 0x4000 | 0x2000 | 'A';
    addTask("second").HotKey = 0x4000 | 'B';
    addTask("third").HotKey = 0x8000 | 0x74;
    data->RegisterHotKeys();
    EXPECT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(data->HotKeys[0].TaskID, data->Tasks[0].ID);
    // As with the recorded keys, the refused "second" leaves slot 1 to "third".
    EXPECT_EQ(data->HotKeys[1].TaskID, data->Tasks[2].ID);

    keyboard.tap(XK_F5, {XK_Alt_L});
    // The key press arrives through the event loop, so the test waits for the start before it
    // looks at it.
    ASSERT_TRUE(fwtest::waitFor([&] { return !runner_->started.empty(); }));
    EXPECT_EQ(runner_->started, std::vector<std::string>{"third manual"});
    endRuns();
}
