// Seeded random FAT12/16/32 and NTFS images (tests/fixtures/make-random-image),
// each analysed and recovered whole, then compared with The Sleuth Kit and
// the generator's record of what it wrote. Prints one line per image and
// every finding with the seed that repeats it, then the counts by kind.
//
//   bench_random_images [--first N] [--last N] [--kinds fat12,fat16,fat32,ntfs]
//                       [--operations N] [--disks] [--bad-pages N] [--keep]
//
// With --disks each seed makes one whole-disk image instead: a partition per
// kind listed (the first primary, the others logical), each checked at its
// partition's offset. With --bad-pages each image is then served by the
// tests' FUSE file system with N pages inside live files failing and
// recovered again: every readable byte must come back, every unreadable
// one be named.
//
// NTFS images are made through an ntfs-3g mount: run as root, with /dev/fuse.

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/BenchOptions.h"
#include "bench/ReaderBench.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/LocalComputer.h"
#include "tests/recovery/engine/RandomImageCheck.h"

namespace {

namespace fs = std::filesystem;
using namespace benchoptions;

struct Options {
    int first = 1;
    int last = 10;
    std::string kinds = "fat12,fat16,fat32,ntfs";
    int operations = 0;
    bool disks = false;
    int badPages = 0;
    bool keep = false;
};

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, ',');)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    const Parser parser("[--first N] [--last N] [--kinds LIST] [--operations N] [--disks] [--bad-pages N] [--keep]",
                        "Seeded random FAT and NTFS images recovered whole and compared with fls/icat and the "
                        "generator's record.",
                        {Integer("--first", "N", "the first seed (1)", o.first),
                         Integer("--last", "N", "the last seed (10)", o.last),
                         Text("--kinds", "LIST", "file systems, comma-separated (fat12,fat16,fat32,ntfs)", o.kinds),
                         Integer("--operations", "N", "steps per image (0: 30 to 300, by the seed)", o.operations),
                         Switch("--disks", "one whole-disk image per seed, a partition per kind", o.disks),
                         Integer("--bad-pages", "N",
                                 "then each image again with N failing pages inside live files (FUSE, root)",
                                 o.badPages),
                         Switch("--keep", "keep the work folder of the last image", o.keep)});
    parser.Parse(argc, argv);
    if (o.last < o.first) parser.Fail(argv[0], "--last must not be below --first");
    if (o.badPages < 0 || (o.badPages > 0 && o.disks)) parser.Fail(argv[0], "--bad-pages takes 1 or more, without --disks");
    const auto work = readerbench::makeWorkFolder("bench_random_images");
    if (!work) return 1;

    recovery::CApp app;
    std::map<std::string, int> counts;  // finding kind -> count
    int images = 0, failedImages = 0, faultyImages = 0, live = 0, deleted = 0, listedDeleted = 0, wholeInIcat = 0,
        wholeOurs = 0, wholeTsk = 0;
    const auto report = [&](const std::string& name, int seed, const recovery::randomimage::ImageResult& result) {
        if (!result.made || !result.error.empty()) {
            ++failedImages;
            std::printf("%s seed %d: %s\n", name.c_str(), seed, result.error.c_str());
            return;
        }
        ++images;
        live += result.liveFiles;
        deleted += result.deletedFiles;
        listedDeleted += result.deletedListed;
        wholeInIcat += result.deletedWholeInIcat;
        wholeOurs += result.deletedWholeOurs;
        wholeTsk += result.deletedWholeTsk;
        faultyImages += result.Faults() > 0;
        std::printf("%s seed %d: %d live, %d deleted, %d findings (%d faults)\n", name.c_str(), seed, result.liveFiles,
                    result.deletedFiles, static_cast<int>(result.findings.size()), result.Faults());
        for (const auto& finding : result.findings) {
            ++counts[finding.kind];
            std::printf("  %s %s: %s%s%s\n", recovery::randomimage::IsFault(finding.kind) ? "FAULT" : "note",
                        finding.kind.c_str(), finding.path.c_str(), finding.detail.empty() ? "" : " - ",
                        finding.detail.c_str());
        }
        std::fflush(stdout);
    };
    const std::vector<std::string> kinds = split(o.kinds);
    if (o.disks) {
        for (int seed = o.first; seed <= o.last; ++seed) {
            // A computer per disk: each run's volumes and list go with it.
            recovery::CLocalComputer computer(app);
            const auto results = recovery::randomimage::CheckRandomDisk(computer, FW_RANDOM_IMAGE_SCRIPT, kinds, seed,
                                                                        *work / "image", o.operations);
            for (std::size_t i = 0; i < results.size(); ++i)
                report("disk partition " + std::to_string(i == 0 ? 1 : i + 4) + " " + kinds[i], seed, results[i]);
        }
    } else {
        for (const std::string& kind : kinds) {
            for (int seed = o.first; seed <= o.last; ++seed) {
                // A computer per image: each run's volume and list go with it.
                recovery::CLocalComputer computer(app);
                report(kind, seed,
                       o.badPages > 0
                           ? recovery::randomimage::CheckRandomImageWithBadPages(
                                 computer, FW_RANDOM_IMAGE_SCRIPT, kind, seed, *work / "image", o.operations, o.badPages)
                           : recovery::randomimage::CheckRandomImage(computer, FW_RANDOM_IMAGE_SCRIPT, kind, seed,
                                                                     *work / "image", o.operations));
            }
        }
    }
    std::printf("\n%d images (%d could not be made), %d with faults; %d live and %d deleted files in the records\n",
                images, failedImages, faultyImages, live, deleted);
    std::printf("deleted files fls lists with data: %d, whole in icat: %d; the record's deleted contents recovered "
                "whole: ours %d, icat %d\n",
                listedDeleted, wholeInIcat, wholeOurs, wholeTsk);
    for (const auto& [kind, count] : counts)
        std::printf("%6d  %s%s\n", count, kind.c_str(), recovery::randomimage::IsFault(kind) ? " (fault)" : "");
    if (!o.keep) fs::remove_all(*work);
    else std::printf("kept: %s\n", work->c_str());
    return faultyImages > 0 ? 1 : 0;
}
