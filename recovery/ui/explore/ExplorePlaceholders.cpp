// Stand-ins for the panes whose code has not registered its factory: they
// show their name and hold nothing, so the view runs without them.

#include <QLabel>

#include <mutex>
#include <vector>

#include "recovery/ui/explore/ExplorePaneFactories.h"

namespace recovery::ui {
namespace {

// Strong focus lets a placeholder be reached by Tab and by click, which a plain label does not
// allow. The name serves both as visible text and as object name, so the widget can also be looked
// up by it.
QLabel* nameLabel(QLabel* label, const QString& name)
{
    label->setObjectName(name);
    label->setText(name);
    label->setAlignment(Qt::AlignCenter);
    label->setFrameShape(QFrame::StyledPanel);
    label->setFocusPolicy(Qt::StrongFocus);
    return label;
}

// Widget and interface are one object, so deleting the label through its Qt parent ends both and
// no separate clean-up is needed. Item queries answer 0 or null, which callers already have to
// handle as "no item".
class PlaceholderTree final : public QLabel, public FilesTreePane {
public:
    explicit PlaceholderTree(QWidget* parent) : QLabel(parent) { nameLabel(this, "FolderTree"); }

    void Rebuild() override {}
    void SetOption(bool) override {}
    void ShowVolumeRoot(bool) override {}
    void ShowTypeGroups(bool) override {}
    bool HasItems() const override { return false; }
    TreeItem SelectedItem() const override { return 0; }
    FoundObject* ObjectOf(TreeItem) const override { return nullptr; }
    TreeItem Parent(TreeItem) const override { return 0; }
    TreeItem FirstChild(TreeItem) const override { return 0; }
    bool IsExpanded(TreeItem) const override { return false; }
    void Expand(TreeItem) override {}
    void CollapseReset(TreeItem) override {}
    void Select(TreeItem) override {}
    void DeleteItem(TreeItem) override {}
    void SetBold(TreeItem, bool) override {}
    TreeItem InsertFiltered(const TreeInsert& insert) override
    {
        // Nothing is inserted, yet the object's handle is still cleared. Otherwise it could keep a
        // number from an earlier tree, and code that reads treeItem would take the object for one
        // that is shown.
        if (insert.object) insert.object->treeItem = 0;
        return 0;
    }
    TreeItem MyComputerItem() const override { return 0; }
    TreeItem LostFoldersItem() const override { return 0; }
    TreeItem LostFilesItem() const override { return 0; }
    // The marks are real state even here, because callers get a reference and may change it. They
    // start armed, and ArmFirstObjectMarks sets the three again.
    FirstObjectMarks& Marks() override { return marks_; }
    void ArmFirstObjectMarks() override { marks_ = {true, true, true}; }
    void EnsureRootFolder() override {}
    void AddLostFolder(FoundObject&) override {}
    void AddLostFilesRoot() override {}
    TreeItem InsertFoundVolume(CVolume&) override { return 0; }

private:
    FirstObjectMarks marks_{true, true, true};
};

// Shows no rows but does keep the objects, so Count and ObjectAt give true answers. The mutex
// guards the vector because the search thread adds while the user-interface thread reads.
class PlaceholderList final : public QLabel, public FilesListPane {
public:
    PlaceholderList(QWidget* parent, const QString& name) : QLabel(parent) { nameLabel(this, name); }

    void Reset() override
    {
        std::lock_guard lock(mutex_);
        objects_.clear();
        // Busy stays set until someone clears it through BusyFlag; nothing in this class does.
        busy_ = true;
        stop_ = false;
    }
    void AddObject(FoundObject* object) override
    {
        std::lock_guard lock(mutex_);
        // Null is dropped, so a row inside the range has an object. There is no filter and no
        // check for duplicates: an object added twice takes two rows, and both count at once
        // without a commit.
        if (object) objects_.push_back(object);
    }
    void Commit() override {}
    // Unlike Reset, this leaves the busy and stop flags as they are.
    void DeleteAllItems() override
    {
        std::lock_guard lock(mutex_);
        objects_.clear();
    }
    std::atomic<bool>& StopFlag() override { return stop_; }
    std::atomic<bool>& BusyFlag() override { return busy_; }
    std::size_t Count() const override
    {
        std::lock_guard lock(mutex_);
        return objects_.size();
    }
    FoundObject* ObjectAt(int row) const override
    {
        std::lock_guard lock(mutex_);
        // With three objects, rows 0 to 2 answer an object; -1 and 3 answer null.
        return row >= 0 && static_cast<std::size_t>(row) < objects_.size() ? objects_[row] : nullptr;
    }
    std::vector<FoundObject*> SelectedObjects() const override { return {}; }
    int RowOf(const FoundObject*) const override { return -1; }
    void SelectItem(int) override {}

private:
    mutable std::mutex mutex_;
    std::vector<FoundObject*> objects_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> busy_{false};
};

// Since Matches is false, AddIfMatching adds nothing to the results. The list is only pointed to;
// it belongs to its Qt parent.
class PlaceholderFindPane final : public FindInFoundPane {
public:
    explicit PlaceholderFindPane(PlaceholderList* results) : results_(results) {}
    FilesListPane& Results() override { return *results_; }
    bool Matches(const FoundObject&) const override { return false; }
    void EnableSearch(bool) override {}

private:
    PlaceholderList* results_;
};

// Owns the find pane's interface beside its criteria widget.
class PlaceholderCriteria final : public QLabel {
public:
    // The pane is a member, so the pointer from pane() lasts as long as this label. The results
    // list is a separate widget and must stay alive while the pane is used.
    PlaceholderCriteria(QWidget* parent, PlaceholderList* results) : QLabel(parent), pane_(results)
    {
        nameLabel(this, "SearchCriteria");
    }
    FindInFoundPane* pane() { return &pane_; }

private:
    PlaceholderFindPane pane_;
};

}  // namespace

ExplorePaneFactories& RegisteredExplorePaneFactories()
{
    // Built at the first call, so code that registers during start-up does not depend on the order
    // of static objects. Entries are empty functions until set, and calling an empty one throws,
    // so a caller tests it first. Later writes are not locked.
    static ExplorePaneFactories factories;
    return factories;
}

PaneParts<FilesTreePane> MakePlaceholderTree(QWidget* parent)
{
    auto* tree = new PlaceholderTree(parent);
    return {tree, tree, new ExplorePaneSignals(tree)};
}

PaneParts<FilesListPane> MakePlaceholderList(QWidget* parent, const QString& name)
{
    auto* list = new PlaceholderList(parent, name);
    return {list, list, new ExplorePaneSignals(list)};
}

FindPaneParts MakePlaceholderFindPane(QWidget* parent)
{
    // The results list comes first because the criteria label's pane needs its pointer; the
    // returned parts name the criteria first. The notifier hangs on the results list, whose
    // signals it stands for.
    auto* results = new PlaceholderList(parent, "FindResults");
    auto* criteria = new PlaceholderCriteria(parent, results);
    return {criteria, results, criteria->pane(), new ExplorePaneSignals(results)};
}

}  // namespace recovery::ui
