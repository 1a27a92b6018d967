#pragma once

// What the file-system reader benchmarks share: running the peer tools,
// timing, and the per-object listing of an existing image.

#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "recovery/engine/FileSystem.h"
#include "recovery/engine/Volume.h"

namespace readerbench {

// The command line both benchmarks take: --files N, --image FILE, --keep.
struct Options {
    int files = 20000;
    bool keep = false;
    std::string image;
};

inline Options parseOptions(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--files" && i + 1 < argc) o.files = std::atoi(argv[++i]);
        else if (arg == "--image" && i + 1 < argc) o.image = argv[++i];
        else if (arg == "--keep") o.keep = true;
    }
    return o;
}

// A private scratch folder under $TMPDIR holding the run's own registry.
inline std::optional<std::filesystem::path> makeWorkFolder(const std::string& stem)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/" + stem + ".XXXXXX";
    if (!mkdtemp(pattern.data())) return std::nullopt;
    const std::filesystem::path work(pattern);
    setenv("FW_REGISTRY_DB", (work / "registry.db").c_str(), 1);
    return work;
}

// Runs a command without a shell; its exit status (stdout to /dev/null when quiet).
inline int run(std::vector<std::string> args, bool quiet = true)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (quiet) {
            if (std::FILE* null = std::fopen("/dev/null", "w")) dup2(fileno(null), 1);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline double bestOfThree(const std::function<void()>& work)
{
    using Clock = std::chrono::steady_clock;
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

// One line per object: path, size, "deleted" or "live", and the SHA-256 of
// its content as FileRead gives it.
inline void listObjects(const recovery::CVolume& volume, recovery::CFileSystem& reader)
{
    using namespace recovery;
    std::vector<std::uint8_t> buffer(2 << 20);
    for (std::size_t i = 0; i < volume.store.Count(); ++i) {
        const FoundObject& o = *volume.store.At(i);
        if (o.Is(found_flags::kVolumeItem) || &o == &reader.RootObject()) continue;
        crypto_hash_sha256_state state;
        crypto_hash_sha256_init(&state);
        for (std::uint64_t at = 0; !o.IsFolder() && at < static_cast<std::uint64_t>(std::max<std::int64_t>(o.size, 0));
             at += buffer.size()) {
            const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), o.size - at));
            const std::uint32_t got = reader.FileRead(o, buffer, at, want);
            crypto_hash_sha256_update(&state, buffer.data(), got);
            if (got < want) break;
        }
        unsigned char hash[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&state, hash);
        std::printf("%s%s\t%lld\t%s\t", volume.GetObjectPath(o).c_str(), o.name.c_str(),
                    static_cast<long long>(o.size), o.Is(found_flags::kDeleted) ? "deleted" : "live");
        for (unsigned char b : hash) std::printf("%02x", b);
        std::printf("\n");
    }
}

}  // namespace readerbench
