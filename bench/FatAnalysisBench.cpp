// The FAT reader's analysis of a whole volume beside `fls -r` on the same
// image (bench/ReaderBench.h); the image is a FAT32 one made by mkfs.fat
// and mtools. `bench_fat_analysis --help` gives the options.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/ReaderBench.h"

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> buildImage(const fs::path& work, int files)
{
    const fs::path tree = work / "tree";
    const fs::path img = work / "fat32.img";
    readerbench::makeTree(tree, files);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    // Room for the files at 4 KB clusters, twice over, and at least the
    // 65,525 clusters below which mtools reads the volume as FAT16.
    const std::string kb = std::to_string(std::max(272 * 1024, files * 10));
    // mcopy refuses "tree/." as a source, so the top-level entries are named one by one.
    std::vector<std::string> copy{"mcopy", "-s", "-i", img.string()};
    for (const auto& entry : fs::directory_iterator(tree)) copy.push_back(entry.path().string());
    copy.push_back("::/");
    std::vector<std::string> del{"mdel", "-i", img.string()};
    for (const std::string& name : readerbench::deletedNames(files)) del.push_back("::/" + name);
    if (readerbench::run({"mkfs.fat", "-C", "-F", "32", "-s", "8", img.string(), kb}) != 0 ||
        readerbench::run(copy) != 0 || readerbench::run(del) != 0) {
        std::fprintf(stderr, "could not build the image (mkfs.fat, mcopy, mdel)\n");
        return std::nullopt;
    }
    return img;
}

}  // namespace

int main(int argc, char** argv)
{
    return readerbench::runReaderBench(
        argc, argv,
        {"FAT32", "fatbench", "The generated image is FAT32, made with mkfs.fat and mtools.", buildImage});
}
