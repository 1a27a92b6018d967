// Recovery from an image whose listed 4 KiB pages fail, served by the tests'
// FUSE file system (fw_test_faultfs), beside `tsk_recover -e` on the same
// mount in the same run: the time each takes, the failed reads each costs
// (each one held back by --delay, as a dying disk does), and the bytes each
// keeps of what `tsk_recover -e` gives from the sound image.
//
//   bench_failing_media --image FILE --bad OFFSET[,OFFSET...] [--partition N]
//                       [--delay MS] [--rounds N] [--direct-io] [--keep]
//
// Run as root, or with /dev/fuse usable.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/ReaderBench.h"
#include "tests/support/FaultyMount.h"

namespace {

namespace fs = std::filesystem;
using namespace benchoptions;
using namespace readerbench;

// Measures how much of a damaged image this program's reader and tsk_recover each save, and at
// what cost in time and failed reads. The image is first linked or copied into a work folder, and
// tsk_recover run on that sound copy gives the reference tree. The same copy is then served
// through a mount that fails the listed pages, and both readers recover from it in turn, each
// starting with its cache dropped. Their output trees are compared with the reference byte by
// byte. The exit status is 1 if ours keeps fewer bytes in any round.
struct Kept {
    std::uint64_t bytes = 0;  // equal to the sound image's at the same place
    std::size_t files = 0;    // files written
    std::size_t whole = 0;    // files equal to the sound image's
};

// What a recovery under `folder` kept of the reference's files (same paths).
Kept keptOf(const fs::path& reference, const fs::path& folder)
{
    Kept kept;
    std::error_code ec;
    // Counts every regular file in the recovery, even one with no counterpart in the reference, so
    // files can exceed whole. A folder that was never made sets ec, and the count stays 0.
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != decltype(it)(); it.increment(ec))
        if (it->is_regular_file(ec)) ++kept.files;
    for (auto it = fs::recursive_directory_iterator(reference, ec); !ec && it != decltype(it)(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::ifstream sound(it->path(), std::ios::binary);
        // The path relative to the reference is looked up under the recovery, so a file saved
        // under another name or in another folder earns nothing.
        std::ifstream got(folder / fs::relative(it->path(), reference), std::ios::binary);
        if (!got) continue;
        const std::string a((std::istreambuf_iterator<char>(sound)), {});
        const std::string b((std::istreambuf_iterator<char>(got)), {});
        std::uint64_t equal = 0;
        // Bytes count only at the same offset: "ABCD" against "ABXD" gives 3 and is not whole. The
        // shorter length bounds the loop, so a truncated file still earns its matching start.
        for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) equal += a[i] == b[i];
        kept.bytes += equal;
        kept.whole += a == b;
    }
    return kept;
}

// Sums the sizes of the regular files at every depth; a folder that cannot be opened gives 0.
std::uint64_t bytesUnder(const fs::path& folder)
{
    std::uint64_t bytes = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != decltype(it)(); it.increment(ec))
        if (it->is_regular_file(ec)) bytes += it->file_size(ec);
    return bytes;
}

// The mounted image's pages leave the page cache, so each reader reads the mount.
void dropCached(const fs::path& file)
{
    // The advice applies to the file behind the descriptor, so a read-only open is enough, and a
    // length of 0 means up to the end of the file.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Splits at commas and skips empty parts: "8192,,12288" gives 8192 and 12288, and an empty text
// gives an empty list. std::stoull throws on a part that is no number or is too large, which main
// turns into a usage failure.
std::vector<std::uint64_t> offsets(const std::string& text)
{
    std::vector<std::uint64_t> values;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) values.push_back(std::stoull(part));
    return values;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string image, bad;
    int partition = 0, delay = 0, rounds = 1;
    bool directIo = false, keep = false;
    const Parser parser(
        "--image FILE --bad OFFSET[,OFFSET...] [--partition N] [--delay MS] [--rounds N] [--direct-io] [--keep]",
        "Recovery of every file from an image whose listed 4 KiB pages fail (a FUSE mount of our own), beside\n"
        "`tsk_recover -e` on the same mount: time, failed reads, and bytes kept of what `tsk_recover -e` gives\n"
        "from the sound image.",
        {ExistingFile("--image", "FILE", "the image (a volume, or a disk with --partition)", image),
         Text("--bad", "LIST", "byte offsets in the image of the pages that fail, comma-separated", bad),
         Integer("--partition", "N", "the partition of a disk image (as Linux numbers them)", partition),
         Integer("--delay", "MS", "milliseconds each failed read takes (0)", delay),
         Integer("--rounds", "N", "rounds of both, interleaved (1)", rounds),
         Switch("--direct-io", "no page cache: every read reaches the file system as issued", directIo),
         Switch("--keep", "keep the work folder", keep)});
    parser.Parse(argc, argv);
    if (image.empty()) parser.Fail(argv[0], "--image is needed");
    if (rounds < 1 || delay < 0 || partition < 0)
        parser.Fail(argv[0], "--rounds, --delay and --partition count up from 1, 0 and 0");
    std::vector<std::uint64_t> pages;
    try {
        pages = offsets(bad);
    } catch (const std::exception&) {
        parser.Fail(argv[0], "--bad takes byte offsets");
    }
    // The rules below fail exactly 4096 bytes from each offset, so each must start a page: 12288
    // passes, 6000 leaves 1904 and is refused.
    for (const std::uint64_t page : pages)
        if (page % 4096 != 0) parser.Fail(argv[0], "--bad offsets are of 4 KiB pages: multiples of 4096");
    // sodium_init returns 1 when the library is already initialised, so only a negative value is a
    // failure.
    if (sodium_init() < 0) return 1;
    const auto folder = makeWorkFolder("bench_failing_media");
    if (!folder) return 1;
    const fs::path work = *folder;
    const fs::path backing = work / "backing";
    fs::create_directories(backing);
    fs::create_directories(work / "mnt");
    std::error_code ec;
    // A hard link costs no time or space but works only within one file system; otherwise the
    // image is copied. Both calls share ec, so the message below gives the copy's error.
    fs::create_hard_link(image, backing / "image.img", ec);
    if (ec && !fs::copy_file(image, backing / "image.img", ec)) {
        std::fprintf(stderr, "cannot put %s in %s: %s\n", image.c_str(), backing.c_str(), ec.message().c_str());
        return 1;
    }

    // The peers read the partition at its sector.
    std::string sector = "0";
    {
        recovery::CApp app;
        recovery::CLocalComputer computer(app);
        const auto volume = openImageVolume(computer, backing / "image.img", partition);
        if (!volume) return 2;
        // tsk_recover takes its -o offset in sectors, while DeviceOffset is divided here from
        // bytes: with 512-byte sectors, 1048576 becomes 2048.
        sector = std::to_string(volume->DeviceOffset() / recovery::kSectorSize);
    }
    const fs::path reference = work / "sound";
    // Reads the backing file directly, before the mount exists, so no failing page can touch the
    // reference.
    if (run({"tsk_recover", "-e", "-o", sector, (backing / "image.img").string(), reference.string()}) != 0) {
        std::fprintf(stderr, "tsk_recover -e could not read the sound image\n");
        return 1;
    }
    const std::uint64_t referenceBytes = bytesUnder(reference);

    int status = 0;
    {
        fwtest::FaultyMount mount(backing, work / "mnt", {.directIo = directIo});
        if (!mount.mounted()) {
            std::fprintf(stderr, "no FUSE mount: %s\n", mount.why().c_str());
            return 1;
        }
        // With a delay of 50 and page 8192 the text is "failed-read-delay 50", then "eio-read
        // /image.img 8192 4096", one rule to a line. The path is the one seen from the mount's
        // root.
        std::string rules = "failed-read-delay " + std::to_string(delay) + "\n";
        for (const std::uint64_t page : pages) rules += "eio-read /image.img " + std::to_string(page) + " 4096\n";
        mount.setRules(rules);
        const fs::path served = work / "mnt" / "image.img";

        using Clock = std::chrono::steady_clock;
        for (int r = 1; r <= rounds; ++r) {
            const fs::path round = work / ("round-" + std::to_string(r));
            fs::create_directories(round);

            dropCached(served);
            // The list of failed reads grows over the whole life of the mount, so each reader's
            // share is the difference between its size before and after.
            std::size_t before = mount.failedReads().size();
            auto started = Clock::now();
            RecoveryCount count;
            {
                // The inner block ends before the clock is read, so closing the volume and the
                // computer counts in our time.
                recovery::CApp app;
                recovery::CLocalComputer computer(app);
                const auto volume = analyseImage(computer, served, partition);
                if (!volume || !volume->FileSystem()) {
                    std::fprintf(stderr, "no file system in %s\n", served.c_str());
                    return 1;
                }
                count = recoverAll(computer, volume, round / "ours");
            }
            const double ours = seconds(Clock::now() - started);
            const std::size_t oursFailed = mount.failedReads().size() - before;

            // Without this the second reader would find the pages that the first one read still in
            // memory, and its time would mean little.
            dropCached(served);
            before = mount.failedReads().size();
            started = Clock::now();
            // The status is only printed, not tested, so a run that ends with an error is still
            // measured by what it wrote.
            const int tskStatus = run({"tsk_recover", "-e", "-o", sector, served.string(), (round / "tsk-e").string()});
            const double tsk = seconds(Clock::now() - started);
            const std::size_t tskFailed = mount.failedReads().size() - before;

            // Comparing comes after both timings, so its reads of the output trees burden neither.
            const Kept oursKept = keptOf(reference, round / "ours");
            const Kept tskKept = keptOf(reference, round / "tsk-e");
            std::printf("round %d: %zu bad pages, failed reads held %d ms each; the sound image: %llu bytes by "
                        "tsk_recover -e\n",
                        r, pages.size(), delay, static_cast<unsigned long long>(referenceBytes));
            // The figures in brackets are the recovery's own account of its files; the last figure
            // comes from comparing contents, so the two can differ.
            std::printf("  ours           %8.3f s, %5zu failed reads, %zu files (%d whole, %zu named with unreadable "
                        "bytes, %zu left out), %llu bytes kept, %zu files as the sound image's\n",
                        ours, oursFailed, oursKept.files, count.recovered, count.damaged, count.leftOut,
                        static_cast<unsigned long long>(oursKept.bytes), oursKept.whole);
            std::printf("  tsk_recover -e %8.3f s, %5zu failed reads, %zu files (status %d), %llu bytes kept, %zu files "
                        "as the sound image's\n",
                        tsk, tskFailed, tskKept.files, tskStatus, static_cast<unsigned long long>(tskKept.bytes),
                        tskKept.whole);
            // Shows each round as it ends, even when the output goes to a pipe or a file and would
            // otherwise stay buffered.
            std::fflush(stdout);
            // A tie passes, and a later good round does not clear the 1.
            if (oursKept.bytes < tskKept.bytes) status = 1;
        }
    }  // unmounted before the work folder goes
    // Where the image was hard-linked, this removes only the extra name, and the user's file
    // stays.
    if (!keep) fs::remove_all(work, ec);
    else std::printf("kept: %s\n", work.c_str());
    return status;
}
