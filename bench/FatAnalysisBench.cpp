// The FAT reader's analysis of a whole volume beside `fls -r` on the same
// image, measured in the same run (best of three each):
//
//   bench_fat_analysis [--files N] [--keep]
//
// builds a FAT32 image with mkfs.fat and mtools (N files, 20,000 by default,
// of 0.5 to 4 KB in nested folders, a tenth of them deleted) in a fresh
// folder under $TMPDIR (or /tmp), removed at the end unless --keep is given.
//
//   bench_fat_analysis --image FILE
//
// analyses an existing FAT image instead and prints one line per object:
// path, size, "deleted" or "live", and the SHA-256 of its content as
// FileRead gives it, so the figures can be checked beside fls and icat.

#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bench/ReaderBench.h"
#include "recovery/engine/App.h"
#include "recovery/engine/FileSystemFAT.h"
#include "recovery/engine/LocalComputer.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace recovery;
using readerbench::bestOfThree;
using readerbench::run;

namespace {

struct Analysed {
    std::shared_ptr<CVolume> volume;
    std::shared_ptr<CFileSystem_FAT> reader;
};

Analysed analyse(CLocalComputer& computer, const fs::path& image)
{
    Analysed a;
    a.volume = CVolume::FromPath(image, kImageVolume);
    a.volume->size = fs::file_size(image);
    computer.Adopt(*a.volume);
    a.volume->AnalyseBootSector();
    const auto kind = FatKindOf(a.volume->FileSystem()->PartitionType());
    a.volume->store.SetRootFolderId(kind == FatKind::Fat32 ? 2 : 0);
    a.reader = std::make_shared<CFileSystem_FAT>(*a.volume);
    a.reader->RootObject().id = a.volume->store.RootFolderId();
    a.reader->RootObject().parentId = a.volume->root.id;
    a.volume->store.Insert(&a.reader->RootObject(), true);
    computer.App().Analysis().running = 1;
    a.reader->Analyse();
    return a;
}

int listImage(CLocalComputer& computer, const fs::path& image)
{
    const Analysed a = analyse(computer, image);
    readerbench::listObjects(*a.volume, *a.reader);
    return 0;
}

// N files of 0.5 to 4 KB, 100 to a folder, ten folders to a parent.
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
}

// mcopy refuses "tree/." as a source, so the top-level entries are named one by one.
int copyIntoImage(const fs::path& img, const fs::path& tree)
{
    std::vector<std::string> args{"mcopy", "-s", "-i", img.string()};
    for (const auto& entry : fs::directory_iterator(tree)) args.push_back(entry.path().string());
    args.push_back("::/");
    return readerbench::run(args);
}

}  // namespace

int main(int argc, char** argv)
{
    const readerbench::Options options = readerbench::parseOptions(argc, argv);
    const int files = options.files;
    const bool keep = options.keep;
    const std::string& image = options.image;
    if (sodium_init() < 0) return 1;
    const auto folder = readerbench::makeWorkFolder("fatbench");
    if (!folder) return 1;
    const fs::path work = *folder;
    setenv("MTOOLS_SKIP_CHECK", "1", 1);

    int result = 0;
    {
        CApp app;
        CLocalComputer computer(app);
        if (!image.empty()) {
            result = listImage(computer, image);
        } else {
            const fs::path tree = work / "tree";
            const fs::path img = work / "fat32.img";
            makeTree(tree, files);
            // Room for the files at 4 KB clusters, twice over, and at least the
            // 65,525 clusters below which mtools reads the volume as FAT16.
            const std::string kb = std::to_string(std::max(272 * 1024, files * 10));
            if (run({"mkfs.fat", "-C", "-F", "32", "-s", "8", img.string(), kb}) != 0 ||
                copyIntoImage(img, tree) != 0) {
                std::fprintf(stderr, "could not build the image\n");
                result = 1;
            } else {
                std::vector<std::string> del{"mdel", "-i", img.string()};
                for (int i = 0; i < files; i += 10)
                    del.push_back("::/D" + std::to_string(i / 1000) + "/S" + std::to_string(i / 100 % 10) + "/F" +
                                  std::to_string(i) + ".BIN");
                run(del);
                std::size_t objects = 0;
                const double ours = bestOfThree([&] { objects = analyse(computer, img).volume->store.Count(); });
                const double fls = bestOfThree([&] { run({"fls", "-r", img.string()}); });
                std::printf("FAT32 image of %d files (a tenth deleted), %zu objects listed\n", files, objects);
                std::printf("  analysis  %8.3f s\n  fls -r    %8.3f s\n", ours, fls);
            }
        }
    }
    if (!keep) fs::remove_all(work);
    else std::fprintf(stderr, "kept %s\n", work.c_str());
    return result;
}
