// The built-in ZIP writer over a generated tree (or the tree --source names),
// beside `zip -6 -q -r` and a raw zlib loop (read, crc32, raw deflate at 6,
// write: what one thread can do at most), then with a password beside
// `zip -6 -P`. Warm cache, best of three, one run each; peak memory of this
// process after each writer run.
//
//   bench_zip_writer [--source DIR] [--small N] [--big N] [--big-mb M]
//                    [--password TEXT] [--keep DIR]
//
// --keep DIR leaves every archive in DIR for other readers.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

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

#include "backup/zip/VCLZip.h"
#include "bench/BenchOptions.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An empty source means a generated tree, and an empty keep means the archives go to the scratch
// folder and are deleted at the end.
struct Options {
    std::string source;
    int smallFiles = 20000;
    int bigFiles = 3;
    int bigMegabytes = 100;
    std::string password = "bench password";
    std::string keep;
};

Options parse(int argc, char** argv)
{
    using namespace benchoptions;
    Options o;
    // The numbers in the help texts are typed by hand, so they have to change together with the
    // defaults in Options.
    const Parser parser(
        "[--source DIR] [--small N] [--big N] [--big-mb M] [--password TEXT] [--keep DIR]",
        "The built-in ZIP writer beside zip -6 and a raw zlib loop, then with a password beside zip -6 -P.",
        {Text("--source", "DIR", "an existing tree to pack (only read); else one is generated", o.source),
         Integer("--small", "N", "generated small files (20000)", o.smallFiles),
         Integer("--big", "N", "generated big files (3)", o.bigFiles),
         Integer("--big-mb", "M", "size of each big file in MB (100)", o.bigMegabytes),
         Text("--password", "TEXT", "the password of the encrypted runs", o.password),
         Text("--keep", "DIR", "leave every archive in DIR", o.keep)});
    parser.Parse(argc, argv);
    return o;
}

// Half of the files text, half random bytes; big files alternate too.
void fill(std::vector<char>& data, bool text, std::mt19937_64& random)
{
    if (text) {
        std::size_t i = 0;
        while (i < data.size()) {
            // The number is at most 99999 and the rest of the line is fixed, so deflate finds
            // repeats; the last line is cut to fill the buffer exactly.
            const std::string line = "line " + std::to_string(random() % 100000) + " of a text that deflates\n";
            const std::size_t n = std::min(line.size(), data.size() - i);
            std::copy_n(line.data(), n, data.data() + i);
            i += n;
        }
    } else {
        // Eight bytes per draw, with the last copy cut to what is left: for 513 bytes the step at
        // 512 copies one byte.
        for (std::size_t i = 0; i < data.size(); i += 8) {
            const std::uint64_t v = random();
            std::copy_n(reinterpret_cast<const char*>(&v), std::min<std::size_t>(8, data.size() - i), data.data() + i);
        }
    }
}

void makeTree(const fs::path& root, const Options& o)
{
    // The fixed seed gives the same tree on repeated runs with the same options and standard
    // library, so timings can be compared.
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> smallSize(512, 4096);
    std::vector<char> data;
    for (int i = 0; i < o.smallFiles; ++i) {
        // A hundred files share a folder: file 1234 becomes d1/s2/f1234.txt. The folder is created
        // at its first file, when i is a multiple of 100.
        const fs::path folder = root / ("d" + std::to_string(i / 1000)) / ("s" + std::to_string(i / 100 % 10));
        if (i % 100 == 0) fs::create_directories(folder);
        data.resize(smallSize(random));
        fill(data, i % 2 == 0, random);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt"), std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    fs::create_directories(root / "big");
    // One "MB" of a big file is 1048576 bytes, while the report divides by 1e6, so the default
    // three big files show up as about 314.6 MB.
    data.resize(1 << 20);
    for (int i = 0; i < o.bigFiles; ++i) {
        std::ofstream out(root / "big" / ("big" + std::to_string(i) + ".bin"), std::ios::binary);
        for (int mb = 0; mb < o.bigMegabytes; ++mb) {
            // Refilled for every block, so that a big file does not consist of one repeated
            // megabyte.
            fill(data, i % 2 == 0, random);
            out.write(data.data(), static_cast<std::streamsize>(data.size()));
        }
    }
}

std::vector<std::string> listFiles(const fs::path& root)
{
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files.push_back(e.path().string());
    // Directory order is unspecified; sorting gives the raw loop and the writer the same fixed
    // order.
    std::sort(files.begin(), files.end());
    return files;
}

double bestOfThree(const std::function<void()>& work)
{
    // Starts above any real duration so the first run replaces it. The time covers everything in
    // work, including removal of the previous archive.
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

long peakKilobytes()
{
    // ru_maxrss is a high-water mark that does not go down during the process, in kilobytes on
    // Linux. RUSAGE_SELF leaves out the zip child processes.
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void runZip(const fs::path& source, const fs::path& archive, const std::string& password)
{
    // zip updates an archive that already exists, so the old one must go or the second run would
    // measure something else.
    fs::remove(archive);
    std::vector<std::string> argv{"zip", "-6", "-q", "-r"};
    if (!password.empty()) argv.insert(argv.end(), {"-P", password});
    argv.insert(argv.end(), {archive.string(), "."});
    pid_t pid = ::fork();
    if (pid == 0) {
        // The directory changes only in the child, so "." yields names relative to the source
        // while the parent stays where it is. _exit skips the exit handlers and stdio buffers
        // inherited from the parent.
        if (::chdir(source.c_str()) != 0) ::_exit(127);
        std::vector<char*> args;
        // The pointers refer to the strings in argv, which must stay unchanged until execvp; the
        // list ends with a null pointer, as execvp requires.
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execvp("zip", args.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Status 127 comes from the child when chdir or the start of zip failed. A failure is only
    // printed, and the measurement goes on.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "zip failed\n");
}

void runWriter(const fs::path& source, const std::vector<std::string>& files, const fs::path& archive,
               const std::string& password)
{
    fs::remove(archive);
    // A fresh object per run puts its setup inside the measured time. PackLevel 6 matches the -6
    // given to zip.
    TVCLZip zip;
    zip.SetRelativePaths(true);
    zip.SetRootDir(source.string());
    zip.PackLevel = 6;
    zip.Password = password;
    zip.SetZipName(archive.string());
    zip.FilesList = files;
    zip.Zip();
}

// Read, CRC, raw deflate at level 6 and write, one file after another into one output.
void runRawLoop(const std::vector<std::string>& files, const fs::path& output)
{
    std::FILE* out = std::fopen(output.c_str(), "wb");
    std::vector<unsigned char> in(65535), buffer(65535);
    for (const std::string& file : files) {
        std::FILE* f = std::fopen(file.c_str(), "rb");
        if (!f) continue;
        z_stream z{};
        // Negative window bits select raw deflate without zlib header or checksum, the form stored
        // in ZIP entries; that is why the CRC is computed separately.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        uLong crc = crc32(0, nullptr, 0);
        int flush = Z_NO_FLUSH;
        do {
            const std::size_t n = std::fread(in.data(), 1, in.size(), f);
            // The CRC is not written anywhere; it is computed because its cost belongs to the work
            // being compared.
            crc = crc32(crc, in.data(), static_cast<uInt>(n));
            // Only an empty read ends the stream: 70000 bytes take passes of 65535, 4465 and 0. An
            // empty file still gets one pass and a complete, empty deflate stream.
            flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
            z.next_in = in.data();
            z.avail_in = static_cast<uInt>(n);
            // A full output buffer may mean more output is pending, so deflate runs again until
            // room is left over. The input is set outside this loop because deflate advances it
            // itself.
            do {
                z.next_out = buffer.data();
                z.avail_out = static_cast<uInt>(buffer.size());
                deflate(&z, flush);
                std::fwrite(buffer.data(), 1, buffer.size() - z.avail_out, out);
            } while (z.avail_out == 0);
        } while (flush != Z_FINISH);
        deflateEnd(&z);
        std::fclose(f);
        (void)crc;
    }
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = parse(argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name
    // afterwards. An empty TMPDIR counts as unset.
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "fw-zipbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path work = pattern;
    const fs::path source = o.source.empty() ? work / "src" : fs::path(o.source);
    if (o.source.empty()) makeTree(source, o);
    const fs::path out = o.keep.empty() ? work / "out" : fs::path(o.keep);
    fs::create_directories(out);
    const std::vector<std::string> files = listFiles(source);
    std::uint64_t bytes = 0;
    for (const auto& f : files) bytes += fs::file_size(f);
    std::printf("tree: %zu files, %.1f MB\n", files.size(), static_cast<double>(bytes) / 1e6);

    // This untimed pass reads the files once, so the first measured writer does not pay for the
    // disk reads.
    runRawLoop(files, out / "warm.raw");  // warm the cache
    const double raw = bestOfThree([&] { runRawLoop(files, out / "raw.deflate"); });
    const double zip6 = bestOfThree([&] { runZip(source, out / "infozip.zip", ""); });
    const double ours = bestOfThree([&] { runWriter(source, files, out / "writer.zip", ""); });
    // Must be read before the password runs: the peak cannot fall, so a later reading would mix
    // both. It also includes tree generation and the raw loop.
    const long peakPlain = peakKilobytes();
    const double zipP = bestOfThree([&] { runZip(source, out / "infozip-password.zip", o.password); });
    const double oursP = bestOfThree([&] { runWriter(source, files, out / "writer-password.zip", o.password); });
    const long peakPassword = peakKilobytes();

    std::printf("%-28s %8.2f s  %6.1f MB/s\n", "raw zlib loop (level 6)", raw, bytes / raw / 1e6);
    std::printf("%-28s %8.2f s  %6.1f MB/s\n", "zip -6 -q -r", zip6, bytes / zip6 / 1e6);
    // The percentages compare times, so lower is faster: 2 s against 4 s for zip prints 50%.
    std::printf("%-28s %8.2f s  %6.1f MB/s  (%.0f%% of zip, %.0f%% of raw)\n", "writer level 6", ours,
                bytes / ours / 1e6, 100.0 * ours / zip6, 100.0 * ours / raw);
    std::printf("%-28s %8.2f s  %6.1f MB/s\n", "zip -6 -P", zipP, bytes / zipP / 1e6);
    std::printf("%-28s %8.2f s  %6.1f MB/s  (%.0f%% of zip -P)\n", "writer level 6, password", oursP,
                bytes / oursP / 1e6, 100.0 * oursP / zipP);
    std::printf("archive sizes: writer %.1f MB, zip %.1f MB\n", fs::file_size(out / "writer.zip") / 1e6,
                fs::file_size(out / "infozip.zip") / 1e6);
    std::printf("peak memory of this process: %ld KB after the plain runs, %ld KB after the password runs\n",
                peakPlain, peakPassword);
    // Removed by name because out may be the --keep folder, which the removal of the scratch
    // folder does not reach.
    fs::remove(out / "warm.raw");
    // Kept archives are in their own folder: the scratch folder goes whole.
    fs::remove_all(work);
    return 0;
}
