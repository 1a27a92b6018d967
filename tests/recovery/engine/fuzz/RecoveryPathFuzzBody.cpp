/*
 * Recovers files from an input volume into a folder full of planted symbolic links, and aborts the
 * process when something has landed elsewhere. Each input gets a newly planted destination; its
 * volume is analysed, a bounded number of its files is recovered, and then the folders are
 * searched for traces. The base folder and the link target are made once and serve all inputs of
 * the process.
 */
#include "tests/recovery/engine/fuzz/RecoveryPathFuzzBody.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/engine/volume/Volume.h"
#include "tests/recovery/engine/fuzz/FuzzComputer.h"
#include "tests/support/FuzzFiles.h"

namespace {

namespace fs = std::filesystem;
using namespace recovery;

// Names a hostile volume may well give its folders and files: each stands
// in the destination as a link to the folder beside it.
constexpr const char* kPlantedLinks[] = {"link", "LINK", "DIR", "dir", "FILE.TXT", "file.txt", "a", "A"};
constexpr std::size_t kMaxObjects = 64;
constexpr std::int64_t kMaxObjectSize = 256 * 1024;

struct Places {
    fs::path base;
    fs::path destination;
    fs::path outside;
};

// A private folder per process: "out" (the destination) and "outside".
const Places& places()
{
    // The destination is only named here; plantDestination creates it for each input.
    static const Places made = [] {
        const fs::path base = fwtest::makeFuzzFolder("recoveryfuzz");
        fs::create_directory(base / "outside");
        return Places{base, base / "out", base / "outside"};
    }();
    return made;
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "recovery path: %s\n", what.c_str());
    std::abort();
}

void plantDestination(const Places& at)
{
    // remove_all deletes a symbolic link itself and does not follow it, so clearing the last
    // input's links leaves the outside folder alone.
    fs::remove_all(at.destination);
    fs::create_directory(at.destination);
    for (const char* name : kPlantedLinks) fs::create_directory_symlink(at.outside, at.destination / name);
}

void checkNothingEscaped(const Places& at)
{
    // The outside folder starts empty and is not cleared between inputs, so one entry in it is
    // proof enough.
    if (!fs::is_empty(at.outside)) fail("something was written through a link");
    for (const auto& entry : fs::directory_iterator(at.base))
        if (entry.path() != at.destination && entry.path() != at.outside)
            fail("written beside the destination: " + entry.path().string());
    // A recovered file may take a planted link's place (the link is replaced,
    // not written through); a link that is left still points where it did.
    for (const char* name : kPlantedLinks) {
        const fs::path link = at.destination / name;
        if (fs::is_symlink(link) && fs::read_symlink(link) != at.outside) fail("a planted link was changed: " + link.string());
    }
    // The iterator does not descend into linked folders by default, so a link is looked at as an
    // entry and its target is not walked.
    for (auto it = fs::recursive_directory_iterator(at.destination); it != fs::recursive_directory_iterator(); ++it) {
        // symlink_status describes the entry itself; plain status would follow a link and report
        // the folder behind it, hiding the link.
        const fs::file_status status = it->symlink_status();
        if (fs::is_regular_file(status) || fs::is_directory(status)) continue;
        // Compared as a relative path, so that only links directly in the destination pass: "link"
        // is planted, "sub/link" is not.
        const fs::path relative = it->path().lexically_relative(at.destination);
        const bool planted = std::any_of(std::begin(kPlantedLinks), std::end(kPlantedLinks),
                                         [&](const char* name) { return relative == fs::path(name); });
        if (!planted) fail("the recovery made something that is no file or folder: " + it->path().string());
    }
}

}  // namespace

void FuzzRecoveryPath(const std::uint8_t* data, std::size_t size)
{
    const Places& at = places();
    plantDestination(at);

    CLocalComputer& computer = FuzzComputer();
    std::shared_ptr<CVolume> volume =
        CVolume::FromMemory(std::vector<std::uint8_t>(data, data + std::min<std::size_t>(size, 8u << 20)));
    computer.Adopt(*volume);
    volume->AnalyseBootSector();
    volume->AnalyseFileSystem();
    computer.SetCurrentVolume(volume);

    {
        // The scope ends the recovery object while its volume is still the computer's current one,
        // and before the folders are checked.
        CRecovery recovery(computer);
        std::size_t done = 0;
        // Only files count towards the limit; folders and empty slots are passed over.
        for (std::size_t i = 0; i < volume->store.Count() && done < kMaxObjects; ++i) {
            const FoundObject* found = volume->store.At(i);
            if (!found || found->IsFolder()) continue;
            FoundObject object = *found;
            // The size is limited on a copy, so the store keeps its own value. -1 is kept,
            // anything lower becomes -1, and 1 MiB becomes 262144.
            object.size = std::clamp<std::int64_t>(object.size, -1, kMaxObjectSize);
            recovery.RecoverItem(object, at.destination.string());
            ++done;
        }
    }
    // The computer outlives this input, so it must not go on holding the input's volume as
    // current.
    computer.SetCurrentVolume(nullptr);
    checkNothingEscaped(at);
}
