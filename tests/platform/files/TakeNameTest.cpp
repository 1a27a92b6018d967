#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <functional>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <set>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform/core/UniqueFd.h"
#include "platform/files/RenameNoReplace.h"
#include "platform/files/TakeName.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::files;

namespace {

std::set<std::string> namesTaken(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

SeenTarget seenFile(const fs::path& file)
{
    struct stat status {};
    EXPECT_EQ(::stat(file.c_str(), &status), 0);
    return SeenTarget::file(status.st_size,
                            static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
                            status.st_dev, status.st_ino);
}

platform::UniqueFd folderFd(const fs::path& folder)
{
    return platform::UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// A system call the child's kernel answers with an error, for any folder
// or only where its first argument is the given descriptor.
struct Refusal {
    long call;
    int error;
    int onlyFolder = -1;
};

// The step's answer, run in a child whose listed system calls fail as a
// file system without them would make them fail.
int answerWithout(const std::vector<Refusal>& refusals, const std::function<int()>& step)
{
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<sock_filter> filter;
        filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        for (const Refusal& refusal : refusals) {
            const sock_filter deny = BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<__u32>(refusal.error));
            if (refusal.onlyFolder < 0) {
                filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(refusal.call), 0, 1));
                filter.push_back(deny);
                continue;
            }
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(refusal.call), 0, 4));
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
            filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(refusal.onlyFolder), 0, 1));
            filter.push_back(deny);
            filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        }
        filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0
            || ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0)
            ::_exit(254);
        ::_exit(step() & 0xFF);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

class TakeNameTest : public ::testing::Test {
protected:
    fwtest::TempDir dir;
    fs::path from = dir / "from";
    fs::path to = dir / "to";
    platform::UniqueFd fromFolder, toFolder;

    void SetUp() override
    {
        fs::create_directories(from);
        fs::create_directories(to);
        fromFolder = folderFd(from);
        toFolder = folderFd(to);
        fwtest::writeFile(from / ".copy.~tmp", "new copy");
    }
};

}  // namespace

// The name as the store saw it decides: a free name is taken only while it
// is free, the seen file replaced only while it is the one seen; anything
// else there stays as it is, and whoever recorded the temporary name hears
// that it did not take the name before the caller removes it.
TEST_F(TakeNameTest, TakesTheNameOnlyOverWhatWasSeen)
{
    struct Case {
        const char* name;
        std::function<SeenTarget()> seen;  // made before `meanwhile`
        std::function<void()> meanwhile;   // while the copy is made
        int answer;
        std::string content;  // under the name afterwards
    };
    const auto existing = [&] {
        fwtest::writeFile(to / "a", "stored");
        return seenFile(to / "a");
    };
    const std::vector<Case> cases = {
        {"free and still free", [] { return SeenTarget::nothing(); }, [] {}, 0, "new copy"},
        {"free, then taken", [] { return SeenTarget::nothing(); }, [&] { fwtest::writeFile(to / "a", "user's"); },
         kNameTaken, "user's"},
        {"seen and unchanged", existing, [] {}, 0, "new copy"},
        {"seen, then rewritten", existing, [&] { fwtest::writeFile(to / "a", "user's edit"); }, kNameTaken,
         "user's edit"},
        {"seen, then deleted", existing, [&] { fs::remove(to / "a"); }, 0, "new copy"},
        {"seen, set aside under a second name", existing,
         [&] { fs::create_hard_link(to / "a", to / "a (version)"); }, 0, "new copy"},
        {"nothing decided", [] { return SeenTarget::anything(); }, [&] { fwtest::writeFile(to / "a", "any"); }, 0,
         "new copy"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(to);
        fs::create_directories(to);
        toFolder = folderFd(to);
        fwtest::writeFile(from / ".copy.~tmp", "new copy");
        const SeenTarget seen = c.seen();
        c.meanwhile();
        std::vector<std::string> steps;
        const NameHooks hooks{[&](const std::string& temporary) {
                                  steps.push_back("before " + temporary);
                                  return true;
                              },
                              [&] { steps.push_back("withdrawn"); }};
        EXPECT_EQ(takeName(fromFolder.get(), ".copy.~tmp", toFolder.get(), "a", seen, hooks), c.answer);
        EXPECT_EQ(fwtest::readFile(to / "a"), c.content);
        std::vector<std::string> expected{"before .copy.~tmp"};
        if (c.answer != 0) expected.push_back("withdrawn");
        EXPECT_EQ(steps, expected);
        // Not taken: the temporary is the caller's to remove.
        EXPECT_EQ(fs::exists(from / ".copy.~tmp"), c.answer != 0);
    }
}

// A refusal before the name comes first: nothing is looked at or renamed,
// and nothing was recorded to withdraw.
TEST_F(TakeNameTest, ARefusalLeavesEverythingAsItWas)
{
    fwtest::writeFile(to / "a", "stored");
    bool withdrawn = false;
    const NameHooks hooks{[](const std::string&) { return false; }, [&] { withdrawn = true; }};
    EXPECT_EQ(takeName(fromFolder.get(), ".copy.~tmp", toFolder.get(), "a", seenFile(to / "a"), hooks), kNameRefused);
    EXPECT_EQ(fwtest::readFile(to / "a"), "stored");
    EXPECT_TRUE(fs::exists(from / ".copy.~tmp"));
    EXPECT_FALSE(withdrawn);
}

// File systems that refuse a rename that cannot replace (some FUSE and
// network file systems), some of them without hard links too, and a disk
// that fails the last unlink: the name is never taken over another file,
// success means the copy lies under its name alone, and a failure leaves
// it under its old name alone.
TEST_F(TakeNameTest, WithoutARenameThatCannotReplace)
{
    struct Case {
        const char* name;
        bool links;          // hard links work
        bool unlinkFails;    // removing the old name fails (EIO)
        bool taken;          // another file has the name
        int answer;
        std::set<std::string> fromAfter, toAfter;
    };
    const std::vector<Case> cases = {
        {"by a link", true, false, false, 0, {}, {"a"}},
        {"by a link, the name taken", true, false, true, EEXIST, {".copy.~tmp"}, {"a"}},
        {"no hard links", false, false, false, 0, {}, {"a"}},
        {"no hard links, the name taken", false, false, true, EEXIST, {".copy.~tmp"}, {"a"}},
        {"the old name cannot be removed", true, true, false, EIO, {".copy.~tmp"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(to);
        fs::create_directories(to);
        toFolder = folderFd(to);
        fwtest::writeFile(from / ".copy.~tmp", "new copy");
        if (c.taken) fwtest::writeFile(to / "a", "user's");
        std::vector<Refusal> refusals{{SYS_renameat2, EINVAL}};
        if (!c.links) refusals.push_back({SYS_linkat, EPERM});
        if (c.unlinkFails) refusals.push_back({SYS_unlinkat, EIO, fromFolder.get()});
        const int from = fromFolder.get(), to = toFolder.get();
        EXPECT_EQ(answerWithout(refusals,
                                [&] { return takeName(from, ".copy.~tmp", to, "a", SeenTarget::nothing()); }),
                  c.answer);
        EXPECT_EQ(namesTaken(this->from), c.fromAfter);
        EXPECT_EQ(namesTaken(this->to), c.toAfter);
        if (c.toAfter.contains("a")) {
            EXPECT_EQ(fwtest::readFile(this->to / "a"), c.taken ? "user's" : "new copy");
        }
        // The plain rename that cannot replace answers as the helper does.
        if (c.answer == 0) continue;
        EXPECT_EQ(answerWithout(refusals,
                                [&] { return renameNoReplaceAt(from, ".copy.~tmp", to, "a"); }),
                  c.answer);
    }
}
