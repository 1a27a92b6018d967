/*
 * Starts a FUSE server process over a backing folder and takes the mount down again when the
 * object goes. The two sides talk through a private work folder: the constructor creates its rules
 * and failed-reads files, setRules() swaps the rules file, and the two log readers parse what the
 * server wrote there. A constructor that cannot finish leaves a reason in why_ and returns without
 * throwing for it, so mounted() has to be checked before the mount is used.
 */
#include "tests/support/FaultyMount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"
#include "tests/support/Waits.h"


namespace fwtest {
namespace {

// A mounted file system has a device number of its own, so a folder whose st_dev differs from its
// parent's is a mount's root. A path that cannot be examined counts as not mounted.
bool isMountPoint(const std::filesystem::path& folder)
{
    struct stat self {}, parent {};
    if (::stat(folder.c_str(), &self) != 0 || ::stat(folder.parent_path().c_str(), &parent) != 0) return false;
    return self.st_dev != parent.st_dev;
}

}  // namespace

FaultyMount::FaultyMount(const std::filesystem::path& backing, const std::filesystem::path& mountPoint,
                         FaultyMountOptions options)
    : mountPoint_(std::filesystem::absolute(mountPoint))
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        why_ = std::string("/dev/fuse cannot be opened: ") + std::strerror(errno);
        return;
    }
    // mkdtemp() overwrites the six X in place, hence a mutable string and not a path.
    std::string work = (std::filesystem::temp_directory_path() / "fw-faultfs-XXXXXX").string();
    if (!::mkdtemp(work.data())) {
        why_ = std::string("no folder for the rules: ") + std::strerror(errno);
        return;
    }
    // Set only once the folder exists: the destructor takes an empty path to mean there is nothing
    // to delete.
    workFolder_ = work;
    writeFile(workFolder_ / "rules", "");
    writeFile(workFolder_ / "failed-reads", "");
    std::filesystem::create_directories(mountPoint_);

    std::vector<std::string> argv = {FW_TEST_FAULTFS, std::filesystem::absolute(backing).string(),
                                     mountPoint_.string(), (workFolder_ / "rules").string(),
                                     (workFolder_ / "failed-reads").string()};
    if (options.directIo) argv.push_back("--direct-io");
    if (options.modesChecked) argv.push_back("--default-permissions");
    TestProcess::Options processOptions;
    processOptions.forwardErrors = true;
    server_ = std::make_unique<TestProcess>(argv, processOptions);
    if (!server_->started()) {
        why_ = "fw_test_faultfs did not start";
        return;
    }
    // The server mounts and then serves; it ends early only when mounting failed.
    const bool up = pollUntil([&] {
        return isMountPoint(mountPoint_) || server_->waitForExit(std::chrono::milliseconds(0)).has_value();
    });
    // The wait also ends when the server exits, so the mount itself is checked once more.
    mounted_ = up && isMountPoint(mountPoint_);
    if (!mounted_) why_ = "fw_test_faultfs did not mount " + mountPoint_.string();
}

FaultyMount::~FaultyMount()
{
    // MNT_DETACH takes the mount out of the tree at once, even while files on it are still open.
    if (mounted_ && ::umount2(mountPoint_.c_str(), MNT_DETACH) != 0) {
        // Not root: the FUSE helper may unmount what this user mounted.
        TestProcess unmount({"fusermount3", "-u", "-z", mountPoint_.string()});
        unmount.waitForExit(std::chrono::milliseconds(kLostEventMs));
    }
    if (server_ && server_->started()) {
        ::kill(server_->pid(), SIGTERM);
        server_->waitForExit(std::chrono::milliseconds(kLostEventMs));
    }
    server_.reset();
    std::error_code ignored;
    // The error_code overload reports a failed removal through its argument instead of throwing
    // out of the destructor.
    if (!workFolder_.empty()) std::filesystem::remove_all(workFolder_, ignored);
}

void FaultyMount::setRules(const std::string& rules)
{
    // Replaced whole, so the server never reads half a set.
    const std::filesystem::path next = workFolder_ / "rules.next";
    writeFile(next, rules);
    // A rename within one folder is atomic: a reader opening the file gets the old rules or the
    // new ones.
    std::filesystem::rename(next, workFolder_ / "rules");
}

namespace {

std::vector<std::string> linesOf(const std::filesystem::path& file)
{
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

std::vector<std::string> FaultyMount::failedReads() const
{
    return linesOf(workFolder_ / "failed-reads");
}

std::vector<std::string> FaultyMount::held() const
{
    // The server's hold log sits beside failed-reads; while the file does not exist the list is
    // empty.
    return linesOf(workFolder_ / "failed-reads.held");
}

}  // namespace fwtest
