#include "recovery/engine/ImageCreate.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "platform/core/DateTime.h"
#include "recovery/engine/FileHandle.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/MessageFormat.h"
#include "recovery/engine/Volume.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;

constexpr int kCantReadSectorId = 191;
constexpr int kCantWriteSectorId = 192;
// Posted with 0x80D6 when the image would be written onto the storage it copies.
constexpr int kImageOnSourceError = EBUSY;

void post(const ImageCreateContext& context, AppMessageId id, std::int64_t error = 0)
{
    if (context.window) context.window->Post({.id = id, .wParam = 0, .lParam = error});
}

void fail(ImageCreateContext& context, int error)
{
    context.running = 0;
    post(context, kMsgImageError, error);
}

}  // namespace

ImageCreateContext::~ImageCreateContext()
{
    running = 0;
    if (thread.joinable()) thread.join();
}

bool CLocalComputer::StartImageCreation(ImageCreateContext& context)
{
    if (context.thread.joinable()) {
        if (context.running) return false;
        context.thread.join();
    }
    context.computer = this;
    try {
        // The chunk buffer lives on the heap: the default stack is enough.
        context.thread = std::thread([&context] { ImageCreateThread(context); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void ImageCreateThread(ImageCreateContext& context)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    context.startTime = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() / 100) +
                        platform::kFileTimeUnixOffset;
    const auto tick = std::chrono::steady_clock::now().time_since_epoch();
    context.startTick = static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(tick).count());
    Image_Create(context, context.volume);
}

void Image_Create(ImageCreateContext& context, const std::shared_ptr<CVolume>& volume)
{
    CLocalComputer* computer = context.computer ? context.computer : CLocalComputer::Current();
    if (!volume || !computer) {
        fail(context, EINVAL);
        return;
    }
    if (!volume->OpenDrive()) {
        fail(context, volume->OpenError() ? volume->OpenError() : EIO);
        return;
    }
    std::error_code ec;
    const fs::path target = fs::absolute(context.imagePath, ec);
    const fs::path folder = target.parent_path();
    if (ec || target.filename().empty()) {
        fail(context, EINVAL);
        return;
    }
    if (computer->WritesOntoVolume(*volume, folder, {target})) {
        computer->Log().Error("Image_Create: '%s' lies on the drive being imaged", target);
        fail(context, kImageOnSourceError);
        return;
    }
    const bool targetExisted = fs::exists(fs::symlink_status(target, ec));
    std::string temporary = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    CFileHandle file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!file.IsValid()) {
        fail(context, errno);
        return;
    }

    const std::uint64_t total = volume->totalSectors ? volume->totalSectors : volume->size / kSectorSize;
    context.totalSectors = total;
    context.running = 1;
    std::vector<std::uint8_t> chunk(kImageChunkSectors * kSectorSize);
    int error = 0;
    for (std::uint64_t sector = 0; sector < total; sector += kImageChunkSectors) {
        context.currentSector = sector;
        if (context.running != 1) break;
        // The last chunk holds only the sectors that remain.
        const std::uint64_t count = std::min(kImageChunkSectors, total - sector);
        const std::uint64_t bytes = count * kSectorSize;
        if (volume->ReadSectors(chunk, sector, count) < bytes) {
            computer->Log().Log(FormatTranslated(kCantReadSectorId, sector), LogLevel::Error);
            error = EIO;
            break;
        }
        if (file.WriteAt(std::span(chunk.data(), bytes), sector * kSectorSize) < bytes) {
            computer->Log().Log(FormatTranslated(kCantWriteSectorId, sector), LogLevel::Error);
            error = file.LastError() ? file.LastError() : EIO;
            break;
        }
        post(context, kMsgImageProgress);
    }
    if (error == 0 && !file.Sync()) error = file.LastError();
    file.Close();

    if (error != 0) {
        // A partial image is kept only where it replaces nothing.
        if (!targetExisted) static_cast<void>(::link(temporary.c_str(), target.c_str()));
        ::unlink(temporary.c_str());
        fail(context, error);
        return;
    }
    // Complete, or stopped with the chunks written so far.
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        fail(context, renameError);
        return;
    }
    context.running = 0;
    post(context, kMsgImageDone);
}

}  // namespace recovery
