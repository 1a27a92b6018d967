#pragma once

// The sources of a move. A stored source is deleted only once what holds
// it is on the disk (one flush for a batch of sources, so a run of many
// files stays fast), and only while it is still the very file that was
// read for the store: one written to or replaced since stays where it is,
// and the log says so. A batch's deletes go folder by folder: each folder
// is opened once, beneath its source folder, and its files unlinked by name.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "backup/model/FileUtils.h"
#include "backup/runner/log/RunContext.h"

class TTask;

// The source folder the path was found in still holds it: a folder on the
// way that was swapped for a link since the scan does not lead elsewhere.
bool IsInsideItsSourceFolder(const TTask& task, const std::string& path);
// Removes a source file or (empty) folder beneath its source folder's
// descriptor, so that a folder on the way swapped for a link fails the step.
std::error_code RemoveFromItsSourceFolder(const TTask& task, const std::string& path, bool folder);

class TMovedSources {
public:
    // Makes what the run stored so far durable: false when it may be lost.
    using MakeDurable = std::function<bool()>;

    // A batch is deleted once it holds this many files or bytes. The first
    // batch is small, so that a short move or one cut off early leaves few
    // sources behind; each later one may hold twice the files of the one
    // before, up to the last size, so that a long move pays few flushes.
    static constexpr std::size_t kFirstBatchFiles = 256;
    static constexpr std::size_t kLastBatchFiles = 4096;
    static constexpr std::int64_t kBatchBytes = std::int64_t(256) << 20;

    TMovedSources(const TTask& task, TRunContext& run) : task_(task), run_(run) {}

    // `asRead`: the source as it was looked at before its store read it.
    // Nothing happens for the other actions.
    void Stored(const std::string& path, const TFileFacts& asRead, const MakeDurable& durable);
    // Every source stored and not deleted yet: flushed, then deleted.
    void DeleteStored(const MakeDurable& durable);

private:
    using Source = std::pair<std::string, TFileFacts>;

    // The sources of one folder, all with the same parent path.
    void DeleteInFolder(std::span<const Source> files);
    void Delete(int folder, const std::string& path, const TFileFacts& asRead);

    const TTask& task_;
    TRunContext& run_;
    std::vector<Source> stored_;
    std::int64_t storedBytes_ = 0;
    std::size_t batchFiles_ = kFirstBatchFiles;
};
