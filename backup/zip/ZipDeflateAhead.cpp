/*
 * Reads and deflates files on several threads while one writer collects the results in list order.
 * NextJob hands out chunks in file order within a window of bytes in flight, Fill turns a chunk
 * into raw deflate or plain bytes, and Take passes an entry's chunks to the writer's sink one
 * after another. One mutex guards the entries, the positions and the window count; it is released
 * while a chunk is read and deflated and while the sink runs. Take must be called with rising
 * indexes, since moving on releases the entries passed over. An entry that can't be used yields no
 * result.
 */
#include "backup/zip/ZipDeflateAhead.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/core/UniqueFd.h"

namespace {

// Deflate's window: each chunk after the first is primed with this much of the file before it.
constexpr std::size_t kAheadDictionary = 32768;
// What a chunk costs in the window beside its bytes, so empty files cannot run ahead without bound.
constexpr std::size_t kAheadChunkCost = 4096;

// One raw deflate stream per thread, reset for each chunk.
class TAheadDeflater {
public:
    explicit TAheadDeflater(int level)
    {
        // Negative window bits give a raw stream without zlib header or trailer, so pieces from
        // different threads can be joined. deflateEnd runs only if this succeeded.
        ok_ = deflateInit2(&z_, std::clamp(level, 0, 9), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~TAheadDeflater()
    {
        if (ok_) deflateEnd(&z_);
    }
    TAheadDeflater(const TAheadDeflater&) = delete;
    TAheadDeflater& operator=(const TAheadDeflater&) = delete;
    bool ok() const { return ok_; }
    z_stream& stream() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

}  // namespace

ssize_t ReadZipInput(const TZipReadAt& readAt, int fd, void* buffer, std::size_t count, off_t offset)
{
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    // A read may return fewer bytes than asked, so it goes on until the buffer is full or the file
    // ends. A count below the one requested therefore means end of file, which Fill relies on to
    // notice a changed size.
    while (got < count) {
        const ssize_t n = readAt ? readAt(fd, bytes + got, count - got, offset + static_cast<off_t>(got))
                                 : ::pread(fd, bytes + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

TZipFileIdentity TZipFileIdentity::Of(const struct stat& st)
{
    return {st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

TZipDeflateAhead::TZipDeflateAhead(std::vector<File> files, Options options) : options_(std::move(options))
{
    entries_.resize(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) entries_[i].file = std::move(files[i]);
    const int threads = std::max(1, options_.threads);
    threads_.reserve(static_cast<std::size_t>(threads));
    // Started last, because a thread may look at the entries at once.
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this](std::stop_token stop) { Work(stop); });
}

TZipDeflateAhead::~TZipDeflateAhead()
{
    for (auto& thread : threads_) thread.request_stop();
    {
        // Wakes the waiting threads with the stop seen under the lock.
        std::lock_guard lock(mutex_);
    }
    changed_.notify_all();
    // Joins the threads here, while the entries and the mutex they use still exist.
    threads_.clear();
}

std::size_t TZipDeflateAhead::WindowCost(const Chunk& chunk)
{
    return chunk.length + kAheadChunkCost;
}

void TZipDeflateAhead::Look(Entry& entry)
{
    // Set before the checks, so a folder or an unreadable path is tried once and stays unusable.
    entry.looked = true;
    const std::string& path = entry.file.path;
    if (path.empty() || path.back() == '/') return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    entry.identity = TZipFileIdentity::Of(st);
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t chunk = std::max<std::size_t>(options_.chunkBytes, 1);
    // Rounds up, with at least one chunk so that an empty file still gets a finished stream. With
    // chunks of 1,000,000 bytes, a file of 2,500,000 gets three, the last of 500,000.
    const std::uint64_t count = std::max<std::uint64_t>(1, (size + chunk - 1) / chunk);
    entry.chunks.resize(count);
    for (std::uint64_t k = 0; k < count; ++k)
        entry.chunks[k].length = static_cast<std::size_t>(std::min(chunk, size - std::min(size, k * chunk)));
    entry.usable = true;
}

std::optional<TZipDeflateAhead::Job> TZipDeflateAhead::NextJob()
{
    while (nextFile_ < entries_.size()) {
        // The writer has overtaken the threads: work on files before its position would be thrown
        // away.
        if (nextFile_ < writerAt_) {
            nextFile_ = writerAt_;
            nextChunk_ = 0;
            continue;
        }
        Entry& entry = entries_[nextFile_];
        if (!entry.looked) Look(entry);
        if (entry.released || !entry.usable || nextChunk_ >= entry.chunks.size()) {
            ++nextFile_;
            nextChunk_ = 0;
            continue;
        }
        Chunk& chunk = entry.chunks[nextChunk_];
        const std::size_t cost = WindowCost(chunk);
        // With nothing in flight a chunk starts whatever its size, or one larger than the window
        // would never run. With a window of 10,000, two empty files take 8,192 and a third waits,
        // as 12,288 is over.
        if (inFlight_ > 0 && inFlight_ + cost > options_.windowBytes) return std::nullopt;
        chunk.state = ChunkState::Working;
        inFlight_ += cost;
        return Job{nextFile_, nextChunk_++};
    }
    return std::nullopt;
}

void TZipDeflateAhead::Work(std::stop_token stop)
{
    TAheadDeflater deflater(options_.level);
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        std::optional<Job> job;
        changed_.wait(lock, stop, [&] {
            // The condition itself claims the job: NextJob marks the chunk as working and counts
            // its cost, so it must run under the lock and its result must not be dropped.
            job = NextJob();
            return job.has_value();
        });
        if (!job) break;
        Entry& entry = entries_[job->file];
        Chunk result;
        result.length = entry.chunks[job->chunk].length;
        // Fill works without the lock on the entry's path, identity and chunk count, which stay
        // fixed after Look, and writes to a local chunk that no other thread sees.
        lock.unlock();
        bool ok = deflater.ok() && Fill(entry, job->chunk, result, deflater.stream());
        lock.lock();
        Chunk& chunk = entry.chunks[job->chunk];
        // Release skips a chunk still being worked on, so its share of the window is given back
        // here and the output is dropped.
        if (entry.released) {
            inFlight_ -= WindowCost(chunk);
            chunk.state = ChunkState::Gone;
            ok = false;
        } else {
            chunk.data = std::move(result.data);
            chunk.crc = result.crc;
            chunk.state = ok ? ChunkState::Done : ChunkState::Failed;
        }
        changed_.notify_all();
    }
}

bool TZipDeflateAhead::Fill(const Entry& entry, std::size_t index, Chunk& out, z_stream& z) const
{
    platform::UniqueFd fd(::open(entry.file.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Each chunk opens the path anew; the identity check keeps chunks of two different files from
    // ending up in one entry.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !(TZipFileIdentity::Of(st) == entry.identity)) return false;

    const bool last = index + 1 == entry.chunks.size();
    const auto offset = static_cast<off_t>(index * options_.chunkBytes);
    // The first chunk has nothing before it, so its dictionary is empty. With 1 MiB chunks the
    // second starts at 1,048,576 and reads from 1,015,808, which lets its matches reach back as
    // they would in a single stream.
    const std::size_t dictionary =
        entry.file.store ? 0 : static_cast<std::size_t>(std::min<off_t>(offset, kAheadDictionary));
    // The last chunk asks for one byte more: a file that grew is not the one the writer opened.
    const std::size_t want = dictionary + out.length + (last ? 1 : 0);
    std::vector<std::uint8_t> input(want);
    const ssize_t got = ReadZipInput(options_.readAt, fd.get(), input.data(), want, offset - static_cast<off_t>(dictionary));
    if (got < 0 || static_cast<std::size_t>(got) != dictionary + out.length) return false;

    const std::uint8_t* data = input.data() + dictionary;
    out.crc = static_cast<std::uint32_t>(crc32_z(0, data, out.length));
    if (entry.file.store) {
        out.data.assign(data, data + out.length);
        return true;
    }
    // The stream still holds the thread's previous chunk. The dictionary has to be set after the
    // reset and before the first deflate call.
    if (deflateReset(&z) != Z_OK) return false;
    if (dictionary && deflateSetDictionary(&z, input.data(), static_cast<uInt>(dictionary)) != Z_OK) return false;
    // A sync flush ends every chunk but the last on a byte boundary with no final block,
    // so the chunks join into one stream.
    const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
    out.data.resize(deflateBound(&z, static_cast<uLong>(out.length)) + 64);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(out.length);
    std::size_t produced = 0;
    for (;;) {
        z.next_out = out.data.data() + produced;
        z.avail_out = static_cast<uInt>(out.data.size() - produced);
        const int result = deflate(&z, flush);
        produced = out.data.size() - z.avail_out;
        if (result == Z_STREAM_ERROR) return false;
        // A sync flush is complete only when the input is used up and output space is left over; a
        // full buffer may hide pending bytes, so it is doubled and deflate is called again with
        // the same flush.
        if (last ? result == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
        if (z.avail_out == 0) out.data.resize(out.data.size() * 2);
    }
    out.data.resize(produced);
    return true;
}

void TZipDeflateAhead::Release(Entry& entry)
{
    entry.released = true;
    for (Chunk& chunk : entry.chunks) {
        // Waiting chunks have no cost counted yet, and working ones are settled by their thread in
        // Work.
        if (chunk.state != ChunkState::Done && chunk.state != ChunkState::Failed) continue;
        inFlight_ -= WindowCost(chunk);
        chunk.state = ChunkState::Gone;
        std::vector<std::uint8_t>().swap(chunk.data);
    }
}

std::optional<TZipDeflateAhead::Result> TZipDeflateAhead::Take(std::size_t index, const TZipFileIdentity& opened,
                                                               bool store, const Sink& sink)
{
    std::unique_lock lock(mutex_);
    // Gives up files the writer passed without taking, which frees their window space for later
    // ones.
    for (std::size_t i = writerAt_; i < std::min(index, entries_.size()); ++i) Release(entries_[i]);
    writerAt_ = std::max(writerAt_, index);
    changed_.notify_all();
    if (index >= entries_.size()) return std::nullopt;
    Entry& entry = entries_[index];
    // The writer can get here before any thread has looked at this file.
    if (!entry.looked) Look(entry);
    if (entry.released || !entry.usable || !(entry.identity == opened) || entry.file.store != store) {
        // The file the writer opened is not the one prepared, or is to be stored differently, so
        // the prepared chunks are of no use.
        Release(entry);
        changed_.notify_all();
        return std::nullopt;
    }
    Result result;
    for (Chunk& chunk : entry.chunks) {
        // Can't wait forever on a full window: chunks start in file order, so those before this
        // one are already taken or released.
        changed_.wait(lock, [&] { return chunk.state == ChunkState::Done || chunk.state == ChunkState::Failed; });
        if (chunk.state == ChunkState::Failed) {
            Release(entry);
            changed_.notify_all();
            // The sink may already have received earlier chunks, so on an empty result the caller
            // must discard what it was given.
            return std::nullopt;
        }
        std::vector<std::uint8_t> data = std::move(chunk.data);
        const std::size_t length = chunk.length;
        const std::uint32_t crc = chunk.crc;
        // The space is given back before the sink runs, so the threads can start further chunks
        // during a slow write.
        inFlight_ -= WindowCost(chunk);
        chunk.state = ChunkState::Gone;
        changed_.notify_all();
        lock.unlock();
        sink(data.data(), data.size(), length);
        // Joins the chunk CRCs without rereading data; the length must be that of the file bytes,
        // not the deflated ones.
        result.crc = static_cast<std::uint32_t>(crc32_combine(result.crc, crc, static_cast<z_off_t>(length)));
        result.size += length;
        result.stored += data.size();
        lock.lock();
    }
    entry.released = true;
    return result;
}
