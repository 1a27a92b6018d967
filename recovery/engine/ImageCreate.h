#pragma once

// Drive images: a raw copy of a volume's sectors from its sector 0, 512
// bytes each, no header, written in chunks of 4096 sectors on a thread of
// its own while the image dialog shows the progress. An image is opened
// again with CLocalComputer::OpenImageFile.
//
// The image is written as an unnamed file in the target's folder (where the
// file system has none, under a hidden temporary name beside the target) and
// takes the target's name when the writer ends, so a failed run leaves an
// older image of that name as it was and a process ended midway leaves no
// copy behind; it is never written onto the storage it copies.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <thread>

#include "recovery/engine/common/ApplicationMessages.h"

namespace recovery {

class CLocalComputer;
class CVolume;

inline constexpr std::uint64_t kImageChunkSectors = 4096;

// Owned by the image dialog; the writer's thread lives in it and is joined
// (after a stop) when the context goes away.
struct ImageCreateContext {
    ImageCreateContext() = default;
    ~ImageCreateContext();
    ImageCreateContext(const ImageCreateContext&) = delete;
    ImageCreateContext& operator=(const ImageCreateContext&) = delete;

    // 1 while the writer runs; clear it to stop the writer before its next chunk.
    std::atomic<std::int32_t> running{0};
    std::shared_ptr<MessageTarget> window;  // receives 0x80D5, 0x80D6, 0x80D7
    std::int32_t unused = 0;
    std::shared_ptr<CVolume> volume;        // the source
    std::atomic<std::uint64_t> totalSectors{0};
    std::atomic<std::uint64_t> currentSector{0};
    std::filesystem::path imagePath;
    std::atomic<std::uint64_t> startTime{0};   // FILETIME, UTC
    std::atomic<std::uint32_t> startTick{0};   // milliseconds of the monotonic clock
    CLocalComputer* computer = nullptr;
    std::thread thread;
};

// The writer thread's body: records the start, then writes the image.
void ImageCreateThread(ImageCreateContext& context);
// Writes the volume's image to the context's path (see the header comment).
void Image_Create(ImageCreateContext& context, const std::shared_ptr<CVolume>& volume);

}  // namespace recovery
