/*
 * Writes index changes as a log of records and plays them back into an index list. A record is
 * size, type, payload and checksum; append writes it for the constructor, Note, NoteRemoved and
 * Checkpoint, and Replay reads it back, decodes it into a Change and applies that. A boot record
 * opens each writer's part and decides how the changes after it are treated: those of the current
 * boot count at once, those of another only when a checkpoint follows. Reading ends at the first
 * record that is cut short or damaged.
 */
#include "backup/runner/IndexJournal.h"

#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

static_assert(std::endian::native == std::endian::little, "the journal is read and written in the machine's order");
static_assert(sizeof(double) == 8 && std::numeric_limits<double>::is_iec559);

namespace {

constexpr std::string_view kHeader{"IndexJournal\x1B", 13};
constexpr char kBoot = 'B';
constexpr char kSet = 'S';
constexpr char kRemove = 'R';
constexpr char kCheckpoint = 'C';
// A name is a path; anything longer is damage.
constexpr std::uint32_t kLongestPayload = 70000;
// The date and three facts, eight bytes each: 32 in all.
constexpr std::size_t kFactsBytes = 8 * 4;

template <class T>
void put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

// Copies the bytes out because values need not be aligned: after a name of five bytes the date
// begins at byte 9 of the payload.
template <class T>
T take(const char* from)
{
    T value;
    std::memcpy(&value, from, sizeof(T));
    return value;
}

// The type is summed ahead of the payload, so a damaged type byte fails the check as well. The
// size is not part of the sum.
std::uint32_t crcOf(char type, std::string_view payload)
{
    uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(&type), 1);
    // A null buffer would start the sum anew.
    if (!payload.empty())
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
    return static_cast<std::uint32_t>(crc);
}

// Reads the file in blocks, exactly the bytes asked for.
class Reader {
public:
    explicit Reader(int fd) : fd_(fd) {}
    // False at the end of the file as well as on an error; `out` may then be partly filled and
    // must not be used.
    bool read(char* out, std::size_t size)
    {
        while (size > 0) {
            if (at_ == buffer_.size()) {
                buffer_.resize(1 << 16);
                ssize_t got;
                do got = ::read(fd_, buffer_.data(), buffer_.size());
                while (got < 0 && errno == EINTR);
                if (got <= 0) {
                    buffer_.clear();
                    at_ = 0;
                    return false;
                }
                buffer_.resize(static_cast<std::size_t>(got));
                at_ = 0;
            }
            const std::size_t part = std::min(size, buffer_.size() - at_);
            std::memcpy(out, buffer_.data() + at_, part);
            at_ += part;
            out += part;
            size -= part;
        }
        return true;
    }

private:
    int fd_;
    std::vector<char> buffer_;
    std::size_t at_ = 0;
};

struct Change {
    bool remove = false;
    std::string name;
    platform::TDateTime date = 0;
    TIndexFacts facts;
};

std::optional<Change> changeOf(char type, const std::string& payload)
{
    Change change;
    if (type == kRemove) {
        if (payload.empty()) return std::nullopt;
        change.remove = true;
        change.name = payload;
        return change;
    }
    if (payload.size() < 4) return std::nullopt;
    const auto length = take<std::uint32_t>(payload.data());
    // The length must account for the whole payload: a name of five bytes gives 4 + 5 + 32 = 41,
    // and any other size is refused.
    if (length == 0 || payload.size() != 4 + std::size_t{length} + kFactsBytes) return std::nullopt;
    change.name.assign(payload, 4, length);
    const char* rest = payload.data() + 4 + length;
    change.date = take<double>(rest);
    change.facts.SourceSize = take<std::int64_t>(rest + 8);
    change.facts.SourceTime = take<std::int64_t>(rest + 16);
    change.facts.StoredSize = take<std::int64_t>(rest + 24);
    return change;
}

// A name already listed gets the new date and facts, and removing an absent one does nothing, so a
// change may meet a list that already has it.
void apply(const Change& change, TIndexList& list)
{
    TIndexFileItem* item = list.Find(change.name);
    if (change.remove) {
        if (item) list.Remove(*item);
        return;
    }
    if (!item) item = &list.Append(change.name, change.date);
    list.SetDate(*item, change.date);
    list.SetFacts(*item, change.facts);
}

}  // namespace

std::string TIndexJournal::BootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

// Returns how many changes reached the list. Reading starts at the descriptor's current position,
// where the header must stand; without it the result is 0 and the list stays as it was.
std::size_t TIndexJournal::Replay(int fd, TIndexList& list, std::string_view bootId)
{
    Reader reader(fd);
    std::array<char, kHeader.size()> header{};
    if (!reader.read(header.data(), header.size()) || std::string_view(header.data(), header.size()) != kHeader)
        return 0;

    std::size_t applied = 0;
    bool trusted = false;          // the part being read was written in this boot
    std::vector<Change> pending;  // of a part from another boot, until its next checkpoint
    std::string payload;
    for (;;) {
        char head[5];
        if (!reader.read(head, sizeof head)) break;
        const auto size = take<std::uint32_t>(head);
        const char type = head[4];
        // Checked before the resize, so that a damaged size cannot ask for up to 4 GB.
        if (size > kLongestPayload) break;
        payload.resize(size);
        char tail[4];
        if (!reader.read(payload.data(), size) || !reader.read(tail, sizeof tail)) break;
        if (take<std::uint32_t>(tail) != crcOf(type, payload)) break;

        if (type == kBoot) {
            // What a part from another boot wrote after its last checkpoint
            // may speak of copies that never reached the disk.
            pending.clear();
            // An empty id matches nothing, since two unknown boots would otherwise pass for the
            // same one.
            trusted = !bootId.empty() && payload == bootId;
        } else if (type == kCheckpoint) {
            // In a part of the current boot nothing is pending, so a checkpoint there changes
            // nothing.
            for (const Change& change : pending) apply(change, list);
            applied += pending.size();
            pending.clear();
        } else if (type == kSet || type == kRemove) {
            std::optional<Change> change = changeOf(type, payload);
            if (!change) break;
            if (trusted) {
                apply(*change, list);
                ++applied;
            } else {
                pending.push_back(std::move(*change));
            }
        } else {
            break;
        }
    }
    // Changes still pending here are dropped and not counted.
    return applied;
}

TIndexJournal::TIndexJournal(platform::UniqueFd fd, std::string_view bootId) : fd_(std::move(fd))
{
    if (!fd_) {
        error_ = EBADF;
        return;
    }
    // A later part of a journal begins after the header that is there.
    struct stat status {};
    started_ = ::fstat(fd_.get(), &status) == 0 && status.st_size > 0;
    append(kBoot, bootId);
}

// The payload must keep the layout changeOf reads: name length, name, date, then the three facts
// in this order.
bool TIndexJournal::Note(const TIndexFileItem& item)
{
    std::string payload;
    payload.reserve(4 + item.FileName.size() + kFactsBytes);
    put(payload, static_cast<std::uint32_t>(item.FileName.size()));
    payload.append(item.FileName);
    put(payload, item.FileDate);
    put(payload, item.Facts.SourceSize);
    put(payload, item.Facts.SourceTime);
    put(payload, item.Facts.StoredSize);
    if (!append(kSet, payload)) return false;
    ++noted_;
    return true;
}

bool TIndexJournal::NoteRemoved(std::string_view name)
{
    if (!append(kRemove, name)) return false;
    ++noted_;
    return true;
}

// Replay accepts the changes before this record even after a restart, so the copies they speak of
// must be on the disk before the call.
bool TIndexJournal::Checkpoint()
{
    return append(kCheckpoint, {});
}

bool TIndexJournal::append(char type, std::string_view payload)
{
    // The first error stays for good: Replay would not get past a torn record to anything written
    // after it.
    if (error_ != 0) return false;
    if (payload.size() > kLongestPayload) {
        error_ = ENAMETOOLONG;
        return false;
    }
    std::string record;
    // The file's header goes with its first record, in one write.
    if (!started_) record.append(kHeader);
    put(record, static_cast<std::uint32_t>(payload.size()));
    record.push_back(type);
    record.append(payload);
    put(record, crcOf(type, payload));
    // One write per record: a process killed mid-way leaves a torn record
    // at the end at worst, which ends the reading there.
    std::string_view rest = record;
    while (!rest.empty()) {
        const ssize_t wrote = ::write(fd_.get(), rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            error_ = wrote < 0 ? errno : EIO;
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    started_ = true;
    return true;
}
