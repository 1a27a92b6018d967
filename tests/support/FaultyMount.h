#pragma once

// A folder seen through a FUSE file system of our own (fw_test_faultfs) that
// fails where the test says: reads and opens answering EIO, writes lost past
// a size, times and renames that never stick, times kept to whole seconds.
// Mounted by the constructor, unmounted and its server reaped by the
// destructor. The rules may change while it is mounted; one rule a line:
//
//   eio-read PATH OFFSET LENGTH    reads overlapping the range fail (LENGTH * = to the end)
//   eio-open PATH                  opening fails
//   eio-write PATH                 writes fail
//   lose-writes-beyond PATH BYTES  writes past BYTES answer success and store nothing
//   drop-times                     setting times answers success and changes nothing
//   drop-renames                   renames answer success and change nothing
//   time-granularity SECONDS       times reported and set rounded down to whole SECONDS
//   failed-read-delay MS           a failed read takes MS milliseconds first
//   hold PATH                      reads and listings wait (the whole file system with them) until the rule goes
//
// PATH is relative to the mount's root and starts with '/'; '*' means every
// file. Without direct I/O the kernel's page cache sits between: a failed
// read is tried again page by page, so bad ranges should be page-aligned.

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fwtest {

class TestProcess;

struct FaultyMountOptions {
    // Every read and write reaches the file system as the caller issued it.
    bool directIo = false;
    // The kernel checks access by the modes, so that they bind a caller
    // without the capabilities that pass them (the server reads as root).
    bool modesChecked = false;
};

class FaultyMount {
public:
    FaultyMount(const std::filesystem::path& backing, const std::filesystem::path& mountPoint,
                FaultyMountOptions options = {});
    ~FaultyMount();
    FaultyMount(const FaultyMount&) = delete;
    FaultyMount& operator=(const FaultyMount&) = delete;

    bool mounted() const { return mounted_; }
    // Why it did not mount.
    const std::string& why() const { return why_; }
    const std::filesystem::path& root() const { return mountPoint_; }

    // Replaces every rule; in force for the next operation.
    void setRules(const std::string& rules);
    // One "PATH OFFSET LENGTH" for each read that failed, in order.
    std::vector<std::string> failedReads() const;
    // One PATH for each read or listing a hold stopped, in order.
    std::vector<std::string> held() const;

private:
    std::filesystem::path mountPoint_;
    std::filesystem::path workFolder_;
    std::unique_ptr<TestProcess> server_;
    bool mounted_ = false;
    std::string why_;
};

}  // namespace fwtest
