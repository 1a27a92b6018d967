/*
 * Holds the rows of a files list and feeds them in batches. AddObject only queues an object;
 * Commit packs a job, prepare filters and sorts it on this thread or on a worker, and apply swaps
 * the result into the rows on the model's thread. Two counters keep stale work out: the epoch
 * changes when the rows are reset or dropped, the generation when the store is cleared and its
 * objects are gone. Object fields are read under the store's shared lock after the generation
 * check. Reset sets busy, and commits do nothing until that flag is cleared.
 */
#include "recovery/ui/explore/FilesListModel.h"

#include <QIcon>

#include <algorithm>

#include "platform/core/TextEncoding.h"
#include "recovery/engine/found/FilterSettings.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppFormat.h"
#include "recovery/ui/explore/ExploreImages.h"

namespace recovery::ui {
namespace {

// Indexed by the column's kind, not by its section, so the order must follow the kColumn
// constants.
constexpr int kColumnTitleIds[] = {164, 165, 166, 167, 168};
constexpr int kUnknownSizeId = 57116;

std::string lowerExtension(const std::string& name)
{
    // The dot stays in the result: "Photo.JPG" gives ".jpg", "a.tar.GZ" gives ".gz" and a name
    // without a dot gives an empty string. Only ASCII letters are lowered, which leaves the bytes
    // of UTF-8 characters intact.
    const auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return extension;
}

// ASCII letters meet by clearing bit 0x20 (as the type-ahead always did);
// other characters by Unicode case folding.
char32_t foldForSearch(char32_t c)
{
    // 'a' (0x61) and 'A' (0x41) both give 0x41. Digits and signs change too, '1' to 0x11, which
    // does no harm as both sides of a comparison are folded. A space becomes 0, the value that
    // stands for "no initial", so it finds nothing.
    if (c < 0x80) return c & ~char32_t{0x20};
    return QChar::toCaseFolded(c);
}

// What the type-ahead compares of a row: 0 for a name the store does not own.
char32_t initialOf(const FoundObject& object)
{
    if (!object.Is(found_flags::kOwnedName) || object.name.empty()) return 0;
    return foldForSearch(FirstCodePoint(object.name));
}

}  // namespace

// The limits belong to the smaller unit and division cuts off: 1024 gives "1024", 1025 gives "1
// KB", 2047 also "1 KB", and 1048576 gives "1024 KB". A folder gives an empty text even when its
// size is -1.
std::string FormatListSize(const FoundObject& object)
{
    if (object.IsFolder()) return {};
    const std::int64_t s = object.size;
    if (s == -1) return GetTranslatedString(kUnknownSizeId);
    constexpr std::int64_t kKB = 1024, kMB = 1048576, kGB = 1073741824;
    if (s <= kKB) return std::to_string(s);
    if (s <= kMB) return std::to_string(s / kKB) + " KB";
    if (s <= kGB) return std::to_string(s / kMB) + " MB";
    return std::to_string(s / kGB) + " GB";
}

// What a commit pass works from, copied on the user-interface thread so
// that the pass can run on another.
struct FilesListModel::CommitJob {
    // Shared ownership keeps the volume and its store alive while a worker reads them, even if the
    // model moves to another volume meanwhile.
    std::shared_ptr<CVolume> source;
    std::uint64_t generation = 0;
    std::uint64_t epoch = 0;
    std::size_t most = 0;
    bool reorder = false;
    ListOrder order;
    // A copy: the filters sheet may change the live one meanwhile.
    FilterSettings filter;
    // Borrowed from the computer, not copied, so it must stay valid until the pass ends.
    const CFileTypeDB* types = nullptr;
    // The rows and their initials: copies for a worker; a commit on this
    // thread reads the model's own instead (`live`).
    std::vector<FoundObject*> rows;
    std::vector<char32_t> initials;
    const FilesListModel* live = nullptr;
    const std::vector<FoundObject*>& Rows() const { return live ? live->rows_ : rows; }
    const std::vector<char32_t>& Initials() const { return live ? live->initials_ : initials; }
};

// A pass's outcome: the rows and initials to swap in.
struct FilesListModel::PreparedCommit {
    std::uint64_t epoch = 0;
    bool storeCleared = false;
    bool changed = false;
    ListOrder order;
    std::vector<FoundObject*> batch;  // shown, in the order taken
    std::vector<FoundObject*> sorted;
    // Old position to new position. Rows B, D with batch A, C sorted by rising name become A, B,
    // C, D, and the map is 1, 3, 0, 2.
    std::vector<int> newRowOf;  // of every row, the batch after the present ones
    std::vector<char32_t> initials;
};

FilesListModel::FilesListModel(CLocalComputer& computer, QObject* parent)
    : QAbstractTableModel(parent), computer_(computer), columns_{kColumnName, kColumnSize, kColumnType, kColumnDate}
{
}

// The worker uses this model's members, so it must end before they are destroyed; destroying a
// std::thread that is still joinable would also end the program.
FilesListModel::~FilesListModel()
{
    // Its queued hand-over goes with this object.
    if (worker_.joinable()) worker_.join();
}

void FilesListModel::SetColumns(std::vector<int> columns)
{
    beginResetModel();
    columns_ = std::move(columns);
    endResetModel();
}

void FilesListModel::Reset(std::shared_ptr<CVolume> source)
{
    busy = true;
    dirty = true;
    stop = false;
    // The volume handed in wins, then the explored one, then the current one. With none of them
    // the model has no source, and Commit just discards what is queued.
    if (!source) source = computer_.ExploredVolume();
    if (!source) source = computer_.CurrentVolume();
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    initials_.clear();
    initials_.shrink_to_fit();
    // The new epoch makes a pass still running for the old rows take nothing more, and apply later
    // refuses its result.
    discardPending(true);
    source_ = std::move(source);
    if (source_) {
        // The rows shown from now on belong to this generation. Once the store's number differs,
        // their pointers must not be followed.
        const auto storeLock = source_->store.LockShared();
        generation_ = source_->store.GenerationWhileLocked();
    }
    rootFolderId_ = source_ ? source_->store.RootFolderId() : 0;
    // Fetched once here so that painting a size cell needs no lookup in the string table.
    unknownSize_ = QString::fromStdString(GetTranslatedString(kUnknownSizeId));
    endResetModel();
}

// Touches neither the object nor the store, only the queue under its own mutex, so the search
// thread can call it during a commit. The object filter is applied later, in prepare.
void FilesListModel::AddObject(FoundObject* object)
{
    if (!object) return;
    std::lock_guard lock(pendingMutex_);
    pending_.push_back(object);
}

std::size_t FilesListModel::PendingCount() const
{
    std::lock_guard lock(pendingMutex_);
    // Objects taken by a running pass are in neither the queue nor the rows, so they are added
    // here. With 100 queued and 40 taken the answer stays 100 instead of dropping to 60.
    return pending_.size() + inFlight_;
}

// Leaves out the objects in flight: it tells whether another pass has something to take.
std::size_t FilesListModel::pendingSize() const
{
    std::lock_guard lock(pendingMutex_);
    return pending_.size();
}

// Nothing moves yet; the next commit sorts the rows again.
void FilesListModel::SetOrder(ListOrder order)
{
    order_ = order;
    dirty = true;
}

bool FilesListModel::currentGeneration() const
{
    return source_ && source_->store.Generation() == generation_;
}

// Removes only the shown rows; the queue and the epoch stay. Shrinking gives the memory back,
// which clear alone does not.
void FilesListModel::dropRows()
{
    if (rows_.empty()) return;
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    initials_.clear();
    initials_.shrink_to_fit();
    endResetModel();
}

void FilesListModel::DropRows()
{
    discardPending(true);
    dropRows();
}

void FilesListModel::discardPending(bool newEpoch)
{
    std::lock_guard lock(pendingMutex_);
    pending_.clear();
    inFlight_ = 0;
    // Changed under the mutex because the worker compares it in takePending. Callers pass false
    // when the queue has become useless but the rows were not replaced by a new search.
    if (newEpoch) ++epoch_;
}

std::vector<FoundObject*> FilesListModel::takePending(std::size_t most, std::uint64_t epoch)
{
    std::vector<FoundObject*> taken;
    std::lock_guard lock(pendingMutex_);
    // A stale pass must not take the objects of the search that replaced it.
    if (epoch != epoch_) return taken;
    // Takes from the front so that the order of arrival is kept: with 500 queued and a limit of
    // 200, the first 200 go and 300 stay. When they all fit, the swap avoids copying.
    if (pending_.size() <= most) {
        taken.swap(pending_);
    } else {
        const auto end = pending_.begin() + static_cast<std::ptrdiff_t>(most);
        taken.assign(pending_.begin(), end);
        pending_.erase(pending_.begin(), end);
    }
    inFlight_ += taken.size();
    return taken;
}

FilesListModel::CommitJob FilesListModel::makeJob(std::size_t most, bool reorder, bool inPlace) const
{
    CommitJob job;
    job.source = source_;
    job.generation = generation_;
    job.epoch = epoch_;
    job.most = most;
    job.reorder = reorder;
    job.order = order_;
    job.filter = computer_.Filter();
    job.types = &computer_.FileTypes();
    if (inPlace) {
        // Reading the model's own vectors saves two copies. It is right only for a pass that
        // finishes on this thread before anything can change the rows.
        job.live = this;
    } else {
        job.rows = rows_;
        job.initials = initials_;
    }
    return job;
}

FilesListModel::PreparedCommit FilesListModel::prepare(CommitJob job)
{
    PreparedCommit out;
    out.epoch = job.epoch;
    out.order = job.order;
    std::vector<char32_t> batchInitials;
    {
        const FoundObjectStore& store = job.source->store;
        // Held through filtering and sorting, since both read fields of the objects and the store
        // must not be changed or cleared meanwhile.
        const auto lock = store.LockShared();
        if (store.GenerationWhileLocked() != job.generation) {
            out.storeCleared = true;
            return out;
        }
        // Hidden objects are skipped until `most` shown ones are found, so a
        // pass that adds no row has emptied the pending batch.
        std::vector<FoundObject*>& batch = out.batch;
        // With a limit of 100, a first round that takes 100 and hides 30 leaves 70, so the next
        // asks for 30 more. The loop ends when the limit is reached, the queue is empty or the
        // epoch has changed.
        while (batch.size() < job.most) {
            std::vector<FoundObject*> taken = takePending(job.most - batch.size(), job.epoch);
            if (taken.empty()) break;
            std::erase_if(taken, [&](const FoundObject* object) { return job.filter.IsFilteredOut(*object, job.types); });
            batch.insert(batch.end(), taken.begin(), taken.end());
        }
        // Nothing to show and nothing to sort: changed stays false, and apply leaves the rows
        // alone.
        if (batch.empty() && !job.reorder) return out;
        out.changed = true;
        batchInitials.reserve(batch.size());
        for (const FoundObject* object : batch) batchInitials.push_back(initialOf(*object));
        // A full sort is needed when the order changed or the rows are marked dirty. Otherwise the
        // present rows are already in this order, and merging the batch into them is enough. The
        // model's own rows are copied, because they are still shown; a worker's copy can be moved.
        if (job.reorder) {
            if (job.live)
                out.sorted.assign(job.Rows().begin(), job.Rows().end());
            else
                out.sorted = std::move(job.rows);
            out.sorted.insert(out.sorted.end(), batch.begin(), batch.end());
            SortObjects(out.sorted, job.order, &out.newRowOf);
        } else {
            out.sorted = MergedObjects(job.Rows(), batch, job.order, &out.newRowOf);
        }
    }
    // The store lock is released by now: from here on only initials are moved, and no object is
    // read.
    const std::vector<char32_t>& initials = job.Initials();
    out.initials.resize(out.sorted.size());
    const std::size_t present = initials.size();
    // With the map 1, 3, 0, 2 and two present rows, entries 0 and 1 take their initials from the
    // old list and entries 2 and 3 from the batch, so each initial lands beside its row.
    for (std::size_t i = 0; i < out.newRowOf.size(); ++i)
        out.initials[static_cast<std::size_t>(out.newRowOf[i])] = i < present ? initials[i] : batchInitials[i - present];
    return out;
}

void FilesListModel::startWorker(CommitJob job)
{
    // Kept so that Commit can tell a pass for the present rows from one that a reset has made
    // stale. The previous thread must be joined before this call, as assigning over a joinable
    // std::thread ends the program.
    workerEpoch_ = job.epoch;
    worker_ = std::thread([this, job = std::move(job)]() mutable {
        auto result = std::make_unique<PreparedCommit>(prepare(std::move(job)));
        {
            std::lock_guard lock(preparedMutex_);
            prepared_ = std::move(result);
        }
        // The rows are swapped in on the thread the views live on. By name:
        // the queued call is then made and freed inside Qt, and this thread
        // hands over nothing but the result under preparedMutex_.
        QMetaObject::invokeMethod(this, "onPrepared", Qt::QueuedConnection);
    });
}

void FilesListModel::onPrepared()
{
    // A Commit may have fetched the result before this queued call arrived. Then nothing is left
    // here, and no signal is sent.
    if (finishPrepared()) emit preparedCommitDone();
}

bool FilesListModel::finishPrepared()
{
    std::unique_ptr<PreparedCommit> result;
    {
        std::lock_guard lock(preparedMutex_);
        result = std::move(prepared_);
    }
    // Null means that the worker has not delivered yet or that its result was already used.
    if (!result) return false;
    // The result is the last thing but one the worker does, so this wait is short. It also makes
    // worker_ free for the next pass.
    worker_.join();
    apply(*result);
    return true;
}

// Answers true when objects are still queued and another commit is worthwhile.
bool FilesListModel::apply(PreparedCommit& prepared)
{
    // Prepared before a Reset or a drop: of rows no longer shown.
    if (prepared.epoch != epoch_) return pendingSize() > 0;
    {
        std::lock_guard lock(pendingMutex_);
        // The pass's objects are about to become rows, were hidden or belong to a cleared store;
        // in none of these cases are they still waiting.
        inFlight_ = 0;
    }
    if (prepared.storeCleared) {
        discardPending(false);
        dropRows();
        return false;
    }
    const bool more = pendingSize() > 0;
    if (!prepared.changed) return more;
    // Records the order the pass used, not order_, which may have changed while a worker ran. The
    // next Commit sees the difference and sorts again.
    sortedIn_ = prepared.order;

    // With no rows there is no selection or position to preserve, so a plain reset replaces the
    // two steps below.
    if (rows_.empty()) {
        beginResetModel();
        rows_ = std::move(prepared.sorted);
        initials_ = std::move(prepared.initials);
        endResetModel();
        return more;
    }
    const std::vector<FoundObject*>& batch = prepared.batch;
    // The batch is first added at the end and only then moved into place by the layout change.
    // This matches newRowOf, which counts the batch after the present rows: with 2 rows and a
    // batch of 2, rows 2 and 3 are inserted.
    if (!batch.empty()) {
        const int first = static_cast<int>(rows_.size());
        beginInsertRows({}, first, first + static_cast<int>(batch.size()) - 1);
        rows_.insert(rows_.end(), batch.begin(), batch.end());
        endInsertRows();
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const std::vector<int>& newRowOf = prepared.newRowOf;
    // Selection and current row live in persistent indexes. Mapping them old to new makes them
    // follow their objects when the rows move.
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& index : from) {
        const int row = index.row();
        to.append(row >= 0 && row < static_cast<int>(newRowOf.size())
                      ? createIndex(newRowOf[static_cast<std::size_t>(row)], index.column())
                      : QModelIndex());
    }
    changePersistentIndexList(from, to);
    rows_ = std::move(prepared.sorted);
    initials_ = std::move(prepared.initials);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return more;
}

// True asks for a later call: objects are left in the queue, or a worker still owes its result.
// False while busy says nothing about the queue.
bool FilesListModel::Commit(std::size_t most)
{
    if (busy) return false;
    // A finished pass is applied at once and this call goes on to the next batch. One still
    // running for the present rows ends the call; a stale one does not, so a small commit can
    // still be done on this thread.
    if (worker_.joinable() && !finishPrepared() && workerEpoch_ == epoch_) return true;
    if (!source_) {
        discardPending(false);
        return false;
    }

    if (!currentGeneration()) {
        // The store was cleared: its rows go, unread.
        discardPending(false);
        dropRows();
        return false;
    }
    // Dirty covers changes that leave the order equal, such as a reset; the comparison covers a
    // new order set while a worker was sorting by the old one.
    const bool reorder = dirty || !(sortedIn_ == order_);
    const std::size_t waiting = pendingSize();
    if (waiting == 0 && !reorder) return false;
    // A pass costs about as much as the rows it leaves, not only its batch:
    // every row is copied and re-mapped.
    const bool offThread = prepareOffThread_ && rows_.size() + std::min(most, waiting) > kInlineCommitRows;
    // One worker at a time: a stale one still running is waited for.
    if (offThread && worker_.joinable()) return true;
    CommitJob job = makeJob(most, reorder, !offThread);
    // Cleared only after the job has taken reorder from it. A SetOrder during the pass sets it
    // again, so that request is kept for the next commit.
    dirty = false;
    if (offThread) {
        startWorker(std::move(job));
        return true;
    }
    PreparedCommit prepared = prepare(std::move(job));
    return apply(prepared);
}

FoundObject* FilesListModel::GetObjectAt(int row) const
{
    // The generation is tested before the pointer leaves the model: after the store is cleared,
    // the rows are still listed until the next commit but their objects are gone.
    if (row < 0 || row >= static_cast<int>(rows_.size()) || !currentGeneration()) return nullptr;
    return rows_[static_cast<std::size_t>(row)];
}

// Compares addresses along the whole list and reads no object, so a stale pointer does no harm. An
// object still queued is not found and gives -1.
int FilesListModel::RowOf(const FoundObject* object) const
{
    const auto it = std::find(rows_.begin(), rows_.end(), object);
    return it == rows_.end() ? -1 : static_cast<int>(it - rows_.begin());
}

int FilesListModel::FindItem(const QString& text, int start) const
{
    if (text.isEmpty() || rows_.empty() || !source_) return -1;
    // Only the first character of the text counts: "report" finds the next row that starts with R.
    // Going through UCS-4 keeps a character made of two UTF-16 units in one piece.
    const char32_t wanted = foldForSearch(text.toUcs4().value(0));
    if (wanted == 0 || !currentGeneration()) return -1;
    // Each row's first character is kept from its commit, so the search
    // reads no object.
    const int count = static_cast<int>(initials_.size());
    // The search includes the start row and wraps round: with start 3 it looks at row 3 to the
    // last, then at 0 to 2. A start outside the rows counts as 0.
    if (start < 0 || start >= count) start = 0;
    const auto from = initials_.begin() + start;
    if (const auto it = std::find(from, initials_.end(), wanted); it != initials_.end())
        return static_cast<int>(it - initials_.begin());
    // This range ends at from, so "not found" is from and not the end of the list.
    const auto it = std::find(initials_.begin(), from, wanted);
    return it != from ? static_cast<int>(it - initials_.begin()) : -1;
}

// A table has no child rows, so a valid parent gives 0; the same holds for the columns.
int FilesListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FilesListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

const QString& FilesListModel::typeName(const FoundObject& object) const
{
    // The name follows the type id where there is one, else the extension.
    const bool byId = !object.IsFolder() && object.typeId != 0 && !object.Is(found_flags::kVolumeItem);
    // The first character keeps the three kinds of key apart: "/" for folders, "#12" for type id
    // 12 and ".jpg" for an extension. The text from the first object with a key serves the later
    // ones, which spares a lookup per painted cell.
    const std::string key = object.IsFolder() ? std::string("/")
                            : byId            ? "#" + std::to_string(object.typeId)
                                              : lowerExtension(object.name);
    auto it = typeNames_.find(key);
    if (it == typeNames_.end()) {
        std::string text;
        GetFoundObjectTypeName(object, text, &computer_.FileTypes());
        it = typeNames_.emplace(key, QString::fromStdString(text)).first;
    }
    return it->second;
}

// Reads the object's fields, so the caller must hold the store's shared lock, as data() does. A
// modified time of 0 shows as an empty cell.
QString FilesListModel::CellText(const FoundObject& object, int column) const
{
    switch (column) {
    case kColumnName:
        return QString::fromStdString(platform::escapeForOneLine(object.name));
    case kColumnSize:
        return object.size == -1 && !object.IsFolder() ? unknownSize_ : QString::fromStdString(FormatListSize(object));
    case kColumnType:
        return typeName(object);
    case kColumnDate:
        return object.modified ? QString::fromStdString(FormatFileTimeLocal(&object.modified)) : QString();
    case kColumnFolder:
        // The path walk takes the store lock itself: see data().
        return {};
    default:
        return {};
    }
}

int FilesListModel::CellImage(const FoundObject& object) const
{
    return object.IsFolder() ? FolderImage(object, rootFolderId_, false) : FileImage(object);
}

QString FilesListModel::folderText(int row) const
{
    // The object is copied under the lock and the path is built from the copy after the lock is
    // released, because the path walk locks the store itself. The caller has already checked the
    // row and the source.
    FoundObject copy;
    {
        const auto lock = source_->store.LockShared();
        if (source_->store.GenerationWhileLocked() != generation_) return {};
        const FoundObject& object = *rows_[static_cast<std::size_t>(row)];
        if (!object.Is(found_flags::kOwnedName)) return {};
        copy = object;
    }
    return QString::fromStdString(platform::escapeForOneLine(GetFoundObjectPath(*source_, copy)));
}

QVariant FilesListModel::data(const QModelIndex& index, int role) const
{
    // Views ask for many roles per cell; the ones not served here leave before any lock is taken.
    if (role != Qt::DisplayRole && role != Qt::DecorationRole && role != Qt::TextAlignmentRole) return {};
    const int row = index.row();
    const int section = index.column();
    if (!index.isValid() || row >= static_cast<int>(rows_.size()) || section >= static_cast<int>(columns_.size()))
        return {};
    const int column = columns_[static_cast<std::size_t>(section)];
    // Alignment depends on the column alone, so it is answered without touching the store.
    if (role == Qt::TextAlignmentRole)
        return column == kColumnSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    if (role == Qt::DecorationRole && column != kColumnName) return {};
    if (!source_) return {};
    // Must come before the lock below: folderText locks the store itself, and taking a shared lock
    // twice on one thread can hang when a writer waits in between.
    if (column == kColumnFolder) return folderText(row);
    const auto lock = source_->store.LockShared();
    // After the store is cleared the cells go blank instead of reading freed objects, until the
    // next commit drops the rows.
    if (source_->store.GenerationWhileLocked() != generation_) return {};
    const FoundObject& object = *rows_[static_cast<std::size_t>(row)];
    if (role == Qt::DecorationRole) return ExploreIcon(CellImage(object));
    return CellText(object, column);
}

QVariant FilesListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return {};
    // The section is turned into the column's kind first, so a list with other columns or another
    // order still gets matching titles.
    const int column = columns_[static_cast<std::size_t>(section)];
    if (role == Qt::DisplayRole && column >= 0 && column <= kColumnFolder)
        return QString::fromStdString(GetTranslatedString(kColumnTitleIds[column]));
    if (role == Qt::TextAlignmentRole)
        return column == kColumnSize ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

}  // namespace recovery::ui
