#include "backup/runner/index/IndexJournal.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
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
constexpr char kOwner = 'O';
constexpr char kSet = 'S';
constexpr char kRemove = 'R';
constexpr char kIntent = 'P';
constexpr char kWithdrawn = 'W';
constexpr char kPlaced = 'L';
constexpr char kCheckpoint = 'C';
constexpr char kVoid = 'V';
// A name is a path; anything longer is damage.
constexpr std::uint32_t kLongestPayload = 70000;
constexpr std::size_t kFactsBytes = 8 * 4;
// A set's stamps (TIndexFacts), after its facts; older journals have none.
constexpr std::size_t kStampsBytes = 8 * 4;
constexpr std::size_t kRecordFrame = 4 + 1 + 4;

bool knownType(char type)
{
    return type == kBoot || type == kOwner || type == kSet || type == kRemove || type == kIntent
           || type == kWithdrawn || type == kPlaced || type == kCheckpoint || type == kVoid;
}

template <class T>
void put(std::string& out, T value)
{
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    out.append(bytes, sizeof(T));
}

template <class T>
T take(const char* from)
{
    T value;
    std::memcpy(&value, from, sizeof(T));
    return value;
}

std::uint32_t crcOf(char type, std::string_view payload)
{
    uLong crc = ::crc32(0, reinterpret_cast<const Bytef*>(&type), 1);
    // A null buffer would start the sum anew.
    if (!payload.empty())
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size()));
    return static_cast<std::uint32_t>(crc);
}

void putName(std::string& out, std::string_view name)
{
    put(out, static_cast<std::uint32_t>(name.size()));
    out.append(name);
}

std::string entryPayload(const TIndexFileItem& item, std::string_view name)
{
    std::string payload;
    payload.reserve(4 + name.size() + kFactsBytes);
    putName(payload, name);
    put(payload, item.FileDate);
    put(payload, item.Facts.SourceSize);
    put(payload, item.Facts.SourceTime);
    put(payload, item.Facts.StoredSize);
    return payload;
}

std::string setPayload(const TIndexFileItem& item, std::string_view name)
{
    std::string payload = entryPayload(item, name);
    put(payload, item.Facts.ChangeTime);
    put(payload, item.Facts.Inode);
    put(payload, item.Facts.ReplacedSize);
    put(payload, item.Facts.ReplacedTime);
    return payload;
}

std::string ownerPayload(const TJournalOwner& owner)
{
    std::string payload;
    putName(payload, owner.task);
    payload.append(owner.index);
    return payload;
}

// The file's bytes, read whole: a read fault is an error here (through a
// mapping it would end the process). 0, or the system's error.
int readWhole(int fd, std::string& bytes)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0) return errno;
    bytes.resize(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)));
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + filled, bytes.size() - filled, static_cast<off_t>(filled));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        // Cut short since: what is there is what it holds.
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return 0;
}

struct Record {
    char type;
    std::string_view payload;
    std::size_t next;
};

std::optional<Record> recordAt(std::string_view bytes, std::size_t at)
{
    if (bytes.size() - at < kRecordFrame) return std::nullopt;
    const auto size = take<std::uint32_t>(bytes.data() + at);
    const char type = bytes[at + 4];
    if (size > kLongestPayload || !knownType(type) || bytes.size() - at - kRecordFrame < size) return std::nullopt;
    const std::string_view payload = bytes.substr(at + 5, size);
    if (take<std::uint32_t>(bytes.data() + at + 5 + size) != crcOf(type, payload)) return std::nullopt;
    return Record{type, payload, at + kRecordFrame + size};
}

struct Change {
    char type = kSet;
    std::string name;
    platform::TDateTime date = 0;
    TIndexFacts facts;
    // Of an intent: the copy that proves the step placed it.
    std::string placed;
    TIndexFacts placedFacts;
    std::string temporary;  // where the whole copy lay before it took its name
    bool tookName = false;  // its copy was seen to take its name
};

// Reads a name at the front of `payload`, moving past it.
std::optional<std::string> nameOf(std::string_view& payload)
{
    if (payload.size() < 4) return std::nullopt;
    const auto length = take<std::uint32_t>(payload.data());
    if (length == 0 || payload.size() - 4 < length) return std::nullopt;
    std::string name(payload.substr(4, length));
    payload.remove_prefix(4 + std::size_t{length});
    return name;
}

std::optional<Change> changeOf(char type, std::string_view payload, std::string_view root)
{
    Change change;
    change.type = type;
    if (type == kRemove) {
        if (payload.empty()) return std::nullopt;
        change.name = LoadedIndexName(payload, root);
        return change;
    }
    std::optional<std::string> name = nameOf(payload);
    if (!name || payload.size() < kFactsBytes) return std::nullopt;
    change.name = LoadedIndexName(*name, root);
    change.date = take<double>(payload.data());
    change.facts.SourceSize = take<std::int64_t>(payload.data() + 8);
    change.facts.SourceTime = take<std::int64_t>(payload.data() + 16);
    change.facts.StoredSize = take<std::int64_t>(payload.data() + 24);
    payload.remove_prefix(kFactsBytes);
    if (type == kSet) {
        if (payload.empty()) return change;
        if (payload.size() != kStampsBytes) return std::nullopt;
        change.facts.ChangeTime = take<std::int64_t>(payload.data());
        change.facts.Inode = take<std::uint64_t>(payload.data() + 8);
        change.facts.ReplacedSize = take<std::int64_t>(payload.data() + 16);
        change.facts.ReplacedTime = take<std::int64_t>(payload.data() + 24);
        return change;
    }
    std::optional<std::string> placed = nameOf(payload);
    if (!placed || payload.size() < 16) return std::nullopt;
    change.placed = LoadedIndexName(*placed, root);
    change.placedFacts.SourceSize = take<std::int64_t>(payload.data());
    change.placedFacts.SourceTime = take<std::int64_t>(payload.data() + 8);
    payload.remove_prefix(16);
    // Older journals name no temporary copy.
    if (payload.empty()) return change;
    std::optional<std::string> temporary = nameOf(payload);
    if (!temporary || !payload.empty()) return std::nullopt;
    change.temporary = LoadedIndexName(*temporary, root);
    return change;
}

void apply(const Change& change, TIndexList& list)
{
    TIndexFileItem* item = list.Find(change.name);
    if (change.type == kRemove) {
        if (item) list.Remove(*item);
        return;
    }
    if (!item) item = &list.Append(change.name, change.date);
    list.SetDate(*item, change.date);
    list.SetFacts(*item, change.facts);
}

// Whether the list is as the changes, taken in order, would leave it: each
// name's last change is there already.
bool holdsAll(const std::vector<Change>& changes, TIndexList& list)
{
    std::map<std::string_view, const Change*> last;
    for (const Change& change : changes) last[change.name] = &change;
    for (const auto& [name, change] : last) {
        const TIndexFileItem* item = list.Find(name);
        if (change->type == kRemove ? item != nullptr
                                    : !item || item->FileDate != change->date || item->Facts != change->facts)
            return false;
    }
    return true;
}

// The parts of a journal, read in order: the changes that count.
class Replayer {
public:
    Replayer(std::string_view bootId, const TJournalLook& look) : bootId_(bootId), look_(look) {}

    void startPart(std::string_view boot)
    {
        endPart();
        trusted_ = !bootId_.empty() && boot == bootId_;
    }
    void note(Change change)
    {
        if (change.type == kIntent) {
            sinceCheckpoint_.push_back(change.name);
            intents_.insert_or_assign(change.name, std::move(change));
            return;
        }
        // A later record of the entry settles its intent.
        intents_.erase(change.name);
        pending_.push_back(std::move(change));
    }
    void withdraw(const std::string& name) { intents_.erase(name); }
    void tookName(const std::string& name)
    {
        if (const auto intent = intents_.find(name); intent != intents_.end()) intent->second.tookName = true;
    }
    void checkpoint()
    {
        for (const Change& change : pending_) take(change);
        pending_.clear();
        sinceCheckpoint_.clear();
    }
    void voidUnconfirmed()
    {
        result.unconfirmed += pending_.size();
        pending_.clear();
        for (const std::string& name : sinceCheckpoint_) intents_.erase(name);
        sinceCheckpoint_.clear();
    }
    // A killed run's records count whole; another boot's unconfirmed ones
    // where what they say is found. An intent counts where its copy is.
    void endPart()
    {
        for (const Change& change : pending_) {
            if (trusted_ || look_.found(change.name, change.type == kRemove ? nullptr : &change.facts))
                take(change);
            else
                ++result.unconfirmed;
        }
        pending_.clear();
        for (const auto& [name, intent] : intents_) {
            // A killed run's copy that took its name and is gone was
            // deleted since: said so, or its temporary name is gone (the
            // rename that took the name took that). One of no such record
            // whose temporary copy is still there never took it. After a
            // power cut only the copy on the disk tells.
            const bool renamed = !intent.temporary.empty() && look_.found(intent.temporary, nullptr);
            const bool placed = (trusted_ && (intent.tookName || renamed))
                                || look_.found(intent.placed, &intent.placedFacts);
            if (placed) take(intent);
        }
        intents_.clear();
        sinceCheckpoint_.clear();
    }

    TJournalReplay result;
    std::vector<Change> taken;  // in order

private:
    void take(const Change& change) { taken.push_back(change); }

    std::string_view bootId_;
    const TJournalLook& look_;
    bool trusted_ = false;
    std::vector<Change> pending_;              // since the last checkpoint
    std::map<std::string, Change> intents_;     // by entry, not settled yet
    std::vector<std::string> sinceCheckpoint_;  // intents noted since the last checkpoint
};

}  // namespace

std::string TIndexJournal::BootId()
{
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
}

TJournalReplay TIndexJournal::Replay(int fd, TIndexList& list, std::string_view bootId, const TJournalOwner& owner,
                                     const TJournalLook& look, std::string_view root)
{
    Replayer replayer(bootId, look);
    std::string read;
    if (const int error = readWhole(fd, read); error != 0) {
        replayer.result.readError = error;
        return replayer.result;
    }
    const std::string_view bytes = read;
    if (bytes.empty()) {
        replayer.result.cut = true;
        return replayer.result;
    }
    if (!bytes.starts_with(kHeader)) {
        replayer.result.damagedBytes = bytes.size();
        return replayer.result;
    }

    const std::string expectedOwner = ownerPayload(owner);
    std::string taskOwner;
    putName(taskOwner, owner.task);
    // The first part's owner: every later part must name it too. This
    // task's journal of another index is only held against the list.
    std::optional<std::string> partsOwner;
    bool owned = false;  // the part being read named its owner, and it is the journal's
    bool firstPart = true;
    bool afterBoot = false;  // the record before was a part's boot
    std::size_t at = kHeader.size();
    while (at < bytes.size()) {
        std::optional<Record> record = recordAt(bytes, at);
        if (!record) {
            // Damage: on to the next whole record. Bytes with none after
            // them are a record cut short (the file was cut, or torn as
            // its run was killed).
            std::size_t next = at + 1;
            while (next < bytes.size() && !recordAt(bytes, next)) ++next;
            (next < bytes.size() ? replayer.result.damagedBytes : replayer.result.cutBytes) += next - at;
            at = next;
            continue;
        }
        at = record->next;
        if (record->type == kBoot) {
            replayer.startPart(record->payload);
            owned = false;
            afterBoot = true;
            continue;
        }
        // A part whose boot record was damaged is of no known boot.
        if (record->type == kOwner && !std::exchange(afterBoot, false)) replayer.startPart({});
        // Each part names its owner after its boot; records of no owner, or
        // of another, are not this journal's.
        if (record->type == kOwner) {
            if (!partsOwner && record->payload.starts_with(taskOwner)) partsOwner = record->payload;
            owned = partsOwner && record->payload == *partsOwner;
        }
        if (!owned) {
            replayer.result.foreign = true;
            if (firstPart) return replayer.result;
            break;
        }
        if (record->type == kOwner) {
            firstPart = false;
            continue;
        }
        switch (record->type) {
        case kCheckpoint: replayer.checkpoint(); break;
        case kVoid: replayer.voidUnconfirmed(); break;
        case kWithdrawn: replayer.withdraw(LoadedIndexName(record->payload, root)); break;
        case kPlaced: replayer.tookName(LoadedIndexName(record->payload, root)); break;
        case kSet:
        case kRemove:
        case kIntent:
            if (std::optional<Change> change = changeOf(record->type, record->payload, root))
                replayer.note(std::move(*change));
            else
                replayer.result.damagedBytes += kRecordFrame + record->payload.size();
            break;
        default: break;
        }
    }
    replayer.endPart();
    TJournalReplay result = replayer.result;
    if (!partsOwner) result.cut = true;
    if (partsOwner && *partsOwner != expectedOwner) {
        // Taken in, it would change nothing: the index saved since holds it.
        result.superseded = !result.foreign && holdsAll(replayer.taken, list);
        result.foreign = !result.superseded;
        return result;
    }
    for (const Change& change : replayer.taken) apply(change, list);
    result.taken = replayer.taken.size();
    return result;
}

TIndexJournal::TIndexJournal(platform::UniqueFd fd, std::string_view bootId, const TJournalOwner& owner,
                             std::string_view root)
    : fd_(std::move(fd)), root_(root)
{
    if (!fd_) {
        error_ = EBADF;
        return;
    }
    // A later part of a journal begins after the header that is there.
    struct stat status {};
    started_ = ::fstat(fd_.get(), &status) == 0 && status.st_size > 0;
    if (append(kBoot, bootId)) append(kOwner, ownerPayload(owner));
}

bool TIndexJournal::Note(const TIndexFileItem& item)
{
    if (!append(kSet, setPayload(item, stored(item.FileName)))) return false;
    ++noted_;
    return true;
}

bool TIndexJournal::NoteRemoved(std::string_view name)
{
    if (!append(kRemove, stored(name))) return false;
    ++noted_;
    return true;
}

bool TIndexJournal::NoteIntent(const TIndexFileItem& item, std::string_view placed, const TIndexFacts& placedFacts,
                               std::string_view temporary)
{
    std::string payload = entryPayload(item, stored(item.FileName));
    putName(payload, stored(placed));
    put(payload, placedFacts.SourceSize);
    put(payload, placedFacts.SourceTime);
    if (!temporary.empty()) putName(payload, stored(temporary));
    return append(kIntent, payload);
}

bool TIndexJournal::NoteWithdrawn(std::string_view name)
{
    return append(kWithdrawn, stored(name));
}

bool TIndexJournal::NotePlaced(std::string_view name)
{
    return append(kPlaced, stored(name));
}

bool TIndexJournal::Checkpoint()
{
    return append(kCheckpoint, {});
}

bool TIndexJournal::Void()
{
    return append(kVoid, {});
}

bool TIndexJournal::append(char type, std::string_view payload)
{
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
    // at the end at worst, which the reading passes over.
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
