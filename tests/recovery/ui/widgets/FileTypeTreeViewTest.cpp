// The trees of file types with check boxes, over the built-in database.

#include <QMenu>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "recovery/engine/filetypes/BuiltInFileTypes.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

// Checks the trees that list file types under their groups, and how their check boxes map to flags
// of the types. Each test puts a view over the fixture's database, changes boxes through the items
// or the view's commands, and uses ExchangeChecks to carry state across: 1 stores the boxes into
// the flags, 0 loads them back. The search tree works on the keep flag and the object information
// tree on the pass flag; snapshots of the flags show that neither disturbs the other's.
class FileTypeTree : public ::testing::Test {
protected:
    FileTypeTree() { types_.LoadFileTypes(); }

    // The first group with at least two listed types.
    QTreeWidgetItem* groupWithTypes(QTreeWidget& tree) const
    {
        for (int i = 0; i < tree.topLevelItemCount(); ++i)
            if (tree.topLevelItem(i)->childCount() >= 2) return tree.topLevelItem(i);
        return nullptr;
    }

    // Takes the getter as a member pointer, so that one helper serves both flags. The keys are
    // record addresses: two snapshots can be equal only when taken from the same database objects.
    std::map<const CFileType*, bool> flags(bool (CFileType::*get)() const) const
    {
        std::map<const CFileType*, bool> result;
        for (const CFileType* type : types_.Types()) result[type] = (type->*get)();
        return result;
    }

    // Declared before the database, so that the temporary registry is in place when the types load
    // and goes away after them.
    fwtest::ScopedRegistry registry_;
    CFileTypeDB types_;
    QTreeWidget tree_;
};

TEST_F(FileTypeTree, ListedGroupsHoldTheirListedTypesAndNoSystemType)
{
    // A group whose types are all unlisted shows without children.
    FileTypeGroup* emptied = nullptr;
    // There is no break, so the last listed group outside the system types is the one emptied.
    for (FileTypeGroup* group : types_.Groups()) {
        if (group->Listed() && group->GroupId() != kSystemTypesGroupId) emptied = group;
    }
    ASSERT_NE(emptied, nullptr);
    // Done before Init, which fills the tree according to the Listed flags.
    for (CFileType* type : types_.Types())
        if (type->GroupId() == emptied->GroupId()) type->SetListed(false);

    CSearchFileTypeTreeView view(types_);
    ASSERT_TRUE(view.Init(&tree_));
    int listedGroups = 0;
    // The sum does not leave out the system group, so it matches the tree only if that group is
    // itself unlisted.
    for (FileTypeGroup* group : types_.Groups()) listedGroups += group->Listed();
    ASSERT_EQ(tree_.topLevelItemCount(), listedGroups);
    for (int i = 0; i < tree_.topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = tree_.topLevelItem(i);
        // A root item carries its group's record, which is why TypeOf works on roots as well as on
        // their children.
        const CFileType* group = CFileTypeTreeView::TypeOf(root);
        EXPECT_NE(group->GroupId(), kSystemTypesGroupId);
        EXPECT_EQ(root->text(0).toStdString(), group->ShortName());
        EXPECT_TRUE(root->isExpanded());
        if (group == emptied) {
            EXPECT_EQ(root->childCount(), 0);
        }
        for (int c = 0; c < root->childCount(); ++c) {
            const CFileType* type = CFileTypeTreeView::TypeOf(root->child(c));
            EXPECT_EQ(type->GroupId(), group->GroupId());
            EXPECT_TRUE(type->Listed());
            EXPECT_EQ(root->child(c)->text(0).toStdString(), type->GetDisplayName());
            EXPECT_FALSE(root->child(c)->icon(0).isNull());
        }
    }
    const QList<QAction*> actions = view.ContextMenu()->actions();
    // The separator counts as an action: three commands and one line make 4.
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), "Check All");
    EXPECT_EQ(actions[1]->text(), "Uncheck All");
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_EQ(actions[3]->text(), "Properties...");
}

TEST_F(FileTypeTree, AGroupIsCheckedWhileAnyOfItsTypesIs)
{
    CSearchFileTypeTreeView view(types_);
    view.Init(&tree_);
    // Gives the boxes a known start, whatever flags the built-in types come with.
    view.OnUncheckAll();
    QTreeWidgetItem* group = groupWithTypes(tree_);
    ASSERT_NE(group, nullptr);

    // A click on a type's box: the control toggles it, the group follows.
    group->child(1)->setCheckState(0, Qt::Checked);
    EXPECT_EQ(group->checkState(0), Qt::Checked);
    // Both boxes are on for a moment, so that clearing child 1 leaves child 0 alone to hold the
    // group checked.
    group->child(0)->setCheckState(0, Qt::Checked);
    group->child(1)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(group->checkState(0), Qt::Checked);
    group->child(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_EQ(group->checkState(0), Qt::Unchecked);

    // The group's box sets all its types.
    group->setCheckState(0, Qt::Checked);
    for (int c = 0; c < group->childCount(); ++c) EXPECT_EQ(group->child(c)->checkState(0), Qt::Checked);
    group->setCheckState(0, Qt::Unchecked);
    for (int c = 0; c < group->childCount(); ++c) EXPECT_EQ(group->child(c)->checkState(0), Qt::Unchecked);
}

TEST_F(FileTypeTree, ChecksRoundTripThroughTheirFlagAndTheRegistry)
{
    const auto passBefore = flags(&CFileType::PassFilter);
    {
        CSearchFileTypeTreeView view(types_);
        view.Init(&tree_);
        view.OnCheckAll();
        QTreeWidgetItem* group = groupWithTypes(tree_);
        ASSERT_NE(group, nullptr);
        group->child(0)->setCheckState(0, Qt::Unchecked);
        // Nothing in this test calls SaveFileTypes, so the stored flags must have reached the
        // registry by the time the view is gone.
        EXPECT_EQ(view.ExchangeChecks(1), 1);
    }
    const auto keep = flags(&CFileType::KeepFinds);
    EXPECT_EQ(flags(&CFileType::PassFilter), passBefore);  // the other tree's flag is untouched

    // A fresh database from the registry and a fresh tree show the same.
    CFileTypeDB reloaded;
    reloaded.LoadFileTypes();
    QTreeWidget tree;
    CSearchFileTypeTreeView view(reloaded);
    view.Init(&tree);
    view.ExchangeChecks(0);
    int compared = 0;
    for (int g = 0; g < tree.topLevelItemCount(); ++g) {
        QTreeWidgetItem* root = tree.topLevelItem(g);
        bool any = false;
        for (int c = 0; c < root->childCount(); ++c) {
            const CFileType* type = CFileTypeTreeView::TypeOf(root->child(c));
            const bool checked = root->child(c)->checkState(0) == Qt::Checked;
            EXPECT_EQ(checked, type->KeepFinds()) << type->GetDisplayName();
            any = any || checked;
            // The reloaded database has its own record objects, so the match goes by type id
            // before the snapshot is looked up by address.
            const CFileType* original = types_.FindById(type->TypeId());
            ASSERT_NE(original, nullptr);
            EXPECT_EQ(keep.at(original), checked) << type->GetDisplayName();
            ++compared;
        }
        // A group without children has no types for its box to follow, so it is left out.
        if (root->childCount() > 0) {
            EXPECT_EQ(root->checkState(0) == Qt::Checked, any);
        }
    }
    // Keeps the test from passing on a tree with hardly anything in it.
    EXPECT_GT(compared, 10);
}

TEST_F(FileTypeTree, TheObjectInformationTreeStandsForThePassFlag)
{
    const auto keepBefore = flags(&CFileType::KeepFinds);
    CObjectInformationTreeView view(types_);
    view.Init(&tree_);
    view.OnUncheckAll();
    view.ExchangeChecks(1);
    for (int g = 0; g < tree_.topLevelItemCount(); ++g) {
        QTreeWidgetItem* root = tree_.topLevelItem(g);
        for (int c = 0; c < root->childCount(); ++c)
            EXPECT_FALSE(CFileTypeTreeView::TypeOf(root->child(c))->PassFilter());
    }
    EXPECT_EQ(flags(&CFileType::KeepFinds), keepBefore);
}

TEST_F(FileTypeTree, PropertiesShowTheSelectedRecord)
{
    std::vector<const CFileType*> shown;
    SetFileTypePropertiesHandler([&shown](QWidget*, CFileTypeDB&, CFileType& type) {
        shown.push_back(&type);
        return false;
    });
    CSearchFileTypeTreeView view(types_);
    view.Init(&tree_);
    view.OnProperties();  // nothing selected
    EXPECT_TRUE(shown.empty());
    QTreeWidgetItem* group = groupWithTypes(tree_);
    ASSERT_NE(group, nullptr);
    tree_.setCurrentItem(group->child(1));
    view.OnProperties();
    emit tree_.itemDoubleClicked(group, 0);
    // The handler is not tied to the view and refers to the local vector, so it has to be removed
    // before that goes away.
    SetFileTypePropertiesHandler({});
    // One call comes from OnProperties with a current item and one from the double click on the
    // group; the call with nothing selected added none.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], CFileTypeTreeView::TypeOf(group->child(1)));
}

}  // namespace
}  // namespace recovery
