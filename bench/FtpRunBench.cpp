// A backup task to a local FTP server (pyftpdlib) beside `lftp -e "mirror -R
// --no-perms"` over one connection: the first upload and the unchanged
// re-run of each, best of three, every repetition into a fresh server root.
// Prints the times and the control commands per stored and per unchanged
// file, as the server logged them.
//
//   bench_ftp_run [--files N] [--folders N] [--min-kb N] [--max-kb N] [--runs N]
//                 [--server-script ftp_server.py] [--keep]

#include <QCoreApplication>
#include <QProcess>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/runner/run/TaskThread.h"
#include "bench/BenchOptions.h"
#include "platform/registry/RegistryDatabase.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The defaults hold for each option not given on the command line. The script path is set at build
// time through a macro.
struct Options {
    int files = 2000;
    int folders = 20;
    int minKb = 1;
    int maxKb = 8;
    int runs = 3;
    std::string script = FW_FTP_SERVER_SCRIPT;
    bool keep = false;
};

Options parse(int argc, char** argv)
{
    using namespace benchoptions;
    Options o;
    // Each entry is tied to a field of o, so Parse writes the values straight into it and o has to
    // exist before the parser.
    const Parser parser(
        "[--files N] [--folders N] [--min-kb N] [--max-kb N] [--runs N] [--server-script ftp_server.py] [--keep]",
        "A backup task to a local FTP server beside lftp's mirror: first upload and unchanged re-run, best of three.",
        {Integer("--files", "N", "generated files (2000)", o.files),
         Integer("--folders", "N", "folders they are spread over (20)", o.folders),
         Integer("--min-kb", "N", "smallest file in KB (1)", o.minKb),
         Integer("--max-kb", "N", "largest file in KB (8)", o.maxKb),
         Integer("--runs", "N", "repetitions of each (3)", o.runs),
         Text("--server-script", "FILE", "the FTP server script to start", o.script),
         Switch("--keep", "keep the scratch folder", o.keep)});
    parser.Parse(argc, argv);
    // makeTree takes a remainder by folders, and its size distribution needs the minimum to be no
    // larger than the maximum. At least one run is needed to replace the starting values in
    // Figures.
    if (o.folders < 1 || o.runs < 1 || o.minKb < 0 || o.maxKb < o.minKb)
        parser.Fail(argv[0], "--folders and --runs must be 1 or more, and --min-kb no more than --max-kb");
    return o;
}

// The fixed seed gives the same sizes and contents for the same options, so separate runs of the
// program are comparable. With the defaults a file has 1,024 to 8,192 bytes.
void makeTree(const fs::path& root, const Options& options)
{
    std::mt19937_64 random(42);
    std::uniform_int_distribution<int> size(options.minKb * 1024, options.maxKb * 1024);
    for (int i = 0; i < options.files; ++i) {
        // Files are dealt out in turn: with 20 folders, file 21 goes to d1. Folders differ by at
        // most one file.
        const fs::path folder = root / ("d" + std::to_string(i % options.folders));
        fs::create_directories(folder);
        std::string data(static_cast<std::size_t>(size(random)), '\0');
        // Random bytes, one draw for each, keep the contents from being compressible or alike
        // between files.
        for (char& c : data) c = static_cast<char>(random());
        std::ofstream(folder / ("f" + std::to_string(i) + ".bin"), std::ios::binary) << data;
    }
}

// One pyftpdlib server on a fresh root, logging the commands it receives.
class Server {
public:
    // Returns once the server has reported its port, so a client can connect straight away. If no
    // full line comes, port() stays 0, which callers must check before using the server.
    Server(const Options& options, const fs::path& root, const fs::path& log) : log_(log)
    {
        fs::create_directories(root);
        process_.start("/usr/bin/python3", {QString::fromStdString(options.script), "--root",
                                            QString::fromStdString(root.string()), "--user", "bench", "--password",
                                            "bench", "--log", QString::fromStdString(log.string())});
        process_.waitForStarted(10000);
        // Output can arrive in pieces, so it waits until a whole line is there. The wait fails
        // after 15 seconds without new data or when the process has ended.
        while (!process_.canReadLine())
            if (!process_.waitForReadyRead(15000)) return;
        const QByteArray line = process_.readLine().trimmed();
        // "PORT 40213" gives 40213. Text that is not a number gives 0, the same as a failed start.
        if (line.startsWith("PORT ")) port_ = line.mid(5).toInt();
    }
    // Closes the server's standard input and allows it ten seconds to exit before killing it. The
    // last wait collects a killed process, so none is left running when the caller deletes the
    // server's root.
    ~Server()
    {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(10000)) process_.kill();
        process_.waitForFinished(5000);
    }
    int port() const { return port_; }
    // Counts the lines logged since the server started, reading the log again at each call. The
    // number keeps growing, so the cost of a second run is the difference between two calls.
    long commands() const
    {
        std::ifstream in(log_);
        long count = 0;
        for (std::string line; std::getline(in, line);) ++count;
        return count;
    }

private:
    fs::path log_;
    QProcess process_;
    int port_ = 0;
};

// Uses the steady clock, so a change of the system time during a run does not distort the result.
double seconds(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Starts the task and returns only when its thread is gone, which lets seconds() time it like a
// plain call and keeps the task alive for as long as the thread refers to it.
void runTask(TTask& task)
{
    task.Running = true;
    // The loop below sleeps until an event arrives and then looks at task.Thread again, so it ends
    // with the first event after that pointer has become null.
    TTaskThread::Start(std::make_unique<TTaskThread>(task), false);
    while (task.Thread) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Runs lftp to its end, so it can be timed the same way as runTask. It uploads to the same /backup
// folder with the same login as the task, and parallel=1 holds it to one transfer at a time.
void lftpMirror(int port, const fs::path& src)
{
    const QString script = QString("set net:max-retries 1; set ftp:passive-mode on; set cmd:parallel 1; "
                                   "mirror -R --no-perms --parallel=1 %1 /backup; quit")
                               .arg(QString::fromStdString(src.string()));
    const int code = QProcess::execute("lftp", {"-u", "bench,bench", "-p", QString::number(port), "-e", script,
                                                "127.0.0.1"});
    // Besides lftp's own exit codes, QProcess::execute gives -2 when the program cannot be started
    // and -1 when it crashes.
    if (code != 0) std::fprintf(stderr, "lftp failed (%d)\n", code);
}

// The times start at a value no real run reaches, so the first std::min always replaces them. The
// command counts are plainly overwritten by each run.
struct Figures {
    double first = 1e9;
    double again = 1e9;
    double firstCommands = 0;  // per stored file
    double againCommands = 0;  // per unchanged file
};

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards. An empty TMPDIR is treated like an unset one.
    std::string pattern = (fs::path(tmp && *tmp ? tmp : "/tmp") / "fw-ftpbench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const fs::path root = pattern;
    // The settings, data and registry database are pointed into the scratch folder before any
    // backup code runs, so the benchmark neither reads nor changes the user's own.
    for (const char* folder : {"config", "data"}) fs::create_directories(root / folder);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv(platform::registry::kDatabaseEnvironmentVariable, (root / "registry.db").c_str(), 1);
    QCoreApplication app(argc, argv);

    const fs::path src = root / "src";
    std::printf("Generating %d files of %d to %d KiB in %d folders in %s ...\n", options.files, options.minKb,
                options.maxKb, options.folders, root.c_str());
    makeTree(src, options);

    Figures own, lftp;
    for (int run = 0; run < options.runs; ++run) {
        // A new root for each repetition, since files left from the one before would turn the
        // first upload into an unchanged re-run.
        const fs::path serverRoot = root / ("server" + std::to_string(run));
        {
            const fs::path log = root / ("own" + std::to_string(run) + ".log");
            Server server(options, serverRoot / "own", log);
            if (server.port() == 0) return 1;
            TTask task;
            task.Name = "Benchmark";
            task.SourceFolders.Add(src.string());
            // The generated files all end in .bin, so this pattern takes in the whole tree.
            task.Filters.Add().fnWildcard = "*.*";
            task.DestType = dstFtp;
            task.FtpServer.Address = "127.0.0.1";
            task.FtpServer.Port = server.port();
            task.FtpServer.Login = "bench";
            task.FtpServer.Password = "bench";
            task.FtpServer.PassiveMode = true;
            task.FtpServer.Folder = "/backup";
            task.LogUseDefault = false;
            task.LogEnabled = false;

            // The same task object runs twice against the same server: the first run finds an
            // empty root, the second finds the files just uploaded.
            own.first = std::min(own.first, seconds([&] { runTask(task); }));
            const long firstCount = server.commands();
            own.again = std::min(own.again, seconds([&] { runTask(task); }));
            own.firstCommands = static_cast<double>(firstCount) / options.files;
            // Only the commands logged after the first run count here. If the log has 9,000 lines
            // after the first run and 11,000 after the second, 2,000 files give 4.5 and 1.0. Login
            // and folder commands are spread over the files too.
            own.againCommands = static_cast<double>(server.commands() - firstCount) / options.files;
        }
        {
            const fs::path log = root / ("lftp" + std::to_string(run) + ".log");
            // The task's server has ended with its block, so the two never run side by side, and
            // lftp gets its own root and log to start from nothing as well.
            Server server(options, serverRoot / "lftp", log);
            if (server.port() == 0) return 1;
            lftp.first = std::min(lftp.first, seconds([&] { lftpMirror(server.port(), src); }));
            const long firstCount = server.commands();
            lftp.again = std::min(lftp.again, seconds([&] { lftpMirror(server.port(), src); }));
            lftp.firstCommands = static_cast<double>(firstCount) / options.files;
            lftp.againCommands = static_cast<double>(server.commands() - firstCount) / options.files;
        }
        // Both servers have exited by now. Deleting the uploads at each turn keeps disk use to one
        // repetition, while the logs stay in root until the end.
        fs::remove_all(serverRoot);
    }

    const std::string heading = "best of " + std::to_string(options.runs);
    std::printf("\n%-24s %11s %11s %8s\n", heading.c_str(), "Vellumkeep", "lftp", "ratio");
    // The ratio is the task's time divided by lftp's, so 0.50 means the task took half as long.
    std::printf("%-24s %10.2fs %10.2fs %8.2f\n", "first upload", own.first, lftp.first, own.first / lftp.first);
    std::printf("%-24s %10.2fs %10.2fs %8.2f\n", "unchanged re-run", own.again, lftp.again, own.again / lftp.again);
    // These come from the last repetition, while the times above are the best over all of them.
    std::printf("%-24s %11.2f %11.2f\n", "commands / stored file", own.firstCommands, lftp.firstCommands);
    std::printf("%-24s %11.2f %11.2f\n", "commands / unchanged", own.againCommands, lftp.againCommands);

    // Takes the source tree, logs, settings and registry database along, as all of them were
    // placed below root.
    if (!options.keep) fs::remove_all(root);
    return 0;
}
