#pragma once

// Reads of a few sectors at a time that follow on from one another (small
// files recovered one after another) served from larger blocks read ahead
// of them: one read of the device for many files instead of one each. A
// file system lays files out in several streams at once (a volume filled by
// several writers, or by folders), so a few blocks are kept, each following
// its own stream. Any other read goes to the device as it is asked. Not
// thread-safe: its owner serialises the reads (HeldReadAhead does).

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace recovery {

class VolumeDevice;

class SectorReadAhead {
public:
    static constexpr std::uint64_t kBlockSectors = 256;  // 128 KiB
    static constexpr std::size_t kBlocks = 16;

    explicit SectorReadAhead(VolumeDevice& device, std::uint64_t blockSectors = kBlockSectors,
                             std::size_t blocks = kBlocks);

    // As VolumeDevice::ReadSectors: the same bytes, and the same lines in the log
    // when a read fails (a block read ahead fails silently, and the read
    // that was asked is then made as it is).
    std::uint64_t Read(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count);
    // Forgets every block and what came before: what the device holds may
    // have changed since it was read.
    void Drop();
    // Device reads of blocks so far (tests).
    std::uint64_t BlockReads() const { return blockReads_; }

private:
    struct Block {
        std::vector<std::uint8_t> bytes;
        std::uint64_t first = 0;
        std::uint64_t held = 0;     // whole sectors read into it
        std::uint64_t lastEnd = 0;  // the sector after the last read it served
        std::uint64_t lastUse = 0;
    };
    bool holds(const Block& block, std::uint64_t first, std::uint64_t count) const;
    // Whether a read at `first` follows on from one that ended at `end`.
    bool follows(std::uint64_t end, std::uint64_t first) const;
    std::uint64_t serve(Block& block, std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count);

    VolumeDevice& device_;
    std::uint64_t blockSectors_;
    std::vector<Block> blocks_;
    // Where the last reads no block served ended, so that the next read of
    // their stream is read ahead of; the oldest goes first.
    std::vector<std::uint64_t> missEnds_;
    std::size_t nextMiss_ = 0;
    std::uint64_t uses_ = 0;
    std::uint64_t blockReads_ = 0;
    // A block read failed (a bad area): no more reading ahead until Drop,
    // so that a failing disk is not read more than it was.
    bool failed_ = false;
};

// A file-system reader's read-ahead, for the runs that read object after
// object (a recovery): while any holds it, reads go through a
// SectorReadAhead, else to the device as asked. When the last holder lets
// go its blocks are dropped: what the device holds may change before the
// next run. Thread-safe.
class HeldReadAhead {
public:
    explicit HeldReadAhead(VolumeDevice& device);

    void Hold();
    void Release();
    // Forgets the blocks read so far, held or not.
    void Drop();
    std::uint64_t Read(std::span<std::uint8_t> buffer, std::uint64_t first, std::uint64_t count);

    // Holds it while it lives.
    class Scope {
    public:
        explicit Scope(HeldReadAhead& readAhead) : readAhead_(readAhead) { readAhead_.Hold(); }
        ~Scope() { readAhead_.Release(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        HeldReadAhead& readAhead_;
    };

private:
    VolumeDevice& device_;
    std::mutex mutex_;  // the read-ahead and its holders
    int holders_ = 0;
    SectorReadAhead readAhead_;
};

}  // namespace recovery
