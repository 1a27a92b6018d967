/*
 * Keeps enrolled hosts in one mutex-guarded list from which they may withdraw in any order; the
 * lock covers the list alone, so a host must outlive its pointer's use.
 */
#include "recovery/engine/volume/VolumeHost.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace recovery {

namespace {

std::mutex hostsMutex;
std::vector<VolumeHost*> hosts;

}  // namespace

VolumeHost* VolumeHost::Current()
{
    std::lock_guard lock(hostsMutex);
    return hosts.empty() ? nullptr : hosts.back();
}

void VolumeHost::Enrol()
{
    std::lock_guard lock(hostsMutex);
    hosts.push_back(this);
}

void VolumeHost::Withdraw()
{
    std::lock_guard lock(hostsMutex);
    std::erase(hosts, this);
}

}  // namespace recovery
