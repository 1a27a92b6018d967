// The decrypt wizard's engine on many files at once: the bundled helper's
// work runs on several threads, yet the report, the counts and the first
// failure follow the list, and a stop leaves only whole files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include "backup/crypt/CryptFile.h"
#include "backup/model/Settings.h"
#include "backup/runner/decrypt/DecryptFilesJob.h"
#include "platform/core/ProgramFolder.h"
#include "platform/files/MountTable.h"
#include "tests/support/ProcessTestSupport.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/Waits.h"

namespace fs = std::filesystem;
using platform::files::MountEntry;
using platform::files::MountTable;

namespace {

constexpr const char* kPassword = "pw";
const std::string kWrong = "Error decrypting file \"%s\". (crypt: wrong password or damaged file)";

std::vector<std::string> namesBelow(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
    return names;
}

std::string replaced(std::string text, const std::string& value)
{
    return text.replace(text.find("%s"), 2, value);
}

// From now on the kernel refuses renameat2 with RENAME_NOREPLACE (EINVAL)
// on the calling thread and the threads and programs it starts, as some
// FUSE and network file systems do; other threads go on as before. False
// where that cannot be set up.
bool refuseRenamesThatNeverReplace()
{
#if defined(__x86_64__)
    constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
    return false;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[4])),  // the flags' low half
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_NOREPLACE, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EINVAL & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class DecryptFilesJobTest : public testing::Test {
protected:
    DecryptFilesJobTest()
    {
        platform::setProgramFolderOverride(fs::path(CRYPT_PROGRAM).parent_path());
        LoadSettings();
        // Files of another program, which runs once per file.
        const fs::path script = fwtest::writeScript(dir / "copier", "cp \"$1\" \"$2\"\n");
        auto item = std::make_unique<TExternalEncryptorSettings>();
        item->SetCommands({kCopier, "", "", script.string() + " %%S %%D %%P", "crypt"});
        GlobalSettings().ExternalEncryptors.Add(std::move(item));
        PublishSettings();
    }
    ~DecryptFilesJobTest() override
    {
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
        platform::setProgramFolderOverride({});
    }

    static constexpr const char* kCopier = "Copier";
    static std::string bundled() { return DefaultExternalEncryptors()[0].Name; }

    // A file the bundled helper made of the bytes (cheap key derivation).
    fs::path sealed(const std::string& name, const std::string& bytes, vkcrypt::Keyring* keys = nullptr)
    {
        const fs::path plain = dir / "plain" / name, file = source / (name + ".crypt");
        fs::create_directories(plain.parent_path());
        fs::create_directories(file.parent_path());
        fwtest::writeFile(plain, bytes);
        EXPECT_TRUE((keys ? *keys : keys_).encryptFile(plain.string(), file.string())) << name;
        return file;
    }

    struct Result {
        TDecryptOutcome outcome;
        std::vector<std::string> lines;
        std::vector<int> progress;
    };
    // `seen` hears each report line as it comes.
    // `checked` runs on the thread of each file between its folder's check and its first write.
    Result run(const std::vector<fs::path>& files, bool keep, const std::string& decryptor = bundled(),
               const std::function<void(const std::string&)>& seen = {}, std::stop_token stop = {},
               const std::function<void(std::size_t)>& checked = {})
    {
        TDecryptRequest request;
        request.decryptor = decryptor;
        request.password = kPassword;
        request.targetFolder = target.string();
        request.keepStructure = keep;
        for (const fs::path& file : files) request.sources.push_back(file.string());
        Result result;
        TDecryptFilesJob job;
        job.OnLine = [&](const std::string& line) {
            result.lines.push_back(line);
            if (seen) seen(line);
        };
        job.OnProgress = [&](int position) { result.progress.push_back(position); };
        job.OnFileChecked = checked;
        result.outcome = job.Run(request, MountTable({MountEntry{"root", "/", "ext4", "rw"}}), std::move(stop));
        return result;
    }

    // Where a file goes with the structure kept.
    fs::path keptPath(const fs::path& file) const
    {
        return fs::path(target.string() + file.parent_path().string()) / file.stem();
    }

    // Names below the target that begin with ".": a temporary file left.
    std::vector<std::string> hiddenLeft() const
    {
        std::vector<std::string> left;
        if (!fs::exists(target)) return left;
        for (const auto& entry : fs::recursive_directory_iterator(target))
            if (entry.path().filename().string().starts_with(".")) left.push_back(entry.path().string());
        return left;
    }

    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir;
    fs::path source = dir / "source";
    fs::path target = dir / "target";
    vkcrypt::Keyring keys_{kPassword, vkcrypt::KdfLimits{1, 8}};
};

TEST_F(DecryptFilesJobTest, ManyFilesDoneOutOfOrderAreReportedInListOrder)
{
    // The first file is large, so that others are done before it; every
    // ninth is another password's, every thirteenth cut short.
    vkcrypt::Keyring other("other", vkcrypt::KdfLimits{1, 8});
    std::vector<fs::path> files;
    std::vector<bool> good;
    for (int i = 0; i < 400; ++i) {
        const std::string name = "d" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".txt";
        const std::string bytes = i == 0 ? std::string(6 << 20, 'x') : "file " + std::to_string(i);
        files.push_back(sealed(name, bytes, i % 9 == 4 ? &other : nullptr));
        if (i % 13 == 5) fs::resize_file(files.back(), fs::file_size(files.back()) - 3);
        good.push_back(i % 9 != 4 && i % 13 != 5);
    }
    const Result result = run(files, true);

    std::vector<std::string> expected{"Using decryption algorithm " + bundled() + ".",
                                      "Decrypting to " + target.string() + "/.", "Decryption started."};
    int decrypted = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        expected.push_back("Decrypting file \"" + files[i].string() + "\".");
        if (!good[i]) expected.push_back(replaced(kWrong, files[i].string()));
        decrypted += good[i];
    }
    expected.push_back("Decryption finished.");
    EXPECT_EQ(result.lines, expected);
    std::vector<int> positions(files.size());
    for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int>(i);
    positions.insert(positions.begin(), 0);  // the start
    EXPECT_EQ(result.progress, positions);

    EXPECT_EQ(result.outcome.decrypted, decrypted);
    EXPECT_EQ(result.outcome.notDecrypted, static_cast<int>(files.size()) - decrypted);
    EXPECT_EQ(result.outcome.firstFailedFile, files[4].string());
    EXPECT_EQ(result.outcome.firstReason, "crypt: wrong password or damaged file");
    for (std::size_t i = 0; i < files.size(); ++i) {
        const fs::path out = keptPath(files[i]);
        if (good[i]) {
            EXPECT_EQ(fwtest::readFile(out), i == 0 ? std::string(6 << 20, 'x') : "file " + std::to_string(i)) << out;
        } else {
            EXPECT_FALSE(fs::exists(out)) << out;
        }
    }
    EXPECT_EQ(hiddenLeft(), std::vector<std::string>{});
}

// A file the helper refuses has a wrong password or is damaged, which it
// cannot tell apart. Only when no file of the list opens is the password
// taken for refused: said once, and nothing is left behind (not even the
// target folder the run made). Refused files ahead of the first that opens
// are each named, in list order.
TEST_F(DecryptFilesJobTest, APasswordIsRefusedOnlyWhenNoFileOpensWithIt)
{
    vkcrypt::Keyring other("other", vkcrypt::KdfLimits{1, 8});
    struct Case {
        const char* name;
        int files;
        int refusedAhead;  // files of another password at the head of the list
    };
    for (const Case& c : {Case{"every file refused", 20, 20}, Case{"the first four refused", 10, 4},
                          Case{"only the last opens", 6, 5}}) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source);
        fs::remove_all(target);
        std::vector<fs::path> files;
        for (int i = 0; i < c.files; ++i)
            files.push_back(sealed("d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt",
                                   "file " + std::to_string(i), i < c.refusedAhead ? &other : nullptr));
        const Result result = run(files, true);

        std::vector<std::string> expected{"Using decryption algorithm " + bundled() + ".",
                                          "Decrypting to " + target.string() + "/.", "Decryption started."};
        if (c.refusedAhead == c.files) {
            expected.push_back("The password was refused: no file of the list opens with it, so none was decrypted.");
        } else {
            for (int i = 0; i < c.files; ++i) {
                expected.push_back("Decrypting file \"" + files[i].string() + "\".");
                if (i < c.refusedAhead) expected.push_back(replaced(kWrong, files[i].string()));
            }
            expected.push_back("Decryption finished.");
        }
        EXPECT_EQ(result.lines, expected);
        EXPECT_EQ(result.outcome.decrypted, c.files - c.refusedAhead);
        EXPECT_EQ(result.outcome.notDecrypted, c.refusedAhead);
        EXPECT_EQ(result.outcome.firstFailedFile, files[0].string());
        EXPECT_EQ(result.outcome.firstReason, c.refusedAhead == c.files ? "the password was refused"
                                                                        : "crypt: wrong password or damaged file");
        for (int i = 0; i < c.files; ++i) {
            if (i < c.refusedAhead) {
                EXPECT_FALSE(fs::exists(keptPath(files[i]))) << files[i];
            } else {
                EXPECT_EQ(fwtest::readFile(keptPath(files[i])), "file " + std::to_string(i)) << files[i];
            }
        }
        if (c.refusedAhead == c.files) {
            EXPECT_FALSE(fs::exists(target));
        }
        EXPECT_EQ(hiddenLeft(), std::vector<std::string>{});
    }
}

// Nothing is replaced: a name the target folder already holds (a file, a
// folder) or that a file listed earlier took is passed over for the first
// free "name (n).ext", in list order, and the report names where it went;
// every file counted as decrypted is in the target.
TEST_F(DecryptFilesJobTest, NamesAlreadyThereAndNamesTwoListedFilesShare)
{
    vkcrypt::Keyring other("other", vkcrypt::KdfLimits{1, 8});
    fs::create_directories(target / "folder.txt");
    fwtest::writeFile(target / "folder.txt" / "inside", "kept");
    fwtest::writeFile(target / "kept.txt", "old");
    fwtest::writeFile(target / "refused.txt", "old");
    std::vector<fs::path> files{
        sealed("kept.txt", "new"),
        sealed("refused.txt", "new", &other),
        sealed("folder.txt", "a file where a folder is"),
    };
    // Flat, three folders' files of one name.
    for (int i = 0; i < 40; ++i) {
        const std::string name = "same" + std::to_string(i) + ".txt";
        files.push_back(sealed("one/" + name, "first " + name));
        files.push_back(sealed("two/" + name, "second " + name, i % 4 == 3 ? &other : nullptr));
        files.push_back(sealed("three/" + name, "third " + name));
    }
    const Result result = run(files, false);

    EXPECT_EQ(fwtest::readFile(target / "kept.txt"), "old");
    EXPECT_EQ(fwtest::readFile(target / "kept (2).txt"), "new");
    EXPECT_EQ(fwtest::readFile(target / "refused.txt"), "old");
    EXPECT_FALSE(fs::exists(target / "refused (2).txt"));
    EXPECT_EQ(fwtest::readFile(target / "folder.txt" / "inside"), "kept");
    EXPECT_EQ(fwtest::readFile(target / "folder (2).txt"), "a file where a folder is");
    for (int i = 0; i < 40; ++i) {
        const std::string name = "same" + std::to_string(i);
        EXPECT_EQ(fwtest::readFile(target / (name + ".txt")), "first " + name + ".txt");
        // Names are given in list order before anything is decrypted: a refused
        // file leaves its name unused.
        if (i % 4 == 3)
            EXPECT_FALSE(fs::exists(target / (name + " (2).txt")));
        else
            EXPECT_EQ(fwtest::readFile(target / (name + " (2).txt")), "second " + name + ".txt");
        EXPECT_EQ(fwtest::readFile(target / (name + " (3).txt")), "third " + name + ".txt");
    }
    EXPECT_EQ(result.outcome.decrypted, 2 + 40 + 30 + 40);
    EXPECT_EQ(result.outcome.notDecrypted, 1 + 10);
    EXPECT_EQ(result.outcome.firstFailedFile, files[1].string());
    // What the finish page counts is what the target holds.
    std::size_t filesInTarget = 0;
    for (const auto& entry : fs::recursive_directory_iterator(target))
        if (entry.is_regular_file()) ++filesInTarget;
    EXPECT_EQ(filesInTarget, static_cast<std::size_t>(result.outcome.decrypted) + 3);  // and the three kept
    const auto said = [&](const std::string& line) {
        return std::find(result.lines.begin(), result.lines.end(), line) != result.lines.end();
    };
    EXPECT_TRUE(said("Kept as \"" + (target / "kept (2).txt").string() + "\": the name \"kept.txt\" was taken."))
        << testing::PrintToString(result.lines);
    EXPECT_TRUE(said("Kept as \"" + (target / "same0 (3).txt").string() + "\": the name \"same0.txt\" was taken."));
    EXPECT_FALSE(said("Kept as \"" + (target / "same0.txt").string() + "\": the name \"same0.txt\" was taken."));
    EXPECT_EQ(hiddenLeft(), std::vector<std::string>{});
}

// Where the file system refuses a rename that never replaces, each file
// takes its name by a second name instead, for the bundled helper's files
// and another program's alike, and still never over a file of that name.
TEST_F(DecryptFilesJobTest, AFileSystemThatRefusesRenamesThatNeverReplaceGetsEveryFile)
{
    const std::vector<fs::path> files{sealed("taken.txt", "new"), sealed("a.txt", "a"), sealed("b.txt", "b")};
    for (const std::string& decryptor : {bundled(), std::string(kCopier)}) {
        SCOPED_TRACE(decryptor);
        fs::remove_all(target);
        fs::create_directories(target);
        fwtest::writeFile(target / "taken.txt", "old");
        fwtest::writeFile(target / "probe", "");
        bool refusing = false;
        int probe = 0;
        Result result;
        std::thread([&] {
            if (!refuseRenamesThatNeverReplace()) return;
            refusing = true;
            probe = ::renameat2(AT_FDCWD, (target / "probe").c_str(), AT_FDCWD, (target / "probed").c_str(),
                                RENAME_NOREPLACE) == 0 ? 0 : errno;
            fs::remove(target / "probe");
            result = run(files, false, decryptor);
        }).join();
        ASSERT_TRUE(refusing) << "a seccomp filter cannot be set up here";
        ASSERT_EQ(probe, EINVAL);

        EXPECT_EQ(result.outcome.decrypted, 3) << testing::PrintToString(result.lines);
        EXPECT_EQ(result.outcome.notDecrypted, 0);
        // The copier's files are its sources' bytes.
        const auto made = [&](std::size_t i, const std::string& plain) {
            return decryptor == kCopier ? fwtest::readFile(files[i]) : plain;
        };
        EXPECT_EQ(fwtest::readFile(target / "taken.txt"), "old");
        EXPECT_EQ(fwtest::readFile(target / "taken (2).txt"), made(0, "new"));
        EXPECT_EQ(fwtest::readFile(target / "a.txt"), made(1, "a"));
        EXPECT_EQ(fwtest::readFile(target / "b.txt"), made(2, "b"));
        EXPECT_EQ(hiddenLeft(), std::vector<std::string>{});
    }
}

TEST_F(DecryptFilesJobTest, AStopLetsTheFilesUnderWayFinishAndCountsTheOthers)
{
    struct Case {
        std::string decryptor;
        int files;
        bool oneByOne;  // another program's files are decrypted one after the other
    };
    for (const Case& c : {Case{bundled(), 1000, false}, Case{kCopier, 40, true}}) {
        SCOPED_TRACE(c.decryptor);
        fs::remove_all(source);
        fs::remove_all(target);
        std::vector<fs::path> files;
        for (int i = 0; i < c.files; ++i)
            files.push_back(sealed("d" + std::to_string(i % 20) + "/f" + std::to_string(i),
                                   std::to_string(i) + std::string(32 << 10, 'b')));
        std::stop_source stop;
        int announced = 0;
        const auto stopAtTheTenth = [&](const std::string& line) {
            if (line.starts_with("Decrypting file") && ++announced == 10) stop.request_stop();
        };
        const Result result = run(files, true, c.decryptor, stopAtTheTenth, stop.get_token());

        EXPECT_EQ(result.outcome.decrypted + result.outcome.notDecrypted, c.files);
        EXPECT_GE(result.outcome.decrypted, 10);
        if (c.oneByOne) {
            EXPECT_EQ(result.outcome.decrypted, 10);
        }
        // Threads may have done every file before the stop came, on a busy machine.
        const bool stopped = result.outcome.notDecrypted > 0;
        EXPECT_TRUE(stopped || !c.oneByOne);
        if (stopped) {
            EXPECT_EQ(result.outcome.firstReason, "the run stopped before it");
        }
        EXPECT_EQ(std::count(result.lines.begin(), result.lines.end(), "Decryption finished."), stopped ? 0 : 1);
        // Exactly the files reported are there, whole; no folder made for the others is left.
        int there = 0;
        for (const fs::path& file : files) {
            const bool reported = std::find(result.lines.begin(), result.lines.end(),
                                            "Decrypting file \"" + file.string() + "\".") != result.lines.end();
            const fs::path out = keptPath(file);
            EXPECT_EQ(fs::exists(out), reported) << out;
            // The copier's output is the file it was given.
            const fs::path plain = dir / "plain" / file.lexically_relative(source).replace_extension();
            if (reported) {
                EXPECT_EQ(fwtest::readFile(out), fwtest::readFile(c.oneByOne ? file : plain)) << out;
            }
            there += fs::exists(out);
        }
        EXPECT_EQ(there, result.outcome.decrypted);
        for (const auto& entry : fs::recursive_directory_iterator(target)) {
            if (entry.is_directory()) {
                EXPECT_FALSE(fs::is_empty(entry.path())) << entry.path();
            }
        }
        EXPECT_EQ(hiddenLeft(), std::vector<std::string>{});
    }
}

// The folder is swapped while a file is under way, after its folder was
// checked. That file still lands in the folder checked, wherever that now
// is, on the threads of the bundled helper's work as through another
// program, which is given its private folder itself, not a path through
// the swapped one. No file lands where the link leads.
TEST_F(DecryptFilesJobTest, AFolderTurnedIntoALinkOutWhileAFileIsUnderWayLeavesNothingOutside)
{
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    struct Case {
        std::string decryptor;
        int files;
        bool underWayLands;
    };
    for (const Case& c : {Case{bundled(), 64, true}, Case{kCopier, 6, true}}) {
        SCOPED_TRACE(c.decryptor);
        fs::remove_all(source);
        fs::remove_all(target);
        std::vector<fs::path> files;
        for (int i = 0; i < c.files; ++i) files.push_back(sealed("d/f" + std::to_string(i), "bytes " + std::to_string(i)));
        const fs::path folder = keptPath(files[0]).parent_path();
        std::mutex swapping;
        std::condition_variable swappedNow;
        bool swapped = false;
        const Result result = run(files, true, c.decryptor, {}, {}, [&](std::size_t index) {
            std::unique_lock lock(swapping);
            if (index > 3 && index + 1 < files.size()) {
                // Held until the swap, so the last file is checked after it on any number of threads.
                swappedNow.wait_for(lock, std::chrono::milliseconds(fwtest::kLostEventMs), [&] { return swapped; });
                return;
            }
            if (swapped || index != 3) return;
            fs::rename(folder, target / "moved");
            fs::create_directory_symlink(outside, folder);
            swapped = true;
            swappedNow.notify_all();
        });

        ASSERT_TRUE(swapped);
        EXPECT_EQ(namesBelow(outside), std::vector<std::string>{});
        if (c.underWayLands) {
            // The other program only copies what it is given.
            EXPECT_EQ(fwtest::readFile(target / "moved" / "f3"),
                      c.decryptor == bundled() ? std::string("bytes 3") : fwtest::readFile(files[3]));
        } else {
            EXPECT_FALSE(fs::exists(target / "moved" / "f3"));
        }
        int there = 0;
        for (const fs::path& file : files) there += fs::exists(target / "moved" / file.stem());
        EXPECT_EQ(there, result.outcome.decrypted);
        EXPECT_EQ(result.outcome.decrypted + result.outcome.notDecrypted, c.files);
        EXPECT_GE(result.outcome.notDecrypted, 1);
        const auto refused = std::find(result.lines.begin(), result.lines.end(),
                                       replaced("Error decrypting file \"%s\". (its folder leads out of the target folder)",
                                                files.back().string()));
        EXPECT_NE(refused, result.lines.end()) << testing::PrintToString(result.lines);
        EXPECT_EQ(hiddenLeft(), std::vector<std::string>{});
        fs::remove(folder);
    }
}

TEST_F(DecryptFilesJobTest, AFolderTurnedIntoALinkOutDuringTheRunGetsNoMoreFiles)
{
    // One file after the other: the swap comes between two files.
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::vector<fs::path> files;
    for (int i = 0; i < 4; ++i) files.push_back(sealed("d/f" + std::to_string(i), "bytes"));
    const fs::path folder = keptPath(files[0]).parent_path();
    bool swapped = false;
    const Result result = run(files, true, kCopier, [&](const std::string& line) {
        if (swapped || !line.starts_with("Decrypting file")) return;
        fs::rename(folder, target / "moved");
        fs::create_directory_symlink(outside, folder);
        swapped = true;
    });

    EXPECT_TRUE(fs::exists(target / "moved" / "f0"));
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(result.outcome.decrypted, 1);
    EXPECT_EQ(result.outcome.notDecrypted, 3);
    EXPECT_EQ(result.outcome.firstFailedFile, files[1].string());
    EXPECT_EQ(result.outcome.firstReason, "its folder leads out of the target folder");
}

// Another program swaps the folder above its private folder for a link
// while it works, and puts a private folder of the same name where the link
// leads, as another user who can write to the target might: what it
// writes still lands in the private folder made for it, and from there
// where it belongs.
TEST_F(DecryptFilesJobTest, AnotherProgramWritesIntoItsPrivateFolderWhateverItsParentBecomes)
{
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    const fs::path file = sealed("d/f0", "plain text");
    const fs::path folder = keptPath(file).parent_path();
    fs::create_directories(folder);
    const fs::path script = fwtest::writeScript(
        dir / "swapper", "private=$(ls -A '" + folder.string() + "' | grep '^\\.decrypt-')\n"
                         "mv '" + folder.string() + "' '" + (target / "moved").string() + "'\n"
                         "ln -s '" + outside.string() + "' '" + folder.string() + "'\n"
                         "mkdir '" + outside.string() + "'/\"$private\"\n"
                         "cp \"$1\" \"$2\"\n");
    auto item = std::make_unique<TExternalEncryptorSettings>();
    item->SetCommands({"Swapper", "", "", script.string() + " %%S %%D %%P", "crypt"});
    GlobalSettings().ExternalEncryptors.Add(std::move(item));
    PublishSettings();

    const Result result = run({file}, true, "Swapper");

    for (const auto& entry : fs::recursive_directory_iterator(outside))
        EXPECT_FALSE(entry.is_regular_file()) << entry.path();
    EXPECT_EQ(result.outcome.decrypted, 1) << testing::PrintToString(result.lines);
    EXPECT_EQ(fwtest::readFile(target / "moved" / "f0"), fwtest::readFile(file));
    fs::remove(folder);
}

}  // namespace

// A decrypted file carries the time of the file it came from, to the
// nanosecond the file system keeps.
TEST_F(DecryptFilesJobTest, DecryptedFilesKeepTheTimeOfTheirEncryptedFiles)
{
    const auto time = fs::file_time_type::clock::now() - std::chrono::hours(300);
    std::vector<fs::path> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(sealed("d/f" + std::to_string(i) + ".txt", "file " + std::to_string(i)));
        fs::last_write_time(files.back(), time + std::chrono::milliseconds(1234 * i + 1));
    }
    const Result result = run(files, true);
    ASSERT_EQ(result.outcome.decrypted, 3);
    for (const fs::path& file : files) EXPECT_EQ(fs::last_write_time(keptPath(file)), fs::last_write_time(file)) << file;
}
