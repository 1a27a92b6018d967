#pragma once

// Where a decryption run puts its files: the target folders as the run found
// them, the folders it made on the way, the free names it gave its files,
// and the private folder another program writes one file into.

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>
#include <sys/types.h>

#include "platform/core/UniqueFd.h"

// A target folder as the run found it the first time a file led to it.
struct TTargetFolder {
    enum class State { Ready, Outside, NotMade, Unusable } state = State::Ready;
    int error = 0;          // NotMade: why
    std::string reason;     // Unusable: why no file can go there
    dev_t device = 0;       // Ready: the folder checked, so that a file
    ino_t inode = 0;        // only goes where its folder still is that one
};

// The names a run gave its files, per target folder. A decrypted file never
// replaces anything: a name that another file of the run took, or that
// anything already has in the folder, is passed over for the first free
// "name (n).ext".
class TNameBook {
public:
    // The first name from `wanted` on that the run has not given and that
    // nothing has in the folder open as `folder` (not looked at when there
    // is no descriptor: the file's own writing then fails), now given.
    std::string Take(const TTargetFolder& target, int folder, const std::string& wanted);

private:
    std::mutex mutex_;
    std::map<std::pair<dev_t, ino_t>, std::set<std::string>> given_;
};

// The folders a run makes on the way to its targets, so that those that
// files which then failed left empty can go again. Folders that were there
// before are never recorded, and a folder that holds anything stays.
class TMadeFolders {
public:
    // The folder and any missing folder above it; false with errno set.
    bool Make(const std::string& folder);
    // Deepest first: a folder was made after the one above it.
    void RemoveEmpty(const std::function<bool(const std::string&)>& mayRemove);

private:
    std::vector<std::string> made_;
};

// A private folder for one decryption inside the folder open as `parent`,
// removed with everything in it.
class TStagingFolder {
public:
    explicit TStagingFolder(int parent);
    ~TStagingFolder();
    TStagingFolder(const TStagingFolder&) = delete;
    TStagingFolder& operator=(const TStagingFolder&) = delete;

    // Made, and opened for the program.
    bool made() const { return !path_.empty(); }
    const std::string& name() const { return name_; }
    // The path a program is given; what it leaves is taken through `parent`.
    const std::string& path() const { return path_; }

private:
    int parent_;
    std::string name_;
    platform::UniqueFd opened_;
    std::string path_;
};
