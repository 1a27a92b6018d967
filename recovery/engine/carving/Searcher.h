#pragma once

// The sector search: reads a volume block by block and tests every 512-byte
// position against every file type of a snapshot of the type database. The
// calling thread reads; workers test the blocks read before. Each match
// becomes a found object handed to the sink, one hand-over at a time.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "recovery/engine/carving/CompiledTypeList.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/FoundObject.h"

namespace recovery {

class CApp;
class CFileSystem;
class CVolume;
class CSearcher;

inline constexpr std::int32_t kMaxSearchWorkers = 64;
// Bytes of the volume a worker sees before and after its block, so that
// signatures reaching outside the block are tested as anywhere else.
inline constexpr std::size_t kSearchMargin = 64 * 1024;

struct SearchWorker {
    std::int32_t index = 0;
    std::vector<std::uint8_t> buffer;  // margin, block, margin
    std::uint64_t blockStart = 0;      // in clusters
    bool busy = false;                 // guarded by the searcher's lock
    std::thread thread;
};

class CSearcher {
public:
    using FindSink = std::function<void(FoundObject&)>;

    CSearcher(std::shared_ptr<CVolume> volume, std::shared_ptr<const FileTypeSnapshot> types, CApp& app,
              FindSink sink);
    ~CSearcher();
    CSearcher(const CSearcher&) = delete;
    CSearcher& operator=(const CSearcher&) = delete;

    // Runs the whole search on the calling thread; 0.
    std::int32_t ScanVolume();

    // Tests the worker's block.
    std::int32_t ParseBlock(SearchWorker& worker);

private:
    void SearchWorkerThread(SearchWorker& worker);
    bool running() const;
    std::uint64_t readBlock(SearchWorker& worker);
    void compoundDocument(FoundObject& find, std::span<const std::uint8_t> data, std::size_t position);
    void releaseWorkers();

    std::shared_ptr<CVolume> volume_;
    std::shared_ptr<const FileTypeSnapshot> types_;
    CompiledTypeList compiled_;
    CApp& app_;
    FindSink sink_;

    std::uint32_t step_ = 512;
    std::uint64_t clusterSize_ = 512;
    std::uint64_t blockBytes_ = 0;  // whole clusters
    std::uint64_t volumeBytes_ = 0;
    // Free-space mode: positions in clusters the bitmap marks used are skipped.
    std::shared_ptr<CFileSystem> clusterMap_;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    std::vector<std::unique_ptr<SearchWorker>> workers_;
    std::mutex sinkMutex_;
};

}  // namespace recovery
