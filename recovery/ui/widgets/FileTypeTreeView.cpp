/*
 * Shows file-type groups and their types as a two-level tree of check boxes and ties the boxes to
 * one boolean flag of the types. Init attaches a tree control, builds the context menu and fills
 * the tree with unchecked boxes, so ExchangeChecks(0) has to follow before the boxes mean
 * anything. User clicks change boxes alone; ExchangeChecks(1) writes them to the flags and saves.
 * Code that changes items blocks the tree's signals, so that its own edits do not come back
 * through onItemChanged.
 */
#include "recovery/ui/widgets/FileTypeTreeView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QStyle>
#include <QTreeWidget>

#include <utility>

#include "recovery/engine/filetypes/FileTypeDB.h"

namespace recovery {
namespace {

// Holds the record's address as an integer. The item does not own the record, which must outlive
// it.
constexpr int kRecordRole = Qt::UserRole;
constexpr int kTypeImage = 0;   // a type without an icon of its own
constexpr int kGroupImage = 1;

FileTypePropertiesHandler& propertiesHandler()
{
    // A function-local static is built at first use, so a handler can be registered even while
    // other static objects are still being initialised.
    static FileTypePropertiesHandler handler;
    return handler;
}

QIcon standardIcon(QStyle::StandardPixmap pixmap)
{
    return QApplication::style()->standardIcon(pixmap);
}

}  // namespace

FileTypePropertiesHandler SetFileTypePropertiesHandler(FileTypePropertiesHandler handler)
{
    return std::exchange(propertiesHandler(), std::move(handler));
}

CFileTypeTreeView::CFileTypeTreeView(CFileTypeDB& types, bool (CFileType::*get)() const,
                                     void (CFileType::*set)(bool))
    : types_(types), get_(get), set_(set)
{
}

CFileTypeTreeView::~CFileTypeTreeView()
{
    // The menu is a child of the tree. If the tree went first, the QPointer is already null and
    // this delete does nothing.
    delete menu_;
}

CFileType* CFileTypeTreeView::TypeOf(const QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<CFileType*>(item->data(0, kRecordRole).value<quintptr>()) : nullptr;
}

bool CFileTypeTreeView::Init(QTreeWidget* tree)
{
    if (!tree) return false;
    tree_ = tree;
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
    tree->setDragDropMode(QAbstractItemView::NoDragDrop);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setIconSize(QSize(16, 16));
    tree->setContextMenuPolicy(Qt::CustomContextMenu);

    delete menu_;
    menu_ = new QMenu(tree);
    menu_->setObjectName("316");
    const auto addCommand = [this](const char* text, int id, void (CFileTypeTreeView::*handler)()) {
        QAction* action = menu_->addAction(tr(text));
        action->setData(id);
        connect(action, &QAction::triggered, this, handler);
    };
    addCommand("Check All", filetype_tree_commands::kCheckAll, &CFileTypeTreeView::OnCheckAll);
    addCommand("Uncheck All", filetype_tree_commands::kUncheckAll, &CFileTypeTreeView::OnUncheckAll);
    menu_->addSeparator();
    addCommand("Properties...", filetype_tree_commands::kProperties, &CFileTypeTreeView::OnProperties);

    connect(tree, &QTreeWidget::itemChanged, this, &CFileTypeTreeView::onItemChanged);
    connect(tree, &QTreeWidget::itemDoubleClicked, this, [this] { OnProperties(); });
    connect(tree, &QTreeWidget::customContextMenuRequested, this, &CFileTypeTreeView::onContextMenu);
    fill();
    return true;
}

void CFileTypeTreeView::fill()
{
    // The order must match kTypeImage and kGroupImage. Icons from the theme are appended after
    // these two, so the first gets index 2.
    images_ = {standardIcon(QStyle::SP_FileIcon), standardIcon(QStyle::SP_DirIcon)};
    const std::vector<FileTypeGroup*> groups = types_.Groups();
    const std::vector<CFileType*> types = types_.Types();
    // The image indexes are run-time members of the records.
    types_.Edit([&] {
        for (CFileType* type : types) {
            if (type->IconName().empty()) {
                // -1 marks a type without a usable icon; the loop below then falls back to
                // kTypeImage.
                type->SetImageIndex(-1);
                continue;
            }
            const QIcon icon = QIcon::fromTheme(QString::fromStdString(type->IconName()));
            if (icon.isNull()) {
                type->SetImageIndex(-1);
                continue;
            }
            // The index is taken before the push, when the size is still the position the icon is
            // about to get.
            type->SetImageIndex(static_cast<int>(images_.size()));
            images_.push_back(icon);
        }
    });

    // Setting flags, icons and states emits itemChanged, which would run Propagate on a half-built
    // tree.
    const QSignalBlocker blocker(tree_);
    tree_->clear();
    for (FileTypeGroup* group : groups) {
        // Skipping an unlisted group leaves out its types as well, even listed ones.
        if (!group->Listed()) continue;
        auto* root = new QTreeWidgetItem(tree_, {QString::fromStdString(group->ShortName())});
        root->setIcon(0, images_[kGroupImage]);
        root->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(group)));
        root->setFlags(root->flags() | Qt::ItemIsUserCheckable);
        root->setCheckState(0, Qt::Unchecked);
        root->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        for (CFileType* type : types) {
            if (type->GroupId() != group->GroupId() || !type->Listed()) continue;
            auto* child = new QTreeWidgetItem(root, {QString::fromStdString(type->GetDisplayName())});
            const int image = type->ImageIndex() >= 0 ? type->ImageIndex() : kTypeImage;
            child->setIcon(0, images_[static_cast<std::size_t>(image)]);
            child->setData(0, kRecordRole, QVariant::fromValue(reinterpret_cast<quintptr>(type)));
            child->setFlags(child->flags() | Qt::ItemIsUserCheckable);
            child->setCheckState(0, Qt::Unchecked);
            child->setChildIndicatorPolicy(type->HasChildren() ? QTreeWidgetItem::ShowIndicator
                                                               : QTreeWidgetItem::DontShowIndicator);
        }
        root->setExpanded(true);
    }
}

// Walks the tree, not the database, so types that fill() left out keep their flags when saving.
// Without a tree it still returns 1.
int CFileTypeTreeView::ExchangeChecks(int save)
{
    if (!tree_) return 1;
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem* root = tree_->topLevelItem(g);
        for (int c = 0; c < root->childCount(); ++c) {
            QTreeWidgetItem* child = root->child(c);
            CFileType* type = TypeOf(child);
            if (save) {
                (type->*set_)(child->checkState(0) == Qt::Checked);
            } else {
                const QSignalBlocker blocker(tree_);
                child->setCheckState(0, (type->*get_)() ? Qt::Checked : Qt::Unchecked);
            }
        }
        // Passing one child is enough: it keeps its own state, and Propagate works out the group's
        // box from all the siblings. A group without children keeps its box.
        if (!save && root->childCount() > 0) Propagate(root->child(0));
    }
    // Saved once, after all the flags are set.
    if (save) types_.SaveFileTypes();
    return 1;
}

// Works in one of two directions. A type updates its group's box; a group copies its state to its
// types. A negative state keeps the item's own, 0 unchecks and other values check. With three
// types of which just the second is checked, unchecking that one finds no checked sibling and
// clears the group.
void CFileTypeTreeView::Propagate(QTreeWidgetItem* item, int state)
{
    if (!item || !tree_) return;
    const QSignalBlocker blocker(tree_);
    const Qt::CheckState own =
        state < 0 ? item->checkState(0) : (state ? Qt::Checked : Qt::Unchecked);
    if (QTreeWidgetItem* parent = item->parent()) {
        bool any = false;
        for (int c = 0; c < parent->childCount() && !any; ++c) {
            // The item counts with its new state, since its box is not set until after this loop.
            any = parent->child(c) == item ? own == Qt::Checked : parent->child(c)->checkState(0) == Qt::Checked;
        }
        item->setCheckState(0, own);
        parent->setCheckState(0, any ? Qt::Checked : Qt::Unchecked);
        return;
    }
    item->setCheckState(0, own);
    for (int c = 0; c < item->childCount(); ++c) item->child(c)->setCheckState(0, own);
}

void CFileTypeTreeView::setAll(bool checked)
{
    if (!tree_) return;
    // Starting from the group items reaches the types too, as Propagate hands a group's state
    // down.
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) Propagate(tree_->topLevelItem(g), checked ? 1 : 0);
}

void CFileTypeTreeView::OnCheckAll()
{
    setAll(true);
}

void CFileTypeTreeView::OnUncheckAll()
{
    setAll(false);
}

void CFileTypeTreeView::OnProperties()
{
    if (!tree_) return;
    QTreeWidgetItem* item = tree_->currentItem();
    CFileType* type = TypeOf(item);
    // Without a current item or a registered handler the command quietly does nothing.
    if (!type || !propertiesHandler()) return;
    if (!propertiesHandler()(tree_->window(), types_, *type)) return;
    // A changed name shows at once; a changed group at the next fill.
    QString name;
    {
        // The shared lock covers reading the name and is released before the widget is touched.
        auto lock = types_.LockShared();
        // An item with a parent is a type, one without is a group; both get the same kind of name
        // as in fill().
        name = QString::fromStdString(item->parent() ? type->GetDisplayName() : type->ShortName());
    }
    const QSignalBlocker blocker(tree_);
    item->setText(0, name);
}

void CFileTypeTreeView::onItemChanged(QTreeWidgetItem* item, int column)
{
    // The control has toggled the box; the rest of the tree follows.
    if (column == 0 && !propagating_) {
        // Guards against re-entry should a change made by Propagate lead back here.
        propagating_ = true;
        Propagate(item);
        propagating_ = false;
    }
}

void CFileTypeTreeView::onContextMenu(const QPoint& position)
{
    // The position is relative to the viewport and is mapped to the screen for the menu. popup
    // returns at once; the chosen command later acts on the tree's current item, not on this
    // position.
    if (menu_ && tree_) menu_->popup(tree_->viewport()->mapToGlobal(position));
}

CObjectInformationTreeView::CObjectInformationTreeView(CFileTypeDB& types)
    : CFileTypeTreeView(types, &CFileType::PassFilter, &CFileType::SetPassFilter)
{
}

CSearchFileTypeTreeView::CSearchFileTypeTreeView(CFileTypeDB& types)
    : CFileTypeTreeView(types, &CFileType::KeepFinds, &CFileType::SetKeepFinds)
{
}

}  // namespace recovery
