// Starting a task: the refusals, the validation, the start alert and the
// hand-over to a new worker; the run control the main window applies; and
// the triggers (start-up, shut-down, folder changes, volume arrival, timers)
// that all end in Run. Main thread only.

#include <algorithm>
#include <exception>

#include "backup/model/FolderNesting.h"
#include "backup/model/IniFile.h"
#include "backup/model/MainWindowServices.h"
#include "backup/model/RunOutcomes.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesVolumes.h"
#include "backup/model/TaskVariables.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "platform/core/ServiceSlot.h"
#include "platform/ui/MessageBox.h"

namespace {

// Alert events of a start, as the alerter numbers them.
constexpr int kStartAlertEvent = 0;
constexpr int kErrorAlertEvent = 5;
constexpr int kAnswerStop = 3;

platform::ServiceSlot<TaskRunServices>& runServicesSlot()
{
    // The factory hands out an empty pointer, so callers have to expect null until services are
    // installed; Run treats that as a failed start.
    static platform::ServiceSlot<TaskRunServices> slot([] { return std::shared_ptr<TaskRunServices>(); });
    return slot;
}

void log(TTask& task, TLogType type, const std::string& text)
{
    if (task.Logger) task.Logger->Log(type, text);
}

void refreshWindow()
{
    if (MainWindowServices* form = VellumkeepMainForm()) {
        form->UpdateListView();
        form->CheckState();
    }
}

void checkState()
{
    if (MainWindowServices* form = VellumkeepMainForm()) form->CheckState();
}

bool inSkipList(const std::string& profile, const std::string& skipList)
{
    const std::vector<std::string> items = SplitDelimitedText(skipList, ',');
    // Whole entries are compared, case included: with the list "Docked,Office" the profile "Dock"
    // is not skipped.
    return std::find(items.begin(), items.end(), profile) != items.end();
}

// The last enabled item of the kind wins.
template <class Pick>
bool lastEnabledItem(const TTask& task, TScheduleKind kind, bool& flag, std::int32_t& seconds, Pick pick)
{
    // A false result leaves flag and seconds untouched, so callers set them to false and 0 first.
    // A task in error, running or still holding a worker has no start-up or shut-down item to
    // offer.
    if (task.ErrorFlag || task.Running || task.Thread || task.Schedule.Count() == 0) return false;
    bool found = false;
    for (std::size_t i = 0; i < task.Schedule.Count(); ++i) {
        const TTaskScheduleItem& item = task.Schedule[i];
        if (!item.Enabled || item.Kind != kind) continue;
        found = true;
        pick(item, flag, seconds);
    }
    return found;
}

}  // namespace

std::shared_ptr<TaskRunServices> InstallTaskRunServices(std::shared_ptr<TaskRunServices> services)
{
    return runServicesSlot().install(std::move(services));
}

std::shared_ptr<TaskRunServices> CurrentTaskRunServices()
{
    return runServicesSlot().current();
}

bool SmartDetectMatches(std::string_view driveCriterion, std::string_view labelCriterion,
                        std::string_view serialCriterion, std::string_view drive, std::string_view label,
                        std::string_view serial)
{
    // An empty criterion says nothing about the volume, so three empty ones match any. Of those
    // given, the serial number decides alone, then the label, then the drive letter: with label
    // "BACKUP" and drive "E:" set, a volume "BACKUP" on F: matches.
    bool match = driveCriterion.empty() || NormalMountPoint(driveCriterion) == NormalMountPoint(drive);
    if (!labelCriterion.empty()) match = labelCriterion == label;
    if (!serialCriterion.empty()) match = serialCriterion == serial;
    return match;
}

// ---- Run ----

std::string RunSummaryText(std::int32_t folders, std::int32_t files, std::uint64_t bytes, int errors, int warnings)
{
    return FormatLangText("Log summary: %d folders; %d files, %d bytes, %d errors, %d warnings.", "strTaskTotals",
                          std::vector<std::string>{std::to_string(folders), std::to_string(files),
                                                   std::to_string(bytes), std::to_string(errors),
                                                   std::to_string(warnings)});
}

// The early refusals leave the task idle; after them it is marked Running, the start alert is
// asked, and only then are validation errors reported or a worker started. The errors are
// collected before the alert but stored after it, so a start called off at the alert does not put
// the task in error.
void TTask::Run(bool manual)
{
    if (Running || Thread) {
        log(*this, ltWarning, "Already running.");
        return;
    }
    if (MediaMissing()) {
        log(*this, ltWarning,
            "Task not started - required disk not present (as per settings in \"Task Properties -> Media "
            "SmartDetect\")");
        return;
    }

    try {
        ManualRun = manual;
        Thread = nullptr;
        // A manual start clears an earlier error and tries again, whereas a triggered start
        // returns below while the flag is set, without a log line.
        if (manual) {
            ErrorFlag = false;
            ErrorTime = 0;
        }
        if (ErrorFlag) return;

        if (!manual) {
            const std::string profile = GetHardwareProfileName();
            if (!profile.empty() && inSkipList(profile, GetHardwareProfileSkipList())) {
                // Counts as a run, so that the schedule moves on; otherwise the same item would be
                // due again at the next check and log this line each time.
                LastRun = platform::now();
                log(*this, ltWarning,
                    FormatText(GetLangString("Skipping scheduled Task run because current hardware profile is "
                                             "\"%s\"!",
                                             "strBackupHardwareSkip"),
                               {profile}));
                refreshWindow();
                return;
            }
        }

        ResetExpandedPaths();
        const std::string errors = Validate();
        if (errors.empty()) ErrorFlag = false;
        if (!ErrorFlag) ErrorTime = 0;

        if (Editing) return;

        // Set before the alert, so that a trigger arriving while it is being answered is turned
        // away at the top of Run.
        Running = true;
        FoldersMonitor->RunStarts();
        log(*this, ltStarted, {});
        // The pointer is held until Run returns, so services replaced during the alert stay alive
        // for the calls that follow.
        const std::shared_ptr<TaskRunServices> services = CurrentTaskRunServices();
        const int answer =
            services ? services->Alert(*this, kStartAlertEvent, GetLangString("Task started.", "strTaskStartup"), "CS")
                     : 0;
        if (answer == kAnswerStop) {
            Running = false;
            // The cancelled start still moves LastRun, so the item that caused it is not due again
            // at once.
            LastRun = platform::now();
            // Nothing stored: said as every run says it.
            log(*this, ltSummary, RunSummaryText(0, 0, 0, 0, 0));
            log(*this, ltAborted, {});
            NoteFailedRun(ID);
            refreshWindow();
            return;
        }

        checkState();
        if (!errors.empty()) {
            Running = false;
            // ErrorFlag turns away triggered starts from now on, which keeps a faulty task from
            // failing again at each schedule check. LastRun is left as it was.
            ErrorFlag = true;
            ErrorTime = platform::now();
            log(*this, ltError, errors);
            log(*this, ltSummary, RunSummaryText(0, 0, 0, 1, 0));
            log(*this, ltAborted, {});
            NoteFailedRun(ID);
            if (services) services->Alert(*this, kErrorAlertEvent, errors, "S");
        } else {
            // Stored before the worker starts: interval schedules compare it with the due time to
            // see whether the run was on time, and a start that fails below is not repeated at
            // each check.
            LastRun = platform::now();
            refreshWindow();
            if (!services) throw std::runtime_error("No task runner is installed.");
            // Read once, so the worker's first state and the warning below agree even if the
            // setting changes meanwhile.
            const bool suspended = GlobalSettings().Suspend;
            services->StartWorker(*this, suspended);
            if (suspended)
                log(*this, ltWarning,
                    "Starting Task in Suspended Mode! Click \"Global Suspend\" on the toolbar to resume suspended "
                    "operations.");
        }
    } catch (const std::exception& error) {
        // Only a failure before the worker exists gets here; the task is idle again.
        if (!Thread) {
            Running = false;
            log(*this, ltError, error.what());
        }
    }
    refreshWindow();
    // Stopped at the start alert or refused by the validation: what changed
    // meanwhile is judged now.
    if (!HeldByRun()) FoldersMonitor->RunEnded();
}

// Start-up, shut-down, folder, media and delay triggers come through here, so the scheduler switch
// holds them all back, while a direct Run is not affected.
void TTask::RunScheduled()
{
    if (GlobalSettings().DisableScheduler) {
        // A skipped time is used up, not saved for later: an hourly item skipped at 10:00 is next
        // due at 11:00 even if the scheduler is back on at 10:05.
        LastRun = platform::now();
        log(*this, ltWarning,
            "Task start time skipped because of disabled scheduler! Click \"Disable Scheduler\" on the toolbar "
            "to resume scheduling in future.");
        refreshWindow();
        return;
    }
    Run(false);
}

// An empty result means the task may start. The checks do not stop at the first fault, so one
// refusal names all that were found, joined as "A; B".
std::string TTask::Validate()
{
    std::string text;
    const auto add = [&text](const std::string& message) { text += message + "; "; };

    if (SourceFolders.Count() == 0) add(GetLangString("No source folder(s) defined!", "strBackupSourceEmpty"));
    for (int i = 0; i < GetSourceFoldersCount(); ++i) {
        const std::string expanded = ExpandTaskVariables(*this, SourceFolders[static_cast<std::size_t>(i)].Folder);
        if (trimText(expanded).empty())
            add(FormatText(GetLangString("Invalid source folder (%s)!", "strBackupSourceInvalid"), {expanded}));
    }
    if (IsCompressed() && !CompressSeparate && trimText(GetCompressFilename()).empty())
        add(FormatText("Invalid archive file name \"%s\"!", {GetCompressFilename()}));
    if (DestType == dstLocal) {
        const std::string expanded = ExpandTaskVariables(*this, DestLocal);
        if (trimText(expanded).empty())
            add(FormatText(GetLangString("Invalid destination folder (%s)!", "strBackupDestinationInvalid"),
                           {expanded}));
        std::vector<std::string> sources;
        for (int i = 0; i < GetSourceFoldersCount(); ++i) sources.push_back(GetSourceFolder(i));
        for (const std::string& error : NestedFolderErrors(sources, GetDestinationFolder(-1), TaskAction == taSynchronize))
            add(error);
    }
    // Cuts the last "; ", two characters. An empty text must be kept out, since its size minus 2
    // would wrap round to a huge length.
    if (!text.empty()) text.resize(text.size() - 2);
    return text;
}

// ---- Run control ----

void TTask::Stop()
{
    // Only asks the worker to end; Running and Thread are not cleared here. With no worker it does
    // nothing, which lets the shut-down limit fire after the run is over.
    if (Running && Thread) Thread->Terminate();
}

// Acts only on a change of state, so a repeated request neither reaches the worker nor logs a
// second line.
void TTask::SetSuspended(bool suspend)
{
    if (!Running || !Thread) return;
    const bool suspended = Thread->IsSuspended();
    if (suspended && !suspend) {
        Thread->SetSuspended(false);
        log(*this, ltWarning, "The Task is unsuspended!");
    } else if (!suspended && suspend) {
        Thread->SetSuspended(true);
        log(*this, ltWarning,
            "The Task is suspended! Click \"Suspend/Resume\" on the toolbar to resume Task.");
    }
}

bool TTask::IsSuspended() const
{
    return Thread && Thread->IsSuspended();
}

void TTask::ApplyGlobalSuspend()
{
    // Overrides the task's own state without logging: a worker suspended by hand resumes when this
    // is applied with the global setting off.
    if (Running && Thread) Thread->SetSuspended(GlobalSettings().Suspend);
}

void TTask::CheckSchedules()
{
    CheckSchedules(platform::now());
}

void TTask::CheckSchedules(platform::TDateTime now)
{
    // The open task dialog edits the items in place: nothing is due, or
    // missed, before it is closed.
    if (Editing) return;
    // After one item has moved LastRun, the items behind it are judged from the new value, so two
    // items due together usually lead to one start.
    for (std::size_t i = 0; i < Schedule.Count(); ++i) Schedule[i].CheckDue(*this, now);
}

// ---- Start-up and shut-down ----

bool TTask::GetSystemStartupWait(bool& wait, std::int32_t& seconds) const
{
    return lastEnabledItem(*this, skAtSystemStartup, wait, seconds, [](const TTaskScheduleItem& item, bool& f, auto& s) {
        f = item.AtSystemStartupWait;
        s = item.AtSystemStartupWaitSecValue;
    });
}

bool TTask::GetProgramStartupWait(bool& wait, std::int32_t& seconds) const
{
    return lastEnabledItem(*this, skAtProgramStartup, wait, seconds,
                           [](const TTaskScheduleItem& item, bool& f, auto& s) {
                               f = item.AtProgramStartupWait;
                               s = item.AtProgramStartupWaitSecValue;
                           });
}

bool TTask::GetSystemShutdownLimit(bool& limit, std::int32_t& seconds) const
{
    return lastEnabledItem(*this, skAtSystemShutdown, limit, seconds,
                           [](const TTaskScheduleItem& item, bool& f, auto& s) {
                               f = item.SystemShutdownLimitExecTime;
                               s = item.SystemShutdownMaxSec;
                           });
}

void TTask::RunAtSystemStartup()
{
    bool wait = false;
    std::int32_t seconds = 0;
    if (!GetSystemStartupWait(wait, seconds)) return;
    // System start-up, program start-up and folder changes share Timer and its handler for their
    // delays.
    if (wait)
        Timer->Arm(seconds, [this] { DelayedRunTimer(); });
    else
        RunScheduled();
}

void TTask::RunAtProgramStartup()
{
    bool wait = false;
    std::int32_t seconds = 0;
    if (!GetProgramStartupWait(wait, seconds)) return;
    if (wait)
        Timer->Arm(seconds, [this] { DelayedRunTimer(); });
    else
        RunScheduled();
}

void TTask::RunAtSystemShutdown()
{
    if (ErrorFlag || Running || Thread) return;
    bool limit = false;
    std::int32_t seconds = 0;
    if (!GetSystemShutdownLimit(limit, seconds)) return;
    if (limit) {
        // The limit replaces a pending delayed start, as one shared timer would.
        Timer->SetEnabled(false);
        // Armed before the run starts, so the time spent in the start alert counts towards the
        // limit as well.
        ShutdownTimer->Arm(seconds, [this] { ShutdownLimitTimer(); });
    }
    RunScheduled();
}

void TTask::DelayedRunTimer()
{
    // Switched off first, so that the delay leads to one start only.
    Timer->SetEnabled(false);
    RunScheduled();
}

void TTask::ShutdownLimitTimer()
{
    ShutdownTimer->SetEnabled(false);
    Stop();
}

// ---- SmartDetect ----

void TTask::MediaArrived(const std::string& driveLetter, const std::string& volumeLabel,
                         const std::string& serialNumber)
{
    if (ErrorFlag || Running || Thread || !SmartDetectUse) return;
    const TSmartDetectTest& test = SmartDetectTest();
    // In test mode the values being tried are compared, not the task's stored ones, and a match
    // only shows a message; an arrival starts nothing until the test mode ends.
    if (test.SmartDetectTestMode) {
        // The test belongs to the task being edited; no task runs meanwhile.
        if (!Editing) return;
        if (SmartDetectMatches(test.SmartDetectTestDriveLetter, test.SmartDetectTestVolumeInfo,
                               test.SmartDetectTestSerialNumber, driveLetter, volumeLabel, serialNumber))
            platform::ui::showMessage(GetLangString("Information", "strInformation"),
                                      GetLangString("SmartDetect: Removable media arrival successfully detected!",
                                                    "strTaskPropMediaDetectTestSuccess"),
                                      platform::ui::MessageIcon::Information);
        return;
    }
    if (!SmartDetectMatches(SmartDetectDriveLetter, SmartDetectVolumeInfo, SmartDetectSerialNumber, driveLetter,
                            volumeLabel, serialNumber))
        return;
    // The start is put off by 100 ms and so runs from the timer, not inside the arrival
    // notification. MediaTimer is separate, so a delayed start pending on Timer is left alone.
    MediaTimer->ArmMilliseconds(100, [this] {
        MediaTimer->SetEnabled(false);
        RunScheduled();
    });
}

bool TTask::MediaMissing() const
{
    // Missing media block a start only when both settings are on, for manual and triggered starts
    // alike.
    if (!SmartDetectUse || !SmartDetectNoMediaNoRun) return false;
    for (const TVolumeIdentity& volume : CurrentVolumesProvider()->Volumes())
        if (SmartDetectMatches(SmartDetectDriveLetter, SmartDetectVolumeInfo, SmartDetectSerialNumber,
                               volume.DriveLetter, volume.VolumeLabel, volume.SerialNumber))
            return false;
    return true;
}

// ---- Folder changes ----

void TTask::FolderChanged()
{
    if (!FoldersMonitor || !FoldersMonitor->Use) return;
    if (FoldersMonitor->DoWait)
        Timer->Arm(FoldersMonitor->WaitSeconds, [this] { DelayedRunTimer(); });
    else
        RunScheduled();
}

// ---- Leaving ----

void TTask::Disarm()
{
    // The handlers of these timers hold a plain pointer to the task, so none may fire after it is
    // gone.
    Timer->SetEnabled(false);
    ShutdownTimer->SetEnabled(false);
    MediaTimer->SetEnabled(false);
    // Cleared before the watches, so that a change reported while they are being closed no longer
    // reaches the task.
    FoldersMonitor->OnChange = nullptr;
    FoldersMonitor->Clear();
}

void TTask::RunEnded()
{
    // Comes first, because the task may be gone once the handler has run.
    FoldersMonitor->RunEnded();
    // A copy: the handler may destroy the task.
    const std::function<void()> handler = OnRunEnded;
    // Has to stay the last step: nothing of the task may be used after this call.
    if (handler) handler();
}
