// The NTFS reader's analysis of a whole volume beside `fls -r` on the same
// image, measured in the same run (best of three each):
//
//   bench_ntfs_analysis [--files N] [--keep]
//
// builds an NTFS image with mkntfs and fills it through an ntfs-3g mount
// (FUSE, as root): N files, 20,000 by default, of 0.5 to 4 KB in nested
// folders, a tenth of them deleted; in a fresh folder under $TMPDIR (or
// /tmp), removed at the end unless --keep is given.
//
//   bench_ntfs_analysis --image FILE
//
// analyses an existing NTFS image instead and prints one line per object:
// path, size, "deleted" or "live", and the SHA-256 of its content as
// FileRead gives it, so the figures can be checked beside fls and icat.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/ReaderBench.h"
#include "recovery/engine/App.h"
#include "recovery/engine/FileSystemNTFS.h"
#include "recovery/engine/LocalComputer.h"

namespace fs = std::filesystem;
using namespace recovery;
using readerbench::bestOfThree;
using readerbench::run;

namespace {

struct Analysed {
    std::shared_ptr<CVolume> volume;
    std::shared_ptr<CFileSystem_NTFS> reader;
};

Analysed analyse(CLocalComputer& computer, const fs::path& image)
{
    Analysed a;
    a.volume = CVolume::FromPath(image, kImageVolume);
    a.volume->size = fs::file_size(image);
    computer.Adopt(*a.volume);
    a.volume->AnalyseBootSector();
    a.volume->store.SetRootFolderId(5);
    a.reader = std::make_shared<CFileSystem_NTFS>(*a.volume);
    a.reader->RootObject().id = 5;
    a.reader->RootObject().parentId = a.volume->root.id;
    a.volume->store.Insert(&a.reader->RootObject(), true);
    computer.App().Analysis().running = 1;
    a.reader->Analyse();
    return a;
}

// N files of 0.5 to 4 KB, 100 to a folder, ten folders to a parent; every
// tenth file is removed afterwards.
void makeTree(const fs::path& root, int files)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> size(512, 4096);
    for (int i = 0; i < files; ++i) {
        const fs::path folder = root / ("D" + std::to_string(i / 1000)) / ("S" + std::to_string(i / 100 % 10));
        if (i % 100 == 0) fs::create_directories(folder);
        std::vector<char> data(size(random));
        for (char& c : data) c = static_cast<char>(random());
        std::ofstream(folder / ("F" + std::to_string(i) + ".BIN"), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    for (int i = 0; i < files; i += 10)
        fs::remove(root / ("D" + std::to_string(i / 1000)) / ("S" + std::to_string(i / 100 % 10)) /
                   ("F" + std::to_string(i) + ".BIN"));
}

}  // namespace

int main(int argc, char** argv)
{
    const readerbench::Options options = readerbench::parseOptions(argc, argv);
    const int files = options.files;
    const bool keep = options.keep;
    const std::string& image = options.image;
    if (sodium_init() < 0) return 1;
    const auto folder = readerbench::makeWorkFolder("ntfsbench");
    if (!folder) return 1;
    const fs::path work = *folder;

    int result = 0;
    {
        CApp app;
        CLocalComputer computer(app);
        if (!image.empty()) {
            const Analysed a = analyse(computer, image);
            readerbench::listObjects(*a.volume, *a.reader);
        } else {
            const fs::path img = work / "ntfs.img";
            const fs::path mount = work / "mnt";
            fs::create_directories(mount);
            // Room for the files at 4 KB clusters, twice over, and their records.
            std::ofstream(img).close();
            fs::resize_file(img,
                                         std::max<std::uint64_t>(64ull << 20, std::uint64_t(files) * 12 * 1024));
            if (run({"mkntfs", "-F", "-q", "-Q", "-c", "4096", img.string()}) != 0 ||
                run({"ntfs-3g", img.string(), mount.string()}) != 0) {
                std::fprintf(stderr, "could not build the image (mkntfs and an ntfs-3g mount as root)\n");
                result = 1;
            } else {
                makeTree(mount, files);
                run({"umount", mount.string()});
                std::size_t objects = 0;
                const double ours = bestOfThree([&] { objects = analyse(computer, img).volume->store.Count(); });
                const double fls = bestOfThree([&] { run({"fls", "-r", img.string()}); });
                std::printf("NTFS image of %d files (a tenth deleted), %zu objects listed\n", files, objects);
                std::printf("  analysis  %8.3f s\n  fls -r    %8.3f s\n", ours, fls);
            }
        }
    }
    if (!keep) fs::remove_all(work);
    else std::fprintf(stderr, "kept %s\n", work.c_str());
    return result;
}
