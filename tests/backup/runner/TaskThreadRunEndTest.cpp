// What a run leaves behind when its stores fail: no work file in the
// temporary folder, whichever road the file took to the destination; and
// no index that records what the disk lost.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "backup/model/RunOutcomes.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/runner/archive/ExternalEncryptor.h"
#include "platform/core/ProgramFolder.h"
#include "platform/process/ChildProcess.h"
#include "tests/backup/runner/RunnerTestSupport.h"
#include "tests/backup/runner/TaskThreadTestSupport.h"
#include "tests/support/Requirements.h"

using namespace runnertest;

namespace {

// A folder nothing can be written to, the run's user root or not: a
// read-only bind mount of itself where the system lets the test mount,
// else no write permission.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& folder) : folder_(folder)
    {
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0) {
            mounted_ = true;
            if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) return;
        }
        ::chmod(folder.c_str(), 0555);
    }
    ~ReadOnlyFolder()
    {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
        ::chmod(folder_.c_str(), 0755);
    }
    // Root writes through missing permissions: only the mount holds it off.
    bool holds() const { return mounted_ || ::geteuid() != 0; }

private:
    fs::path folder_;
    bool mounted_ = false;
};

void encrypted(TTask& task)
{
    task.CryptUse = true;
    task.CryptType = DefaultExternalEncryptors()[0].Name;
    task.CryptPassword = "pass word";
}

void zipped(TTask& task, bool each)
{
    task.CompressUse = true;
    task.CompressType = "BUILTIN";
    task.CompressSeparate = each;
    task.CompressFilename = "all.zip";
}

// The work files a storage finds beside those of the file it is handed: a
// store before it that failed left them.
class WorkFileWatch : public TLocalStorage {
public:
    WorkFileWatch(TTask& task, TRunContext& run, std::vector<std::string>& left)
        : TLocalStorage(task, run), left_(left)
    {
    }
    bool StoreFileEncrypted(const std::string& file, std::string& temporary) override
    {
        look(file);
        return TLocalStorage::StoreFileEncrypted(file, temporary);
    }
    bool StoreFileArchive(const std::string& file, std::string& temporary) override
    {
        look(file);
        return TLocalStorage::StoreFileArchive(file, temporary);
    }

private:
    void look(const std::string& file)
    {
        const std::string own = fs::path(file).filename().string() + ".";
        for (const auto& entry : fs::directory_iterator(Run.WorkFolder())) {
            const std::string name = entry.path().filename().string();
            if (!name.starts_with(own) && !name.starts_with(".vellumkeep-run")) left_.push_back(name);
        }
    }
    std::vector<std::string>& left_;
};

class FailedStores : public RunFixture {
protected:
    FailedStores() { platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path()); }
    ~FailedStores() override { platform::setProgramFolderOverride({}); }
};

}  // namespace

// A full or read-only destination refuses every store: each road removes
// its work file when its store fails, and the run's end takes its work
// folder with whatever is left in it.
TEST_F(FailedStores, AReadOnlyDestinationLeavesNoWorkFile)
{
    const std::vector<std::pair<const char*, std::function<void(TTask&)>>> roads = {
        {"the run's one archive", [](TTask& t) { zipped(t, false); }},
        {"the run's one archive, encrypted",
         [](TTask& t) {
             zipped(t, false);
             encrypted(t);
         }},
        {"an encrypted copy", encrypted},
        {"an archive of each file", [](TTask& t) { zipped(t, true); }},
        {"an encrypted archive of each file",
         [](TTask& t) {
             zipped(t, true);
             encrypted(t);
         }},
    };
    putFile(src / "a.txt", std::string(50'000, 'a'));
    putFile(src / "sub/b.txt", std::string(30'000, 'b'));
    const fs::path temp = dir / "temp";
    fs::create_directories(temp);
    setSettings([&](TGlobalSettings& s) {
        s.TempDirDefault = false;
        s.TempDirCustom = str(temp);
    });
    const ReadOnlyFolder readOnly(dst);
    if (!readOnly.holds()) FW_SKIP_OR_FAIL() << "root writes into the folder and the system lets no test mount";

    for (const auto& [name, apply] : roads) {
        for (const int workers : {1, 4}) {
            SCOPED_TRACE(std::string(name) + ", workers " + std::to_string(workers));
            log.lines.clear();
            auto task = makeTask();
            task->MaxNumberBeforeStop = 100;
            apply(*task);
            std::vector<std::string> left;
            TRunParts parts = TRunParts::Default();
            parts.workers = workers;
            parts.encryptor = [](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomEncryptor> {
                return std::make_unique<TExternalEncryptor>(t, &r, vkcrypt::KdfLimits{1, 8});
            };
            parts.storage = [&left](TTask& t, TRunContext& r) -> std::unique_ptr<TCustomStorage> {
                return std::make_unique<WorkFileWatch>(t, r, left);
            };
            run(*task, parts);
            EXPECT_TRUE(log.has(*task, ltError)) << log.dump(*task);
            EXPECT_TRUE(left.empty()) << left.front();
            EXPECT_TRUE(fs::is_empty(temp)) << namesIn(temp).front() << "\n" << log.dump(*task);
            EXPECT_TRUE(fs::is_empty(dst));
            fs::remove_all(temp);
            fs::create_directories(temp);
        }
    }
}

namespace {

// A file system whose disk takes every write into the page cache and loses
// it at the flush: ext4 on a loop device whose backing file lies on a tmpfs
// far smaller than the disk it stands for. Made where the system lets the
// test mount and attach loop devices.
class LosingDisk {
public:
    explicit LosingDisk(const fs::path& where) : backing_(where / "backing"), mountPoint_(where / "disk")
    {
        fs::create_directories(backing_);
        fs::create_directories(mountPoint_);
        if (::mount("tmpfs", backing_.c_str(), "tmpfs", 0, "size=3m") != 0) return;
        backingMounted_ = true;
        const fs::path image = backing_ / "disk.img";
        fwtest::writeFile(image, "");
        fs::resize_file(image, 64 << 20);
        const auto made = platform::process::runCaptured(
            {"mkfs.ext4", "-q", "-F", "-O", "^has_journal", "-E", "lazy_itable_init=1,nodiscard", image.string()});
        if (made.startError || made.status.shellCode() != 0) return;
        const auto attached = platform::process::runCaptured({"losetup", "-f", "--show", image.string()});
        if (attached.startError || attached.status.shellCode() != 0) return;
        loop_ = attached.output.substr(0, attached.output.find('\n'));
        mounted_ = ::mount(loop_.c_str(), mountPoint_.c_str(), "ext4", 0, "errors=continue,noinit_itable") == 0;
    }
    ~LosingDisk()
    {
        if (mounted_) ::umount2(mountPoint_.c_str(), 0);
        if (!loop_.empty()) platform::process::runCaptured({"losetup", "-d", loop_});
        if (backingMounted_) ::umount2(backing_.c_str(), MNT_DETACH);
    }
    bool ready() const { return mounted_; }
    const fs::path& path() const { return mountPoint_; }

private:
    fs::path backing_;
    fs::path mountPoint_;
    std::string loop_;
    bool backingMounted_ = false;
    bool mounted_ = false;
};

}  // namespace

// The flush at the end of a run fails on a disk that lost what the run
// wrote there: the run says so as an error, and the index records none of
// it (the one stored stays as it was). Every file system the run wrote to
// is flushed: also one that holds only its versions or obsolete files.
TEST_F(RunFixture, AFlushThatFailsIsAnErrorAndTheIndexRecordsNothingOfIt)
{
    struct Case {
        const char* name;
        std::function<void(TTask&, const fs::path& disk)> settings;
        std::function<void()> change;  // between a first run that ends well and the one that meets the lost disk
    };
    const std::string big(8 << 20, 'x');  // more than the disk's backing holds
    const std::vector<Case> cases = {
        {"copies", [](TTask& t, const fs::path& disk) { t.DestLocal = str(disk / "dst"); }, {}},
        {"versions in a folder of another file system",
         [](TTask& t, const fs::path& disk) {
             t.VersionsKeepType = vkArcFolder;
             t.VersionsKeepArcFolder = str(disk / "versions");
         },
         [&] { putFile(src / "big.bin", big + "changed", kBaseTime + 60); }},
        {"obsolete files in a folder of another file system",
         [](TTask& t, const fs::path& disk) {
             t.DeleteKind = adkMoveArcFolder;
             t.ArchiveFolder = str(disk / "obsolete");
         },
         [&] { fs::remove(src / "big.bin"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        fs::remove_all(src);
        fs::remove_all(dst);
        fs::create_directories(dst);
        putFile(src / "big.bin", big);
        putFile(src / "small.txt", "small");
        const LosingDisk disk(dir / "losing");
        if (!disk.ready()) FW_SKIP_OR_FAIL() << "the system lets no test mount a file system on a loop device";
        auto task = makeTask();
        task->ID = "flush";
        c.settings(*task, disk.path());
        const fs::path index = fs::path(task->GetDestinationFolder(-1)) / task->GetIndexFileName();
        std::string indexBefore;
        if (c.change) {
            run(*task);
            ASSERT_FALSE(log.has(*task, ltError)) << log.dump(*task);
            indexBefore = fwtest::readFile(index);
            c.change();
        }
        log.lines.clear();

        run(*task);

        EXPECT_TRUE(log.has(*task, ltError, "could not be written to it")) << log.dump(*task);
        EXPECT_TRUE(log.has(*task, ltError, "Index file can't be saved.")) << log.dump(*task);
        EXPECT_EQ(summary(*task).find(" 0 errors"), std::string::npos) << summary(*task);
        if (c.change)
            EXPECT_EQ(fwtest::readFile(index), indexBefore);
        else
            EXPECT_FALSE(fs::exists(fs::symlink_status(index)));
    }
}

// The destination folder renamed away, or its disk lazily unmounted, while
// a run stores into it: the run notices at its next flush that its root is
// no longer the folder it opened, says so once and fails, and loses none of
// the user's files on any road (what it stored lies in the folder it
// opened, the rest where it was).
TEST_F(RunFixture, ADestinationRenamedAwayMidRunIsToldOnceAndFailsTheRun)
{
    struct Case {
        const char* name;
        std::function<void(TTask&)> settings;
        bool unmounted = false;  // else renamed
    };
    const std::vector<Case> cases = {
        {"copy", [](TTask&) {}},
        {"move", [](TTask& t) { t.TaskAction = taMove; }},
        {"archive per file",
         [](TTask& t) {
             t.CompressUse = true;
             t.CompressSeparate = true;
         }},
        {"copy, unmounted", [](TTask&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        const fs::path moved = dir / "dst-moved";
        for (const fs::path& folder : {src, dst, moved}) fs::remove_all(folder);
        fs::create_directories(dst);
        if (c.unmounted && ::mount("tmpfs", dst.c_str(), "tmpfs", 0, "size=1m") != 0)
            FW_SKIP_OR_FAIL() << "the system lets no test mount a file system";
        for (const char* name : {"a.txt", "b.txt", "c.txt"}) putFile(src / name, name);
        auto task = makeTask();
        c.settings(*task);
        const std::uint32_t failedBefore = FailedRunsOf(task->ID);
        ScriptedParts parts;
        bool left = false;
        parts.afterFile = [&](TRunContext&, const std::string& file) {
            if (left || fs::path(file).filename() != "a.txt") return;
            if (c.unmounted)
                ::umount2(dst.c_str(), MNT_DETACH);
            else
                fs::rename(dst, moved);
            left = true;
        };

        run(*task, parts.parts());

        ASSERT_TRUE(left);
        const auto told = log.texts(*task, ltError);
        EXPECT_EQ(std::count_if(told.begin(), told.end(),
                                [&](const std::string& line) {
                                    return line.find("\"" + str(dst)) != std::string::npos
                                           && line.find("is no longer the folder the run opened")
                                                  != std::string::npos;
                                }),
                  1)
            << log.dump(*task);
        EXPECT_EQ(summary(*task).find(" 0 errors"), std::string::npos) << summary(*task);
        EXPECT_EQ(FailedRunsOf(task->ID), failedBefore + 1);
        if (c.unmounted) continue;
        EXPECT_FALSE(fs::exists(dst));
        const std::vector<std::string> stored = fs::exists(moved) ? namesIn(moved) : std::vector<std::string>{};
        for (const std::string name : {"a.txt", "b.txt", "c.txt"}) {
            SCOPED_TRACE(name);
            EXPECT_TRUE(fs::exists(src / name) || std::any_of(stored.begin(), stored.end(), [&](const std::string& file) {
                            return file.starts_with(name);
                        }));
        }
    }
}
