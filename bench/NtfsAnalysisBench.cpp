// The NTFS reader's analysis of a whole volume beside `fls -r` on the same
// image (bench/ReaderBench.h); the image is made by mkntfs and filled
// through an ntfs-3g mount (FUSE, as root). `bench_ntfs_analysis --help`
// gives the options.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/ReaderBench.h"

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> buildImage(const fs::path& work, int files)
{
    const fs::path img = work / "ntfs.img";
    const fs::path mount = work / "mnt";
    fs::create_directories(mount);
    // Room for the files at 4 KB clusters, twice over, and their records.
    std::ofstream(img).close();
    fs::resize_file(img, std::max<std::uint64_t>(64ull << 20, std::uint64_t(files) * 12 * 1024));
    if (readerbench::run({"mkntfs", "-F", "-q", "-Q", "-c", "4096", img.string()}) != 0 ||
        readerbench::run({"ntfs-3g", img.string(), mount.string()}) != 0) {
        std::fprintf(stderr, "could not build the image (mkntfs and an ntfs-3g mount as root)\n");
        return std::nullopt;
    }
    readerbench::makeTree(mount, files);
    for (const std::string& name : readerbench::deletedNames(files)) fs::remove(mount / name);
    readerbench::run({"umount", mount.string()});
    return img;
}

}  // namespace

int main(int argc, char** argv)
{
    return readerbench::runReaderBench(
        argc, argv, {"NTFS", "ntfsbench", "The generated image is NTFS, made with mkntfs and filled through ntfs-3g.",
                     buildImage});
}
