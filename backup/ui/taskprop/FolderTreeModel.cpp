/*
 * Supplies a tree of folders with tick boxes under one "Computer" row and reads a folder when it
 * is first opened. startListing reads on a separate thread and posts the names to the main thread,
 * where takeArrived passes them to listed and mergeChildren turns them into rows. Ticks are kept
 * as a set of paths, not in the nodes, so checkState answers alike for a folder shown twice or
 * listed later. SetCheckedFolders leaves targets for reveal, which opens the way to them level by
 * level as listings arrive. Folder and mount changes go through the same merge.
 */
#include "backup/ui/taskprop/FolderTreeModel.h"

#include <QApplication>
#include <QCollator>
#include <QElapsedTimer>
#include <QStyle>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/core/MainThread.h"
#include "platform/files/DirectoryListing.h"
#include "platform/files/Drives.h"
#include "platform/files/FolderWatch.h"
#include "platform/files/MountTable.h"
#include "platform/files/VolumeArrivalWatch.h"

// One row of the tree. A node is owned by its parent's children list and stays at one heap
// address, which lets model indexes carry a pointer to it while rows around it move.
struct FolderTreeModel::Node {
    // Not always the path: the home folder and a drive may have the same path and still need two
    // rows, so their keys carry a prefix.
    std::string key;   // identity among its siblings
    std::string path;  // empty for "Computer"
    QString name;
    bool drive = false;
    bool computer = false;
    Node* parent = nullptr;
    std::vector<std::unique_ptr<Node>> children;
    ListState state = ListState::Unlisted;
    QString failure;  // why the folder could not be listed
    // Set from the result of addFolder, so a folder is not added again at each new listing and a
    // refused one is tried again at the next.
    bool watched = false;
};

namespace {

// Avoids a double slash at the root: "/" and "home" give "/home", "/home" and "al" give
// "/home/al".
std::string joinPath(const std::string& folder, const std::string& name)
{
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// "/home/al" gives "/home", "/home" gives "/", and "/" gives itself. A text without a slash gives
// an empty path.
std::string parentOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// `outer` is `inner` or one of its parents.
bool holds(const std::string& outer, const std::string& inner)
{
    if (outer == inner || outer == "/") return true;
    // The slash after the common part is required, so "/home/al" holds "/home/al/docs" but not
    // "/home/alice". Both paths have to come without a trailing slash, as normalised leaves them.
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 && inner[outer.size()] == '/';
}

// Removes trailing slashes but keeps the root, so "/media/usb/" becomes "/media/usb" and "/"
// stays.
std::string normalised(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

FolderTreeSources FolderTreeSources::system()
{
    FolderTreeSources sources;
    if (const char* home = std::getenv("HOME"); home && *home) sources.home = normalised(home);
    // Reads the mount table anew at each call, so a later fillDrives sees drives that have come or
    // gone.
    sources.drives = [] {
        std::vector<Drive> drives;
        for (const platform::files::DriveInfo& info : listDrives(platform::files::MountTable::current()))
            drives.push_back({info.root.string(), info.label});
        return drives;
    };
    sources.lister = [](const std::string& folder, std::error_code& error) {
        return platform::files::listSubfolders(folder, error);
    };
    return sources;
}

FolderTreeModel::FolderTreeModel(FolderTreeSources sources, QObject* parent)
    : QAbstractItemModel(parent), sources_(std::move(sources)), root_(std::make_unique<Node>()),
      alive_(std::make_shared<FolderTreeModel*>(this))
{
    // Digits compare as numbers, so "disk2" comes before "disk10".
    collator_.setNumericMode(true);
    // A zero interval fires once per pass of the event loop, after the events already waiting.
    drain_.setInterval(0);
    QObject::connect(&drain_, &QTimer::timeout, this, [this] { takeArrived(); });
    const QStyle* style = QApplication::style();
    folderIcon_ = style->standardIcon(QStyle::SP_DirIcon);
    driveIcon_ = style->standardIcon(QStyle::SP_DriveHDIcon);
    computerIcon_ = style->standardIcon(QStyle::SP_ComputerIcon);

    // The root is never shown; it gives "Computer" a parent. Both are marked as listed from the
    // start, since their children do not come from reading a folder.
    root_->state = ListState::Listed;
    auto computer = std::make_unique<Node>();
    computer->key = "computer";
    computer->name = "Computer";
    computer->computer = true;
    computer->parent = root_.get();
    computer->state = ListState::Listed;
    // Has to be set before fillDrives, which merges its rows into this node.
    computer_ = computer.get();
    root_->children.push_back(std::move(computer));
    fillDrives();

    watch_ = platform::files::makeFolderWatch(
        [this](const std::vector<platform::files::FolderChange>& changes) {
            std::set<std::string> folders;
            for (const platform::files::FolderChange& change : changes) {
                // When changes were lost it is unknown which folders are affected, so all that
                // have been opened are read again and the rest of the batch is dropped.
                if (change.kinds & platform::files::kChangesLost) {
                    relistAll(root_.get());
                    return;
                }
                // A change names the subfolder that came or went, and the list to renew is that of
                // its parent. The set makes many changes in one folder a single new listing.
                folders.insert(parentOf(change.path));
            }
            for (const std::string& folder : folders) relist(folder);
        },
        [](const std::string&) {});
    if (sources_.watchMounts) {
        mounts_ = std::make_unique<platform::files::VolumeArrivalWatch>(
            &platform::files::VolumeArrivalWatch::systemVolumes, [](const std::string&) {});
        mounts_->setChangeHandler([this] { fillDrives(); });
    }
}

// Defined here because Node is complete only in this file, and destroying the owned nodes needs
// that. With alive_ gone, results still on their way find no model.
FolderTreeModel::~FolderTreeModel() = default;

// An invalid index stands for the hidden root, so callers need no special case for the top level.
FolderTreeModel::Node* FolderTreeModel::nodeOf(const QModelIndex& index) const
{
    return index.isValid() ? static_cast<Node*>(index.internalPointer()) : root_.get();
}

QModelIndex FolderTreeModel::indexOf(const Node* node) const
{
    if (!node || node == root_.get()) return {};
    const auto& siblings = node->parent->children;
    // The row is searched for each time and not stored, as insertions and removals shift it. The
    // node has to be in its parent's list already.
    const auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& n) { return n.get() == node; });
    return createIndex(static_cast<int>(it - siblings.begin()), 0, const_cast<Node*>(node));
}

QModelIndex FolderTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    if (column != 0 || row < 0 || row >= static_cast<int>(node->children.size())) return {};
    return createIndex(row, 0, node->children[static_cast<std::size_t>(row)].get());
}

QModelIndex FolderTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid()) return {};
    return indexOf(nodeOf(child)->parent);
}

int FolderTreeModel::rowCount(const QModelIndex& parent) const
{
    // By Qt's convention rows hang under the first column only.
    if (parent.column() > 0) return 0;
    return static_cast<int>(nodeOf(parent)->children.size());
}

int FolderTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

// A folder not yet read claims to have children, so the view offers to expand it without touching
// the disk. If the listing turns out empty, the answer changes to false.
bool FolderTreeModel::hasChildren(const QModelIndex& parent) const
{
    const Node* node = nodeOf(parent);
    switch (node->state) {
    case ListState::Unlisted:
    case ListState::Listing:
        return true;
    case ListState::Listed:
        return !node->children.empty();
    case ListState::Failed:
        return false;
    }
    return false;
}

bool FolderTreeModel::canFetchMore(const QModelIndex& parent) const
{
    // A folder that is being read or has failed does not qualify, so a view that asks repeatedly
    // starts no second thread and does not retry a failure.
    return parent.isValid() && nodeOf(parent)->state == ListState::Unlisted;
}

void FolderTreeModel::fetchMore(const QModelIndex& parent)
{
    if (canFetchMore(parent)) startListing(nodeOf(parent));
}

QModelIndex FolderTreeModel::ComputerIndex() const
{
    return indexOf(computer_);
}

std::string FolderTreeModel::PathOf(const QModelIndex& index) const
{
    return nodeOf(index)->path;
}

bool FolderTreeModel::IsListed(const QModelIndex& index) const
{
    const ListState state = nodeOf(index)->state;
    // A failed folder counts as listed, since its reading has ended and nothing more will arrive
    // for it.
    return state == ListState::Listed || state == ListState::Failed;
}

// ---- Listing ----

void FolderTreeModel::startListing(Node* node)
{
    // The state is the guard against two threads for one node, so it is set before the thread
    // starts.
    if (node->computer || node->state == ListState::Listing) return;
    node->state = ListState::Listing;
    std::weak_ptr<FolderTreeModel*> alive = alive_;
    // The thread gets copies of the lister and the path and no node pointer, because the node may
    // be removed while the folder is read. The result finds its nodes again by path.
    std::thread([alive, lister = sources_.lister, path = node->path] {
        std::error_code error;
        std::vector<std::string> names = lister(path, error);
        platform::postToMainThread([alive, path, names = std::move(names), error]() mutable {
            const std::shared_ptr<FolderTreeModel*> model = alive.lock();
            if (!model) return;  // the dialog closed meanwhile
            (*model)->arrived_.push_back({std::move(path), std::move(names), error});
            if (!(*model)->drain_.isActive()) (*model)->drain_.start();
        });
    }).detach();
}

// Applies queued listings within a budget of 8 milliseconds per timer tick. The clock is checked
// between results, so one large listing can still run longer.
void FolderTreeModel::takeArrived()
{
    // Listings that end together are taken a few at a time, so the main
    // thread answers other events between them.
    QElapsedTimer clock;
    clock.start();
    while (!arrived_.empty() && clock.elapsed() < 8) {
        Arrived result = std::move(arrived_.front());
        arrived_.pop_front();
        // Every node of that path still waiting takes it (the home folder may be shown twice).
        std::vector<Node*> waiting;
        // The nodes are collected first and filled afterwards, since listed changes the children
        // lists this search walks through.
        std::function<void(Node*)> find = [&](Node* node) {
            if (node->path == result.path && node->state == ListState::Listing) waiting.push_back(node);
            for (const auto& child : node->children) find(child.get());
        };
        find(root_.get());
        for (Node* node : waiting) listed(node, result.names, result.error);
    }
    // New rows may complete a level that a ticked folder was waiting for, so the walk to it goes
    // on here and may start the next listing.
    reveal();
    if (arrived_.empty()) drain_.stop();
}

void FolderTreeModel::listed(Node* node, std::vector<std::string> names, std::error_code error)
{
    // A failed folder loses all its rows and shows the reason as its tooltip. Its ticks stay, as
    // they are stored by path.
    if (error) {
        node->state = ListState::Failed;
        node->failure = QString::fromStdString(error.message());
        mergeChildren(node, {});
    } else {
        std::vector<QString> shown;
        for (const std::string& name : names) shown.push_back(QString::fromStdString(name));
        // Positions are sorted in place of names, so the shown text and the raw name stay paired:
        // for "b10" and "b2" the order is 1, 0. The path is built from the raw name, because one
        // that is not valid UTF-8 would not survive the trip through QString.
        std::vector<std::size_t> order(names.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return collator_.compare(shown[a], shown[b]) < 0; });
        std::vector<std::unique_ptr<Node>> wanted;
        for (std::size_t i : order) {
            auto child = std::make_unique<Node>();
            child->path = joinPath(node->path, names[i]);
            child->key = child->path;
            child->name = shown[i];
            wanted.push_back(std::move(child));
        }
        // Set before the merge, so a view that asks hasChildren or canFetchMore while rows are
        // inserted gets the new answer.
        node->state = ListState::Listed;
        node->failure.clear();
        mergeChildren(node, std::move(wanted));
        if (!node->watched && watch_) node->watched = watch_->addFolder(node->path, false, platform::files::kChangeFolderName);
    }
    // The folder's own row is announced too, since its tooltip and its expand mark may have
    // changed.
    const QModelIndex index = indexOf(node);
    emit dataChanged(index, index);
}

// Brings the children to the wanted list while keeping nodes whose key stays, with their subtrees
// and open state. With a, c, d shown and a, b, c wanted, d is removed and b inserted at row 1. The
// begin and end calls have to enclose each change of the list, or views lose track of the rows.
void FolderTreeModel::mergeChildren(Node* node, std::vector<std::unique_ptr<Node>> wanted)
{
    const QModelIndex parent = indexOf(node);
    auto& children = node->children;
    std::set<std::string> wantedKeys;
    for (const auto& n : wanted) wantedKeys.insert(n->key);
    // Runs backwards, so a removal does not shift the rows still to be looked at.
    for (std::size_t i = children.size(); i-- > 0;)
        if (!wantedKeys.count(children[i]->key)) {
            beginRemoveRows(parent, static_cast<int>(i), static_cast<int>(i));
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
            endRemoveRows();
        }
    // The first filling is announced as one insertion, which spares the views a signal for each
    // row.
    if (children.empty() && !wanted.empty()) {
        beginInsertRows(parent, 0, static_cast<int>(wanted.size()) - 1);
        for (auto& n : wanted) {
            n->parent = node;
            children.push_back(std::move(n));
        }
        endInsertRows();
        return;
    }
    // What stays is in the wanted order already; the new ones go between.
    for (std::size_t j = 0; j < wanted.size(); ++j) {
        if (j < children.size() && children[j]->key == wanted[j]->key) continue;
        beginInsertRows(parent, static_cast<int>(j), static_cast<int>(j));
        wanted[j]->parent = node;
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(j), std::move(wanted[j]));
        endInsertRows();
    }
}

void FolderTreeModel::relist(const std::string& folder)
{
    // The whole tree is searched because one path may appear under both home and a drive. Folders
    // never opened are skipped, as they will be read fresh when needed.
    std::function<void(Node*)> visit = [&](Node* node) {
        if (node->path == folder && node->state != ListState::Unlisted && !node->computer) startListing(node);
        for (const auto& child : node->children) visit(child.get());
    };
    visit(root_.get());
}

void FolderTreeModel::relistAll(Node* node)
{
    // startListing changes the state and leaves the children alone, so the walk may go on below
    // the node at once.
    if (!node->computer && node != root_.get() && node->state != ListState::Unlisted) startListing(node);
    for (const auto& child : node->children) relistAll(child.get());
}

void FolderTreeModel::fillDrives()
{
    std::vector<std::unique_ptr<Node>> wanted;
    if (!sources_.home.empty()) {
        auto home = std::make_unique<Node>();
        home->path = sources_.home;
        // The prefix keeps this row apart from a drive mounted at the same path.
        home->key = "home:" + home->path;
        home->name = QString::fromStdString(home->path);
        wanted.push_back(std::move(home));
    }
    std::vector<FolderTreeSources::Drive> drives = sources_.drives ? sources_.drives() : std::vector<FolderTreeSources::Drive>{};
    std::stable_sort(drives.begin(), drives.end(), [](const auto& a, const auto& b) {
        // "/" comes first and the others follow by mount point. The order has to be the same at
        // each call, because mergeChildren expects rows that stay to be in the wanted order.
        return (a.mountPoint == "/") != (b.mountPoint == "/") ? a.mountPoint == "/" : a.mountPoint < b.mountPoint;
    });
    for (const FolderTreeSources::Drive& drive : drives) {
        auto node = std::make_unique<Node>();
        node->path = normalised(drive.mountPoint);
        node->key = "drive:" + node->path;
        node->drive = true;
        node->name = QString::fromStdString(drive.label.empty() ? node->path : node->path + " (" + drive.label + ")");
        wanted.push_back(std::move(node));
    }
    mergeChildren(computer_, std::move(wanted));
}

// ---- Checks ----

Qt::CheckState FolderTreeModel::checkState(const std::string& path) const
{
    // Being inside a ticked folder is tested before containing one, as a ticked folder matches
    // both. With "/home/al" ticked, "/home/al/docs" is checked, "/home" partially checked and
    // "/home/bo" unchecked.
    for (const std::string& stored : checked_)
        if (holds(stored, path)) return Qt::Checked;
    for (const std::string& stored : checked_)
        if (holds(path, stored)) return Qt::PartiallyChecked;
    return Qt::Unchecked;
}

void FolderTreeModel::tick(Node* node)
{
    // Ticks the folder, then climbs while the parent is completely ticked. With "/h/a" stored,
    // ticking "/h/b" as the only other subfolder replaces both by "/h", and the same test follows
    // one level up.
    for (Node* folder = node; folder && !folder->computer && folder != root_.get(); folder = folder->parent) {
        if (folder != node) {
            // A folder whose listed subfolders are all ticked is ticked itself.
            if (folder->state != ListState::Listed || folder->children.empty()) break;
            const bool all = std::all_of(folder->children.begin(), folder->children.end(),
                                         [&](const auto& child) { return checkState(child->path) == Qt::Checked; });
            if (!all) break;
        }
        // The folder covers everything below it, so ticks stored inside it are dropped before it
        // is added.
        std::erase_if(checked_, [&](const std::string& stored) { return holds(folder->path, stored); });
        checked_.insert(folder->path);
    }
}

void FolderTreeModel::untick(Node* node)
{
    const std::string path = node->path;
    std::string outer;
    for (const std::string& stored : checked_)
        if (stored != path && holds(stored, path)) outer = stored;
    std::erase_if(checked_, [&](const std::string& stored) { return holds(path, stored); });
    // Without a ticked parent, removing the ticks at and below the folder was all there was to do.
    if (outer.empty()) return;
    // The ticked parent gives way to its subfolders on the way down, all but
    // the unticked one.
    checked_.erase(outer);
    // Unticking "/h/a/b" under a ticked "/h" gives the steps "/h/a/b" and "/h/a". The siblings of
    // the first are ticked under "/h/a", those of the second under "/h".
    std::vector<std::string> way;
    for (std::string p = path; p != outer && !p.empty(); p = parentOf(p)) way.push_back(p);
    for (const std::string& step : way) {
        const std::string level = parentOf(step);
        const Node* listedLevel = findListedNode(root_.get(), level);
        if (!listedLevel) continue;
        for (const auto& child : listedLevel->children)
            if (child->path != step) checked_.insert(child->path);
    }
}

FolderTreeModel::Node* FolderTreeModel::findListedNode(Node* from, const std::string& path) const
{
    // The same path may appear a second time as a folder not yet opened, which has no children to
    // offer, so the search passes it by.
    if (from->path == path && from->state == ListState::Listed && !from->computer) return from;
    for (const auto& child : from->children)
        if (Node* found = findListedNode(child.get(), path)) return found;
    return nullptr;
}

// Announces the tick state of all rows below the node, one range for each group of siblings. One
// tick can change parents, subfolders and a second row of the same path, so callers start at the
// root.
void FolderTreeModel::refreshChecks(Node* node)
{
    if (!node->children.empty()) {
        const QModelIndex parent = indexOf(node);
        emit dataChanged(index(0, 0, parent), index(static_cast<int>(node->children.size()) - 1, 0, parent),
                         {Qt::CheckStateRole});
        for (const auto& child : node->children) refreshChecks(child.get());
    }
}

void FolderTreeModel::SetCheckedFolders(const std::vector<std::string>& folders)
{
    checked_.clear();
    pendingReveal_.clear();
    for (const std::string& folder : folders) {
        // Relative, old Windows-form and variable paths are no folders here.
        if (folder.empty() || folder.front() != '/' || folder.find_first_of("\\%") != std::string::npos) continue;
        const std::string path = normalised(folder);
        std::error_code error;
        // The overload with an error code reports a failed check as false and does not throw; such
        // a folder is left out of the ticks.
        if (!std::filesystem::is_directory(path, error)) continue;
        checked_.insert(path);
        pendingReveal_.push_back(path);
    }
    refreshChecks(root_.get());
    reveal();
}

std::vector<std::string> FolderTreeModel::CheckedFolders() const
{
    std::vector<std::string> folders;
    // Folders go out with a trailing slash, "/home/al/" for "/home/al", while the root stays "/".
    // SetCheckedFolders strips it again on the way in.
    for (const std::string& path : checked_) folders.push_back(path == "/" ? path : path + "/");
    return folders;
}

void FolderTreeModel::reveal()
{
    if (OnExpand) OnExpand(ComputerIndex());
    std::vector<std::string> waiting;
    for (const std::string& target : pendingReveal_) {
        // Under the home folder when it holds the target, else the drive that does.
        Node* node = nullptr;
        // Home wins over a drive, and between two drives the longer mount point wins:
        // "/media/usb/x" is looked for under "/media/usb" and not under "/".
        for (const auto& top : computer_->children)
            if (holds(top->path, target) && (!node || (!top->drive && node->drive) ||
                                             (top->drive == node->drive && top->path.size() > node->path.size())))
                node = top.get();
        bool wait = false;
        // Walks down until the target or a level whose rows are not there yet. In the latter case
        // the target is kept, and the next call starts again from the top.
        while (node && node->path != target) {
            if (node->state == ListState::Unlisted || node->state == ListState::Listing) {
                if (OnExpand) OnExpand(indexOf(node));
                // The state is tested again because expanding the row can make the view call
                // fetchMore, which has then started the listing already.
                if (node->state == ListState::Unlisted) startListing(node);
                wait = true;
                break;
            }
            if (node->state == ListState::Failed) break;
            if (OnExpand) OnExpand(indexOf(node));
            Node* next = nullptr;
            for (const auto& child : node->children)
                if (holds(child->path, target)) next = child.get();
            // With no subfolder on the way to the target, next is null, the loop ends and the
            // target is given up, as after a failed listing.
            node = next;
        }
        if (wait) waiting.push_back(target);
    }
    pendingReveal_ = std::move(waiting);
}

// ---- Data ----

QVariant FolderTreeModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid()) return {};
    const Node* node = nodeOf(index);
    switch (role) {
    case Qt::DisplayRole:
        return node->name;
    case Qt::ToolTipRole:
        // "Computer" has no path to show, and below it has no tick either.
        if (node->computer) return {};
        return node->state == ListState::Failed ? node->failure : QString::fromStdString(node->path);
    case Qt::DecorationRole:
        return node->computer ? computerIcon_ : node->drive ? driveIcon_ : folderIcon_;
    case Qt::CheckStateRole:
        if (node->computer) return {};
        return checkState(node->path);
    default:
        return {};
    }
}

bool FolderTreeModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || role != Qt::CheckStateRole) return false;
    Node* node = nodeOf(index);
    if (node->computer) return false;
    // Any value other than Checked unticks, a partial state included.
    if (static_cast<Qt::CheckState>(value.toInt()) == Qt::Checked)
        tick(node);
    else
        untick(node);
    refreshChecks(root_.get());
    return true;
}

Qt::ItemFlags FolderTreeModel::flags(const QModelIndex& index) const
{
    if (!index.isValid()) return Qt::NoItemFlags;
    // The user-tristate flag is left out, so a click on a partially ticked folder ticks it whole
    // and does not step through three states.
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!nodeOf(index)->computer) flags |= Qt::ItemIsUserCheckable;
    return flags;
}
