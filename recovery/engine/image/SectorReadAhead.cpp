/*
 * Spots streams of small sector reads and answers them from larger blocks. Read tries the blocks
 * first; a small miss that continues an earlier read fills a block, while other misses go to the
 * device and leave their end in missEnds_, so the second read of a stream can start its block.
 * HeldReadAhead puts a mutex and a count of holders around this, and bypasses it while the count
 * is 0.
 */
#include "recovery/engine/image/SectorReadAhead.h"

#include <algorithm>
#include <cstring>

#include "recovery/engine/image/VolumeDevice.h"

namespace recovery {

SectorReadAhead::SectorReadAhead(VolumeDevice& device, std::uint64_t blockSectors, std::size_t blocks)
    : device_(device), blockSectors_(std::max<std::uint64_t>(blockSectors, 1)), blocks_(std::max<std::size_t>(blocks, 1))
{
}

bool SectorReadAhead::holds(const Block& block, std::uint64_t first, std::uint64_t count) const
{
    return first >= block.first && first - block.first <= block.held && count <= block.held - (first - block.first);
}

bool SectorReadAhead::follows(std::uint64_t end, std::uint64_t first) const
{
    // Gaps shorter than a block still count: with 256 sectors and an end at 108, reads starting
    // from 108 to 363 follow. An end of 0 marks a block that has served nothing.
    return end != 0 && first >= end && first - end < blockSectors_;
}

std::uint64_t SectorReadAhead::serve(Block& block, std::span<std::uint8_t> buffer, std::uint64_t first,
                                     std::uint64_t count)
{
    std::memcpy(buffer.data(), block.bytes.data() + (first - block.first) * kSectorSize, count * kSectorSize);
    block.lastEnd = first + count;
    block.lastUse = ++uses_;
    return count * kSectorSize;
}

std::uint64_t SectorReadAhead::Read(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count)
{
    // Counts that are zero, exceed the buffer or would wrap go to the device unchanged, so first +
    // count cannot overflow below.
    if (count == 0 || count > buffer.size() / kSectorSize || first > UINT64_MAX - count)
        return device_.ReadSectors(buffer, first, count);
    for (Block& block : blocks_)
        if (holds(block, first, count)) return serve(block, buffer, first, count);
    // Only a read that follows on from an earlier one is read ahead of:
    // files met in no order cost no larger reads. Its block takes the place
    // of the one whose stream it continues, else of the one used longest ago.
    Block* slot = nullptr;
    for (Block& block : blocks_)
        if (follows(block.lastEnd, first)) slot = &block;
    const bool continues = slot || std::ranges::any_of(missEnds_, [&](std::uint64_t end) { return follows(end, first); });
    if (failed_ || !continues || count * 2 > blockSectors_) {
        if (missEnds_.size() < blocks_.size()) missEnds_.push_back(first + count);
        else missEnds_[nextMiss_++ % missEnds_.size()] = first + count;
        return device_.ReadSectors(buffer, first, count);
    }
    // Unused blocks have lastUse 0, so they are filled before one in use is replaced.
    if (!slot) slot = &*std::ranges::min_element(blocks_, {}, &Block::lastUse);
    slot->bytes.resize(blockSectors_ * kSectorSize);
    ++blockReads_;
    const std::optional<std::uint64_t> got = device_.TryReadSectors(slot->bytes, first, blockSectors_);
    slot->first = first;
    // A failed read leaves held at 0, so holds refuses the block whatever its bytes are.
    slot->held = got.value_or(0) / kSectorSize;
    if (!got) failed_ = true;
    // A block cut short by the device's end may still hold what was asked.
    if (holds(*slot, first, count)) return serve(*slot, buffer, first, count);
    slot->lastEnd = first + count;
    return device_.ReadSectors(buffer, first, count);
}

void SectorReadAhead::Drop()
{
    for (Block& block : blocks_) block = Block();
    missEnds_.clear();
    nextMiss_ = 0;
    failed_ = false;
}

HeldReadAhead::HeldReadAhead(VolumeDevice& device) : device_(device), readAhead_(device) {}

void HeldReadAhead::Hold()
{
    std::lock_guard lock(mutex_);
    ++holders_;
}

void HeldReadAhead::Release()
{
    std::lock_guard lock(mutex_);
    // A Release without a Hold is ignored, so the count stays at 0 or above.
    if (holders_ > 0 && --holders_ == 0) readAhead_.Drop();
}

void HeldReadAhead::Drop()
{
    std::lock_guard lock(mutex_);
    readAhead_.Drop();
}

std::uint64_t HeldReadAhead::Read(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count)
{
    std::unique_lock lock(mutex_);
    if (holders_ == 0) {
        // Unlocked before the device read, so readers do not wait for one another here while
        // nobody holds the read-ahead.
        lock.unlock();
        return device_.ReadSectors(buffer, first, count);
    }
    return readAhead_.Read(buffer, first, count);
}

}  // namespace recovery
