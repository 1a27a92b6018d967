// A run's stages on its worker: the task's user, the work folder and the
// run's parts checked, the programs before and after, a backup (or move)
// and a synchronise run from the scan to the saved index, and the summary.

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

#include "backup/model/TaskSecrets.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/model/WorkFolderHold.h"
#include "backup/runner/archive/Compressor.h"
#include "backup/runner/archive/Encryptor.h"
#include "backup/runner/run/DialUp.h"
#include "backup/runner/run/ExternalProgramRun.h"
#include "backup/runner/run/RunArchive.h"
#include "backup/runner/run/TaskThread.h"
#include "backup/runner/files/PathHelpers.h"
#include "platform/logon/UserLogon.h"

using localstorage::Fixed;
using localstorage::Message;

namespace {

std::string Number(std::int64_t value)
{
    return std::to_string(value);
}

const char* DestTypeName(TDestType type)
{
    switch (type) {
    case dstLocal: return "Local";
    case dstFtp: return "FTP";
    case dstCdDvd: return "CD/DVD";
    case dstEmail: return "E-mail";
    }
    return "?";
}

// Settings a task holds that this kind of run cannot honour (the task
// dialog does not offer them together, but older and imported tasks may
// hold them): named once per run rather than dropped in silence.
std::string SettingsNotUsed(const TTask& task, const TCustomCompressor* compressor)
{
    std::vector<std::string> unused;
    // Said so that nobody takes the archives for protected ones.
    if (task.IsCompressed() && compressor && !task.GetCompressPassword().empty() && !compressor->TakesPassword())
        unused.push_back("the archive password (the archiver \"" + task.GetCompressType() +
                         "\" takes none: its archives are not protected)");
    if (task.TaskAction == taSynchronize) {
        if (task.CryptUse) unused.push_back("encryption (a synchronise run stores plain copies)");
        if (task.CompressUse) unused.push_back("compression (a synchronise run stores plain copies)");
    }
    if (task.VersionsKeepType != vkNone) {
        if (!task.CanKeepVersions())
            unused.push_back("old versions (kept only for copies of a backup that are not compressed)");
        else if (task.IsEncrypted())
            unused.push_back("old versions (not kept for encrypted copies)");
    }
    if (task.DeleteKind != adkLeave && !task.CanProcessObsolete())
        unused.push_back("obsolete files (handled only for copies of a backup that are not compressed)");
    std::string text;
    for (const std::string& one : unused) text += (text.empty() ? "" : "; ") + one;
    return text;
}

// Nice steps from the program's own for the levels idle, lowest, below
// normal, normal, above normal, highest and time-critical.
constexpr int kNiceSteps[] = {19, 10, 5, 0, -5, -10, -20};

}  // namespace

// ---- Thread body ----

void TTaskThread::Execute()
{
    SetPriority();
    // Under Global Suspend the run starts held.
    pause_.Wait();
    RunTask();
    // A run that stopped says as well what it stored until then.
    LogSummary();
}

void TTaskThread::RunTask()
{
    try {
        // Nothing is logged in to, zipped or encrypted with a password that is
        // still another computer's sealed text.
        if (const auto unopened = UnopenedTaskSecrets(task_); !unopened.empty()) {
            for (const std::string& line : unopened) Log(ltError, line);
            Terminate();
            return;
        }
        LogonTaskUser();
        // A failed log-on must not dial or run programs as the wrong user.
        if (IsTerminated() || !HasParts()) return;
        switch (task_.TaskAction) {
        case taSynchronize: RunSynchronize(); break;
        case taBackup:
        case taMove: RunBackup(); break;
        }
    } catch (const TFilterError& e) {
        // Matching cannot go on; obsolete files and the index stay untouched.
        Log(ltError, e.what());
        Terminate();
    } catch (const std::exception& e) {
        Log(ltError, Fixed("Unexpected error: %s.", {e.what()}));
        Terminate();
    }
}

void TTaskThread::SetPriority()
{
    const unsigned level = task_.Settings()->CpuPerformance;
    if (level >= std::size(kNiceSteps)) return;
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thread);
    if (errno != 0) return;
    const int wanted = std::clamp(current + kNiceSteps[level], -20, 19);
    // Lowering always works; a raise the system refuses leaves the priority.
    if (wanted != current) ::setpriority(PRIO_PROCESS, thread, wanted);
}

void TTaskThread::LogonTaskUser()
{
    if (!task_.AuthUser.empty()) {
        const platform::logon::LogonResult result =
            platform::logon::currentUserLogon()->logOnThread(task_.AuthUser, task_.AuthPassword);
        if (!result.ok) {
            Log(ltError, Message("Login failed! %s.", "strLogonUserLoginFailed", {result.message}));
            Terminate();
            return;
        }
        Log(ltSummary, Message("Task thread is now running as \"%s\".", "strLogonUserSuccess", {task_.AuthUser}));
    }

    const auto settings = task_.Settings();
    std::error_code error;
    workFolder_ = GetWorkFolder(settings->TempDirDefault, settings->TempDirCustom, error);
    if (workFolder_.empty()) {
        // Without it archives and index files would land in the current folder.
        Log(ltError, Fixed("Unable to create the work folder (Description: %s; System error code: %d).",
                           {error.message(), Number(error.value())}));
        Terminate();
        return;
    }
    workHold_ = HoldWorkFolder(workFolder_);
    // What runs killed before their end left there (encrypted files made
    // ahead, archives) would stay for ever.
    RemoveLeftWorkFolders(workFolder_);
}

bool TTaskThread::HasParts()
{
    std::string missing;
    if (!storage_)
        missing = Fixed("No storage for the destination type \"%s\".", {DestTypeName(task_.DestType)});
    else if (task_.IsCompressed() && !compressor_)
        missing = Fixed("Compressor \"%s\" is not available.", {task_.GetCompressType()});
    else if (task_.IsEncrypted() && !encryptor_)
        missing = Fixed("Encryptor \"%s\" is not available.", {task_.GetCryptType()});
    // A missing program would fail every file on its own; it is said once.
    if (missing.empty() && compressor_) missing = compressor_->MissingProgram();
    if (missing.empty() && encryptor_) missing = encryptor_->MissingProgram();
    if (missing.empty()) return true;
    Log(ltError, missing);
    Terminate();
    return false;
}

// ---- Before and after ----

void TTaskThread::BeforeRun()
{
    DialUp();
    RunProgram(true);
}

void TTaskThread::AfterRun()
{
    RunProgram(false);
}

void TTaskThread::DialUp()
{
    const std::string entry = task_.GetDialEntry();
    if (TRASManager* manager = GlobalRASManager()) {
        DialUpForRun(*manager, entry, *this);
        return;
    }
    if (entry.empty() || entry.front() == '[' || entry == GetLangString("[none]", "strRasNoneSelected")) return;
    Log(ltError, Message("Can't connect to %s.", "strBackupRasConnectingError", {entry}));
}

void TTaskThread::RunProgram(bool before)
{
    if (!(before ? task_.GetRunBefore() : task_.GetRunAfter())) return;
    const std::string commandLine = before ? task_.GetBeforeProgramName() : task_.GetAfterProgramName();
    const bool wait = before ? task_.GetBeforeWaitProgram() : task_.GetAfterWaitProgram();
    int exitCode = 0;
    int systemError = -1;
    if (RunExternalProgram(&task_, this, commandLine, wait, exitCode, systemError)) return;
    if (exitCode != 0) {
        Log(ltWarning, Message("Command executed, but abnormal exit code returned: %d.",
                               "strExternalLaunchAbnormalExitCode", {Number(exitCode)}));
    } else {
        Log(ltError, Message("Unable to execute external program \"%s\". (Description: %s; System error code: %d).",
                             "strExecuteProgramError",
                             {commandLine, SysErrorMessage(systemError), Number(systemError)}));
    }
}

// ---- Runs ----

void TTaskThread::ScanSources()
{
    sourceTotals_ = {};
    const std::string caption = GetLangString("Reading Source Files", "strTaskProgressReadingSource");
    for (int i = 0; i < task_.GetSourceFoldersCount(); ++i)
        scan_->ScanSource(task_.GetSourceFolder(i), sourceFiles_, TIndexSide::Forward, caption, sourceTotals_,
                          task_.GetSourceIncludeSubfolders(i));
}

// The destination could not be had: each file the scan would have handed
// on is one the run did not store. Only listed, through the scan's rules.
void TTaskThread::CountSourcesNotStored()
{
    // A file under two source folders is one file.
    std::unordered_set<std::string> met;
    const bool several = task_.GetSourceFoldersCount() > 1;
    for (int i = 0; i < task_.GetSourceFoldersCount(); ++i)
        filesNotStored_ += scan_->CountFiles(task_.GetSourceFolder(i), task_.GetSourceIncludeSubfolders(i),
                                             several ? &met : nullptr);
}

void TTaskThread::RunBackup()
{
    const bool singleArchive = task_.IsCompressed() && !task_.GetCompressSeparate();
    const TIndexSide forward = TIndexSide::Forward;

    BeforeRun();
    if (IsTerminated()) return;
    if (!storage_->Open()) return CountSourcesNotStored();
    if (IsTerminated()) return;
    if (const std::string unused = SettingsNotUsed(task_, compressor_.get()); !unused.empty())
        Log(ltWarning, Fixed("This run does not use these settings of the task: %s.", {unused}));

    // The first source folder is read ahead while the index loads.
    if (!singleArchive && task_.GetSourceFoldersCount() > 0)
        scan_->ReadAheadOf(task_.GetSourceFolder(0), forward, task_.GetSourceIncludeSubfolders(0));
    storage_->Indexes().LoadForBackup(workFolder_);

    SetProgress(GetLangString("Copying", "strTaskProgressCopying"), 0);
    if (IsTerminated()) return;
    if (singleArchive) Log(ltSummary, GetLangString("Preparing file list...", "strTaskCompressPrepairList"));
    if (IsTerminated()) return;

    ScanSources();
    // A move's sources stored file by file whose batch is not deleted yet;
    // a stopped run's too, since their copies are whole.
    storage_->DeleteStoredSources();
    if (IsTerminated()) {
        storage_->Indexes().SaveForStoppedBackup(workFolder_, sourceTotals_.StoredFiles + sourceTotals_.StoredFolders);
        return;
    }

    if (singleArchive) {
        Log(ltSummary, Message("File list done (%d files, %d folders, %d bytes)!", "strTaskCompressPrepairListDone",
                               {Number(sourceTotals_.Files), Number(sourceTotals_.Folders),
                                Number(static_cast<std::int64_t>(sourceTotals_.Bytes))}));
    }
    if (sourceTotals_.Files == 0) {
        Log(ltWarning, GetLangString("Source files list is empty (check \"Task Properties -> File Filters\" "
                                     "settings). Nothing to do!",
                                     "strBackupSourceNoFiles"));
    } else if (singleArchive) {
        TRunArchive(task_, *this, *storage_, *compressor_, encryptor_.get(), *scan_, workFolder_)
            .Store(sourceFiles_, sourceTotals_);
    }

    if (IsTerminated()) return SaveForwardIndex();
    storage_->DeleteObsoleteFiles(forward);
    if (IsTerminated()) return SaveForwardIndex();

    SaveForwardIndex();
    if (IsTerminated()) return;

    storage_->Close();
    AfterRun();
}

void TTaskThread::SaveForwardIndex()
{
    storage_->Indexes().SaveForBackup(workFolder_);
}

void TTaskThread::RunSynchronize()
{
    const TIndexSide backward = TIndexSide::Backward;
    TRunIndex& index = storage_->Indexes();

    // Nothing can be read back from a server: synchronising with one would
    // overwrite its changes with older copies. Refused as the task window
    // refuses the pair, before anything is touched.
    if (task_.DestType == dstFtp) {
        Log(ltError, GetLangString("Synchronization is possible only with local or LAN destination folder.",
                                   "strTaskPropChangeImpossibleMustBeLocalOrLan"));
        Terminate();
        return;
    }

    BeforeRun();
    if (IsTerminated()) return;
    if (!storage_->Open()) return CountSourcesNotStored();
    if (IsTerminated()) return;
    if (const std::string unused = SettingsNotUsed(task_, compressor_.get()); !unused.empty())
        Log(ltWarning, Fixed("This run does not use these settings of the task: %s.", {unused}));

    // The source folder is read ahead while the indexes load: helpers only
    // read, and what the journals resume touches index files alone.
    if (task_.GetSourceFoldersCount() > 0)
        scan_->ReadAheadOf(task_.GetSourceFolder(0), TIndexSide::Forward, task_.GetSourceIncludeSubfolders(0));
    index.LoadForSync(workFolder_);
    // Another run holds a side, or an index there cannot be read: nothing is judged.
    if (IsTerminated()) return;
    // What a run that ended before it saved an index recorded since lies in
    // a journal beside it.
    index.ResumeJournals();

    // A destination synchronised before that cannot be read now (an
    // unmounted share) is not a new, empty one: nothing is made or judged.
    std::error_code unreadable;
    if (index.Loaded(backward) && !CanListFolder(task_.GetDestinationFolder(-1), &unreadable)) {
        Log(ltError, UnreadableFolderText(task_.GetDestinationFolder(-1), unreadable));
        Terminate();
        return;
    }
    // Saved now, so that the journals can go.
    index.SaveResumed(workFolder_);

    const std::string toDestination =
        GetLangString("Synchronizing (source --> destination)", "strTaskProgressSynchonizingDst");
    Log(ltSummary, toDestination);
    SetProgress(toDestination, 0);
    if (IsTerminated()) return;

    ScanSources();
    // A stopped run records what it carried, as a whole one does: without
    // that, what it carried and the user deleted since would come back.
    if (IsTerminated()) return SaveSyncIndexes(false);
    // And what the first pass carried is on record before the second
    // starts, for a run killed during it.
    SaveSyncIndexes(false, false);

    const std::string toSource =
        GetLangString("Synchronizing (destination --> source)", "strTaskProgressSynchonizingSrc");
    Log(ltSummary, toSource);
    SetProgress(toSource, 0);
    if (IsTerminated()) return SaveSyncIndexes(false);

    destinationTotals_ = {};
    scan_->ScanSource(task_.GetDestinationFolder(-1), destinationFiles_, backward,
                      GetLangString("Reading Destination Files", "strBackupProgressReadingDestination"),
                      destinationTotals_, task_.GetSourceIncludeSubfolders(0));
    if (IsTerminated()) return SaveSyncIndexes(false);

    SaveSyncIndexes(true);
    if (IsTerminated()) return;

    storage_->Close();
    AfterRun();
}

void TTaskThread::SaveSyncIndexes(bool whole, bool logged)
{
    storage_->Indexes().SaveForSync(workFolder_, whole, logged);
}

// Also after a run that stopped: what it stored until then.
void TTaskThread::LogSummary()
{
    // A synchronise run counts what both passes carried over.
    const TRunTotals& back = destinationTotals_;
    if (filesNotStored_ > 0) Log(ltSummary, Fixed("Files not stored: %s.", {Number(filesNotStored_)}));
    Log(ltSummary, RunSummaryText(sourceTotals_.StoredFolders + back.StoredFolders,
                                  sourceTotals_.StoredFiles + back.StoredFiles,
                                  sourceTotals_.StoredBytes + back.StoredBytes, errorCount_, warningCount_));
}
