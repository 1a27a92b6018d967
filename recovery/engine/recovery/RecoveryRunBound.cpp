#include "recovery/engine/recovery/RecoveryRunBound.h"

namespace recovery {

void RecoveryRunBound::Reset(std::uint64_t volumeBytes)
{
    // Live files hold at most what the volume holds; twice that leaves
    // room, and beyond it records claim the same clusters again.
    bound_ = volumeBytes > UINT64_MAX / 2 ? UINT64_MAX : 2 * volumeBytes;
    written_ = 0;
    records_.clear();
}

bool RecoveryRunBound::Take(const std::optional<DataRecord>& record, std::uint64_t stored)
{
    const std::uint64_t counted = record && records_.contains(*record) ? records_[*record] : 0;
    const std::uint64_t more = stored > counted ? stored - counted : 0;
    if (more > bound_ - written_) return false;
    written_ += more;
    if (record) records_[*record] = counted + more;
    return true;
}

}  // namespace recovery
