#include "recovery/engine/image/SectorSalvage.h"

#include <algorithm>
#include <cstring>

namespace recovery {
namespace {

constexpr std::uint64_t kSectorBytes = 512;

std::uint64_t alignDown(std::uint64_t value, std::uint64_t unit)
{
    return value / unit * unit;
}

}  // namespace

SectorSalvage::SectorSalvage(SectorSource& source, std::span<std::uint8_t> buffer, std::uint64_t position)
    : source_(source),
      map_(source.Unreadable()),
      unit_(std::max<std::uint64_t>(kSectorBytes, source.FailureUnit())),
      buffer_(buffer),
      start_(position),
      end_(position + buffer.size()),
      deviceEnd_(end_)
{
}

SectorSalvage::Attempt SectorSalvage::read(std::uint64_t from, std::uint64_t to)
{
    const std::size_t length = static_cast<std::size_t>(to - from);
    const auto target = buffer_.subspan(static_cast<std::size_t>(from - start_), length);
    // A unit's own read decides whether it is unreadable: it goes to the
    // device alone.
    const SourceRead got = withinOneUnit(from, to) ? source_.ReadAloneAt(target, from) : source_.ReadAt(target, from);
    if (got.error != 0) {
        ++failedReads_;
        return {alignDown(std::min<std::uint64_t>(got.bytes, length), kSectorBytes), true};
    }
    if (got.bytes < length) deviceEnd_ = std::min(deviceEnd_, from + got.bytes);
    return {length, false};
}

void SectorSalvage::markUnreadable(std::uint64_t from, std::uint64_t to)
{
    if (from >= to) return;
    map_.Add(from, to);
    unreadable_.push_back({from, to});
}

bool SectorSalvage::withinOneUnit(std::uint64_t from, std::uint64_t to) const
{
    return from < to && alignDown(from, unit_) == alignDown(to - 1, unit_);
}

std::uint64_t SectorSalvage::unitEnd(std::uint64_t at, std::uint64_t limit) const
{
    return std::min({limit, alignDown(at, unit_) + unit_, map_.NextFrom(at)});
}

std::uint64_t SectorSalvage::afterFailure(std::uint64_t at, std::uint64_t failedEnd, bool probe, bool alone)
{
    std::uint64_t next = failedEnd;
    if (withinOneUnit(at, failedEnd) && (alone || !source_.ReadsAhead())) {
        markUnreadable(at, failedEnd);
    } else if (!probe && !withinOneUnit(at, failedEnd)) {
        return at;  // read on in pieces to find it
    } else {
        // A read that stops short stops where the device failed: the unit
        // there is read alone to know. Alone, too, because a read with
        // others may fail for a bad page the kernel read ahead of it.
        next = unitEnd(at, failedEnd);
        const Attempt unit = read(at, next);
        if (!unit.failed) {
            // The failure lies further on: the rest of the piece waits for
            // the second pass.
            if (failedEnd > next) skipped_.push_back({next, failedEnd});
            return failedEnd;
        }
        markUnreadable(at + unit.good, next);
    }
    // Failures one after another: skip ahead, further each time, and come
    // back to what was skipped in the second pass.
    const std::uint64_t skip =
        failuresInRow_ == 0 ? 0 : std::min(kMaxSkipBytes, kPieceBytes << std::min(failuresInRow_ - 1, 16));
    ++failuresInRow_;
    const std::uint64_t skipEnd = std::min(limit(), next + skip);
    if (skipEnd > next) skipped_.push_back({next, skipEnd});
    return std::max(next, skipEnd);
}

void SectorSalvage::firstPass(std::uint64_t at)
{
    while (at < limit()) {
        if (const auto known = map_.At(at)) {
            const std::uint64_t to = std::min(end_, known->to);
            unreadable_.push_back({at, to});
            at = to;
            continue;
        }
        const std::uint64_t to = std::min({limit(), alignDown(at, kPieceBytes) + kPieceBytes, map_.NextFrom(at)});
        if (to <= at) continue;  // another reader marked it just now
        const Attempt piece = read(at, to);
        if (!piece.failed) {
            failuresInRow_ = 0;
            at = to;
            continue;
        }
        at = afterFailure(at + piece.good, to, true, withinOneUnit(at, to));
    }
}

void SectorSalvage::secondPass()
{
    for (const ByteRange& stretch : skipped_) {
        for (std::uint64_t at = stretch.from; at < std::min(stretch.to, limit());) {
            if (const auto known = map_.At(at)) {
                const std::uint64_t to = std::min(stretch.to, known->to);
                unreadable_.push_back({at, to});
                at = to;
                continue;
            }
            const std::uint64_t to = unitEnd(at, std::min(stretch.to, limit()));
            if (to <= at) continue;
            const Attempt unit = read(at, to);
            if (unit.failed) markUnreadable(at + unit.good, to);
            at = to;
        }
    }
}

SalvagedBytes SectorSalvage::Run(std::uint64_t good, bool wholeReadFailed)
{
    std::uint64_t at = start_ + std::min(alignDown(good, kSectorBytes), end_ - start_);
    // A whole read that failed after some bytes points at the failure; one
    // that gave nothing may have failed anywhere in it.
    if (wholeReadFailed && at < end_) at = afterFailure(at, end_, at > start_, false);
    firstPass(at);
    secondPass();

    SalvagedBytes result;
    std::ranges::sort(unreadable_, {}, &ByteRange::from);
    for (const ByteRange& range : unreadable_) {
        const std::uint64_t to = std::min(range.to, limit());
        if (range.from >= to) continue;
        std::memset(buffer_.data() + (range.from - start_), 0, static_cast<std::size_t>(to - range.from));
        AppendRange(result.unreadable, range.from, to);
    }
    result.bytes = limit() - start_;
    result.failedReads = failedReads_;
    return result;
}

}  // namespace recovery
