#pragma once

// What the benchmarks that time whole runs share: a generated tree of many
// small files and a few big ones, the wall and processor time of a whole
// process, and the machine's load beside them.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace runbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct TreeShape {
    int smallFiles = 20000;
    int bigFiles = 3;
    int bigMegabytes = 100;
};

inline void fill(std::vector<char>& data, std::mt19937_64& random)
{
    for (std::size_t i = 0; i < data.size(); i += 8) {
        const std::uint64_t value = random();
        std::copy_n(reinterpret_cast<const char*>(&value), std::min<std::size_t>(8, data.size() - i), data.data() + i);
    }
}

// Small files of 0.5 to 4 KB, 100 to a folder, ten folders to a parent;
// big files in a folder of their own.
inline void makeTree(const fs::path& root, const TreeShape& options)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<std::size_t> smallSize(512, 4096);
    for (int i = 0; i < options.smallFiles; ++i) {
        const fs::path folder = root / ("d" + std::to_string(i / 1000)) / ("s" + std::to_string(i / 100 % 10));
        if (i % 100 == 0) fs::create_directories(folder);
        std::vector<char> data(smallSize(random));
        fill(data, random);
        std::ofstream(folder / ("f" + std::to_string(i) + ".txt"), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    fs::create_directories(root / "big");
    std::vector<char> block(1 << 20);
    for (int i = 0; i < options.bigFiles; ++i) {
        std::ofstream out(root / "big" / ("big" + std::to_string(i) + ".bin"), std::ios::binary);
        for (int mb = 0; mb < options.bigMegabytes; ++mb) {
            fill(block, random);
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
}

struct Timing {
    double wall = 0;
    double cpu = 0;  // user + system of the process and the children it waited for
    bool ok = true;  // it ended with exit code 0
    double whole = 0;  // from its start to its exit (a program run: its end asked for at the log's line)
};

// Started as the programs start theirs, without copying this process: a
// fork of a bench that holds much memory (in large pages, say) would put
// its own copying into every time it takes. Output is thrown away.
inline pid_t spawn(const std::vector<std::string>& args)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[0], std::strerror(error));
        std::exit(127);
    }
    return pid;
}

inline double cpuSeconds(const struct rusage& usage)
{
    const auto toSeconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return toSeconds(usage.ru_utime) + toSeconds(usage.ru_stime);
}

// The wall and processor time of one whole process, its output thrown away.
inline Timing timeCommand(const std::vector<std::string>& args)
{
    ::sync();  // earlier writes are not paid for by this one
    const auto start = Clock::now();
    const pid_t pid = spawn(args);
    int status = 0;
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) std::fprintf(stderr, "%s failed\n", args.front().c_str());
    return {seconds, cpuSeconds(usage), ok, seconds};
}

// The program started with a run switch, as a user starts it: timed from its
// start to the run's end, the task's "Task finished." line in its log file.
// It is then asked to end (SIGTERM, as at the end of a session); `whole` is
// the time to its exit, and its processor time includes that end.
inline Timing timeProgramRun(const std::vector<std::string>& args, const fs::path& log)
{
    static constexpr std::string_view kFinished = "Task finished.";
    ::sync();
    std::error_code error;
    auto offset = static_cast<off_t>(fs::exists(log) ? fs::file_size(log, error) : 0);
    const auto start = Clock::now();
    const pid_t pid = spawn(args);
    std::string tail;
    bool done = false;
    int status = 0;
    struct rusage usage {};
    while (!done) {
        ::usleep(1000);
        if (::wait4(pid, &status, WNOHANG, &usage) == pid) {
            std::fprintf(stderr, "%s ended before its run did\n", args.front().c_str());
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            return {seconds, cpuSeconds(usage), false, seconds};
        }
        // Only what the log gained since the start, with the end of the last piece.
        const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        // A log grown past its limit is cut back at a run's start: read it anew.
        if (struct stat st {}; ::fstat(fd, &st) == 0 && st.st_size < offset) {
            offset = 0;
            tail.clear();
        }
        char buffer[1 << 16];
        for (ssize_t got; !done && (got = ::pread(fd, buffer, sizeof buffer, offset)) > 0; offset += got) {
            tail.append(buffer, static_cast<std::size_t>(got));
            done = tail.find(kFinished) != std::string::npos;
            tail.erase(0, tail.size() > kFinished.size() ? tail.size() - kFinished.size() : 0);
        }
        ::close(fd);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ::kill(pid, SIGTERM);
    ::wait4(pid, &status, 0, &usage);
    return {seconds, cpuSeconds(usage), WIFEXITED(status) && WEXITSTATUS(status) == 0,
            std::chrono::duration<double>(Clock::now() - start).count()};
}

// The machine's load: a shared machine makes wide spreads.
inline double loadAverage()
{
    double load = 0;
    return ::getloadavg(&load, 1) == 1 ? load : -1;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace runbench
