#include "tests/recovery/engine/fuzz/PartitionTableFuzzBody.h"

#include <vector>

#include "recovery/engine/App.h"
#include "recovery/engine/LocalComputer.h"

void FuzzPartitionTable(const std::uint8_t* data, std::size_t size)
{
    static recovery::CApp app;
    recovery::CLocalComputer computer(app);
    auto volume = recovery::CVolume::FromMemory(std::vector<std::uint8_t>(data, data + size));
    volume->root.id = computer.NextVolumeId();
    volume->SetComputer(&computer);
    computer.Volumes().Add(volume);
    volume->AnalyseBootSector();
    for (const auto& v : computer.Volumes().Volumes()) {
        (void)v->GetDisplayName();
        (void)v->GetFileSystemName();
        (void)v->GetObjectPath(v->root);
    }
}
