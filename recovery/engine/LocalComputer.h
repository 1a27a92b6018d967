#pragma once

// The recovery program's model of the machine: the drive list, the object
// filter, the program log, the file-type database and the volumes the
// analyses work on. One exists per program; tests make their own, which
// becomes the current one while it lives.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/files/Drives.h"
#include "recovery/engine/common/AnalysisState.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/found/FilterSettings.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/engine/VolumesList.h"
#include "recovery/engine/recovery/RecoveryHost.h"
#include "recovery/engine/volume/VolumeHost.h"

namespace recovery {

class CApp;
class CLocalComputer;
class CRecovery;
class CTryOpenRecovery;
struct ImageCreateContext;

class CLocalComputer : public RecoveryHost, public VolumeHost {
public:
    // Shown when recovered files or an image would go onto the storage being read.
    static constexpr const char* kSameDriveText =
        "The distination folder is on the same drive with the source. You should change the destination location "
        "for recovered files.";

    // Loads the object filter; the file types are loaded when a mode starts.
    explicit CLocalComputer(CApp& app);
    ~CLocalComputer();
    CLocalComputer(const CLocalComputer&) = delete;
    CLocalComputer& operator=(const CLocalComputer&) = delete;

    // The computer of the process (the most recently made one that still
    // exists), or null.
    static CLocalComputer* Current();

    CApp& App() override { return app_; }
    CVolumesList& Volumes() { return volumes_; }
    FilterSettings& Filter() { return filter_; }
    ProgramLog& Log() override { return log_; }
    CFileTypeDB& FileTypes() override { return fileTypes_; }
    AnalysisState& State();

    std::int32_t NextVolumeId();
    // Gives a new volume its identifier, this computer and the file types.
    void Adopt(CVolume& volume);
    // The image as a volume (and its partitions as found volumes), or null
    // when the file cannot be opened.
    std::shared_ptr<CVolume> OpenImageFile(const std::filesystem::path& path);
    // A volume found by the sector search, or by a partition walk with the
    // table's entry (its length and number).
    std::shared_ptr<CVolume> AddFoundVolume(const FoundObject& find,
                                            const std::optional<PartitionInformation>& entry = std::nullopt) override;
    // Refuses a relative folder and one that lies on the storage of the
    // current volume, else makes it; the settings' destination folder when
    // none is given.
    bool CheckDestinationFolder(const std::optional<std::string>& path, bool quiet);
    // Would writing into the folder, or replacing one of the files, write
    // onto the volume's storage? Storage that cannot be traced may be
    // anywhere and counts as the volume's.
    bool WritesOntoVolume(const CVolume& volume, const std::filesystem::path& folder,
                          const std::vector<std::filesystem::path>& files = {}) const override;

    // The recovery objects: one copies into the destination folder, the
    // other recovers for "Try to open".
    CRecovery& Recovery() { return *recovery_; }
    CTryOpenRecovery& TryOpenRecovery() { return *tryOpen_; }
    // Starts the image writer for the context (which keeps its thread);
    // false when it cannot be started.
    bool StartImageCreation(ImageCreateContext& context);
    // Whether an image writer started so is still writing: the end of the
    // session waits for it to put what it wrote in place, as a stop does.
    bool ImageBeingWritten() const { return imageWriters_.load() > 0; }

    // The volumes the user picked, that an analysis or recovery works on, and
    // whose tree is shown.
    std::shared_ptr<CVolume> SelectedVolume() const;
    void SetSelectedVolume(std::shared_ptr<CVolume> volume);
    std::shared_ptr<CVolume> CurrentVolume() const override;
    void SetCurrentVolume(std::shared_ptr<CVolume> volume);
    std::shared_ptr<CVolume> ExploredVolume() const;
    void SetExploredVolume(std::shared_ptr<CVolume> volume);
    const std::shared_ptr<CVolume>& ComputerVolume() const { return builtIn_[0]; }
    const std::shared_ptr<CVolume>& RecycleBinVolume() const { return builtIn_[1]; }

    // Analysis runs. StartAnalysis starts the full analysis of a volume when
    // none runs, and queues the volume in any case (once); nothing while the
    // volume is being analysed.
    void StartAnalysis(const std::shared_ptr<CVolume>& volume);
    // Clears the running flag, takes the volume out of the queue and waits
    // up to 1000 ms for its full analysis to end (never from the run's own
    // thread). With the confirm-scan-abort option, asks first while the run
    // has work left; false when the user keeps it running.
    bool StopAnalysis(const std::shared_ptr<CVolume>& volume, bool noConfirm);
    // The end of a full analysis, on its thread: stops the run and posts
    // kMsgAnalysisStopped with the volume.
    void OnAnalysisDone(const std::shared_ptr<CVolume>& volume);
    // The end of a full analysis that could not open its volume: as
    // OnAnalysisDone, without the completion line.
    void AbandonAnalysis(const std::shared_ptr<CVolume>& volume);
    // The sector search for volumes only.
    bool FindLostDisks(const std::shared_ptr<CVolume>& volume);
    // The volumes waiting for a full analysis, in order.
    std::vector<std::shared_ptr<CVolume>> AnalysisQueue() const;

    // Saves what must survive the program (the file types); called on the
    // orderly exit path.
    void SaveOnExit();

private:
    void leaveAnalysis(const std::shared_ptr<CVolume>& volume);
    void logCompleted(CVolume& volume);
    void announceStopped(const std::shared_ptr<CVolume>& volume);

    CApp& app_;
    CVolumesList volumes_;
    FilterSettings filter_;
    mutable std::mutex queueMutex_;
    std::vector<std::shared_ptr<CVolume>> analysisQueue_;
    ProgramLog log_;
    CFileTypeDB fileTypes_;
    mutable std::mutex volumesMutex_;
    std::shared_ptr<CVolume> selected_, current_, explored_;
    std::array<std::shared_ptr<CVolume>, 2> builtIn_;
    std::atomic<std::int32_t> nextVolumeId_{-30};
    std::atomic<int> imageWriters_{0};
    // Last, so that their runs end before anything they use goes away.
    std::unique_ptr<CRecovery> recovery_;
    std::unique_ptr<CTryOpenRecovery> tryOpen_;
};

// Fills a drive's fields from the system: size, sector size, geometry,
// description, device number, layout or partition information, mount,
// boot sector. Runs on a query thread of its own.
void QueryInformation(CVolume& volume, const platform::files::DeviceSources& sources);

}  // namespace recovery
