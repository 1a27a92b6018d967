// The NTFS reader's analysis of a whole volume beside `fls -r` on the same
// image (bench/ReaderBench.h); the image is made by mkntfs and filled
// through an ntfs-3g mount (FUSE, as root). With --loops or --claims a
// damaged copy of it is timed as well: folders whose parent references run
// in loops, and folder indexes that claim far more than they hold.
// `bench_ntfs_analysis --help` gives the options.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "bench/ReaderBench.h"
#include "recovery/engine/common/ByteRecord.h"
#include "recovery/engine/ntfs/FileSystemNTFS.h"

namespace fs = std::filesystem;

namespace {

int loops = 0;        // two-folder loops, in a chain
bool claims = false;  // every folder index claims 64 MiB

constexpr std::uint64_t kClaimBytes = 64ull << 20;

// "A<i>" holds "B<i>", which holds "A<i-1>": down to A1/B1 under LOOPS.
void makeChain(const fs::path& mount)
{
    fs::create_directories(mount / "LOOPS");
    int folder = open((mount / "LOOPS").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = loops; i >= 1 && folder >= 0; --i) {
        for (const char side : {'A', 'B'}) {
            const std::string name = side + std::to_string(i);
            mkdirat(folder, name.c_str(), 0755);
            const int inner = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(folder);
            folder = inner;
        }
    }
    if (folder >= 0) close(folder);
}

std::optional<fs::path> buildImage(const fs::path& work, int files)
{
    const fs::path img = work / "ntfs.img";
    const fs::path mount = work / "mnt";
    fs::create_directories(mount);
    // Room for the files at 4 KB clusters, twice over, and their records.
    std::ofstream(img).close();
    fs::resize_file(img, std::max<std::uint64_t>(64ull << 20, std::uint64_t(files) * 12 * 1024 + loops * 16384ull));
    if (readerbench::run({"mkntfs", "-F", "-q", "-Q", "-c", "4096", img.string()}) != 0 ||
        readerbench::run({"ntfs-3g", img.string(), mount.string()}) != 0) {
        std::fprintf(stderr, "could not build the image (mkntfs and an ntfs-3g mount as root)\n");
        return std::nullopt;
    }
    readerbench::makeTree(mount, files);
    for (const std::string& name : readerbench::deletedNames(files)) fs::remove(mount / name);
    if (loops > 0) makeChain(mount);
    readerbench::run({"umount", mount.string()});
    return img;
}

// One file record of the image, its fixup undone while it is changed.
class RecordPatch {
public:
    RecordPatch(std::fstream& file, std::uint64_t position, std::size_t size)
        : file_(file), position_(position), bytes_(size)
    {
        file_.seekg(static_cast<std::streamoff>(position_));
        file_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(size));
        ok_ = file_.good() && recovery::MftRecordReader::ApplyFixupTo(bytes_);
    }
    ~RecordPatch()
    {
        if (!ok_) return;
        const std::size_t usa = load<std::uint16_t>(4);
        const std::size_t count = load<std::uint16_t>(6);
        const std::uint16_t number = load<std::uint16_t>(usa);
        for (std::size_t i = 1; i < count; ++i) {
            std::memcpy(&bytes_[usa + 2 * i], &bytes_[i * 512 - 2], 2);
            std::memcpy(&bytes_[i * 512 - 2], &number, 2);
        }
        file_.seekp(static_cast<std::streamoff>(position_));
        file_.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    }

    bool ok() const { return ok_; }
    template <typename T>
    T load(std::size_t at) const { return recovery::loadLe<T>(&bytes_[at]); }
    template <typename T>
    void store(std::size_t at, T value) { std::memcpy(&bytes_[at], &value, sizeof value); }
    // Offsets of the attributes of a type.
    std::vector<std::size_t> attributes(std::uint32_t type) const
    {
        std::vector<std::size_t> found;
        for (std::size_t at = load<std::uint16_t>(20); at + 16 <= bytes_.size();) {
            const auto kind = load<std::uint32_t>(at);
            const auto length = load<std::uint32_t>(at + 4);
            if (kind == 0xFFFFFFFF || length < 16 || at + length > bytes_.size()) break;
            if (kind == type) found.push_back(at);
            at += length;
        }
        return found;
    }

private:
    std::fstream& file_;
    std::uint64_t position_;
    std::vector<std::uint8_t> bytes_;
    bool ok_ = false;
};

// A copy of the clean image: with --loops each A<i> names B<i>, its own
// child, as its parent; with --claims D0 and D0/S0 name each other, and
// every folder index allocation claims up to 64 MiB (at most half the
// volume, over its last clusters) whose records its bitmap marks in use.
std::optional<fs::path> damage(const fs::path& clean)
{
    using namespace recovery;
    if (loops == 0 && !claims) return std::nullopt;
    const fs::path damaged = clean.parent_path() / "damaged.img";
    fs::copy_file(clean, damaged, fs::copy_options::overwrite_existing);

    // Where the records are, from the engine's own reading of the clean copy.
    CApp app;
    CLocalComputer computer(app);
    const auto volume = readerbench::analyseImage(computer, clean);
    const auto reader = std::dynamic_pointer_cast<CFileSystem_NTFS>(volume->FileSystem());
    if (!reader || !reader->Mft()) return std::nullopt;
    std::map<std::string, std::int32_t> folders;  // path -> record
    std::vector<std::int32_t> allFolders{5};  // the root's index too
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        const FoundObject& o = *volume->store.At(i);
        if (!o.IsFolder() || o.Is(found_flags::kDeleted) || o.id < 16) continue;
        std::string path = volume->GetObjectPath(o) + o.name;
        if (path.starts_with('/')) path.erase(0, 1);
        folders[path] = o.id;
        allFolders.push_back(o.id);
    }
    const std::size_t recordSize = reader->RecordSize();
    const std::uint64_t cluster = reader->BytesPerCluster();
    const auto positionOf = [&](std::int32_t record) {
        const std::uint64_t byte = std::uint64_t(record) * recordSize;
        return std::uint64_t(reader->Mft()->VcnToLcn(std::int64_t(byte / cluster))) * cluster + byte % cluster;
    };
    std::fstream file(damaged, std::ios::in | std::ios::out | std::ios::binary);
    const auto sequenceOf = [&](std::int32_t record) {
        RecordPatch patch(file, positionOf(record), recordSize);
        return patch.load<std::uint16_t>(16);
    };
    // `child` names `parent` as its parent in every one of its names.
    const auto reparent = [&](std::int32_t child, std::int32_t parent) {
        const std::uint64_t reference = std::uint64_t(parent) | std::uint64_t(sequenceOf(parent)) << 48;
        RecordPatch patch(file, positionOf(child), recordSize);
        for (const std::size_t name : patch.attributes(0x30))
            patch.store<std::uint64_t>(name + patch.load<std::uint16_t>(name + 20), reference);
    };

    std::string chain = "LOOPS/";
    for (int i = loops; i >= 1; --i) {
        const std::string a = chain + "A" + std::to_string(i), b = a + "/B" + std::to_string(i);
        if (!folders.count(a) || !folders.count(b)) {
            std::fprintf(stderr, "the chain of loops is not in the image (%s)\n", b.c_str());
            return std::nullopt;
        }
        reparent(folders.at(a), folders.at(b));
        chain = b + "/";
    }
    int claimed = 0;
    std::uint64_t claimBytes = 0;
    if (claims) {
        if (folders.count("D0") && folders.count("D0/S0")) reparent(folders.at("D0"), folders.at("D0/S0"));
        // As much as the volume allows, up to 64 MiB.
        const std::uint64_t clusters = std::min<std::uint64_t>(kClaimBytes / cluster, reader->ClusterCount() / 2);
        claimBytes = clusters * cluster;
        const std::int64_t lcn = std::int64_t(reader->ClusterCount() - clusters);
        for (const std::int32_t id : allFolders) {
            RecordPatch patch(file, positionOf(id), recordSize);
            const auto allocations = patch.attributes(0xA0);
            if (!patch.ok() || allocations.empty() || lcn < 0) continue;
            const std::size_t a = allocations.front();
            const std::size_t runs = a + patch.load<std::uint16_t>(a + 32);
            if (patch.load<std::uint32_t>(a + 4) < runs - a + 7) continue;
            patch.store<std::uint64_t>(a + 24, clusters - 1);
            for (const std::size_t size : {40u, 48u, 56u}) patch.store<std::uint64_t>(a + size, claimBytes);
            // One run of every cluster claimed: a 2-byte length, a 3-byte LCN.
            const std::uint8_t pairs[] = {0x32, std::uint8_t(clusters), std::uint8_t(clusters >> 8), std::uint8_t(lcn),
                                          std::uint8_t(lcn >> 8), std::uint8_t(lcn >> 16), 0};
            if (clusters > 0xFFFF || lcn >= (1 << 23)) continue;
            for (std::size_t i = 0; i < sizeof pairs; ++i) patch.store<std::uint8_t>(runs + i, pairs[i]);
            for (const std::size_t bitmap : patch.attributes(0xB0)) {
                const auto length = patch.load<std::uint32_t>(bitmap + 16);
                const std::size_t value = bitmap + patch.load<std::uint16_t>(bitmap + 20);
                for (std::size_t i = 0; i < length; ++i) patch.store<std::uint8_t>(value + i, 0xFF);
            }
            ++claimed;
        }
    }
    std::printf("damaged copy: %d loops in a chain%s, %d folder indexes claiming %llu MiB each\n", loops,
                claims ? " and one among the folders" : "", claimed,
                static_cast<unsigned long long>(claimBytes >> 20));
    return damaged;
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace benchoptions;
    return readerbench::runReaderBench(
        argc, argv,
        {"NTFS", "ntfsbench", "The generated image is NTFS, made with mkntfs and filled through ntfs-3g.", buildImage,
         {Integer("--loops", "N", "a damaged copy with a chain of N two-folder loops, each named only from inside "
                                  "the next (0)", loops),
          Switch("--claims", "a damaged copy whose folder indexes all claim 64 MiB, with one loop among them",
                 claims)},
         damage});
}
