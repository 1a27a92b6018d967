// The sector search beside photorec and foremost. Without --image it makes
// an image of random and zero stretches with real files planted at known
// offsets (bench/make-search-image), reads it once into the page cache, and
// times our search with one worker and with one per core, photorec (command
// mode, every file type) and foremost (all its types), best of three; each
// line gives the throughput and how many planted start offsets were found.
//
//   bench_sector_search [--size BYTES] [--keep]
//   bench_sector_search --image FILE [--workers N] [--out DIR]
//
// With --image: one line per find (byte offset, type, recovered size) and,
// with --out, each recovered file written into DIR.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "bench/BenchOptions.h"
#include "bench/ReaderBench.h"
#include "recovery/engine/common/App.h"
#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/LocalComputer.h"

namespace fs = std::filesystem;
using namespace recovery;

namespace {

struct Find {
    std::int64_t offset = 0;
    std::int16_t type = 0;
    std::int64_t size = -1;  // as the store sized it
    std::uint64_t recovered = 0;
};

// The default size of a type, for finds whose size stays unknown.
std::uint64_t defaultBytes(const CFileTypeDB& types, std::int16_t type)
{
    const CFileType* t = types.FindById(type);
    return t && t->DefaultSizeKb() > 0 ? std::uint64_t(t->DefaultSizeKb()) * 1024 : 1024 * 1024;
}

// One search of the image; the finds, and the recovered files into `out` when
// given. `seconds` is the time of the search alone.
std::vector<Find> search(const fs::path& image, int workers, const fs::path& out = {}, double* seconds = nullptr)
{
    CApp app;
    CLocalComputer computer(app);
    computer.FileTypes().LoadFileTypes();
    app.Settings().Set(SettingsInt::SearchThreads, workers);
    auto volume = CVolume::FromPath(image, kImageVolume);
    computer.Adopt(*volume);
    volume->size = fs::file_size(image);
    app.Analysis().running = 1;
    const auto start = std::chrono::steady_clock::now();
    volume->AnalyseSectors();
    if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    app.Analysis().running = 0;

    std::vector<Find> finds;
    const std::uint64_t end = volume->size;
    std::vector<std::uint8_t> buffer(1 << 20);
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        const FoundObject& o = *volume->store.At(i);
        if (!o.Is(found_flags::kRawFind) || o.offset < 0) continue;
        Find f{o.offset, o.typeId, o.size, 0};
        const std::uint64_t wanted = o.size > 0 ? std::uint64_t(o.size) : defaultBytes(computer.FileTypes(), o.typeId);
        f.recovered = std::min<std::uint64_t>(wanted, end - std::uint64_t(o.offset));
        if (!out.empty()) {
            std::ofstream file(out / o.name, std::ios::binary);
            for (std::uint64_t at = 0; at < f.recovered; at += buffer.size()) {
                const auto want = std::uint32_t(std::min<std::uint64_t>(buffer.size(), f.recovered - at));
                const std::uint32_t got = volume->FileRead(o, buffer, at, want);
                file.write(reinterpret_cast<const char*>(buffer.data()), got);
                if (got < want) break;
            }
        }
        finds.push_back(f);
    }
    std::ranges::sort(finds, {}, &Find::offset);
    return finds;
}

std::set<std::int64_t> plantedOffsets(const fs::path& list)
{
    std::set<std::int64_t> offsets;
    std::ifstream in(list);
    for (std::string line; std::getline(in, line);) offsets.insert(std::stoll(line));
    return offsets;
}

// Start offsets of the files a peer wrote: both name them by their first sector.
std::set<std::int64_t> offsetsOfNames(const fs::path& folder)
{
    std::set<std::int64_t> offsets;
    if (!fs::exists(folder)) return offsets;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        // "f0001234.jpg", "f0001234_notes.zip", "00001234.jpg": the digits after an optional "f".
        std::string stem = entry.path().stem().string();
        if (!stem.empty() && stem[0] == 'f') stem.erase(0, 1);
        const auto digits = std::ranges::find_if(stem, [](char c) { return c < '0' || c > '9'; }) - stem.begin();
        if (digits == 0) continue;
        offsets.insert(std::stoll(stem.substr(0, static_cast<std::size_t>(digits))) * 512);
    }
    return offsets;
}

std::size_t countFound(const std::set<std::int64_t>& planted, const std::set<std::int64_t>& found)
{
    return std::ranges::count_if(planted, [&](std::int64_t o) { return found.contains(o); });
}

// Reads the whole image in 2 MiB pieces, as the search reads its blocks; the seconds taken.
double readAll(const fs::path& image)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<char> buffer(2 << 20);
    const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n <= 0) break;
        at += n;
    }
    ::close(fd);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void report(const char* name, double seconds, std::uint64_t bytes, std::size_t found, std::size_t planted)
{
    std::printf("%-28s %8.2f s %9.1f MB/s %6zu of %zu planted files found\n", name, seconds, bytes / seconds / 1e6,
                found, planted);
}

}  // namespace

int main(int argc, char** argv)
{
    std::uint64_t size = 1ull << 30;
    int workers = 1;
    std::string image, out;
    bool keep = false;
    {
        using namespace benchoptions;
        const Parser parser("[--size BYTES] [--keep] | --image FILE [--workers N] [--out DIR]",
                            "The sector search beside photorec and foremost on a generated image, or the finds of a "
                            "given image.",
                            {Integer("--size", "BYTES", "size of the generated image (1 GiB)", size),
                             Switch("--keep", "keep the scratch folder", keep),
                             ExistingFile("--image", "FILE", "search this image instead and list its finds", image),
                             Integer("--workers", "N", "search workers with --image (1)", workers),
                             Text("--out", "DIR", "with --image, write each recovered file into DIR", out)});
        parser.Parse(argc, argv);
        if (workers < 1) parser.Fail(argv[0], "--workers must be 1 or more");
    }
    const auto work = readerbench::makeWorkFolder("sector-search-bench");
    if (!work) return 1;

    if (!image.empty()) {
        if (!out.empty()) fs::create_directories(out);
        for (const Find& f : search(image, workers, out))
            std::printf("%lld\t%d\t%llu\n", static_cast<long long>(f.offset), f.type,
                        static_cast<unsigned long long>(f.recovered));
        if (!keep) fs::remove_all(*work);
        return 0;
    }

    const fs::path generated = *work / "search.img";
    if (readerbench::run({FW_SEARCH_IMAGE_SCRIPT, generated.string(), "--size", std::to_string(size)}, false) != 0)
        return 1;
    const auto planted = plantedOffsets(generated.string() + ".offsets");
    const std::uint64_t bytes = fs::file_size(generated);
    readAll(generated);  // into the page cache
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::printf("image: %llu bytes, %zu planted files, %d cores\n", static_cast<unsigned long long>(bytes),
                planted.size(), cores);
    const double readSeconds = readAll(generated);
    std::printf("%-28s %8.2f s %9.1f MB/s\n", "reading the warm image", readSeconds, bytes / readSeconds / 1e6);

    for (const int n : {1, cores}) {
        std::vector<Find> finds;
        double seconds = 1e9;
        for (int run = 0; run < 3; ++run) {
            double one = 0;
            finds = search(generated, n, {}, &one);
            seconds = std::min(seconds, one);
        }
        std::set<std::int64_t> found;
        for (const Find& f : finds) found.insert(f.offset);
        const std::string name = "ours, " + std::to_string(n) + (n == 1 ? " worker" : " workers");
        report(name.c_str(), seconds, bytes, countFound(planted, found), planted.size());
    }

    // The peers write logs and session files into the working folder.
    fs::current_path(*work);
    const fs::path photorecOut = *work / "photorec";
    const double photorecSeconds = readerbench::bestOfThree([&] {
        fs::remove_all(photorecOut);
        fs::create_directories(photorecOut);
        readerbench::run({"photorec", "/d", (photorecOut / "recup").string(), "/cmd", generated.string(),
                          "partition_none,fileopt,everything,enable,search"});
    });
    report("photorec (all types)", photorecSeconds, bytes, countFound(planted, offsetsOfNames(photorecOut)),
           planted.size());

    const fs::path foremostOut = *work / "foremost";
    const double foremostSeconds = readerbench::bestOfThree([&] {
        fs::remove_all(foremostOut);
        readerbench::run({"foremost", "-Q", "-t", "all", "-i", generated.string(), "-o", foremostOut.string()});
    });
    report("foremost (all types)", foremostSeconds, bytes, countFound(planted, offsetsOfNames(foremostOut)),
           planted.size());

    if (keep) std::printf("kept: %s\n", work->c_str());
    else fs::remove_all(*work);
    return 0;
}
