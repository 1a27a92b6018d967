#pragma once

// The FAT and NTFS test images (tests/fixtures) unpacked and analysed by
// their readers, as the file-system analysis leaves a volume.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "recovery/engine/common/App.h"
#include "recovery/engine/fat/FileSystemFAT.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/recovery/engine/ToolOutput.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {

// A found object put straight into a volume's store, as a reader would.
inline FoundObject* addObject(CVolume& volume, std::int32_t id, std::int32_t parent, std::string name,
                              std::int64_t offset, std::int64_t size, std::uint16_t flags = 0)
{
    auto object = std::make_unique<FoundObject>();
    object->id = id;
    object->parentId = parent;
    object->name = std::move(name);
    object->offset = offset;
    object->size = size;
    object->flags = flags;
    return volume.store.Insert(std::move(object), true);
}

inline std::filesystem::path fixtureImage(const std::string& name)
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    const std::string kind = name.starts_with("ntfs") ? "ntfs" : "fat";
    return std::filesystem::path(source ? source : FW_TEST_SOURCE_DIR) / "tests" / "fixtures" / kind /
           (name + ".img.gz");
}

// Device sources under which every folder lies on a file system of its own
// (no block device, no mount entry): only the files themselves can clash
// with a volume's storage, whatever machine the tests run on.
inline platform::files::DeviceSources isolatedDeviceSources(const std::filesystem::path& scratch)
{
    platform::files::DeviceSources sources;
    sources.sysRoot = scratch / "no-sys";
    sources.sysBlock = scratch / "no-sys" / "class" / "block";
    sources.devRoot = scratch / "no-dev";
    sources.devDisk = scratch / "no-dev" / "disk";
    sources.probeWithBlkid = false;
    sources.mountTable = [] { return platform::files::MountTable(); };
    sources.deviceOfPath = [](const std::filesystem::path&) { return std::optional(std::pair{0u, 60u}); };
    return sources;
}

// Unpacks the image `name` ("fat16", "ntfs-4k", ...) to `file`.
inline void unpackFixture(const std::string& name, const std::filesystem::path& file)
{
    fwtest::writeFile(file, output({"gzip", "-dc", fixtureImage(name).string()}));
}

// Runs the reader its boot sector names over a volume.
inline void analyseVolume(CVolume& volume, CApp& app)
{
    volume.AnalyseBootSector();
    const std::int32_t type = volume.FileSystem()->PartitionType();
    std::shared_ptr<CFileSystem> reader;
    std::int32_t root = 0;
    if (type == 7) {
        root = 5;
        reader = std::make_shared<CFileSystem_NTFS>(volume);
    } else {
        root = type == 11 ? 2 : 0;
        reader = std::make_shared<CFileSystem_FAT>(volume);
    }
    volume.store.SetRootFolderId(root);
    reader->RootObject().id = root;
    reader->RootObject().parentId = volume.root.id;
    volume.store.Insert(&reader->RootObject(), true);
    app.Analysis().running = 1;
    reader->Analyse();
    app.Analysis().running = 0;
}

// An image volume over the unpacked fixture, analysed.
inline std::shared_ptr<CVolume> analysedFixture(const std::string& name, const std::filesystem::path& file,
                                                CLocalComputer& computer)
{
    unpackFixture(name, file);
    auto volume = CVolume::FromPath(file, kImageVolume);
    volume->size = std::filesystem::file_size(file);
    computer.Adopt(*volume);
    analyseVolume(*volume, computer.App());
    return volume;
}

}  // namespace recovery
