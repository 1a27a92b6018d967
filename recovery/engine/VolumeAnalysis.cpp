// The analysis runs of a volume: their starts, the thread bodies, the
// file-system analysis, the sector analysis and the search's find sink.

#include <chrono>
#include <exception>

#include "recovery/engine/common/App.h"
#include "recovery/engine/fat/FileSystemFAT.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/carving/Searcher.h"
#include "recovery/engine/volume/Volume.h"

namespace recovery {
namespace {

constexpr int kDurationId = 135;
constexpr int kCompletedCountsId = 136;
constexpr int kInitializingDriveId = 57111;
constexpr int kAnalyzingFileSystemId = 57211;
constexpr int kBeginningFileSystemId = 57212;
constexpr int kNoFileSystemId = 57214;
constexpr int kAnalyzingSectorsId = 57311;
constexpr int kStartingSectorsId = 57313;

using Clock = std::chrono::steady_clock;

ProgramLog* currentLog() { return ProgramLog::Current(); }

void logDuration(Clock::time_point started)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    // Minutes and remaining seconds: 125 seconds are logged as 2 and 5.
    if (ProgramLog* log = currentLog())
        log->InfoRes(kDurationId, static_cast<std::int32_t>(seconds / 60), static_cast<std::int32_t>(seconds % 60));
}

void logCounts(std::int32_t folders, std::int32_t files)
{
    if (ProgramLog* log = currentLog()) log->InfoRes(kCompletedCountsId, folders, files);
}

void logFatal(const char* line)
{
    if (ProgramLog* log = currentLog()) log->Log(line, LogLevel::Error);
}

// The reader and the root folder's identifier a partition type calls for.
struct ReaderChoice {
    enum Kind { None, Fat, Ntfs } kind = None;
    std::int32_t rootId = 0;
};

// The hidden variants are the plain types plus 16, such as 17 for 1 and 27 for 11. The root
// identifier follows the format: 0 for FAT12 and FAT16, whose root lies outside the clusters, 2
// for the usual first cluster of a FAT32 root, and 5 for the root's MFT record on NTFS. Any other
// type gives None, and the analysis then runs without a reader.
ReaderChoice readerFor(std::int32_t partitionType)
{
    switch (partitionType) {
    case 1: case 4: case 6: case 14: case 17: case 20: case 22: case 30:
        return {ReaderChoice::Fat, 0};
    case 11: case 12: case 27: case 28:
        return {ReaderChoice::Fat, 2};
    case 7:
        return {ReaderChoice::Ntfs, 5};
    default:
        return {};
    }
}

// The computer a volume belongs to, as the analysis runs need it.
CLocalComputer* computerOf(const CVolume& volume)
{
    // Null when the volume has no computer or its host is of another class.
    return dynamic_cast<CLocalComputer*>(volume.computer());
}

}  // namespace

// Clears what the previous run left behind; the start methods call it before their thread exists,
// so the new run cannot have its own marks wiped.
void CVolume::beginRun()
{
    runFinished = false;
    completionLogged = false;
    readErrors = 0;
}

void CVolume::finishRun(std::uint32_t message)
{
    // Marked before the end is announced: the windows stop the run on it and ask nothing.
    if (!searchFollows_) runFinished = true;
    if (CApp* application = app()) application->PostToMainWindow({.id = message});
}

bool CVolume::StartFileSystemAnalysis()
{
    CApp* application = app();
    if (!application) return false;
    // The thread object is reused, so an earlier run has to end before its fields are reset and a
    // new one starts.
    fileSystemThread.Join();
    auto& state = application->Analysis();
    if (CLocalComputer* c = computerOf(*this)) {
        c->SetCurrentVolume(shared_from_this());
        c->SetExploredVolume(shared_from_this());
    }
    state.volume = this;
    beginRun();
    // Set before the thread starts: set afterwards, it could overwrite a stop that had already
    // cleared it. When the thread cannot start, it goes back to 0, so no run appears to be going.
    state.running = 1;
    state.currentUnit = 0;
    state.totalUnits = totalClusters;
    // The captured shared pointer keeps the volume alive until the thread body ends, even if every
    // other owner lets go of it.
    if (fileSystemThread.Start([self = shared_from_this()] { AnalyseFileSystemThread(self); })) return true;
    state.running = 0;
    return false;
}

bool CVolume::StartSectorAnalysis(bool volumesOnlyMode)
{
    CApp* application = app();
    if (!application) return false;
    sectorThread.Join();
    auto& state = application->Analysis();
    // AddFoundObject reads this flag for each find and, when it is set, drops everything except
    // volumes.
    volumesOnly = volumesOnlyMode;
    beginRun();
    state.running = 1;
    state.currentUnit = 0;
    state.totalUnits = totalClusters;
    if (CLocalComputer* c = computerOf(*this)) c->SetCurrentVolume(shared_from_this());
    if (sectorThread.Start([self = shared_from_this()] { AnalyseSectorsThread(self); })) return true;
    state.running = 0;
    return false;
}

// Only waits and clears no flag: a run that nobody has told to stop is waited for until it
// finishes by itself.
void CVolume::JoinAnalysisThreads()
{
    analyseThread.Join();
    fileSystemThread.Join();
    sectorThread.Join();
}

// An exception leaving a thread's function would end the whole program, so the three thread bodies
// catch it and log a line instead.
void AnalyseThread(const std::shared_ptr<CVolume>& volume)
{
    try {
        volume->Analyse();
    } catch (const std::exception&) {
        logFatal("Analyse.FatalError");
    }
}

void AnalyseFileSystemThread(const std::shared_ptr<CVolume>& volume)
{
    volume->state = kStateAnalysing;
    try {
        volume->AnalyseFileSystem();
    } catch (const std::exception&) {
        logFatal("AnalyseFileSystem.FatalError");
    }
    // Reached after a logged failure too, so the volume does not stay marked as being analysed.
    volume->state = kStateReady;
}

void AnalyseSectorsThread(const std::shared_ptr<CVolume>& volume)
{
    volume->state = kStateAnalysing;
    try {
        volume->AnalyseSectors();
    } catch (const std::exception&) {
        logFatal("AnalyseSectors.FatalError");
    }
    // The state stays "analysing" until the run is stopped.
}

// The full analysis, in order: open the drive, read the boot sector and label, analyse the file
// system, then search the sectors if the setting asks for it. The boot sector comes before
// AnalyseFileSystem, which picks its reader by partition type.
std::int32_t CVolume::Analyse()
{
    CLocalComputer* c = computerOf(*this);
    CApp* application = app();
    if (!c || !application) return kAnalyseFailed;
    readErrors = 0;
    c->Log().InfoRes(kInitializingDriveId, GetDisplayName());
    if (!OpenDrive()) {
        // Nothing ran: the run ends without its closing line, and the next queued volume may start.
        c->AbandonAnalysis(shared_from_this());
        return kAnalyseFailed;
    }
    state = kStateAnalysing;
    // An earlier search for volumes only may have left this set, and the sector search below would
    // then drop the files it finds.
    volumesOnly = false;
    AnalyseBootSector();
    TakeNtfsLabel(*this);
    // Set only around AnalyseFileSystem, whose finishRun reads it; the finishRun of the sector
    // search must see it false to mark the run as finished.
    searchFollows_ = application->Settings().Get(SettingsInt::SectorSearchAfterAnalysis) == 1;
    AnalyseFileSystem();
    searchFollows_ = false;
    // A running flag of 0 here means the run was stopped during the file-system part, so the
    // search is not begun.
    if (application->Settings().Get(SettingsInt::SectorSearchAfterAnalysis) == 1 &&
        application->Analysis().running.load() != 0)
        AnalyseSectors();
    c->OnAnalysisDone(shared_from_this());
    return 0;
}

void CVolume::AnalyseFileSystem()
{
    CApp* application = app();
    if (!application) return;
    auto& analysis = application->Analysis();
    foldersByFileSystem = 0;
    filesByFileSystem = 0;
    const auto started = Clock::now();
    analysis.currentUnit = 0;
    analysis.fileSystemAnalysis = 1;
    analysis.computer = computerOf(*this);

    ProgramLog* log = currentLog();
    if (log) {
        log->ShowStatus(kAnalyzingFileSystemId, 0);
        log->InfoRes(kBeginningFileSystemId);
    }
    // Old objects go first, then the volume's own root is put back, because the reader's root is
    // hung below it further down.
    ClearObjects();
    store.Insert(&root, true);

    // Asked of the file system the volume holds now, before SetFileSystem replaces it with the
    // chosen reader.
    const ReaderChoice choice = readerFor(FileSystem()->PartitionType());
    std::shared_ptr<CFileSystem> reader;
    if (choice.kind == ReaderChoice::Fat) reader = std::make_shared<CFileSystem_FAT>(*this);
    else if (choice.kind == ReaderChoice::Ntfs) reader = std::make_shared<CFileSystem_NTFS>(*this);

    if (!reader) {
        if (log) log->InfoRes(kNoFileSystemId);
    } else {
        store.SetRootFolderId(choice.rootId);
        reader->RootObject().id = choice.rootId;
        // Links the two levels: the volume's root is the parent of the reader's root, under whose
        // identifier the top folders and files are found.
        reader->RootObject().parentId = root.id;
        SetFileSystem(reader);
        store.Insert(&reader->RootObject(), true);
        reader->Analyse();
    }

    // Also reached without a reader, so whoever waits for the message still gets it; the counts
    // are then both 0.
    finishRun(kMsgFileSystemAnalysisDone);
    logDuration(started);
    logCounts(foldersByFileSystem, filesByFileSystem);
}

// Does not clear the store, so the finds join what a file-system analysis has already listed.
void CVolume::AnalyseSectors()
{
    CApp* application = app();
    CLocalComputer* c = computerOf(*this);
    if (!application || !c) return;
    auto& analysis = application->Analysis();
    foldersBySearch = 0;
    filesBySearch = 0;
    // The running flag was set by the run's start; setting it here would undo a stop that came first.
    analysis.computer = c;
    c->SetCurrentVolume(shared_from_this());

    ProgramLog* log = currentLog();
    if (log) {
        log->ShowStatus(kAnalyzingSectorsId, 0);
        log->InfoRes(kStartingSectorsId);
    }
    const auto started = Clock::now();

    store.EnableOffsetIndex(true);
    {
        // The inner block destroys the searcher, and with it the callback that uses this volume,
        // before the end is announced and the volume closed.
        CSearcher searcher(shared_from_this(), c->FileTypes().Snapshot(), *application,
                           [this](FoundObject& find) { AddFoundObject(find); });
        searcher.ScanVolume();
    }

    finishRun(kMsgSectorAnalysisDone);
    logCounts(foldersBySearch, filesBySearch);
    logDuration(started);
    Close();
}

// Sorts a find by its type number. 1, 4, 7 and 11 are volumes and are kept in every mode; 24 and
// 25 go to the file system as records; 30 and above are stored as files or folders. The rest is
// dropped: type 12 at the first limit, type 27 at the second.
void CVolume::AddFoundObject(const FoundObject& find)
{
    const std::int16_t type = find.typeId;
    if (type == 1 || type == 4 || type == 7 || type == 11) {
        // The find is const, so a copy takes the new parent, which places the found volume below
        // this volume's root.
        FoundObject volumeFind = find;
        volumeFind.parentId = root.id;
        if (CLocalComputer* c = computerOf(*this)) c->AddFoundVolume(volumeFind);
        return;
    }
    if (volumesOnly || type < 24) return;
    if (type == 24 || type == 25) {
        FileSystem()->ScanFoundRecords(find);
        return;
    }
    if (type < 30) return;

    CApp* application = app();
    MainWindowTarget window(application);
    bool added = false;
    // The store gets a copy of its own, as the searcher keeps the find it passed; from here on
    // only the stored object is used.
    FoundObject* stored = store.AddRawFound(std::make_unique<FoundObject>(find), &window, &added);
    // A find at an object already stored (another type's match, a listed file) is no new file.
    if (!stored || !added) return;
    if (stored->IsFolder()) {
        ++foldersBySearch;
    } else {
        ++filesBySearch;
        LogFoundFile(*stored);
    }
}

}  // namespace recovery
