#pragma once

// A folder watch for tests: it records the folders it is given and lets the
// test raise changes and the watch limit by hand. Unlike the real one it
// reports the limit from inside addFolder.

#include <memory>
#include <string>
#include <vector>

#include "platform/files/FolderWatch.h"

namespace platform::files {

// What the fakes made by one factory saw; shared with the test.
struct FakeFolderWatchLog {
    struct Folder {
        std::string path;
        bool subtree = false;
        std::uint32_t kinds = 0;
        bool operator==(const Folder&) const = default;
    };

    std::vector<Folder> folders;  // every addFolder call, in order
    int made = 0;                 // watches made
    int alive = 0;                // watches not yet destroyed
    bool atLimit = false;         // addFolder fails and reports the limit (once per watch)
    FolderWatch::ChangeHandler onChange;  // of the newest watch
};

class FakeFolderWatch final : public FolderWatch {
public:
    FakeFolderWatch(std::shared_ptr<FakeFolderWatchLog> log, ChangeHandler onChange, LimitHandler onLimit)
        : log_(std::move(log)), onLimit_(std::move(onLimit))
    {
        ++log_->made;
        ++log_->alive;
        log_->onChange = std::move(onChange);
    }
    ~FakeFolderWatch() override { --log_->alive; }

    bool addFolder(const std::string& folder, bool subtree, std::uint32_t kinds) override
    {
        log_->folders.push_back({folder, subtree, kinds});
        if (!log_->atLimit) return true;
        if (!limitReported_ && onLimit_) onLimit_(folder);
        limitReported_ = true;
        return false;
    }

private:
    std::shared_ptr<FakeFolderWatchLog> log_;
    LimitHandler onLimit_;
    bool limitReported_ = false;
};

inline FolderWatchFactory fakeFolderWatchFactory(std::shared_ptr<FakeFolderWatchLog> log)
{
    return [log](FolderWatch::ChangeHandler onChange, FolderWatch::LimitHandler onLimit) {
        return std::make_unique<FakeFolderWatch>(log, std::move(onChange), std::move(onLimit));
    };
}

// Makes every new watch a fake for its lifetime.
class ScopedFakeFolderWatches {
public:
    ScopedFakeFolderWatches()
        : log_(std::make_shared<FakeFolderWatchLog>()),
          previous_(installFolderWatchFactory(fakeFolderWatchFactory(log_)))
    {
    }
    ~ScopedFakeFolderWatches() { installFolderWatchFactory(std::move(previous_)); }
    ScopedFakeFolderWatches(const ScopedFakeFolderWatches&) = delete;
    ScopedFakeFolderWatches& operator=(const ScopedFakeFolderWatches&) = delete;

    FakeFolderWatchLog& log() { return *log_; }

private:
    std::shared_ptr<FakeFolderWatchLog> log_;
    FolderWatchFactory previous_;
};

}  // namespace platform::files
