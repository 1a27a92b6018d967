// The start rules that need no worker: validation, SmartDetect, the task
// timer and the start-up and shut-down queries. Starts go to a recording
// runner that hands out recording workers.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/TaskTypesVolumes.h"
#include "platform/files/VolumeArrivalWatch.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/backup/model/RecordingTaskThread.h"
#include "tests/backup/model/TaskTestSupport.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace files = platform::files;

// Starts go nowhere: each start gets a recording worker, kept here.
class RecordingRunner : public TaskRunServices {
public:
    std::vector<std::string> started;  // task names
    // The runner owns the workers for the whole test, while a task gets only a raw pointer.
    // Growing the vector moves the unique_ptrs, not the workers, so those pointers stay valid over
    // later starts.
    std::vector<std::unique_ptr<modeltest::RecordingTaskThread>> workers;

    int Alert(TTask&, int, const std::string&, const std::string&) override { return 0; }
    // Nothing is executed here: the start is noted and the task is tied to a worker that does no
    // backup. The task goes on looking busy until a test calls end(), which lets a test look at
    // the state in between.
    void StartWorker(TTask& task, bool suspended) override
    {
        started.push_back(task.Name);
        auto& worker = workers.emplace_back(std::make_unique<modeltest::RecordingTaskThread>());
        worker->suspended = suspended;
        task.Thread = worker.get();
    }
    // What the worker's end handler does.
    static void end(TTask& task)
    {
        // Both marks go together, since a task that is not running must not point at a worker. The
        // worker itself stays in workers, so its counters can still be read.
        task.Running = false;
        task.Thread = nullptr;
    }
};

// Replaces the process-wide services that a task start touches, namely the runner and the message
// boxes, with recording ones for the length of one test. Tests build tasks with makeTask and,
// where volumes matter, call installVolumes first.
class TaskRun : public tasktest::TaskFixture {
protected:
    // The initialisers run in the order in which the members are declared. runner_ and boxes_ must
    // therefore stay declared ahead of previous_ and previousBoxes_, whose initialisers install
    // them.
    TaskRun()
        : runner_(std::make_shared<RecordingRunner>()), previous_(InstallTaskRunServices(runner_)),
          boxes_(std::make_shared<platform::ui::FakeMessageBoxes>()),
          previousBoxes_(platform::ui::installMessageBoxes(boxes_))
    {
        // The settings are global, so they are reset on the way in as well as on the way out; a
        // value set by one test, such as Suspend, cannot reach the next.
        GlobalSettings() = TGlobalSettings{};
    }
    // Undoes everything global. This body runs before the members are destroyed, so the volumes
    // provider, which reads paths below dir_, is taken out while dir_ still exists.
    ~TaskRun() override
    {
        InstallTaskRunServices(previous_);
        platform::ui::installMessageBoxes(previousBoxes_);
        InstallVolumesProvider(nullptr);
        SmartDetectTest() = {};
        GlobalSettings() = TGlobalSettings{};
    }

    // Gives a task that passes Validate: one source, /data/src, and a destination outside it,
    // /backup. The tests change just the part they are about.
    std::unique_ptr<TTask> makeTask(const std::string& name = "Task")
    {
        auto task = std::make_unique<TTask>();
        task->Name = name;
        task->SourceFolders.Add("/data/src");
        task->DestLocal = "/backup";
        return task;
    }

    // Volumes from a mount table text; labels and serials from a fake /dev/disk.
    void installVolumes(const std::string& mounts, const std::vector<std::pair<std::string, std::string>>& labels)
    {
        // The layout copies /dev/disk: one folder of links named after labels, one of links named
        // after identifiers, each link pointing at its device.
        const std::filesystem::path disk = dir_ / "disk";
        std::filesystem::create_directories(disk / "by-label");
        std::filesystem::create_directories(disk / "by-uuid");
        for (const auto& [device, label] : labels) {
            // The link carries the label as its name and the device as its target, for example
            // by-label/BACKUP to /dev/sdb1. The device need not exist for the link to be made.
            std::filesystem::create_symlink(device, disk / "by-label" / label);
        }
        files::DeviceSources sources;
        sources.sysBlock = dir_ / "sys";
        sources.devDisk = disk;
        // With the probe off, labels and serials can come from the fake links alone, so the disks
        // of the machine running the test have no influence.
        sources.probeWithBlkid = false;
        // Mount points such as /media/stick do not exist on the test machine; without this answer
        // a real folder check would turn them down.
        sources.isFolder = [](const std::filesystem::path&) { return true; };
        // The mount text is captured by value, so this provider reports the same table on every
        // call. A test that needs the table to change has to install its own provider.
        InstallVolumesProvider(std::make_shared<TVolumesProvider>(
            [mounts] { return files::MountTable::parse(mounts); }, sources));
    }
    void addUuid(const std::string& device, const std::string& uuid)
    {
        // installVolumes must have run before, because it makes the by-uuid folder; create_symlink
        // throws when the parent folder is missing.
        std::filesystem::create_symlink(device, dir_ / "disk" / "by-uuid" / uuid);
    }

    RecordingRunner& runner() { return *runner_; }
    const std::filesystem::path& dirPath() const { return dir_.path(); }
    platform::ui::FakeMessageBoxes& boxes() { return *boxes_; }

private:
    std::shared_ptr<RecordingRunner> runner_;
    std::shared_ptr<TaskRunServices> previous_;
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_;
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    fwtest::TempDir dir_;
};

}  // namespace

// Each row takes a fresh valid task, applies one change and compares the complete message text, so
// an extra error fails a row just as a missing one does.
TEST_F(TaskRun, ValidationMessages)
{
    struct Case {
        const char* name;
        std::function<void(TTask&)> change;
        std::string errors;
    };
    const std::string under = "Destination folder can't be placed under Source folder path!";
    const std::vector<Case> cases = {
        {"valid", nullptr, ""},
        {"no source, FTP", [](TTask& t) {
             t.SourceFolders.Clear();
             t.DestType = dstFtp;
         },
         "No source folder(s) defined!"},
        {"blank source", [](TTask& t) { t.SourceFolders.Add("  "); }, "Invalid source folder (  )!"},
        {"root source is valid, and holds every destination", [](TTask& t) {
             t.SourceFolders.Clear();
             t.SourceFolders.Add("/");
         },
         under},
        {"blank destination", [](TTask& t) { t.DestLocal = ""; }, "Invalid destination folder ()!"},
        {"destination inside the source", [](TTask& t) {
             // The trailing slash on the source must not matter: /data/ still holds /data/backup.
             t.SourceFolders.Clear();
             t.SourceFolders.Add("/data/");
             t.DestLocal = "/data/backup";
         },
         under},
        {"destination equal to the source", [](TTask& t) { t.DestLocal = "/data/src/"; }, under},
        {"a longer name is no parent", [](TTask& t) {
             // /data is a textual prefix of /data2/backup, but the next character is no separator.
             // A plain prefix comparison would refuse this valid pair.
             t.SourceFolders.Clear();
             t.SourceFolders.Add("/data");
             t.DestLocal = "/data2/backup";
         },
         ""},
        {"names compare byte for byte", [](TTask& t) { t.DestLocal = "/DATA/src/backup"; }, ""},
        {"a source inside the destination is refused to a synchronise task", [](TTask& t) {
             // The check runs in the other direction here: /data/ holds the source /data/src. The
             // row after this one keeps the same places for a task with the default action and
             // expects no error.
             t.TaskAction = taSynchronize;
             t.DestLocal = "/data/";
         },
         "Source folder can't be placed under Destination folder path!"},
        {"and left to a backup, which stores no copy of the destination", [](TTask& t) { t.DestLocal = "/data"; },
         ""},
        {"dots and repeated slashes name the same place", [](TTask& t) {
             // The path reduces step by step: other/.. cancels out, the double slash counts once
             // and the final dot adds nothing. What remains is /data/src, the source itself.
             t.TaskAction = taSynchronize;
             t.DestLocal = "/data/other/..//src/./";
         },
         under},
        {"once per source folder", [](TTask& t) {
             // The sources are now /data/src and /data, and both hold /data/src/b. The message
             // comes once for each of them, joined by "; ".
             t.SourceFolders.Add("/data");
             t.DestLocal = "/data/src/b";
         },
         under + "; " + under},
        {"FTP destinations are not compared", [](TTask& t) {
             // DestLocal equals the source, which a local destination would be refused for. With
             // dstFtp the field is not compared.
             t.DestType = dstFtp;
             t.DestLocal = "/data/src";
         },
         ""},
        {"blank archive name", [](TTask& t) {
             t.CompressUse = true;
             t.CompressFilename = " ";
         },
         "Invalid archive file name \" \"!"},
        {"every error, joined", [](TTask& t) {
             t.SourceFolders.Clear();
             t.DestLocal = " ";
         },
         "No source folder(s) defined!; Invalid destination folder ( )!"},
    };
    for (const Case& c : cases) {
        auto task = makeTask();
        // The "valid" row has an empty function, and calling an empty std::function throws, hence
        // the test before the call.
        if (c.change) c.change(*task);
        EXPECT_EQ(task->Validate(), c.errors) << c.name;
    }
}

// The criteria are ranked, not combined: a set serial overrides the label, and a set label
// overrides the drive. So label OTHER with serial 0000ABCD matches a volume labelled BACKUP that
// has this serial, and label BACKUP matches at /media/f although /media/e was asked for.
TEST_F(TaskRun, SmartDetectRule)
{
    struct Case {
        const char *drive, *label, *serial;  // criteria
        const char *volumeDrive, *volumeLabel, *volumeSerial;
        bool match;
    };
    const Case cases[] = {
        {"", "", "", "/media/a", "X", "", true},                              // none set: all match
        {"/media/e", "BACKUP", "", "/media/f", "BACKUP", "", true},            // the label decides
        {"/media/e", "BACKUP", "", "/media/e", "DATA", "", false},
        {"/media/e/", "", "", "/media/e", "", "", true},                      // trailing "/" ignored
        {"/media/e", "", "", "/media/e2", "", "", false},
        {"E", "", "", "/media/e", "", "", false},                             // an imported letter
        {"", "backup", "", "/m", "BACKUP", "", false},                        // case counts
        {"", "BACKUP", "0000ABCD", "/m", "BACKUP", "0000ABCE", false},        // the serial decides
        {"", "OTHER", "0000ABCD", "/m", "BACKUP", "0000ABCD", true},
        {"", "", "0000ABCD", "/m", "", "", false},                            // unreadable serial
    };
    for (const Case& c : cases)
        EXPECT_EQ(SmartDetectMatches(c.drive, c.label, c.serial, c.volumeDrive, c.volumeLabel, c.volumeSerial),
                  c.match)
            << c.drive << "|" << c.label << "|" << c.serial << " vs " << c.volumeDrive << "|" << c.volumeLabel;
}

TEST_F(TaskRun, MediaMissingWalksTheMountedVolumes)
{
    // Three mounts are listed but two volumes are expected: /proc is no storage and is left out.
    // Only the stick gets a label link, so the root volume shows what an unlabelled one looks
    // like.
    installVolumes("/dev/sda1 / ext4 rw 0 0\n/dev/sdb1 /media/stick vfat rw 0 0\nproc /proc proc rw 0 0\n",
                   {{"/dev/sdb1", "BACKUP"}});
    // The identifier loses its dash on the way to SerialNumber: ABCD-1234 is reported as ABCD1234,
    // and the criteria below have to use that form.
    addUuid("/dev/sdb1", "ABCD-1234");
    const std::vector<TVolumeIdentity> volumes = CurrentVolumesProvider()->Volumes();
    // An assertion that ends the test, because the lines below index both entries.
    ASSERT_EQ(volumes.size(), 2u);
    EXPECT_EQ(volumes[1].DriveLetter, "/media/stick");
    EXPECT_EQ(volumes[1].VolumeLabel, "BACKUP");
    EXPECT_EQ(volumes[1].SerialNumber, "ABCD1234");
    EXPECT_EQ(volumes[0].VolumeLabel, "");  // nothing readable: empty texts
    EXPECT_EQ(volumes[0].SerialNumber, "");

    struct Case {
        bool use, noMediaNoRun;
        const char *drive, *label, *serial;
        bool missing;
    };
    const Case cases[] = {
        {true, true, "", "BACKUP", "", false},
        {true, true, "", "OTHER", "", true},
        {true, true, "/media/stick/", "", "", false},
        {true, true, "/media/none", "", "", true},
        {true, true, "", "", "ABCD1234", false},
        {true, false, "", "OTHER", "", false},  // only with both switches
        {false, true, "", "OTHER", "", false},
    };
    // MediaMissing is true only if both switches are on and no mounted volume meets the criteria.
    // With OTHER as label the answer is true, but it turns false as soon as either switch is off.
    for (const Case& c : cases) {
        auto task = makeTask();
        task->SmartDetectUse = c.use;
        task->SmartDetectNoMediaNoRun = c.noMediaNoRun;
        task->SmartDetectDriveLetter = c.drive;
        task->SmartDetectVolumeInfo = c.label;
        task->SmartDetectSerialNumber = c.serial;
        EXPECT_EQ(task->MediaMissing(), c.missing) << c.drive << "|" << c.label << "|" << c.serial;
    }
}

TEST_F(TaskRun, TheSmartDetectTestShowsOneMessageForTheEditedTaskAndRunsNothing)
{
    auto edited = makeTask("edited");
    auto other = makeTask("other");
    for (TTask* t : {edited.get(), other.get()}) t->SmartDetectUse = true;
    edited->Editing = true;
    // The test is on, with the label BACKUP as its one criterion. From here on arrivals are
    // measured against this global state instead of starting tasks.
    SmartDetectTest() = {true, "", "BACKUP", ""};

    for (TTask* t : {edited.get(), other.get()}) t->MediaArrived("/media/stick", "BACKUP", "");
    // Both tasks hear of the same volume, but only the one with Editing set answers; otherwise the
    // user would get one box per task.
    EXPECT_EQ(boxes().shown.size(), 1u);
    EXPECT_FALSE(edited->MediaTimer->Enabled());
    EXPECT_FALSE(other->MediaTimer->Enabled());

    // DATA does not meet the label under test, so the count stays at the 1 from before.
    for (TTask* t : {edited.get(), other.get()}) t->MediaArrived("/media/stick", "DATA", "");
    EXPECT_EQ(boxes().shown.size(), 1u);

    // With the test cleared, arrivals work normally again. The task has no criteria of its own, so
    // this volume matches and the timer is armed; the start follows when the timer fires.
    SmartDetectTest() = {};
    other->MediaArrived("/media/stick", "BACKUP", "");
    EXPECT_TRUE(other->MediaTimer->Enabled());
    other->MediaTimer->Fire();
    EXPECT_EQ(runner().started, std::vector<std::string>{"other"});
}

// Seconds become milliseconds held within 0 and the largest 32-bit value. 2147483 s gives
// 2147483000, which still fits; one second more would give 2147484000, above 2147483647, and is
// cut to that limit. The argument is 64 bits wide, so even 2 to the power of 40 arrives whole.
TEST_F(TaskRun, TimerIntervalsStayWithinRange)
{
    EXPECT_EQ(TTaskTimer::SecondsToInterval(30), 30000);
    EXPECT_EQ(TTaskTimer::SecondsToInterval(0), 0);
    EXPECT_EQ(TTaskTimer::SecondsToInterval(-5), 0);
    EXPECT_EQ(TTaskTimer::SecondsToInterval(2147483), 2147483000);
    EXPECT_EQ(TTaskTimer::SecondsToInterval(2147484), 2147483647);
    EXPECT_EQ(TTaskTimer::SecondsToInterval(std::int64_t{1} << 40), 2147483647);

    TTaskTimer timer;
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000);
    int fired = 0;
    // A negative delay becomes interval 0, yet the timer is switched on: a wait of nothing still
    // has to fire.
    timer.Arm(-1, [&] { ++fired; });
    EXPECT_TRUE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 0);
    timer.Fire();
    EXPECT_EQ(fired, 1);
}

TEST_F(TaskRun, StartupAndShutdownItems)
{
    auto task = makeTask();
    bool flag = false;
    std::int32_t seconds = 0;
    EXPECT_FALSE(task->GetSystemStartupWait(flag, seconds));  // no items

    // These references are used after further calls of Add, second even near the end of the test,
    // so the schedule must keep its items in place as it grows.
    TTaskScheduleItem& first = task->Schedule.Add();
    first.Kind = skAtSystemStartup;
    first.AtSystemStartupWait = true;
    first.AtSystemStartupWaitSecValue = 90;
    TTaskScheduleItem& second = task->Schedule.Add();
    second.Kind = skAtSystemStartup;
    second.AtSystemStartupWait = true;
    second.AtSystemStartupWaitSecValue = 15;
    // This item comes last and has its wait off. If disabled items counted, it would win over
    // second and flag would come out false.
    TTaskScheduleItem& disabled = task->Schedule.Add();
    disabled.Kind = skAtSystemStartup;
    disabled.Enabled = false;
    disabled.AtSystemStartupWait = false;

    ASSERT_TRUE(task->GetSystemStartupWait(flag, seconds));
    EXPECT_TRUE(flag);
    EXPECT_EQ(seconds, 15);  // the last enabled item wins
    EXPECT_FALSE(task->GetProgramStartupWait(flag, seconds));
    EXPECT_FALSE(task->GetSystemShutdownLimit(flag, seconds));

    // The wait of 15 seconds is put on the timer as 15000 ms and no worker exists until it fires.
    // Firing also disarms the timer, so the start happens once.
    task->RunAtSystemStartup();
    EXPECT_TRUE(task->Timer->Enabled());
    EXPECT_EQ(task->Timer->Interval(), 15000);
    EXPECT_TRUE(runner().started.empty());
    task->Timer->Fire();
    EXPECT_FALSE(task->Timer->Enabled());
    EXPECT_EQ(runner().started.size(), 1u);

    // A running task or one with the error flag has no items to offer.
    EXPECT_FALSE(task->GetSystemStartupWait(flag, seconds));
    // Ending the run first makes the error flag the sole reason for the next refusal; while the
    // task ran, the query was refused for that instead.
    RecordingRunner::end(*task);
    task->ErrorFlag = true;
    EXPECT_FALSE(task->GetSystemStartupWait(flag, seconds));
    task->RunAtSystemStartup();
    EXPECT_FALSE(task->Timer->Enabled());

    // Without the wait the start is at once.
    task->ErrorFlag = false;
    // second is still the last enabled item, so its missing wait decides, although first still
    // asks for 90 seconds.
    second.AtSystemStartupWait = false;
    task->RunAtSystemStartup();
    EXPECT_EQ(runner().started.size(), 2u);
}

TEST_F(TaskRun, RunControlActsOnlyOnARunningWorker)
{
    auto task = makeTask();
    // There is no worker yet, so both calls have to do nothing rather than reach through a null
    // Thread.
    task->Stop();
    task->SetSuspended(true);
    EXPECT_FALSE(task->IsSuspended());

    task->Run(true);
    ASSERT_EQ(runner().workers.size(), 1u);
    modeltest::RecordingTaskThread& worker = *runner().workers[0];
    task->SetSuspended(true);
    task->SetSuspended(true);  // already suspended: nothing more
    EXPECT_TRUE(task->IsSuspended());
    EXPECT_EQ(task->GetStateImageIndex(), 4);
    // The global switch overrules the suspension made on the task: applying it with Suspend off
    // resumes the worker.
    GlobalSettings().Suspend = false;
    task->ApplyGlobalSuspend();
    EXPECT_FALSE(worker.suspended);
    task->Stop();
    EXPECT_EQ(worker.terminations, 1);
}

TEST_F(TaskRun, AnArrivingVolumeReachesEveryTaskWithItsIdentity)
{
    // The provider below captures this text by reference, so a line appended later shows up the
    // next time the volumes are read. That stands in for plugging in a stick.
    std::string mounts = "/dev/sda1 / ext4 rw 0 0\n";
    // Called only for its fake /dev/disk folders and the label link. The provider it installs,
    // with an empty mount table, is replaced at once by the next statement.
    installVolumes("", {{"/dev/sdc1", "BACKUP"}});
    InstallVolumesProvider(std::make_shared<TVolumesProvider>(
        [&mounts] { return files::MountTable::parse(mounts); },
        [this] {
            files::DeviceSources sources;
            sources.devDisk = dirPath() / "disk";
            sources.sysBlock = dirPath() / "sys";
            sources.probeWithBlkid = false;
            sources.isFolder = [](const std::filesystem::path&) { return true; };
            return sources;
        }()));
    TMainData data;
    TTask& byLabel = data.Tasks.Add(makeTask("by label"));
    byLabel.SmartDetectUse = true;
    byLabel.SmartDetectVolumeInfo = "BACKUP";
    TTask& byPlace = data.Tasks.Add(makeTask("by place"));
    byPlace.SmartDetectUse = true;
    byPlace.SmartDetectDriveLetter = "/media/other";
    const auto volumes = [] {
        std::vector<std::string> points;
        for (const TVolumeIdentity& v : CurrentVolumesProvider()->Volumes()) points.push_back(v.DriveLetter);
        return points;
    };
    // The watch is built while only the root volume is mounted, so the stick counts as new at the
    // next check. It passes on a mount point only; MediaArrived on the data has to look up label
    // and serial before it asks the tasks.
    files::VolumeArrivalWatch watch(volumes, [&](const std::string& point) { data.MediaArrived(point); });

    mounts += "/dev/sdc1 /media/stick vfat rw 0 0\n";
    watch.check();
    EXPECT_TRUE(byLabel.MediaTimer->Enabled());
    // This task wants /media/other, and the stick came up at /media/stick, so it stays idle while
    // the label match is armed.
    EXPECT_FALSE(byPlace.MediaTimer->Enabled());
    byLabel.MediaTimer->Fire();
    EXPECT_EQ(runner().started, std::vector<std::string>{"by label"});
    RecordingRunner::end(byLabel);
}
