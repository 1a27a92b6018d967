// Seeded random rounds over every kind of copy a task makes: each kind gets
// its own copy of a tree and a saved task, then rounds of random edits
// (rewrites, appends, emptied and new files, long and odd names, names that
// are not UTF-8 or hold a backslash, deletions, renames, new folders; in a
// synchronised pair also edits that set the file's time back, as taggers
// do), each followed by runs of the task in a child process (`--run-task`,
// as the program starts a task by hand), some of them ended by kill -9 at a
// random moment, and some with a file written anew over and over while they
// run (as a program saving it does), or a log appended to every few
// milliseconds. After every run that ends by itself the destination is read
// back as a user would (copied back, unzipped, decrypted) and compared with
// what the task must hold; the run's log must hold no error. A file written
// during the run is stored whole, or the run says it changed while read and
// the next run stores it; what it stored of an appended log is a start of it
// in whole lines. Every difference is printed as a finding, with the seed
// that repeats it. Between runs both folders of a synchronised pair are now
// and then moved together (`mv`), as a user moves a project; the pair keeps
// its history, so no deletion comes back.
//
//   bench_random_rounds [--source DIR] [--seed N] [--rounds N] [--workers N]
//                       [--kinds a,b,...] [--kill-percent P] [--rewrite-percent P]
//                       [--append-percent P] [--move-percent P] [--ftp] [--keep]
//                       [--destinations-in DIR]
//
// With --destinations-in the local destinations lie in a fresh folder under
// DIR (/dev/shm, say), so that moves and copies cross file systems, and a
// moved pair's destination goes there or beside the source in turn.
//
// Edits give every changed file a time later than any before it (the task
// rightly leaves an older file alone), but for those that keep the time a
// synchronised file had, and new names are never used twice.

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "backup/crypt/CryptFile.h"
#include "backup/model/Settings.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/TaskTypes.h"
#include "backup/runner/storage/DatedCopies.h"
#include "bench/BenchOptions.h"
#include "bench/RunBenchSupport.h"
#include "bench/SavedTaskRun.h"
#include "platform/core/ProgramFolder.h"
#include "platform/core/TextEncoding.h"
#include "platform/files/ThrottledCopy.h"
#include "tests/support/FtpServer.h"

namespace {

namespace fs = std::filesystem;
using namespace benchoptions;
using namespace runbench;
using Files = std::map<std::string, std::string>;  // relative path -> content

constexpr char kPassword[] = "rounds pass";

struct Options {
    std::string source;
    int seed = 1;
    int rounds = 10;
    int workers = 4;
    std::string kinds;
    int killPercent = 30;
    int rewritePercent = 30;
    int movePercent = 15;
    int appendPercent = 30;
    bool ftp = false;
    bool keep = false;
    std::string destinationsIn;
    std::string runTask;
};

Options parse(int argc, char** argv)
{
    Options o;
    const Parser parser(
"[--source DIR] [--seed N] [--rounds N] [--workers N] [--kinds a,b] [--kill-percent P] [--rewrite-percent P] "
        "[--append-percent P] [--move-percent P] [--ftp] [--keep] [--destinations-in DIR]",
        "Seeded random edits and runs of every kind of copy, some runs killed; what each whole run stored is read "
        "back and compared.",
        {Text("--source", "DIR", "a tree each kind starts from (copied); else a small one is made", o.source),
         Integer("--seed", "N", "the seed of the edits and kills (1)", o.seed),
         Integer("--rounds", "N", "rounds of edits per kind (10)", o.rounds),
         Integer("--workers", "N", "threads of each run (4)", o.workers),
         Text("--kinds", "LIST", "the kinds to run, by name, comma-separated (all)", o.kinds),
         Integer("--kill-percent", "P", "the share of runs ended by kill -9 (30)", o.killPercent),
         Integer("--rewrite-percent", "P", "the share of whole runs during which a file is written anew (30)",
                 o.rewritePercent),
         Integer("--append-percent", "P", "the share of whole runs during which a log is appended to (30)",
                 o.appendPercent),
         Integer("--move-percent", "P", "the share of runs of a synchronised pair before which both folders are moved (15)",
                 o.movePercent),
         Switch("--ftp", "the kinds a server holds, onto a local FTP test server as well", o.ftp),
         Switch("--keep", "keep the trees, destinations and logs", o.keep),
         Text("--destinations-in", "DIR", "the local destinations in a fresh folder under DIR (another file system)",
              o.destinationsIn),
         Text("--run-task", "KEY", "(internal) run the saved task once", o.runTask)});
    parser.Parse(argc, argv);
    const auto percent = [](int value) { return value >= 0 && value <= 100; };
    if (o.rounds < 1 || o.workers < 1 || !percent(o.killPercent) || !percent(o.rewritePercent)
        || !percent(o.movePercent) || !percent(o.appendPercent))
        parser.Fail(argv[0], "--rounds and --workers must be 1 or more, the percentages 0 to 100");
    return o;
}

// ---- Kinds ----

enum class Form { Plain, ZipEach, ZipOne, Crypt, CryptZipEach, ZipRuns };

struct Kind {
    std::string name;
    std::function<void(TTask&)> apply;
    Form form = Form::Plain;
    bool move = false;
    bool sync = false;
    bool exact = false;   // the destination holds nothing the source does not
    bool server = false;  // a server holds it too
};

void encrypt(TTask& t)
{
    t.CryptUse = true;
    t.CryptType = DefaultExternalEncryptors()[0].Name;
    t.CryptPassword = kPassword;
}
void zipEach(TTask& t)
{
    t.CompressUse = true;
    t.CompressType = "BUILTIN";
    t.CompressSeparate = true;
}
void zipOne(TTask& t)
{
    t.CompressUse = true;
    t.CompressType = "BUILTIN";
    t.CompressFilename = t.Name + ".zip";
}

std::vector<Kind> allKinds()
{
    return {
        {"copy", [](TTask&) {}, Form::Plain, false, false, false, true},
        {"versions", [](TTask& t) { t.VersionsKeepType = vkSameFolder; t.VersionsKeepFilesNum = 2; }, Form::Plain,
         false, false, false, true},
        {"versions-flat",
         [](TTask& t) {
             t.VersionsKeepType = vkArcFolder;
             t.VersionsKeepFilesNum = 2;
             t.DeleteKind = adkMoveArcFolder;
             t.KeepDeletedFilesNum = 2;
         },
         Form::Plain, false, false, true},
        {"obsolete-deleted", [](TTask& t) { t.DeleteKind = adkDelete; }, Form::Plain, false, false, true, true},
        {"encrypted", encrypt, Form::Crypt, false, false, false, true},
        {"zip-each", zipEach, Form::ZipEach, false, false, false, true},
        {"encrypted-zip-each",
         [](TTask& t) {
             zipEach(t);
             encrypt(t);
         },
         Form::CryptZipEach, false, false, false, true},
        {"one-archive", zipOne, Form::ZipOne, false, false, true},
        {"move", [](TTask& t) { t.TaskAction = taMove; }, Form::Plain, true, false, false, true},
        {"move-encrypted",
         [](TTask& t) {
             t.TaskAction = taMove;
             encrypt(t);
         },
         Form::Crypt, true},
        {"move-zip-each",
         [](TTask& t) {
             t.TaskAction = taMove;
             zipEach(t);
         },
         Form::ZipEach, true},
        {"move-one-archive",
         [](TTask& t) {
             t.TaskAction = taMove;
             zipOne(t);
         },
         Form::ZipRuns, true, false, false, true},
        {"move-one-archive-encrypted",
         [](TTask& t) {
             t.TaskAction = taMove;
             zipOne(t);
             encrypt(t);
         },
         Form::ZipRuns, true},
        {"synchronise", [](TTask& t) { t.TaskAction = taSynchronize; }, Form::Plain, false, true, true},
    };
}

// ---- Files ----

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& content, fs::file_time_type time)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    fs::last_write_time(path, time);
}

// The program's own files beside the user's: the index, its journals (also
// one set aside), its lock, and copies in progress. Never edited as the user's.
bool programsOwn(const std::string& name, const std::string& indexName)
{
    return name == indexName || IsIndexJournalName(name, indexName) || IsIndexLockName(name, indexName)
           || platform::files::isCopyTemporaryName(name);
}

Files filesOf(const fs::path& root, const std::string& indexName, std::vector<std::string>* odd = nullptr)
{
    Files files;
    if (!fs::exists(root)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = fs::relative(entry.path(), root).string();
        const std::string name = entry.path().filename().string();
        if (name == indexName || IsIndexJournalName(name, indexName) || IsIndexLockName(name, indexName)) continue;
        if (relative.starts_with("File Versions Archive/") || relative.starts_with("Deleted Files Archive/")) continue;
        // A copy cut short by a kill stays until the next run: after a whole run it is a finding.
        if (platform::files::isCopyTemporaryName(name)) {
            if (odd) odd->push_back(relative);
            continue;
        }
        files[relative] = readFile(entry.path());
    }
    return files;
}

// Runs a command, its output in `out`; its exit code.
int runTool(const std::vector<std::string>& args, std::string* out = nullptr)
{
    int pipes[2];
    if (::pipe(pipes) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipes[1], 1);
        if (std::FILE* null = std::fopen("/dev/null", "w")) ::dup2(::fileno(null), 2);
        ::close(pipes[0]);
        std::vector<char*> argv;
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipes[1]);
    std::string text;
    char buffer[65536];
    for (ssize_t got; (got = ::read(pipes[0], buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    ::close(pipes[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (out) *out = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes a file anew over and over, truncated and then written, as a
// program saving it does, until stopped (its last pass whole); a breath
// between passes, never within one, and ahead of the machine's other threads
// where it may: a writer that stands still halfway for a whole read leaves a
// file no look before and after the read can tell from a whole one.
class Rewriter {
public:
    Rewriter(fs::path file, const std::vector<std::string>& passes) : file_(std::move(file)), passes_(passes)
    {
        thread_ = std::thread([this] {
            const sched_param first{.sched_priority = 1};
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &first);
            for (std::size_t pass = 0; !stop_; ++pass) {
                const std::string& bytes = passes_[pass % passes_.size()];
                const int fd = ::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
                if (fd < 0) return;
                const bool written = ::write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
                ::close(fd);
                if (!written) return;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }
    ~Rewriter() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    fs::path file_;
    const std::vector<std::string>& passes_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Appends a line to a log every 2 to 10 ms, as a program logging does,
// until stopped.
class Appender {
public:
    Appender(fs::path file, std::uint64_t seed) : file_(std::move(file))
    {
        thread_ = std::thread([this, seed] {
            std::mt19937_64 random(seed);
            for (long line = 0; !stop_; ++line) {
                const std::string text = "line " + std::to_string(line) + " "
                                         + std::string(std::uniform_int_distribution<std::size_t>(10, 400)(random), 'x')
                                         + "\n";
                const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                if (fd < 0) return;
                const bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
                ::close(fd);
                if (!written) return;
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 10000)(random)));
            }
        });
    }
    ~Appender() { stop(); }
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    fs::path file_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// ---- One kind's rounds ----

class Rounds {
public:
    // `destinations`: where the local destination goes (empty: beside the source).
    Rounds(const Kind& kind, const Options& options, const fs::path& home, bool server, const fs::path& destinations)
        : kind_(kind), options_(options), root_(home / (kind.name + (server ? "-ftp" : ""))),
          destinations_(destinations),
          random_(std::uint64_t(options.seed) * 1000003u + std::hash<std::string>()(root_.filename().string()))
    {
        src_ = root_ / "src";
        dst_ = destinations.empty() ? root_ / "dst" : destinations / root_.filename();
        fs::create_directories(src_);
        fs::create_directories(dst_);
        if (server) {
            // A loaded machine may start the server slower than it is waited
            // for; a task saved without its port would retry for hours.
            for (int attempt = 0; attempt < 3 && (!ftp_ || ftp_->port() == 0); ++attempt)
                ftp_ = std::make_unique<fwtest::FtpServer>();
            if (ftp_->port() == 0) {
                std::fprintf(stderr, "the FTP test server did not start\n");
                std::exit(1);
            }
            dst_ = ftp_->root() / "backup";
            fs::create_directories(dst_);
        }
        if (!options.source.empty())
            fs::copy(options.source, src_, fs::copy_options::recursive);
        else
            makeSmallTree();
        // Every file a time well before the first run, and each edit one later.
        for (const auto& entry : fs::recursive_directory_iterator(src_))
            if (entry.is_regular_file()) fs::last_write_time(entry.path(), nextTime());
        saveTask();
    }

    // The rounds; the number of findings.
    int run()
    {
        for (int round = 0; round < options_.rounds; ++round) {
            round_ = round;
            edit(src_, kind_.sync ? &dst_ : nullptr);
            maybeMovePair();
            while (chance(options_.killPercent)) {
                runOnce(true);
                if (chance(50)) edit(src_, kind_.sync ? &dst_ : nullptr);
                maybeMovePair();
            }
            if (!kind_.move && chance(options_.rewritePercent)) {
                if (!runRewriting()) continue;
            } else if (!kind_.move && chance(options_.appendPercent)) {
                if (!runAppending()) continue;
            } else if (!runOnce(false)) {
                continue;
            }
            check();
        }
        std::printf("  %-28s %3d rounds, %3d runs, %3d killed, %3d written during (%d told), %3d appended during "
                    "(%d stored, %d told), %d pairs moved (%d across file systems), ",
                    root_.filename().c_str(), options_.rounds, runs_, kills_, rewrites_, told_, appends_,
                    appendsStored_, appendsTold_, moves_, movesAcross_);
        if (kind_.sync) std::printf("%d edits under the time kept, ", timeKeptEdits_);
        std::printf("%d findings\n", findings_);
        return findings_;
    }

    int kills() const { return kills_; }
    int moves() const { return moves_; }
    int movesAcross() const { return movesAcross_; }
    int runs() const { return runs_; }
    int rewrites() const { return rewrites_; }
    int told() const { return told_; }
    int appends() const { return appends_; }
    int appendsStored() const { return appendsStored_; }
    int appendsTold() const { return appendsTold_; }

private:
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(random_) < percent; }
    std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }

    fs::file_time_type nextTime()
    {
        const long tick = ++clock_;
        return start_ + std::chrono::seconds(3 * tick) + std::chrono::milliseconds(137 * (tick % 7));
    }

    // A whole run while a file is written anew again and again: what it
    // stored of that file is one whole state of it, or it said the file
    // changed while read and the next run (the writer stopped) stores it.
    // True when the run (and that next one) ended by themselves.
    bool runRewriting()
    {
        std::vector<fs::path> files = filesIn(src_);
        std::erase_if(files, [](const fs::path& f) { return platform::files::isCopyTemporaryName(f.filename().string()); });
        if (files.empty()) return runOnce(false);
        const fs::path file = files[pick(files.size())];
        const std::string relative = fs::relative(file, src_).string();
        timeKept_.erase(relative);
        std::vector<std::string> passes;
        for (int i = 0; i < 3; ++i) {
            std::string bytes(std::uniform_int_distribution<std::size_t>(1'000'000, 2'000'000)(random_), ' ');
            for (char& c : bytes) c = static_cast<char>('a' + random_() % 26);
            passes.push_back(std::move(bytes));
        }
        std::set<std::string> whole(passes.begin(), passes.end());
        whole.insert(readFile(file));
        bool ended = false;
        {
            Rewriter writer(file, passes);
            ended = runOnce(false);
        }
        ++rewrites_;
        // Written now: every later edit is later still (and never earlier than one before).
        start_ = std::max(start_, fs::file_time_type::clock::now() + std::chrono::seconds(2)
                                      - std::chrono::seconds(3 * clock_));
        // Its last pass dated as an edit is: later than any copy stored before.
        fs::last_write_time(file, nextTime());
        if (!ended) return false;
        // Caught mid-save, the file is read and found changed, or seen empty
        // or older and kept from going over its stored copy: told either way.
        const bool told = toldOf(file);
        if (told) {
            ++told_;
        } else if (storable(relative) && !deletedAtOther_.count(relative)) {
            // (A synchronised file deleted on the other side stays there deleted.)
            const Files back = restore();
            const auto found = back.find(relative);
            if (found == back.end()) {
                finding("not stored and not told: " + relative);
            } else if (!whole.count(found->second)) {
                // A writer stalled inside its write: what was read is the
                // start of one state, which no look before and after can tell.
                const std::string& stored = found->second;
                const bool start = std::any_of(whole.begin(), whole.end(), [&](const std::string& state) {
                    return stored.size() < state.size() && state.starts_with(stored);
                });
                finding("stored torn without a word: " + relative + " (" + std::to_string(stored.size()) + " bytes"
                        + (start ? ", the start of one state)" : ")"));
            }
        }
        // The file as the writer left it is stored by the next run.
        return runOnce(false);
    }

    // A whole run while a log is appended to: what it stored of the log is
    // a start of it in whole lines, or it said the log changed while read;
    // the next run (the log quiet) stores it. True when both ended by themselves.
    bool runAppending()
    {
        const fs::path file = src_ / ("app " + std::to_string(++names_) + ".log");
        const std::string relative = fs::relative(file, src_).string();
        writeFile(file, "first line\n", nextTime());
        bool ended = false;
        {
            Appender appender(file, random_());
            ended = runOnce(false);
        }
        ++appends_;
        start_ = std::max(start_, fs::file_time_type::clock::now() + std::chrono::seconds(2)
                                      - std::chrono::seconds(3 * clock_));
        fs::last_write_time(file, nextTime());
        if (!ended) return false;
        const std::string now = readFile(file);
        if (toldOf(file)) {
            ++appendsTold_;
        } else if (storable(relative)) {
            const Files back = restore();
            const auto found = back.find(relative);
            if (found == back.end()) {
                finding("appended log not stored and not told: " + relative);
            } else if (!now.starts_with(found->second) || (!found->second.empty() && found->second.back() != '\n')) {
                finding("appended log stored torn without a word: " + relative + " ("
                        + std::to_string(found->second.size()) + " of " + std::to_string(now.size()) + " bytes)");
            } else {
                ++appendsStored_;
            }
        }
        return runOnce(false);
    }

    // Whether the last run's log names `file` in a warning or an error.
    bool toldOf(const fs::path& file) const
    {
        const std::string quoted = "\"" + file.string() + "\"";
        std::istringstream lines(lastLog_);
        for (std::string line; std::getline(lines, line);)
            if (line.find(quoted) != std::string::npos
                && (line.find(" WARNING: ") != std::string::npos || line.find(" ERROR: ") != std::string::npos))
                return true;
        return false;
    }

    std::string content()
    {
        if (chance(10)) return {};
        std::string bytes(std::uniform_int_distribution<std::size_t>(1, chance(5) ? 300'000 : 3000)(random_), ' ');
        for (char& c : bytes) c = static_cast<char>('a' + random_() % 26);
        return bytes;
    }

    // A name never used before: sometimes long, hidden or odd.
    std::string freshName()
    {
        const std::string number = std::to_string(++names_);
        switch (pick(8)) {
        case 0: return std::string(std::uniform_int_distribution<std::size_t>(236, 248)(random_), 'L') + number + ".txt";
        case 1: return ".hidden " + number;
        case 2: return "odd & \xc3\xbc name (" + number + ").txt";
        case 3: return "report " + number + (pick(2) ? " (Version" : " (Obsolete") + " 2020-01-01 00-00-00).txt";
        case 4: return "caf\xe9 " + number + ".txt";  // not UTF-8
        case 5: return "back\\slash " + number + ".txt";  // a separator elsewhere, a character here
        default: return "f" + number + ".txt";
        }
    }

    void makeSmallTree()
    {
        for (const char* folder : {"", "a", "a/b", "c"})
            for (int i = 0; i < 5; ++i) writeFile(src_ / folder / freshName(), content(), nextTime());
        writeFile(src_ / "same.txt", "same at the root", nextTime());
        writeFile(src_ / "a/same.txt", "same in a", nextTime());
    }

    std::vector<fs::path> filesIn(const fs::path& root)
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_regular_file() && !programsOwn(entry.path().filename().string(), indexName_))
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    std::vector<fs::path> foldersIn(const fs::path& root)
    {
        std::vector<fs::path> folders{root};
        for (const auto& entry : fs::recursive_directory_iterator(root))
            if (entry.is_directory() && entry.path().filename().string().find("Archive") == std::string::npos)
                folders.push_back(entry.path());
        return folders;
    }

    // Random edits of the source (and of the other side of a synchronised
    // pair, on other files than those edited here).
    void edit(const fs::path& side, const fs::path* other)
    {
        std::set<std::string> touched;
        const int count = 1 + int(pick(6));
        for (int i = 0; i < count; ++i) {
            const bool there = other && chance(30);
            const fs::path& root = there ? *other : side;
            std::vector<fs::path> files = filesIn(root);
            std::erase_if(files, [&](const fs::path& f) { return touched.count(fs::relative(f, root).string()); });
            const auto mark = [&](const fs::path& f) {
                touched.insert(fs::relative(f, root).string());
                timeKept_.erase(fs::relative(f, root).string());
            };
            switch (files.empty() ? 0 : pick(kind_.sync ? 8 : 7)) {
            case 0: case 1: {  // a new file, now and then in a new folder
                std::vector<fs::path> folders = foldersIn(root);
                fs::path folder = folders[pick(folders.size())];
                if (chance(15)) folder /= (chance(20) ? "n\\" : "n") + std::to_string(++names_);
                const fs::path made = folder / freshName();
                writeFile(made, content(), nextTime());
                mark(made);
                break;
            }
            case 2: case 3: {  // rewritten (maybe emptied)
                const fs::path f = files[pick(files.size())];
                writeFile(f, content(), nextTime());
                mark(f);
                break;
            }
            case 4: {  // appended to
                const fs::path f = files[pick(files.size())];
                writeFile(f, readFile(f) + content() + "+", nextTime());
                mark(f);
                break;
            }
            case 5: {
                const fs::path f = files[pick(files.size())];
                mark(f);
                deleted(root, f);
                fs::remove(f);
                break;
            }
            case 6: {  // renamed to a fresh name
                const fs::path f = files[pick(files.size())];
                const fs::path to = f.parent_path() / freshName();
                mark(f);
                deleted(root, f);
                fs::rename(f, to);
                mark(to);
                break;
            }
            case 7: {  // another size under the time it had
                const fs::path f = files[pick(files.size())];
                // Not emptied (an empty file never goes over one that holds
                // bytes, by the task's default), nor a copy the program keeps
                // on its own side, nor a name the program reads as its own.
                const std::string name = f.filename().string();
                if (name.find(" (Conflict ") != std::string::npos || name.find(" (Obsolete ") != std::string::npos)
                    break;
                const auto time = fs::last_write_time(f);
                std::string bytes = content();
                if (bytes.empty() || bytes.size() == fs::file_size(f)) bytes += "#";
                writeFile(f, bytes, time);
                mark(f);
                timeKept_[fs::relative(f, root).string()] = bytes;
                ++timeKeptEdits_;
                break;
            }
            }
        }
    }

    // Both folders of a synchronised pair moved together with `mv` (after a
    // killed run too, its journals with them), the task then pointed at them.
    void maybeMovePair()
    {
        if (!kind_.sync || ftp_ || !chance(options_.movePercent)) return;
        const std::string number = std::to_string(++moves_);
        const bool across = !destinations_.empty() && chance(50);
        const fs::path src = root_ / ("moved " + number) / "src";
        const fs::path dst =
            (across ? destinations_ / (root_.filename().string() + " moved " + number) : root_ / ("moved " + number))
            / "dst";
        fs::create_directories(src.parent_path());
        fs::create_directories(dst.parent_path());
        const auto device = [](const fs::path& path) {
            struct stat status {};
            return ::stat(path.c_str(), &status) == 0 ? status.st_dev : dev_t{};
        };
        const dev_t before = device(dst_);
        std::string out;
        if (runTool({"mv", src_.string(), src.string()}, &out) != 0
            || runTool({"mv", dst_.string(), dst.string()}, &out) != 0) {
            finding("the pair could not be moved: " + out);
            return;
        }
        if (device(dst) != before) ++movesAcross_;
        src_ = src;
        dst_ = dst;
        saveTask();
    }

    // A synchronised pair never carries a deletion over: the file stays on
    // the other side, and must never come back where the user deleted it.
    void deleted(const fs::path& root, const fs::path& file)
    {
        if (!kind_.sync) return;
        const std::string relative = fs::relative(file, root).string();
        (root == src_ ? deletedAtSource_ : deletedAtOther_).insert(relative);
    }

    void saveTask()
    {
        TTask made;
        // The same task when saved again for a moved pair: its index keeps its name.
        if (!id_.empty()) made.ID = id_;
        id_ = made.ID;
        made.Name = "Rounds " + kind_.name;
        made.SourceFolders.Add(src_.string());
        made.DestLocal = dst_.string();
        made.Filters.Add().fnWildcard = "*.*";
        made.LogUseDefault = false;
        made.LogFileName = (root_ / "task.log").string();
        made.LogIncludeSkipping = true;
        kind_.apply(made);
        if (ftp_) {
            made.DestType = dstFtp;
            made.DestLocal.clear();
            made.FtpServer.Address = "127.0.0.1";
            made.FtpServer.Port = ftp_->port();
            made.FtpServer.Login = fwtest::FtpServer::kUser;
            made.FtpServer.Password = fwtest::FtpServer::kPassword;
            made.FtpServer.PassiveMode = true;
            made.FtpServer.Folder = "/backup";
        }
        indexName_ = made.GetIndexFileName();
        archiveName_ = made.CompressFilename;
        key_ = std::string(kSectionTasks) + "\\" + made.ID;
        made.SaveToRegistry(key_);
    }

    // One run in a child; killed at a random moment when asked. True when it ended by itself.
    bool runOnce(bool kill)
    {
        const Files before = kind_.move ? filesOf(src_, indexName_) : Files{};
        const auto logSize = fs::exists(root_ / "task.log") ? fs::file_size(root_ / "task.log") : 0;
        const std::string self = fs::canonical("/proc/self/exe").string();
        const auto start = Clock::now();
        const pid_t pid = spawn({self, "--run-task", key_, "--workers", std::to_string(options_.workers)});
        int status = 0;
        bool killed = false;
        if (kill) {
            const auto delay = std::chrono::microseconds(
                std::uniform_int_distribution<long>(0, std::max<long>(1000, long(lastRun_ * 1e6)))(random_));
            while (Clock::now() - start < delay) {
                if (::waitpid(pid, &status, WNOHANG) == pid) break;
                ::usleep(200);
            }
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                killed = true;
                ++kills_;
            }
        } else {
            ::waitpid(pid, &status, 0);
        }
        ++runs_;
        if (!killed) lastRun_ = std::chrono::duration<double>(Clock::now() - start).count();
        // What left the source was moved, as it was before the run.
        for (const auto& [relative, text] : before)
            if (!fs::exists(src_ / relative)) moved_[relative] = text;
        if (killed) return false;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) finding("the run ended abnormally");
        // Its log: no error.
        std::ifstream log(root_ / "task.log", std::ios::binary);
        log.seekg(std::streamoff(std::min<std::uintmax_t>(logSize, fs::exists(root_ / "task.log")
                                                                        ? fs::file_size(root_ / "task.log")
                                                                        : 0)));
        lastLog_.clear();
        for (std::string line; std::getline(log, line);) {
            lastLog_ += line + "\n";
            if (line.find("ERROR: ") != std::string::npos && !leftOutAsItMust(line))
                finding("logged " + line.substr(line.find("ERROR: ")));
        }
        return true;
    }

    // The one error a whole run must give: the file it could not store by
    // its name, named.
    bool leftOutAsItMust(const std::string& line) const
    {
        const std::size_t open = line.find('"', line.find("ERROR: "));
        const std::size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        if (close == std::string::npos) return false;
        const fs::path named(line.substr(open + 1, close - open - 1));
        const std::string relative = named.lexically_relative(src_).generic_string();
        return !relative.empty() && !relative.starts_with("..") && !storable(relative);
    }

    void finding(const std::string& what)
    {
        ++findings_;
        if (findings_ <= 20)
            std::printf("  FINDING %s seed %d round %d: %s\n", root_.filename().c_str(), options_.seed, round_,
                        what.substr(0, 400).c_str());
    }

    std::string opened(const fs::path& sealed)
    {
        const fs::path out = root_ / "opened";
        fs::remove(out);
        if (!vkcrypt::decryptFile(sealed.string(), out.string(), kPassword)) {
            finding("cannot decrypt " + sealed.string());
            return {};
        }
        return readFile(out);
    }

    std::string unzipOne(const fs::path& archive, std::string& entry)
    {
        std::string names, out;
        if (runTool({"unzip", "-Z1", archive.string()}, &names) != 0 || runTool({"unzip", "-p", archive.string()}, &out) != 0)
            finding("cannot unzip " + archive.string());
        while (!names.empty() && (names.back() == '\n' || names.back() == '\r')) names.pop_back();
        entry = names;
        return out;
    }

    Files unzipInto(const fs::path& archive)
    {
        const fs::path out = root_ / "unzipped";
        fs::remove_all(out);
        if (runTool({"unzip", "-o", "-q", archive.string(), "-d", out.string()}) != 0)
            finding("cannot unzip " + archive.string());
        return filesOf(out, indexName_);
    }

    // The destination read back, by source names.
    Files restore()
    {
        std::vector<std::string> odd;
        Files stored = filesOf(dst_, indexName_, &odd);
        for (const std::string& name : odd) finding("left at the destination: " + name);
        if (kind_.form == Form::Plain) return stored;
        Files back;
        if (kind_.form == Form::ZipOne) return unzipInto(dst_ / archiveName_);
        if (kind_.form == Form::ZipRuns) {
            std::vector<std::pair<int, fs::path>> archives;
            for (const auto& [relative, text] : stored) {
                const std::string stem = fs::path(relative).stem().string();
                int number = 1;
                if (stem.ends_with(')') && stem.rfind(" (") != std::string::npos)
                    number = std::atoi(stem.substr(stem.rfind(" (") + 2).c_str());
                archives.emplace_back(number, dst_ / relative);
            }
            std::sort(archives.begin(), archives.end());
            for (const auto& [number, archive] : archives) {
                fs::path zip = archive;
                if (archive.extension() == ".crypt") {
                    std::ofstream(root_ / "opened.zip", std::ios::binary) << opened(archive);
                    zip = root_ / "opened.zip";
                }
                for (auto& [name, text] : unzipInto(zip)) back[name] = text;
            }
            return back;
        }
        for (const auto& [relative, text] : stored) {
            const fs::path path = dst_ / relative;
            const std::string folder = fs::path(relative).parent_path().string();
            const auto under = [&](const std::string& name) { return folder.empty() ? name : folder + "/" + name; };
            std::string entry;
            switch (kind_.form) {
            case Form::ZipEach: {
                const std::string plain = unzipOne(path, entry);
                back[under(entry)] = plain;
                break;
            }
            case Form::Crypt: back[relative.substr(0, relative.size() - 6)] = opened(path); break;
            case Form::CryptZipEach: {
                std::ofstream(root_ / "opened.zip", std::ios::binary) << opened(path);
                const std::string plain = unzipOne(root_ / "opened.zip", entry);
                back[under(entry)] = plain;
                break;
            }
            default: break;
            }
        }
        return back;
    }

    void check()
    {
        const Files source = filesOf(src_, indexName_);
        const Files back = restore();
        if (kind_.sync) {
            Files sourceSide = source, otherSide = back;
            // The edit that lost a conflict is kept on its own side only, by design.
            leaveOutConflictCopies(src_, sourceSide);
            leaveOutConflictCopies(dst_, otherSide);
            for (const auto& name : deletedAtSource_) {
                if (sourceSide.count(name)) finding("came back where the user deleted it: source side: " + name);
                otherSide.erase(name);
            }
            for (const auto& name : deletedAtOther_) {
                if (otherSide.count(name)) finding("came back where the user deleted it: other side: " + name);
                sourceSide.erase(name);
            }
            if (const std::string differ = difference(sourceSide, otherSide); !differ.empty())
                finding("the two sides differ after a whole run" + differ);
            for (const auto& [relative, text] : std::exchange(timeKept_, {})) {
                const auto holds = [&](const Files& files) {
                    const auto found = files.find(relative);
                    return found != files.end() && found->second == text;
                };
                // Deleted by the user on one side, it stays deleted there.
                const bool deleted = deletedAtSource_.count(relative) || deletedAtOther_.count(relative);
                if (deleted ? !holds(source) && !holds(back) : !holds(source) || !holds(back))
                    finding("an edit that kept the file's time is not carried: " + relative);
            }
            return;
        }
        // A move's destination holds what it moved (the last of each name);
        // a copy's holds the source.
        const Files& wanted = kind_.move ? moved_ : source;
        if (kind_.move && !source.empty()) {
            for (const auto& [relative, text] : source)
                if (storable(relative) && !keptOverEmpty(text, back, relative)
                    && (!back.count(relative) || back.at(relative) != text))
                    finding("a source the move left is not stored as it is: " + relative);
        }
        for (const auto& [relative, text] : wanted) {
            if (!storable(relative)) continue;
            const auto found = back.find(relative);
            if (found == back.end())
                finding("not stored: " + relative + " (" + std::to_string(text.size()) + " bytes)");
            else if (found->second != text && !keptOverEmpty(text, back, relative))
                finding("stored otherwise: " + relative + " (" + std::to_string(found->second.size()) + " bytes for "
                        + std::to_string(text.size()) + ")");
        }
        if (kind_.exact && !kind_.move)
            for (const auto& [relative, text] : back)
                if (!source.count(relative)) finding("kept though gone from the source: " + relative);
    }

    // The program's own conflict copies: marked, and named so.
    static void leaveOutConflictCopies(const fs::path& root, Files& files)
    {
        std::erase_if(files, [&](const auto& file) {
            return fs::path(file.first).filename().string().find(" (Conflict ") != std::string::npos
                   && TDatedCopies::HasOriginMark((root / file.first).string());
        });
    }

    // A name too long to carry an encrypted copy's ending is left out, and
    // said so; so is a name that is not UTF-8 on a server that takes UTF-8.
    bool storable(const std::string& relative) const
    {
        if (ftp_ && !platform::isValidUtf8(relative)) return false;
        const bool sealedEach = kind_.form == Form::Crypt || kind_.form == Form::CryptZipEach;
        return !sealedEach || fs::path(relative).filename().string().size() + 6 <= 255;
    }

    // An emptied source leaves a stored copy that holds bytes as it is (the task's default).
    static bool keptOverEmpty(const std::string& source, const Files& back, const std::string& relative)
    {
        return source.empty() && back.count(relative) && !back.at(relative).empty();
    }

    static std::string difference(const Files& a, const Files& b)
    {
        std::string text;
        for (const auto& [name, content] : a)
            if ((!b.count(name) || b.at(name) != content) && !keptOverEmpty(content, b, name)
                && !keptOverEmpty(b.count(name) ? b.at(name) : "x", a, name))
                text += "; source side: " + name;
        for (const auto& [name, content] : b)
            if (!a.count(name)) text += "; other side: " + name;
        return text;
    }

    const Kind& kind_;
    const Options& options_;
    fs::path root_, destinations_, src_, dst_;
    std::unique_ptr<fwtest::FtpServer> ftp_;
    std::mt19937_64 random_;
    std::string indexName_, archiveName_, key_, id_;
    Files moved_;
    // Synchronised files edited under the time they had, with their bytes:
    // carried by the next whole run.
    Files timeKept_;
    int timeKeptEdits_ = 0;
    std::set<std::string> deletedAtSource_, deletedAtOther_;
    long clock_ = 0;
    fs::file_time_type start_ = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    std::string lastLog_;  // the last whole run's lines
    int rewrites_ = 0, told_ = 0;
    int appends_ = 0, appendsStored_ = 0, appendsTold_ = 0;
    int names_ = 0;
    int round_ = 0;
    int runs_ = 0;
    int kills_ = 0;
    int moves_ = 0, movesAcross_ = 0;
    int findings_ = 0;
    double lastRun_ = 0.2;
};

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    // Encryption with the bundled helper's definitions looks for the helper beside the program.
    platform::setProgramFolderOverride(fs::path(FW_CRYPT_PROGRAM).parent_path());
    if (!options.runTask.empty()) return runSavedTask(argc, argv, options.runTask, options.workers);

    // Findings show as they come, also into a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const fs::path home = makeBenchHome("fw-rounds");
    if (home.empty()) return 1;
    fs::path destinations;
    if (!options.destinationsIn.empty()) {
        std::string pattern = (fs::path(options.destinationsIn) / "fw-rounds-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::fprintf(stderr, "cannot make a folder in %s\n", options.destinationsIn.c_str());
            return 1;
        }
        destinations = pattern;
    }
    QCoreApplication app(argc, argv);
    LoadSettings();
    GlobalSettings().FirstStart = false;
    SaveSettings();

    std::set<std::string> wanted;
    for (std::stringstream list(options.kinds); list.good();) {
        std::string name;
        std::getline(list, name, ',');
        if (!name.empty()) wanted.insert(name);
    }
    std::printf("Random rounds, seed %d, %d rounds per kind, %d workers, %d%% of runs killed, in %s%s%s\n",
                options.seed, options.rounds, options.workers, options.killPercent, home.c_str(),
                destinations.empty() ? "" : ", destinations in ", destinations.c_str());
    int findings = 0, kills = 0, runs = 0, rewrites = 0, told = 0, moves = 0, movesAcross = 0;
    int appends = 0, appendsStored = 0, appendsTold = 0;
    const std::vector<Kind> kinds = allKinds();
    for (const bool server : {false, true}) {
        if (server && !options.ftp) break;
        for (const Kind& kind : kinds) {
            if (!wanted.empty() && !wanted.count(kind.name)) continue;
            if (server && !kind.server) continue;
            Rounds rounds(kind, options, home, server, destinations);
            findings += rounds.run();
            kills += rounds.kills();
            runs += rounds.runs();
            rewrites += rounds.rewrites();
            told += rounds.told();
            moves += rounds.moves();
            movesAcross += rounds.movesAcross();
            appends += rounds.appends();
            appendsStored += rounds.appendsStored();
            appendsTold += rounds.appendsTold();
        }
    }
    std::printf("%d runs, %d killed, %d written during (%d told), %d appended during (%d stored, %d told), %d pairs "
                "moved (%d across file systems), %d findings\n",
                runs, kills, rewrites, told, appends, appendsStored, appendsTold, moves, movesAcross, findings);
    if (!options.keep) {
        fs::remove_all(home);
        if (!destinations.empty()) fs::remove_all(destinations);
    }
    return findings == 0 ? 0 : 3;
}
