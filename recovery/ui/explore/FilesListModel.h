#pragma once

// The rows of a files list: row i is element i of an array of found-object
// pointers; every cell is computed when the view asks for it. Objects come
// from one volume's store, are read under its shared lock, and are dropped
// unread once the store has started a new generation (cleared).
//
// AddObject may be called from any thread: it only appends to a pending
// batch. Commit, on the user-interface thread, filters the batch, sorts it
// into the rows and tells the views, keeping persistent indexes (selection,
// current row) on their objects. A large commit may be prepared (filtered,
// sorted, merged) on a worker thread; its rows are still swapped in on the
// user-interface thread only.

#include <QAbstractTableModel>
#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "recovery/engine/common/FoundObject.h"
#include "recovery/ui/explore/FoundObjectOrder.h"

namespace recovery {
class CLocalComputer;
class CVolume;
}

namespace recovery::ui {

// The size column's text: empty for folders, "unknown" for -1, else bytes,
// KB, MB or GB by integer division.
std::string FormatListSize(const FoundObject& object);

class FilesListModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // A commit that leaves more rows than this is prepared on a worker
    // thread when SetPrepareOffThread is on.
    static constexpr std::size_t kInlineCommitRows = 32768;

    explicit FilesListModel(CLocalComputer& computer, QObject* parent = nullptr);
    ~FilesListModel() override;

    // Large commits are prepared on a worker thread (a search may bring a
    // million rows at once and the sort would stall the window). The rows
    // are swapped in by the next Commit or as soon as the event loop runs,
    // then preparedCommitDone is emitted. Off (the default): every commit
    // runs on the calling thread.
    void SetPrepareOffThread(bool on) { prepareOffThread_ = on; }
    // A commit is being prepared on the worker thread (or is ready, not yet
    // swapped in).
    bool Preparing() const { return worker_.joinable(); }

    // The columns shown, by identifier (ListColumn), in model order.
    void SetColumns(std::vector<int> columns);
    const std::vector<int>& Columns() const { return columns_; }

    // Empties the rows; the objects added next belong to the volume's store
    // (none: the computer's explored volume, else its current one).
    void Reset(std::shared_ptr<CVolume> source = nullptr);
    // Any thread. Shows after the next Commit.
    void AddObject(FoundObject* object);
    // User-interface thread; nothing while busy. Commit(most) shows at most
    // `most` more rows (the objects the filter hides do not count) and says
    // whether objects are left pending (or a prepared commit is still to
    // come), so a large batch is shown over several passes of the event loop.
    void Commit() { Commit(SIZE_MAX); }
    bool Commit(std::size_t most);
    // Drops every row at once (their objects are about to be freed); what
    // is pending too.
    void DropRows();

    // The object of a row; null outside the rows or once its store was cleared.
    FoundObject* GetObjectAt(int row) const;
    int RowOf(const FoundObject* object) const;
    int Count() const { return static_cast<int>(rows_.size()); }
    // Bytes the rows take beside the objects (the array's capacity).
    std::size_t RowBytes() const { return rows_.capacity() * sizeof(FoundObject*) + initials_.capacity() * sizeof(char32_t); }
    // Objects added and not yet shown nor hidden (those a commit being
    // prepared holds too).
    std::size_t PendingCount() const;
    const std::shared_ptr<CVolume>& Source() const { return source_; }

    ListOrder Order() const { return order_; }
    // A new order re-sorts the rows at the next commit.
    void SetOrder(ListOrder order);

    // Type-ahead: from row `start` to the last, then from the first, the
    // first row with a store-owned name whose first character is the text's
    // (case ignored); -1 when none.
    int FindItem(const QString& text, int start) const;

    std::atomic<bool> stop{false};   // asks a fill or search to end
    std::atomic<bool> busy{false};   // a fill runs: Commit waits
    std::atomic<bool> dirty{false};  // re-sort at the next commit

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The cell's text (but In Folder's) and image; the caller holds the
    // store lock.
    QString CellText(const FoundObject& object, int column) const;
    int CellImage(const FoundObject& object) const;

signals:
    // A commit prepared on the worker thread was swapped in or dropped
    // (a Reset came first): objects may still wait for the next pass.
    void preparedCommitDone();

private slots:
    // The worker's result is ready: queued to this object's thread.
    void onPrepared();

private:
    struct CommitJob;
    struct PreparedCommit;

    bool currentGeneration() const;
    void dropRows();
    // Objects of the epoch (none once a Reset began another), at most `most`.
    std::vector<FoundObject*> takePending(std::size_t most, std::uint64_t epoch);
    std::size_t pendingSize() const;
    // Forgets what waits; a new epoch makes the commits prepared so far stale.
    void discardPending(bool newEpoch);
    // In place: the pass reads the rows where they are (it runs on this
    // thread, nothing changes them meanwhile); else it gets copies.
    CommitJob makeJob(std::size_t most, bool reorder, bool inPlace) const;
    // Any thread: reads the job and the pending batch, nothing else of this.
    PreparedCommit prepare(CommitJob job);
    void startWorker(CommitJob job);
    // Swaps a prepared commit in, or drops it; whether objects wait.
    bool apply(PreparedCommit& prepared);
    // The worker's result, when it is ready: joined and applied.
    bool finishPrepared();
    const QString& typeName(const FoundObject& object) const;
    QString folderText(int row) const;

    CLocalComputer& computer_;
    std::vector<int> columns_;
    std::vector<FoundObject*> rows_;
    std::vector<char32_t> initials_;  // each row's first character, as the type-ahead folds it
    std::shared_ptr<CVolume> source_;
    std::uint64_t generation_ = 0;
    std::int32_t rootFolderId_ = 0;
    ListOrder order_;
    ListOrder sortedIn_;  // the order the rows stand in

    mutable std::mutex pendingMutex_;
    std::vector<FoundObject*> pending_;
    std::size_t inFlight_ = 0;  // taken by a commit not yet applied
    // Counts Resets and drops: a commit prepared before one is stale. Written
    // on the user-interface thread under pendingMutex_.
    std::uint64_t epoch_ = 0;

    bool prepareOffThread_ = false;
    std::thread worker_;
    std::uint64_t workerEpoch_ = 0;
    std::mutex preparedMutex_;
    std::unique_ptr<PreparedCommit> prepared_;  // the worker's result, until applied

    QString unknownSize_;
    mutable std::unordered_map<std::string, QString> typeNames_;  // by "#" type id or lower-case extension
};

}  // namespace recovery::ui
