#include "recovery/engine/image/VolumeDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "recovery/engine/common/MessageFormat.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/image/SectorSalvage.h"

namespace recovery {
namespace {

constexpr int kNotReadId = 172;

thread_local std::uint64_t tUnreadableReads = 0;

}  // namespace

VolumeDevice::VolumeDevice(std::atomic<std::int32_t>& failedReads, Namer name, RetrySettings retries)
    : failedReads_(failedReads), name_(std::move(name)), retries_(std::move(retries))
{
}

std::uint64_t VolumeDevice::UnreadableReadsOnThisThread()
{
    return tUnreadableReads;
}

void VolumeDevice::SetOpener(SourceOpener opener, std::string path)
{
    std::lock_guard lock(mutex_);
    opener_ = std::move(opener);
    source_.reset();
    path_ = std::move(path);
}

void VolumeDevice::UseDeviceOf(const VolumeDevice& other)
{
    SourceOpener opener;
    std::string path;
    {
        std::lock_guard lock(other.mutex_);
        opener = other.opener_;
        path = other.path_;
    }
    SetOpener(std::move(opener), std::move(path));
}

std::string VolumeDevice::Path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

bool VolumeDevice::Open()
{
    return source() != nullptr;
}

std::shared_ptr<SectorSource> VolumeDevice::source()
{
    std::lock_guard lock(mutex_);
    if (source_ || !opener_) return source_;
    int error = 0;
    source_ = opener_(error);
    openError_ = source_ ? 0 : error;
    if (!source_) LogCurrentError("Can't open volume '%s', System Error: %s", path_, std::string(std::strerror(error)));
    return source_;
}

void VolumeDevice::Close()
{
    // A read in progress keeps its own reference; the descriptor closes after it.
    std::lock_guard lock(mutex_);
    source_.reset();
}

bool VolumeDevice::fits(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count) const
{
    return count != 0 && count <= buffer.size() / kSectorSize && first <= (UINT64_MAX - Offset()) / kSectorSize;
}

std::uint64_t VolumeDevice::ReadSectors(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count)
{
    if (!fits(buffer, first, count)) return 0;
    const auto device = source();
    if (!device) return 0;
    const std::uint64_t position = first * kSectorSize + Offset();
    if (device->Unreadable().Overlaps(position, position + count * kSectorSize)) {
        ++tUnreadableReads;
        return 0;
    }
    const SalvagedRead read = readSalvaging(*device, buffer, first, count);
    if (!read.unreadable.empty()) {
        ++tUnreadableReads;
        return 0;
    }
    return read.bytes;
}

SalvagedRead VolumeDevice::ReadSectorsSalvaging(std::span<std::uint8_t> buffer, std::uint64_t first,
                                                std::uint64_t count)
{
    if (!fits(buffer, first, count)) return {};
    const auto device = source();
    if (!device) return {};
    return readSalvaging(*device, buffer, first, count);
}

SalvagedRead VolumeDevice::readSalvaging(SectorSource& device, std::span<std::uint8_t> buffer, std::uint64_t first,
                                         std::uint64_t count)
{
    const std::uint64_t offset = Offset();
    const std::uint64_t length = count * kSectorSize;
    const std::uint64_t position = first * kSectorSize + offset;
    const auto target = buffer.first(static_cast<std::size_t>(length));
    const auto salvage = [&](std::uint64_t good, bool failed) {
        const SalvagedBytes got = SectorSalvage(device, target, position).Run(good, failed);
        failedReads_ += static_cast<std::int32_t>(got.failedReads);
        SalvagedRead read{got.bytes, {}};
        for (const ByteRange& range : got.unreadable) read.unreadable.push_back({range.from - offset, range.to - offset});
        return read;
    };
    // Sectors known unreadable are not read again: the rest is read around them.
    if (device.Unreadable().Overlaps(position, position + length)) return salvage(0, false);

    const Retries retries = retries_ ? retries_() : Retries();
    std::uint64_t bytes = 0;
    for (std::int32_t attempt = 0; attempt <= retries.count; ++attempt) {
        if (attempt > 0 && retries.pauseMs > 0) {
            if (sleep_) sleep_(std::chrono::milliseconds(retries.pauseMs));
            else std::this_thread::sleep_for(std::chrono::milliseconds(retries.pauseMs));
        }
        const SourceRead read = device.ReadAt(target, position);
        if (read.error != 0) {
            ++failedReads_;
            // The kernel ends a blocked read; a time-out is named as such.
            if (read.error == ETIMEDOUT) LogCurrent("Read Timeout!", LogLevel::Error);
            LogCurrent(FormatTranslated(kNotReadId, name_ ? name_() : Path(), static_cast<std::int64_t>(position), attempt),
                       LogLevel::Error);
            return salvage(read.bytes, true);
        }
        bytes = read.bytes;
        if (bytes == length) return {bytes, {}};
    }
    return {bytes, {}};
}

std::optional<std::uint64_t> VolumeDevice::TryReadSectors(std::span<std::uint8_t> buffer, std::uint64_t first,
                                                          std::uint64_t count)
{
    if (!fits(buffer, first, count)) return 0;
    // Only a device already open: opening one that fails is logged.
    std::shared_ptr<SectorSource> device;
    {
        std::lock_guard lock(mutex_);
        device = source_;
    }
    if (!device) return std::nullopt;
    const std::uint64_t position = first * kSectorSize + Offset();
    if (device->Unreadable().Overlaps(position, position + count * kSectorSize)) return std::nullopt;
    const SourceRead read = device->ReadAt(buffer.first(static_cast<std::size_t>(count * kSectorSize)), position);
    if (read.error != 0) return std::nullopt;
    return read.bytes;
}

std::vector<ByteRange> VolumeDevice::UnreadableStretches(std::uint64_t volumeBytes)
{
    std::vector<ByteRange> stretches;
    const auto device = source();
    if (!device) return stretches;
    const std::uint64_t offset = Offset();
    const std::uint64_t end = volumeBytes != 0 ? offset + volumeBytes : UINT64_MAX;
    for (const ByteRange& range : device->Unreadable().All()) {
        const std::uint64_t from = std::max(range.from, offset);
        const std::uint64_t to = std::min(range.to, end);
        if (from < to) stretches.push_back({from - offset, to - offset});
    }
    return stretches;
}

void VolumeDevice::ForgetUnreadable(std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t offset = Offset();
    if (first > (UINT64_MAX - offset) / kSectorSize || count > UINT64_MAX / kSectorSize) return;
    if (const auto device = source()) {
        const std::uint64_t position = first * kSectorSize + offset;
        device->Unreadable().Remove(position, position + std::min(count * kSectorSize, UINT64_MAX - position));
    }
}

}  // namespace recovery
