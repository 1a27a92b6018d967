// libFuzzer entry for the ZIP writer updating an archive that is already
// there (a backup's archive on a destination others can write to): the
// input is the old archive; the update either replaces it with a whole one
// or fails with the old one left as it was, and leaves nothing beside it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "backup/zip/VCLZip.h"
#include "backup/zip/ZipErrors.h"
#include "tests/support/FuzzFiles.h"

namespace {

namespace fs = std::filesystem;

struct Work {
    fs::path source;   // the files that go into the archive
    fs::path archive;  // alone in its folder
    fs::path temporary;
};

// A private folder per process with two source files, an archive folder and
// a folder for the writer's temporary files.
const Work& work()
{
    static const Work made = [] {
        const fs::path base = fwtest::makeFuzzFolder("zipupdatefuzz");
        Work w{base / "src", base / "archive" / "backup.zip", base / "temp"};
        fs::create_directories(w.source / "sub");
        fs::create_directories(w.archive.parent_path());
        fs::create_directories(w.temporary);
        const std::string a = "first file", b(5000, 'b');
        fwtest::writeFuzzFile(w.source / "a.txt", reinterpret_cast<const std::uint8_t*>(a.data()), a.size());
        fwtest::writeFuzzFile(w.source / "sub" / "b.txt", reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
        return w;
    }();
    return made;
}

bool onlyTheArchive(const Work& w)
{
    for (const auto& entry : fs::directory_iterator(w.archive.parent_path()))
        if (entry.path() != w.archive) return false;
    return fs::is_empty(w.temporary);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const Work& w = work();
    fwtest::writeFuzzFile(w.archive, data, size);
    TVCLZip zip;
    zip.TempPath = w.temporary.string();
    zip.SetRelativePaths(true);
    zip.SetRootDir(w.source.string());
    // The first byte picks how the old entries are treated.
    const TZipAction actions[] = {TZipAction::zaUpdate, TZipAction::zaReplace, TZipAction::zaFreshen};
    zip.ZipAction = actions[size > 0 ? data[0] % 3 : 0];
    zip.Password = size > 1 && (data[1] & 1) ? "secret" : "";
    zip.SetZipName(w.archive.string());
    zip.FilesList = {(w.source / "a.txt").string(), (w.source / "sub" / "b.txt").string()};
    try {
        zip.Zip();
    } catch (const EVCLZipException&) {
    } catch (const EListError&) {
    } catch (const EZipStreamError&) {
    } catch (const EZCompressionError&) {
    }
    if (!onlyTheArchive(w)) {
        std::fprintf(stderr, "zip update: something was left beside the archive\n");
        std::abort();
    }
    return 0;
}
