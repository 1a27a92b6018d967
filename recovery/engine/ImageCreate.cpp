#include "recovery/engine/ImageCreate.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "platform/core/DateTime.h"
#include "recovery/engine/common/FileHandle.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/volume/Volume.h"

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

// The image being written. Unnamed (O_TMPFILE) where the folder's file
// system has such files, so that the process ending at any moment (a
// logout, a kill) leaves nothing behind; elsewhere under a hidden name
// beside the target, removed on every way out the process sees.
class PendingImage {
public:
    PendingImage(const fs::path& target) : target_(target) {}
    ~PendingImage()
    {
        file_.Close();
        if (!temporary_.empty()) ::unlink(temporary_.c_str());
    }
    PendingImage(const PendingImage&) = delete;
    PendingImage& operator=(const PendingImage&) = delete;

    int Create()
    {
        const fs::path folder = target_.parent_path();
        file_ = CFileHandle(::open(folder.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600));
        if (file_.IsValid()) return 0;
        // Kernels and file systems without them say so in several ways.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT) return errno;
        std::string temporary = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
        file_ = CFileHandle(::mkostemp(temporary.data(), O_CLOEXEC));
        if (!file_.IsValid()) return errno;
        temporary_ = std::move(temporary);
        return 0;
    }
    CFileHandle& File() { return file_; }

    // Puts the image under the target's name, over an older image of it.
    int Replace()
    {
        if (temporary_.empty()) {
            for (int attempt = 0; attempt < 100 && temporary_.empty(); ++attempt) {
                std::string name = (target_.parent_path() / ("." + target_.filename().string() + ".XXXXXX")).string();
                // A fresh name for the link, then freed for it at once.
                CFileHandle probe(::mkostemp(name.data(), O_CLOEXEC));
                if (!probe.IsValid()) return errno;
                probe.Close();
                ::unlink(name.c_str());
                if (linkUnnamed(name) == 0) temporary_ = std::move(name);
                else if (errno != EEXIST) return errno;
            }
            if (temporary_.empty()) return EEXIST;
        }
        file_.Close();
        if (::rename(temporary_.c_str(), target_.c_str()) != 0) return errno;
        temporary_.clear();
        return 0;
    }
    // Puts the image under the target's name only where nothing has it.
    void KeepIfFree()
    {
        if (temporary_.empty()) static_cast<void>(linkUnnamed(target_.string()));
        else static_cast<void>(::link(temporary_.c_str(), target_.c_str()));
    }

private:
    int linkUnnamed(const std::string& name)
    {
        const std::string self = "/proc/self/fd/" + std::to_string(file_.Get());
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
    }

    fs::path target_;
    CFileHandle file_;
    std::string temporary_;
};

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
        ++imageWriters_;
        context.thread = std::thread([this, &context] {
            ImageCreateThread(context);
            --imageWriters_;
        });
    } catch (const std::system_error&) {
        --imageWriters_;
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
    PendingImage image(target);
    if (const int error = image.Create(); error != 0) {
        fail(context, error);
        return;
    }
    CFileHandle& file = image.File();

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

    if (error != 0) {
        // A partial image is kept only where it replaces nothing.
        image.KeepIfFree();
        fail(context, error);
        return;
    }
    // Complete, or stopped with the chunks written so far.
    if (const int renameError = image.Replace(); renameError != 0) {
        fail(context, renameError);
        return;
    }
    context.running = 0;
    post(context, kMsgImageDone);
}

}  // namespace recovery
