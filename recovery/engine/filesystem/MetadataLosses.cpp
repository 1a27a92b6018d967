#include "recovery/engine/filesystem/MetadataLosses.h"

#include "recovery/engine/common/ProgramLog.h"

namespace recovery {

void MetadataLosses::Add(std::string what, std::string reason)
{
    LogCurrent("Not read: " + what + ": " + reason, LogLevel::Error);
    std::lock_guard lock(mutex_);
    losses_.push_back({std::move(what), std::move(reason)});
}

std::vector<MetadataLosses::Loss> MetadataLosses::List() const
{
    std::lock_guard lock(mutex_);
    return losses_;
}

bool MetadataLosses::Empty() const
{
    std::lock_guard lock(mutex_);
    return losses_.empty();
}

void MetadataLosses::Clear()
{
    std::lock_guard lock(mutex_);
    losses_.clear();
}

}  // namespace recovery
