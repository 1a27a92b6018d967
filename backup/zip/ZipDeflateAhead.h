#pragma once

// Reads and deflates the files of an archive on several threads ahead of
// its writer, in chunks, so the writer only has to copy finished data into
// the archive in order. A big file is cut into chunks that are deflated on
// their own (each primed with the 32 KiB before it) and joined by sync
// flushes, so the joined chunks are one ordinary deflate stream. Memory
// stays bounded: no more than a window of chunk bytes is read ahead.
//
// Nothing here decides anything about an entry: whenever the copy read
// ahead may not be the file the writer opened (it changed, shrank, grew,
// could not be read), the writer is told to compress the file itself.

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// How the bytes of a file to zip are read: pread's contract. Empty: pread.
using TZipReadAt = std::function<ssize_t(int fd, void* buffer, std::size_t count, off_t offset)>;

// Reads up to `count` bytes at `offset`, across short reads and EINTR, up to
// the end of the file; -1 with errno on a failed read.
ssize_t ReadZipInput(const TZipReadAt& readAt, int fd, void* buffer, std::size_t count, off_t offset);

// What identifies one version of a file: a copy read ahead is used only for
// the same device, inode, size and modification time as the writer's open.
struct TZipFileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNs = 0;

    static TZipFileIdentity Of(const struct stat& st);
    bool operator==(const TZipFileIdentity&) const = default;
};

class TZipDeflateAhead {
public:
    struct File {
        std::string path;  // a line ending in "/" is a folder: nothing is read for it
        bool store = false;
    };
    struct Options {
        int threads = 2;
        int level = 6;
        std::size_t chunkBytes = std::size_t{1} << 20;
        // Uncompressed bytes read ahead and not yet handed to the writer.
        std::size_t windowBytes = std::size_t{32} << 20;
        TZipReadAt readAt;
    };
    // The entry data handed over: its CRC-32 and its uncompressed and stored sizes.
    struct Result {
        std::uint32_t crc = 0;
        std::uint64_t size = 0;
        std::uint64_t stored = 0;
    };
    // Receives the entry's data in order: stored bytes and the file bytes they hold.
    using Sink = std::function<void(const std::uint8_t* data, std::size_t count, std::size_t fileBytes)>;

    TZipDeflateAhead(std::vector<File> files, Options options);
    ~TZipDeflateAhead();
    TZipDeflateAhead(const TZipDeflateAhead&) = delete;
    TZipDeflateAhead& operator=(const TZipDeflateAhead&) = delete;

    // Hands file `index` to `sink` when the copy read ahead is of `opened`.
    // Files before `index` are given up. Empty: no usable copy (the writer
    // compresses the file itself), possibly after `sink` had part of it.
    // The writer's thread only; indexes never go down.
    std::optional<Result> Take(std::size_t index, const TZipFileIdentity& opened, bool store, const Sink& sink);

private:
    // Gone: handed over or dropped, and no longer counted in the window.
    enum class ChunkState { Waiting, Working, Done, Failed, Gone };
    struct Chunk {
        ChunkState state = ChunkState::Waiting;
        std::vector<std::uint8_t> data;
        std::uint32_t crc = 0;
        std::size_t length = 0;
    };
    struct Entry {
        File file;
        bool looked = false;
        bool usable = false;
        bool released = false;
        TZipFileIdentity identity;
        std::vector<Chunk> chunks;
    };
    struct Job {
        std::size_t file = 0;
        std::size_t chunk = 0;
    };

    void Work(std::stop_token stop);
    // The next chunk to read under the lock, or none for now.
    std::optional<Job> NextJob();
    void Look(Entry& entry);
    // Reads and deflates one chunk outside the lock; false when the file changed or failed.
    bool Fill(const Entry& entry, std::size_t index, Chunk& out, struct z_stream_s& z) const;
    // Drops what is kept of the entry; chunks still being worked on are dropped when done.
    void Release(Entry& entry);
    static std::size_t WindowCost(const Chunk& chunk);

    const Options options_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<Entry> entries_;
    std::size_t nextFile_ = 0;
    std::size_t nextChunk_ = 0;
    std::size_t writerAt_ = 0;
    std::size_t inFlight_ = 0;
    std::vector<std::jthread> threads_;
};
