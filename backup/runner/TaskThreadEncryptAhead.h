#pragma once

// Files an encrypting scan will store, encrypted ahead of it by helper
// threads into a folder of the run's work folder, in the scan's order and a
// bounded number of files and bytes ahead. The scan still logs, stores and
// indexes every file in its order; where a helper has encrypted the file it
// comes to, its encryptor takes that file instead of encrypting the source
// again. A file no helper got to, or one a helper could not encrypt, the
// scan encrypts itself, so every error the run reports is its own. What the
// scan passes over is thrown away.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "backup/runner/HelperThreads.h"
#include "backup/runner/HelperTurns.h"
#include "backup/runner/TaskThreadStorage.h"

class TCustomEncryptor;

// How a storage's helpers make an encrypted file ahead of the scan: the
// encryptor (which answered PrepareAhead) writes into an unnamed file of the
// folder, flushed once whole.
TMakeAhead EncryptingAhead(TCustomEncryptor& encryptor);

struct TEncryptAheadLimits {
    std::size_t files = 64;          // encrypted and not yet taken
    std::int64_t bytes = 64 << 20;   // their bytes, per helper (one larger file may go alone)
};

class TEncryptAhead {
public:
    struct File {
        std::string source;
        std::int64_t size = 0;
    };
    using Limits = TEncryptAheadLimits;

    // Works in `folder` (made here, removed with everything in it when this
    // goes); none when it cannot be made. `encryptor` must have answered
    // PrepareAhead. `cancel`: the run's stop flag; `hold` returns once the
    // run is not paused. With `turns`, a helper works only while it holds one.
    static std::unique_ptr<TEncryptAhead> Start(TCustomEncryptor& encryptor, const std::string& folder, int helpers,
                                                const std::atomic<bool>& cancel, std::function<void()> hold,
                                                std::shared_ptr<THelperTurns> turns = {}, Limits limits = {});
    ~TEncryptAhead();
    TEncryptAhead(const TEncryptAhead&) = delete;
    TEncryptAhead& operator=(const TEncryptAhead&) = delete;

    // A folder's files the scan will come to after everything added before,
    // in its order; a folder added before is not added again.
    void Add(const std::string& sourceFolder, std::vector<File> files);
    // The scan stores the source now: the file a helper made of it (waited
    // for while one makes it), which the caller then owns; nothing when no
    // helper made it. What was added before it is let go.
    std::optional<std::string> Take(const std::string& source);

private:
    enum class State { Waiting, Working, Ready, Failed, Taken };
    struct Slot {
        File file;
        State state = State::Waiting;
    };

    TEncryptAhead(TCustomEncryptor& encryptor, std::string folder, int helpers, const std::atomic<bool>& cancel,
                  std::function<void()> hold, std::shared_ptr<THelperTurns> turns, Limits limits);
    void Help();
    // The next slot a helper may take, or End() (under the lock).
    std::size_t Claimable() const;
    std::size_t End() const { return base_ + slots_.size(); }
    Slot& At(std::size_t i) { return slots_[i - base_]; }
    std::string PreparedName(std::size_t i) const { return folder_ + std::to_string(i) + ".crypt"; }

    TCustomEncryptor& encryptor_;
    const std::string folder_;  // ends in "/"
    const std::atomic<bool>& cancel_;
    const std::function<void()> hold_;
    const std::shared_ptr<THelperTurns> turns_;
    const std::size_t maxFiles_;
    const std::int64_t maxBytes_;

    std::mutex mutex_;
    std::condition_variable work_;   // helpers: a slot to take, or stop
    std::condition_variable ready_;  // the scan: the slot it waits for is done
    std::deque<Slot> slots_;         // in the scan's order
    std::unordered_set<std::string> added_;
    std::size_t base_ = 0;    // the index of slots_.front()
    std::size_t cursor_ = 0;  // the scan has taken everything before
    std::size_t next_ = 0;    // helpers take from here
    std::size_t held_ = 0;    // slots being encrypted or ready
    std::int64_t heldBytes_ = 0;
    std::size_t waiting_ = 0;  // helpers waiting for work
    bool stopping_ = false;
    THelperThreads helpers_;  // last: its threads start once the rest is made
};
