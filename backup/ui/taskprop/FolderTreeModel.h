#pragma once

// The folders of the computer as a lazily filled tree with check boxes: a top
// node "Computer" holds the home folder and the drives; a folder is listed on
// a worker thread when first expanded and again when the folder changes.
// Checks are a plain store of paths: a folder is ticked when it or a parent is
// stored, partly ticked when something below it is.

#include <QAbstractItemModel>
#include <QCollator>
#include <QIcon>
#include <QTimer>

#include <deque>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace platform::files {
class FolderWatch;
class VolumeArrivalWatch;
}  // namespace platform::files

struct FolderTreeSources {
    struct Drive {
        std::string mountPoint;
        std::string label;
    };
    std::string home;                               // shown first; empty: none
    std::function<std::vector<Drive>()> drives;     // "/" among them
    // Runs on a worker thread: the subfolder names, or the reason in `error`.
    std::function<std::vector<std::string>(const std::string& folder, std::error_code& error)> lister;
    bool watchMounts = true;  // follow the mount table for the drives

    // The home folder, the mounted drives and the file system.
    static FolderTreeSources system();
};

class FolderTreeModel : public QAbstractItemModel {
public:
    explicit FolderTreeModel(FolderTreeSources sources, QObject* parent = nullptr);
    ~FolderTreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    QModelIndex ComputerIndex() const;
    std::string PathOf(const QModelIndex& index) const;
    // Listing done (true) and its outcome; for tests and the reveal.
    bool IsListed(const QModelIndex& index) const;

    // Clears the store and ticks the folders of the list that exist (absolute
    // paths only), then opens the tree towards each as listings arrive.
    void SetCheckedFolders(const std::vector<std::string>& folders);
    // The store in path order, each path ending in "/".
    std::vector<std::string> CheckedFolders() const;

    // Ticked folders the tree is still opening towards.
    std::size_t PendingReveals() const { return pendingReveal_.size(); }

    // Asked to expand a node on the way to a ticked folder.
    std::function<void(const QModelIndex&)> OnExpand;

private:
    struct Node;
    enum class ListState { Unlisted, Listing, Listed, Failed };

    Node* nodeOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Node* node) const;
    void startListing(Node* node);
    void takeArrived();
    void listed(Node* node, std::vector<std::string> names, std::error_code error);
    void relist(const std::string& folder);
    void relistAll(Node* node);
    void fillDrives();
    void mergeChildren(Node* node, std::vector<std::unique_ptr<Node>> wanted);
    Qt::CheckState checkState(const std::string& path) const;
    void tick(Node* node);
    void untick(Node* node);
    void refreshChecks(Node* node);
    void reveal();
    Node* findListedNode(Node* from, const std::string& path) const;

    FolderTreeSources sources_;
    std::unique_ptr<Node> root_;  // invisible; holds "Computer"
    Node* computer_ = nullptr;
    std::set<std::string> checked_;
    std::vector<std::string> pendingReveal_;
    std::unique_ptr<platform::files::FolderWatch> watch_;
    std::unique_ptr<platform::files::VolumeArrivalWatch> mounts_;
    // Late listings of a model that is gone find this expired and are dropped.
    std::shared_ptr<FolderTreeModel*> alive_;
    QIcon folderIcon_, driveIcon_, computerIcon_;
    QCollator collator_;  // made once: a collator is costly to set up
    struct Arrived {
        std::string path;
        std::vector<std::string> names;
        std::error_code error;
    };
    std::deque<Arrived> arrived_;  // listings waiting for the main thread
    QTimer drain_;
};
