#pragma once

// Lists the volumes for the SmartDetect page on a worker thread. Each volume
// and then the end of the listing reach the main thread as queued calls, so
// the dialog keeps answering while a slow drive is read. Abandon() (or the
// destructor) drops whatever has not been handled yet; the destructor also
// stops and joins the worker.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "backup/model/TaskTypesVolumes.h"

// One row of the drive list: the five column texts and the identity that
// "Add to SmartDetect" copies.
struct TDriveRow {
    std::array<std::string, 5> Texts;  // Disk, Type, Size, S/N, Status
    TVolumeIdentity Identity;
};
TDriveRow DriveRowOf(const TVolumeDetails& volume);

// "Not Available" for a negative size, else the size with thousands separators.
std::string FormatSizeOrNotAvailable(std::int64_t size);

class TReadDrivesThread {
public:
    using RowHandler = std::function<void(const TVolumeDetails&)>;
    // `failure` is empty when every volume was listed.
    using EndHandler = std::function<void(const std::string& failure)>;

    // Starts listing at once; both handlers run on the main thread.
    TReadDrivesThread(std::shared_ptr<const TVolumesProvider> provider, RowHandler onRow, EndHandler onEnd);
    ~TReadDrivesThread();
    TReadDrivesThread(const TReadDrivesThread&) = delete;
    TReadDrivesThread& operator=(const TReadDrivesThread&) = delete;

    // Main thread: no handler runs any more; the worker is asked to stop.
    void Abandon();

private:
    void Execute(std::stop_token stop, std::weak_ptr<const bool> alive);

    std::shared_ptr<const TVolumesProvider> provider_;
    RowHandler onRow_;
    EndHandler onEnd_;
    // Expires when the rows are no longer wanted; checked on the main thread.
    std::shared_ptr<const bool> alive_;
    std::jthread thread_;
};
