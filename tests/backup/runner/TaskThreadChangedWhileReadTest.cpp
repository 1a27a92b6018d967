// A program that saves a file truncates it and writes it anew: a read at
// that moment sees it empty, or half old and half new. While a writer of its
// own rewrites a large file over and over, a run on each road stores it:
// what is stored afterwards is one whole state of the file, or the run told
// that the file changed while it was read, kept the copy stored before, and
// the next run (the writer stopped) stores the file.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <utility>
#include <thread>

#include "backup/crypt/CryptFile.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/RunOutcomes.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "backup/runner/log/ChangingFiles.h"
#include "backup/runner/storage/ftp/FtpStorage.h"
#include "backup/runner/storage/local/LocalStorage.h"
#include "backup/runner/archive/ZipCompressor.h"
#include "backup/zip/VCLUnZip.h"
#include "platform/core/ProgramFolder.h"
#include "platform/files/FileCrc32.h"
#include "tests/backup/runner/FtpStorageTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/support/Requirements.h"

// A namespace of its own: the unity build joins this file with others.
namespace changedwhileread {

using namespace runnertest;

constexpr const char* kPassword = "pass word";
constexpr std::size_t kSize = 3u << 20;
constexpr int kVariants = 4;
constexpr int kTrials = 5;

// One state of the file: its size and CRC, as stored copies are checked.
struct State {
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    auto operator<=>(const State&) const = default;
};

// Truncates the file and writes one of its variants into it, over and over
// until stopped, as a program saving it does; a breath between passes, never
// within one. A writer that stands still halfway for the whole read leaves a
// file no look before and after can tell from a whole one, so this one runs
// ahead of the machine's other threads where it may (as root), and the
// machine's load does not hold it up halfway.
class Rewriter {
public:
    Rewriter(fs::path file, const std::vector<std::string>& variants) : file_(std::move(file)), variants_(variants)
    {
        thread_ = std::thread([this] {
            const sched_param first{.sched_priority = 1};
            ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &first);
            Loop();
        });
    }
    ~Rewriter() { Stop(); }
    // Joins the writer once its pass is whole.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }

private:
    void Loop()
    {
        for (std::size_t pass = 0; !stop_; ++pass) {
            const std::string& bytes = variants_[pass % variants_.size()];
            const int fd = ::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0) return;
            constexpr std::size_t kBlock = 1 << 20;
            for (std::size_t at = 0; at < bytes.size(); at += kBlock) {
                const std::size_t n = std::min(kBlock, bytes.size() - at);
                if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
            }
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    }

    fs::path file_;
    const std::vector<std::string>& variants_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct Road {
    const char* name;
    int workers;
    void (*setUp)(TTask&);
    bool ftp = false;
};

void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.name;
}

void plain(TTask&) {}
void synchronise(TTask& task)
{
    task.TaskAction = taSynchronize;
}
void encrypted(TTask& task)
{
    task.CryptUse = true;
    task.CryptType = DefaultExternalEncryptors()[0].Name;
    task.CryptPassword = kPassword;
}
void zipped(TTask& task, bool separate)
{
    task.CompressUse = true;
    task.CompressType = "BUILTIN";
    task.CompressSeparate = separate;
    task.CompressFilename = "backup.zip";
    task.CompressLevel = 1;
}
void zipPerFile(TTask& task)
{
    zipped(task, true);
}
void oneArchive(TTask& task)
{
    zipped(task, false);
}

class ChangedWhileRead : public RunFixture, public testing::WithParamInterface<Road> {
protected:
    ChangedWhileRead()
    {
        platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path());
        if (GetParam().ftp) server.emplace();
        // The sources in memory (tmpfs), where truncating a file never waits
        // for its old pages to reach a disk, which would hold the writer up
        // halfway too.
        std::string folder = "/dev/shm/fw-changed-XXXXXX";
        if (::mkdtemp(folder.data())) {
            shm_ = folder;
            src = shm_ / "src";
            fs::create_directories(src);
        }
    }
    ~ChangedWhileRead() override
    {
        platform::setProgramFolderOverride({});
        if (!shm_.empty()) fs::remove_all(shm_);
    }

    // The state of big.bin as the road stored it; none where nothing is.
    std::optional<State> Stored(const TTask& task)
    {
        const Road& road = GetParam();
        if (road.ftp) return StateOf(server->root() / "backup" / "big.bin");
        if (task.CompressUse) {
            const fs::path archive = task.CompressSeparate ? dst / "big.bin.zip" : dst / "backup.zip";
            if (!fs::exists(archive)) return std::nullopt;
            TVCLUnZip read;
            read.SetZipName(archive.string());
            read.OpenArchive();
            for (std::size_t i = 0; i < read.EntryCount(); ++i) {
                const TZipHeaderInfo& entry = read.Entry(static_cast<long long>(i));
                if (entry.FileName() == "big.bin") return State{entry.UncompressedSize(), entry.Crc32};
            }
            return std::nullopt;
        }
        if (task.CryptUse) {
            const fs::path sealed = dst / ("big.bin." + task.GetEncryptorExtension());
            if (!fs::exists(sealed)) return std::nullopt;
            vkcrypt::Keyring keys(kPassword, vkcrypt::KdfLimits{1, 8});
            const fs::path opened = dir / "opened.bin";
            EXPECT_TRUE(keys.decryptFile(str(sealed), str(opened)));
            return StateOf(opened);
        }
        return StateOf(dst / "big.bin");
    }
    static std::optional<State> StateOf(const fs::path& file)
    {
        const auto crc = platform::files::fileCrc32(file);
        if (!crc) return std::nullopt;
        return State{static_cast<std::uint64_t>(fs::file_size(file)), *crc};
    }
    bool Warned(const TTask& task) const
    {
        return log.has(task, ltWarning, "\"" + str(src / "big.bin") + "\" changed while it was read");
    }
    void RunOnce(TTask& task)
    {
        log.lines.clear();
        TRunParts parts = TRunParts::Default();
        parts.workers = GetParam().workers;
        parts.encryptor = [](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomEncryptor> {
            return std::make_unique<TExternalEncryptor>(t, &r, vkcrypt::KdfLimits{1, 8});
        };
        run(task, parts);
    }

    std::optional<fwtest::FtpServer> server;
    fs::path shm_;
};

TEST_P(ChangedWhileRead, NoTornCopyIsStoredWithoutAWord)
{
    const Road& road = GetParam();
    auto task = makeTask();
    if (road.ftp) setFtpServer(*task, *server);
    road.setUp(*task);
    putFile(src / "small.txt", "small");
    const fs::path big = src / "big.bin";

    int warned = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        // Seeded variants, each a whole state the file may be stored in.
        std::mt19937_64 random(static_cast<std::uint64_t>(1451 + trial));
        std::vector<std::string> variants(kVariants + 1);
        std::set<State> whole;
        for (int v = 0; v <= kVariants; ++v) {
            variants[v].resize(kSize + 1 + static_cast<std::size_t>(v) * 4099);
            for (std::size_t at = 0; at < variants[v].size(); at += 8) {
                const std::uint64_t word = random();
                std::memcpy(variants[v].data() + at, &word, std::min<std::size_t>(8, variants[v].size() - at));
            }
            fwtest::writeFile(dir / "variant.bin", variants[v]);
            whole.insert(*StateOf(dir / "variant.bin"));
        }
        // Stored whole first.
        fwtest::writeFile(big, variants[kVariants]);
        RunOnce(*task);
        const std::optional<State> before = Stored(*task);
        ASSERT_TRUE(before) << log.dump(*task);
        ASSERT_TRUE(whole.contains(*before));
        variants.pop_back();
        // Every other trial the stored copies are gone first: new files,
        // which helpers copy (or encrypt) and put in place ahead of the scan.
        const bool fresh = trial % 2 == 1 && !road.ftp && !task->CompressUse && task->TaskAction == taBackup;
        if (fresh) {
            const std::string ending = task->CryptUse ? "." + task->GetEncryptorExtension() : "";
            fs::remove(dst / ("big.bin" + ending));
            fs::remove(dst / ("small.txt" + ending));
        }

        {
            Rewriter writer(big, variants);
            RunOnce(*task);
        }
        const std::optional<State> stored = Stored(*task);
        if (Warned(*task)) {
            ++warned;
            // The copy stored before stays (one archive per run leaves the
            // file out and carries its entry over from the archive it replaces).
            if (fresh)
                EXPECT_FALSE(stored);
            else
                EXPECT_TRUE(stored && *stored == *before) << log.dump(*task);
        } else {
            EXPECT_TRUE(stored && whole.contains(*stored)) << "torn, and not a word:\n" << log.dump(*task);
        }
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);

        // The writer done, the next run stores the file as it is now.
        RunOnce(*task);
        EXPECT_FALSE(Warned(*task)) << log.dump(*task);
        EXPECT_EQ(Stored(*task), StateOf(big)) << log.dump(*task);
    }
    // The writer was at work during most runs.
    EXPECT_GT(warned, 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, ChangedWhileRead,
                         testing::Values(Road{"Plain", 1, plain}, Road{"PlainFourWorkers", 4, plain},
                                         Road{"Synchronise", 4, synchronise}, Road{"Ftp", 1, plain, true},
                                         Road{"Encrypted", 1, encrypted}, Road{"EncryptedFourWorkers", 4, encrypted},
                                         Road{"ZipPerFile", 4, zipPerFile}, Road{"OneArchive", 4, oneArchive}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace changedwhileread

namespace changingruns {

using namespace runnertest;

// A local storage during whose copy of one file that file is saved anew
// (a line put before the others), while `writing` is set: every try of
// every run then finds it changed while read.
class RewritingStorage : public TLocalStorage {
public:
    RewritingStorage(TTask& task, TRunContext& run, fs::path file, const bool& writing)
        : TLocalStorage(task, run), file_(std::move(file)), writing_(writing)
    {
    }

private:
    void WaitForRoom(const TStorePlace& place, std::int64_t) override
    {
        if (writing_ && fs::path(place.from) == file_)
            fwtest::writeFile(file_, "one more line\n" + fwtest::readFile(file_));
    }
    fs::path file_;
    const bool& writing_;
};

using ChangingRuns = RunFixture;

// The next run stores a file that changed while it was read, it says; a
// file that keeps changing run after run is an error at the third, and
// the run fails. A run that stores it starts the count again.
TEST_F(ChangingRuns, AFileThatKeepsChangingFailsTheRunInsteadOfAPromise)
{
    const fs::path logFile = src / "app.log";
    putFile(logFile, "first line\n");
    putFile(src / "quiet.txt", "quiet");
    auto task = makeTask();
    bool writing = true;
    TRunParts parts = TRunParts::Default();
    parts.workers = 1;
    parts.storage = [&](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomStorage> {
        return std::make_unique<RewritingStorage>(t, r, logFile, writing);
    };
    const std::string named = "\"" + str(logFile) + "\" changed while it was read";
    const auto runOnce = [&] {
        log.lines.clear();
        const std::uint32_t failedBefore = FailedRunsOf(task->ID);
        run(*task, parts);
        return FailedRunsOf(task->ID) > failedBefore;
    };

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int runNumber = 1; runNumber <= 4; ++runNumber) {
            SCOPED_TRACE("run " + std::to_string(runNumber));
            const bool failed = runOnce();
            const bool error = runNumber >= TChangingFiles::kRunsBeforeError;
            EXPECT_EQ(failed, error) << log.dump(*task);
            EXPECT_EQ(log.has(*task, ltError, named + ", in each of the last " + std::to_string(runNumber) + " runs"),
                      error)
                << log.dump(*task);
            EXPECT_EQ(log.has(*task, ltWarning, named + ": it is not stored this time"), !error) << log.dump(*task);
            EXPECT_FALSE(fs::exists(dst / "app.log"));
            EXPECT_EQ(fwtest::readFile(dst / "quiet.txt"), "quiet");
        }
        // Quiet for a run: stored, and the count starts again.
        writing = false;
        EXPECT_FALSE(runOnce()) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(dst / "app.log"), fwtest::readFile(logFile));
        fs::remove(dst / "app.log");
        writing = true;
    }
}

// A local storage that changes one file while it is read (once its copy
// is whole, before the run checks it), as `change` says.
class ChangingStorage : public TLocalStorage {
public:
    ChangingStorage(TTask& task, TRunContext& run, fs::path file, std::function<void(const fs::path&)>& change)
        : TLocalStorage(task, run), file_(std::move(file)), change_(change)
    {
    }

private:
    std::optional<TFileFacts> LookAtTemporary(const TStorePlace& place, const std::string& temporary) override
    {
        if (change_ && fs::path(place.from) == file_) change_(file_);
        return GetFileFacts((fs::path(place.to).parent_path() / temporary).string());
    }
    fs::path file_;
    std::function<void(const fs::path&)>& change_;
};

class GrownWhileRead : public RunFixture {
protected:
    ~GrownWhileRead() override
    {
        std::error_code ec;
        if (!other_.empty()) fs::remove_all(other_, ec);
    }
    void runOnce(TTask& task)
    {
        log.lines.clear();
        TRunParts parts = TRunParts::Default();
        parts.workers = 1;
        parts.storage = [this](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomStorage> {
            return std::make_unique<ChangingStorage>(t, r, logFile, change);
        };
        // The archiver's reads of the log run `change` once it has read from it.
        parts.compressor = [this](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomCompressor> {
            auto compressor = std::make_unique<TZipCompressor>(t, r);
            compressor->ZipWriter().ReadAt = [this, changed = false](int fd, void* buffer, std::size_t count,
                                                                     off_t offset) mutable {
                const ssize_t got = ::pread(fd, buffer, count, offset);
                struct stat opened {}, named {};
                if (change && !changed && ::fstat(fd, &opened) == 0 && ::stat(logFile.c_str(), &named) == 0
                    && opened.st_ino == named.st_ino) {
                    changed = true;
                    change(logFile);
                }
                return got;
            };
            TVCLZip& writer = compressor->ZipWriter();
            writer.OnEndZip = [this, end = writer.OnEndZip](const std::string& name, std::uint64_t a, std::uint64_t b,
                                                             std::uint64_t c) {
                end(name, a, b, c);
                if (afterZip && fs::path(name) == logFile) std::exchange(afterZip, nullptr)(logFile);
            };
            return compressor;
        };
        run(task, parts);
    }
    // The size and CRC of the log's entry in an archive, where it has one.
    static std::optional<std::pair<std::uint64_t, std::uint32_t>> entryOf(const fs::path& archive)
    {
        if (!fs::exists(archive)) return std::nullopt;
        TVCLUnZip read;
        read.SetZipName(archive.string());
        read.OpenArchive();
        for (std::size_t i = 0; i < read.EntryCount(); ++i) {
            const TZipHeaderInfo& entry = read.Entry(static_cast<long long>(i));
            if (entry.FileName() == "app.log") return std::pair{entry.UncompressedSize(), entry.Crc32};
        }
        return std::nullopt;
    }
    static std::pair<std::uint64_t, std::uint32_t> stateOf(const std::string& bytes)
    {
        return {bytes.size(), static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()),
                                                                 bytes.size()))};
    }
    bool toldChanged(const TTask& task) const
    {
        return log.has(task, ltWarning, "\"" + str(logFile) + "\" changed while it was read");
    }
    // A folder on another file system than the sources', so a move copies.
    fs::path otherFileSystem()
    {
        struct stat here {}, there {};
        if (::stat(dir.path().c_str(), &here) != 0 || ::stat("/dev/shm", &there) != 0 || here.st_dev == there.st_dev)
            return {};
        std::string pattern = "/dev/shm/fw-grown-XXXXXX";
        if (!::mkdtemp(pattern.data())) return {};
        return other_ = pattern;
    }

    const fs::path logFile = src / "app.log";
    std::function<void(const fs::path&)> change;
    std::function<void(const fs::path&)> afterZip;  // once, as the archiver is done with the log
    fs::path other_;
};

void appendLine(const fs::path& file)
{
    std::ofstream(file, std::ios::app) << "appended while read\n";
}

// A log appended while it is read is stored as the run looked at it, on
// each road that copies it, and said so; the next run stores the rest.
// Kept versions are versions of whole states.
TEST_F(GrownWhileRead, AFileThatOnlyGrewIsStoredAsItWasLookedAt)
{
    struct Road {
        const char* name;
        void (*setUp)(TTask&);
    };
    const Road roads[] = {
        {"plain", [](TTask&) {}},
        {"versions",
         [](TTask& task) {
             task.VersionsKeepType = vkSameFolder;
             task.VersionsKeepFilesNum = 3;
         }},
        {"compared", [](TTask& task) { task.BackupCompareAfterCopy = true; }},
        {"synchronise", [](TTask& task) { task.TaskAction = taSynchronize; }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        putFile(logFile, "first line\n");
        auto task = makeTask(road.name);
        road.setUp(*task);
        change = nullptr;
        runOnce(*task);
        ASSERT_EQ(fwtest::readFile(dst / "app.log"), "first line\n") << log.dump(*task);

        putFile(logFile, "first line\nsecond line\n", kBaseTime + 100);
        change = appendLine;
        runOnce(*task);
        EXPECT_EQ(fwtest::readFile(dst / "app.log"), "first line\nsecond line\n") << log.dump(*task);
        EXPECT_TRUE(log.has(*task, ltFile, "\"" + str(logFile) + "\" grew while it was read")) << log.dump(*task);
        EXPECT_FALSE(toldChanged(*task)) << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);

        change = nullptr;
        runOnce(*task);
        EXPECT_EQ(fwtest::readFile(dst / "app.log"), fwtest::readFile(logFile)) << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
        if (task->VersionsKeepType == vkSameFolder) {
            std::multiset<std::string> versions;
            for (const auto& entry : fs::directory_iterator(dst))
                if (entry.path().filename() != "app.log" && entry.path().extension() == ".log")
                    versions.insert(fwtest::readFile(entry.path()));
            EXPECT_EQ(versions, (std::multiset<std::string>{"first line\n", "first line\nsecond line\n"}));
        }
    }
}

// A file emptied while it was read (a save between its truncate and its
// write) is told as changed at once: its empty state is never stored over
// the copy, even by a try made while it is still empty.
TEST_F(GrownWhileRead, AFileEmptiedWhileReadIsToldAndNotStoredEmpty)
{
    putFile(logFile, "first version\n");
    auto task = makeTask();
    runOnce(*task);
    ASSERT_EQ(fwtest::readFile(dst / "app.log"), "first version\n") << log.dump(*task);

    putFile(logFile, "first version, edited\n", kBaseTime + 100);
    change = [](const fs::path& file) { fs::resize_file(file, 0); };
    runOnce(*task);
    change = nullptr;
    EXPECT_TRUE(toldChanged(*task)) << log.dump(*task);
    EXPECT_EQ(fwtest::readFile(dst / "app.log"), "first version\n") << log.dump(*task);
}

// The same through the archiver: a file per archive, or one archive.
TEST_F(GrownWhileRead, AZippedFileThatOnlyGrewIsStoredAsItWasLookedAt)
{
    for (const bool separate : {true, false}) {
        SCOPED_TRACE(separate ? "an archive per file" : "one archive");
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        putFile(logFile, "first line\n");
        auto task = makeTask(separate ? "separate" : "one");
        task->CompressUse = true;
        task->CompressType = "BUILTIN";
        task->CompressSeparate = separate;
        task->CompressFilename = "backup.zip";
        const fs::path archive = separate ? dst / "app.log.zip" : dst / "backup.zip";
        change = appendLine;
        runOnce(*task);
        change = nullptr;
        EXPECT_EQ(entryOf(archive), stateOf("first line\n")) << log.dump(*task);
        EXPECT_EQ(fwtest::readFile(logFile), "first line\nappended while read\n");
        EXPECT_TRUE(log.has(*task, ltFile, "\"" + str(logFile) + "\" grew while it was read")) << log.dump(*task);
        EXPECT_FALSE(toldChanged(*task)) << log.dump(*task);
        EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);

        runOnce(*task);
        EXPECT_EQ(entryOf(archive), stateOf(fwtest::readFile(logFile))) << log.dump(*task);
    }
}

// The built-in encryptor, with `change` run on its source once it has
// encrypted it, before the run looks at it again.
class ChangingEncryptor final : public TCustomEncryptor {
public:
    ChangingEncryptor(TTask& task, TRunContext& run, std::function<void(const fs::path&)>& change)
        : TCustomEncryptor(&task, &run), inner_(task, &run, vkcrypt::KdfLimits{1, 8}), change_(change)
    {
    }
    bool Encrypt(const std::string& source, std::string& destination) override
    {
        const bool done = inner_.Encrypt(source, destination);
        if (change_) change_(source);
        return done;
    }
    bool Decrypt(const std::string& source, std::string& destination) override
    {
        return inner_.Decrypt(source, destination);
    }
    bool EncryptedInProcess() const override { return inner_.EncryptedInProcess(); }
    void SetLookedAt(const std::optional<TFileFacts>& looked) override { inner_.SetLookedAt(looked); }
    std::optional<TReadTaken> LastRead() const override { return inner_.LastRead(); }

private:
    TExternalEncryptor inner_;
    std::function<void(const fs::path&)>& change_;
};

// A file looked at empty, between a save's truncate and its write, and
// written once the archiver read it, is no state to store: it is tried
// again and stored as written, never empty.
TEST_F(GrownWhileRead, AZippedFileSeenEmptyAndWrittenAfterIsNotStoredEmpty)
{
    putFile(logFile, "");
    auto task = makeTask();
    task->CompressUse = true;
    task->CompressType = "BUILTIN";
    task->CompressSeparate = true;
    afterZip = [](const fs::path& file) { fwtest::writeFile(file, "the save's content\n"); };
    runOnce(*task);
    EXPECT_EQ(entryOf(dst / "app.log.zip"), stateOf("the save's content\n")) << log.dump(*task);
    EXPECT_FALSE(toldChanged(*task)) << log.dump(*task);
}

// The same through the encryptor.
TEST_F(GrownWhileRead, AnEncryptedFileThatOnlyGrewIsStoredAsItWasLookedAt)
{
    platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path());
    putFile(logFile, "first line\n");
    auto task = makeTask();
    task->CryptUse = true;
    task->CryptType = DefaultExternalEncryptors()[0].Name;
    task->CryptPassword = "pass word";
    const fs::path sealed = dst / ("app.log." + task->GetEncryptorExtension());
    const auto opened = [&] {
        vkcrypt::Keyring keys("pass word", vkcrypt::KdfLimits{1, 8});
        const fs::path plain = dir / "opened.log";
        fs::remove(plain);
        EXPECT_TRUE(keys.decryptFile(str(sealed), str(plain)));
        return fwtest::readFile(plain);
    };
    TRunParts parts = TRunParts::Default();
    parts.workers = 1;
    parts.encryptor = [this](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomEncryptor> {
        return std::make_unique<ChangingEncryptor>(t, r, change);
    };

    change = appendLine;
    run(*task, parts);
    change = nullptr;
    EXPECT_EQ(opened(), "first line\n") << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltFile, "\"" + str(logFile) + "\" grew while it was read")) << log.dump(*task);
    EXPECT_FALSE(toldChanged(*task)) << log.dump(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);

    log.lines.clear();
    run(*task, parts);
    EXPECT_EQ(opened(), "first line\nappended while read\n") << log.dump(*task);
    platform::setProgramFolderOverride({});
}

// An FTP storage that changes one file once it is uploaded, before the run
// checks it.
class ChangingFtpStorage : public TFtpStorage {
public:
    ChangingFtpStorage(TTask& task, TRunContext& run, fs::path file, std::function<void(const fs::path&)>& change)
        : TFtpStorage(task, run), file_(std::move(file)), change_(change)
    {
    }

private:
    std::optional<TFileFacts> LookAtPlaced(const TStorePlace& place) override
    {
        if (change_ && fs::path(place.from) == file_) change_(file_);
        return std::nullopt;
    }
    fs::path file_;
    std::function<void(const fs::path&)>& change_;
};

// The same through an FTP server.
TEST_F(GrownWhileRead, AFileThatOnlyGrewIsUploadedAsItWasLookedAt)
{
    fwtest::FtpServer server;
    putFile(logFile, "first line\n");
    auto task = makeTask();
    setFtpServer(*task, server);
    TRunParts parts = TRunParts::Default();
    parts.workers = 1;
    parts.storage = [this](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomStorage> {
        return std::make_unique<ChangingFtpStorage>(t, r, logFile, change);
    };
    const fs::path stored = server.root() / "backup" / "app.log";

    change = appendLine;
    run(*task, parts);
    change = nullptr;
    EXPECT_EQ(fwtest::readFile(stored), "first line\n") << log.dump(*task);
    EXPECT_TRUE(log.has(*task, ltFile, "\"" + str(logFile) + "\" grew while it was read")) << log.dump(*task);
    EXPECT_FALSE(toldChanged(*task)) << log.dump(*task);
    EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);

    log.lines.clear();
    run(*task, parts);
    EXPECT_EQ(fwtest::readFile(stored), "first line\nappended while read\n") << log.dump(*task);
}

// A move onto another file system stores the look's bytes and keeps the
// source, whose tail it did not store, saying why; the next run moves it.
TEST_F(GrownWhileRead, AMoveKeepsASourceThatGrew)
{
    const fs::path other = otherFileSystem();
    if (other.empty()) FW_SKIP_OR_FAIL() << "no second file system at /dev/shm";
    putFile(logFile, "first line\n");
    auto task = makeTask();
    task->TaskAction = taMove;
    task->DestLocal = str(other);
    task->ResetExpandedPaths();
    change = appendLine;
    runOnce(*task);
    EXPECT_EQ(fwtest::readFile(other / "app.log"), "first line\n") << log.dump(*task);
    ASSERT_TRUE(fs::exists(logFile));
    EXPECT_EQ(fwtest::readFile(logFile), "first line\nappended while read\n");
    EXPECT_TRUE(log.has(*task, ltWarning, "\"" + str(logFile) + "\" changed after it was read to be stored"))
        << log.dump(*task);
    EXPECT_FALSE(toldChanged(*task)) << log.dump(*task);

    change = nullptr;
    runOnce(*task);
    EXPECT_EQ(fwtest::readFile(other / "app.log"), "first line\nappended while read\n") << log.dump(*task);
    EXPECT_FALSE(fs::exists(logFile)) << log.dump(*task);
}

// What is not an append is told as changed once every try saw it so, and
// the copy stored before stays; one changed at the first try only is
// stored by the next try of the same run, without a word.
TEST_F(GrownWhileRead, ARewriteIsTriedAgainAndToldWhenItNeverSettles)
{
    struct Case {
        const char* name;
        void (*change)(const fs::path&);
    };
    const Case cases[] = {
        {"rewritten longer",
         [](const fs::path& file) { fwtest::writeFile(file, "Second version, longer than the first\n"); }},
        {"rewritten at its start", [](const fs::path& file) { fwtest::writeFile(file, "X" + fwtest::readFile(file)); }},
        {"truncated", [](const fs::path& file) { fs::resize_file(file, 3); }},
        {"replaced",
         [](const fs::path& file) {
             fwtest::writeFile(file.string() + ".new", fwtest::readFile(file) + "more\n");
             fs::rename(file.string() + ".new", file);
         }},
    };
    for (const Case& c : cases) {
        for (const bool settles : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (settles ? ", settles" : ", never settles"));
            fs::remove_all(dst);
            fs::create_directories(dst);
            putFile(logFile, "first version\n");
            auto task = makeTask(c.name);
            change = nullptr;
            runOnce(*task);
            ASSERT_EQ(fwtest::readFile(dst / "app.log"), "first version\n") << log.dump(*task);

            putFile(logFile, "first version, edited\n", kBaseTime + 100);
            int tries = 0;
            change = [&](const fs::path& file) {
                if (!settles || tries++ == 0) c.change(file);
            };
            runOnce(*task);
            change = nullptr;
            if (settles) {
                EXPECT_FALSE(toldChanged(*task)) << log.dump(*task);
                EXPECT_EQ(fwtest::readFile(dst / "app.log"), fwtest::readFile(logFile)) << log.dump(*task);
                EXPECT_FALSE(log.has(*task, ltError)) << log.dump(*task);
                continue;
            }
            EXPECT_TRUE(toldChanged(*task)) << log.dump(*task);
            EXPECT_EQ(fwtest::readFile(dst / "app.log"), "first version\n") << log.dump(*task);
            runOnce(*task);
            EXPECT_EQ(fwtest::readFile(dst / "app.log"), fwtest::readFile(logFile)) << log.dump(*task);
        }
    }
}

}  // namespace changingruns
