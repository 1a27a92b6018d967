/*
 * Analyses each input as a disk image on the process's shared computer, then asks the input's
 * volume and those listed after it for their names and root path.
 */
#include "tests/recovery/engine/fuzz/PartitionTableFuzzBody.h"

#include <vector>

#include "recovery/engine/LocalComputer.h"
#include "tests/recovery/engine/fuzz/FuzzComputer.h"

void FuzzPartitionTable(const std::uint8_t* data, std::size_t size)
{
    recovery::CLocalComputer& computer = FuzzComputer();
    auto volume = recovery::CVolume::FromMemory(std::vector<std::uint8_t>(data, data + size));
    volume->root.id = computer.NextVolumeId();
    volume->SetComputer(&computer);
    // The volumes of earlier inputs stay in the list; only this one's are looked at.
    const std::size_t first = computer.Volumes().Add(volume) - 1;
    volume->AnalyseBootSector();
    // Taken after the analysis, so that volumes the partition walk has added are in it.
    const auto volumes = computer.Volumes().Volumes();
    for (std::size_t i = first; i < volumes.size(); ++i) {
        const auto& v = volumes[i];
        (void)v->GetDisplayName();
        (void)v->GetFileSystemName();
        (void)v->GetObjectPath(v->root);
    }
}
