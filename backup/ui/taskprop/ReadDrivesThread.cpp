/*
 * Reads the volumes on a worker thread and hands them to the main thread as posted calls, first
 * the rows and then one end call. Each call holds copies of its handler and data plus a weak
 * pointer to alive_, and does nothing once that has expired. DriveRowOf turns a volume into the
 * texts of one row.
 */
#include "backup/ui/taskprop/ReadDrivesThread.h"

#include <exception>

#include "backup/model/FileUtils.h"
#include "backup/model/UtilsText.h"
#include "backup/model/language.h"
#include "platform/core/MainThread.h"

TDriveRow DriveRowOf(const TVolumeDetails& volume)
{
    TDriveRow row;
    // A drive without a medium tells nothing of a volume.
    row.Identity.DriveLetter = volume.Identity.DriveLetter;
    if (volume.Ready) {
        row.Identity.VolumeLabel = volume.Identity.VolumeLabel;
        row.Identity.SerialNumber = volume.Identity.SerialNumber;
    }
    const TVolumeIdentity& id = row.Identity;
    // Built from the copied identity, so a drive that is not ready shows its letter alone. With
    // letter "D:" and label "DATA" the text is "D: (DATA)".
    row.Texts[0] = id.VolumeLabel.empty() ? id.DriveLetter : id.DriveLetter + " (" + id.VolumeLabel + ")";
    row.Texts[1] = DriveTypeName(volume.DriveType);
    row.Texts[2] = FormatSizeOrNotAvailable(volume.Ready ? volume.TotalSize : 0);
    row.Texts[3] = id.SerialNumber.empty() ? "00000000" : id.SerialNumber;
    row.Texts[4] = volume.Ready ? GetLangString("Ready", "strReady") : GetLangString("No media", "strNoMedia");
    return row;
}

std::string FormatSizeOrNotAvailable(std::int64_t size)
{
    if (size < 0) return GetLangString("Not Available", "strNotAvailable");
    return FormatByteCount(size);
}

TReadDrivesThread::TReadDrivesThread(std::shared_ptr<const TVolumesProvider> provider, RowHandler onRow,
                                     EndHandler onEnd)
    : provider_(std::move(provider)), onRow_(std::move(onRow)), onEnd_(std::move(onEnd)),
      alive_(std::make_shared<const bool>(true))
{
    // Started in the body, when the other members are ready. The worker gets its own weak pointer
    // and never reads alive_, which Abandon() resets on the main thread.
    thread_ = std::jthread([this, alive = std::weak_ptr<const bool>(alive_)](std::stop_token stop) {
        Execute(std::move(stop), alive);
    });
}

TReadDrivesThread::~TReadDrivesThread()
{
    // thread_ is declared last and so destroyed first: the worker is joined while provider_ and
    // the handlers still exist.
    Abandon();
    // The jthread's destructor asks the worker to stop and joins it.
}

void TReadDrivesThread::Abandon()
{
    // This silences calls already queued; the stop request only reaches the worker at its next
    // volume.
    alive_.reset();
    thread_.request_stop();
}

void TReadDrivesThread::Execute(std::stop_token stop, std::weak_ptr<const bool> alive)
{
    // The handlers are copied into each call, so a call still queued when
    // this object is gone touches nothing of it.
    std::string failure;
    // An exception leaving the thread function would end the program, so it becomes the text given
    // to onEnd.
    try {
        provider_->ForEachDetails([&](const TVolumeDetails& volume) {
            if (stop.stop_requested()) return false;
            platform::postToMainThread([alive, onRow = onRow_, volume] {
                if (!alive.expired()) onRow(volume);
            });
            return true;
        });
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "Unexpected error.";
    }
    platform::postToMainThread([alive, onEnd = onEnd_, failure] {
        if (!alive.expired()) onEnd(failure);
    });
}
