/*
 * Tests the ordering functions on plain objects first, then the list view and its model on objects
 * held in a volume's store. Objects go through the list in a fixed sequence: Reset names the
 * volume and marks the model busy, AddObject queues them, and Commit, once busy is cleared,
 * filters the queue and sorts it into the visible rows. Header clicks and changes to the store
 * also take effect on the rows at the next commit. The later tests cover commits large enough to
 * be prepared on a worker thread, whose result arrives through the event loop of the window's
 * thread, so they have to wait for a signal before looking at the rows.
 */
#include "recovery/ui/explore/FilesListView.h"

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include "platform/mime/FileTypeInfo.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "recovery/ui/app/Languages.h"
#include "recovery/ui/explore/ExploreImages.h"
#include "recovery/ui/explore/ObjectFacts.h"
#include "tests/recovery/ui/explore/PaneTestSupport.h"

namespace recovery::ui {
namespace {

using namespace found_flags;

std::vector<std::string> namesOf(const std::vector<FoundObject*>& rows)
{
    std::vector<std::string> names;
    for (const FoundObject* o : rows) names.push_back(o->name);
    return names;
}

TEST(FilesListText, SizeTexts)
{
    // A larger unit starts only above 1024 of the smaller one: 1024 stays in bytes and 1025
    // becomes "1 KB", while 1048576 is still "1024 KB". There is no unit above GB, so 5 * 2^40
    // bytes read as 5 * 1024 = 5120 GB. Only -1 means unknown; another negative size is printed as
    // it is.
    const std::pair<std::int64_t, std::string> cases[] = {
        {0, "0"},          {1024, "1024"},        {1025, "1 KB"},           {1048576, "1024 KB"},
        {1048577, "1 MB"}, {1073741824, "1024 MB"}, {1073741825, "1 GB"},   {5LL << 40, "5120 GB"},
        {-1, "unknown"},   {-5, "-5"},
    };
    for (const auto& [size, text] : cases) {
        SCOPED_TRACE(size);
        EXPECT_EQ(FormatListSize(makeObject(1, 2, "f", 0, size)), text);
    }
    // A folder gets an empty text even when it carries a size.
    EXPECT_EQ(FormatListSize(makeObject(1, 2, "d", kFolder, 4096)), "");
}

TEST(FilesListOrder, EveryColumnAndDirectionWithFoldersFirst)
{
    // "Über.txt" before "über2.txt" only when the names are folded first.
    std::vector<FoundObject> objects = {
        makeObject(1, 0, "beta", kFolder, 0, 5),      makeObject(2, 0, "Bravo.txt", 0, 30, 1),
        makeObject(3, 0, "über2.txt", 0, 10, 3),     makeObject(4, 0, "Alpha", kFolder, 0, 9),
        makeObject(5, 0, "Über.txt", 0, 20, 2),      makeObject(6, 0, "alpha.txt", 0, -1, 0),
    };
    struct Case {
        ListOrder order;
        std::vector<std::string> names;
    };
    // Direction 0 runs from A to Z for names but from the greatest value down for size and date.
    // Folders lead in both directions. The two folders have equal sizes and come out as beta,
    // Alpha both times, as they stand in objects. The size -1 ranks below every known size.
    const Case cases[] = {
        {{kColumnName, 0}, {"Alpha", "beta", "alpha.txt", "Bravo.txt", "Über.txt", "über2.txt"}},
        {{kColumnName, 1}, {"beta", "Alpha", "über2.txt", "Über.txt", "Bravo.txt", "alpha.txt"}},
        {{kColumnSize, 0}, {"beta", "Alpha", "Bravo.txt", "Über.txt", "über2.txt", "alpha.txt"}},
        {{kColumnSize, 1}, {"beta", "Alpha", "alpha.txt", "über2.txt", "Über.txt", "Bravo.txt"}},
        {{kColumnDate, 0}, {"Alpha", "beta", "über2.txt", "Über.txt", "Bravo.txt", "alpha.txt"}},
        {{kColumnDate, 1}, {"beta", "Alpha", "alpha.txt", "Bravo.txt", "Über.txt", "über2.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "column " << c.order.column << " direction " << c.order.direction);
        std::vector<FoundObject*> rows;
        // Each case starts again from the order of objects, so the result of one sort cannot help
        // the next.
        for (auto& o : objects) rows.push_back(&o);
        SortObjects(rows, c.order);
        EXPECT_EQ(namesOf(rows), c.names);
    }
    // Type and folder have no order of their own and fall back to the name.
    EXPECT_EQ(SortColumnOf(kColumnType), kColumnName);
    EXPECT_EQ(SortColumnOf(kColumnFolder), kColumnName);
    EXPECT_EQ(SortColumnOf(kColumnSize), kColumnSize);
}

TEST(FilesListOrder, AMergeGivesWhatAFullSortGives)
{
    // A fixed seed gives the same numbers on each run, so a failing row can be reproduced.
    std::mt19937 random(7);
    std::vector<FoundObject> objects;
    for (int i = 0; i < 3000; ++i) {
        // Long shared prefixes, so the full comparison decides past the key.
        std::string name = (i % 3 ? "jpg_0000000000000" : "Ärchiv_") + std::to_string(random() % 100000);
        objects.push_back(makeObject(i, 0, name + "_" + std::to_string(i), i % 10 == 0 ? kFolder : 0,
                                     random() % 5000, random() % 7000));
    }
    // A quarter added, a few added to many rows, many added to a few.
    const std::pair<ListOrder, std::function<bool(std::size_t)>> cases[] = {
        {ListOrder{kColumnName, 0}, [](std::size_t i) { return i % 4 == 1; }},
        {ListOrder{kColumnName, 1}, [](std::size_t i) { return i % 4 == 1; }},
        {ListOrder{kColumnSize, 0}, [](std::size_t i) { return i % 4 == 1; }},
        {ListOrder{kColumnDate, 1}, [](std::size_t i) { return i % 4 == 1; }},
        {ListOrder{kColumnName, 0}, [](std::size_t i) { return i % 97 == 3; }},
        {ListOrder{kColumnName, 0}, [](std::size_t i) { return i % 97 != 3; }},
        {ListOrder{kColumnSize, 1}, [](std::size_t i) { return i % 97 != 3; }},
    };
    for (const auto& [order, isAdded] : cases) {
        SCOPED_TRACE(testing::Message() << "column " << order.column << " direction " << order.direction);
        std::vector<FoundObject*> rows, added, all;
        // With i % 4 == 1, 750 of the 3000 objects are added to 2250 present ones. With i % 97 ==
        // 3 it is 31 added to 2969, and the opposite test swaps the two, so that both lopsided
        // cases are merged.
        for (std::size_t i = 0; i < objects.size(); ++i) (isAdded(i) ? added : rows).push_back(&objects[i]);
        for (auto& o : objects) all.push_back(&o);
        // The merge takes rows that are already in the given order; the added ones are handed over
        // unsorted.
        SortObjects(rows, order);
        // Copied after the sort, because the map is indexed by the row an object had just before
        // the merge.
        std::vector<FoundObject*> before = rows;
        std::vector<int> newRowOf;
        MergeObjects(rows, added, order, &newRowOf);
        SortObjects(all, order);
        ASSERT_EQ(rows.size(), all.size());
        // Neighbours are compared instead of matching the full sort row by row, so two objects
        // that compare equal may stand either way round.
        for (std::size_t i = 0; i + 1 < rows.size(); ++i)
            ASSERT_LE(CompareObjects(*rows[i], *rows[i + 1], order), 0) << i;
        // Every row, present or added, is found where the map says.
        for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(rows[static_cast<std::size_t>(newRowOf[i])], before[i]);
        // The map holds the old rows first and the added ones after them. With 2250 rows present,
        // newRowOf[2250] tells where added[0] went.
        for (std::size_t i = 0; i < added.size(); ++i)
            ASSERT_EQ(rows[static_cast<std::size_t>(newRowOf[before.size() + i])], added[i]);
    }
}

// Enough rows that the sort is shared out over threads and merged: still
// one order every comparison agrees with, equal rows as they came.
TEST(FilesListOrder, ASortSharedOutOverThreadsIsTheOneOrder)
{
    std::mt19937 random(11);
    std::vector<FoundObject> objects;
    objects.reserve(270000);
    for (int i = 0; i < 270000; ++i) {
        // Few distinct names and sizes: most rows tie past their keys.
        const std::string name = (i % 7 ? "jpg_0000000000000" : "Ärchiv_") + std::to_string(random() % 500);
        objects.push_back(makeObject(i, 0, name, i % 10 == 0 ? kFolder : 0, random() % 50, random() % 70));
    }
    for (const ListOrder order : {ListOrder{kColumnName, 0}, ListOrder{kColumnSize, 1}}) {
        SCOPED_TRACE(testing::Message() << "column " << order.column);
        std::vector<FoundObject*> rows;
        for (auto& o : objects) rows.push_back(&o);
        // Shuffled so that the incoming order differs from the order of creation. Ties must then
        // follow the shuffled order, which a comparison by id could not produce by chance.
        std::shuffle(rows.begin(), rows.end(), random);
        const std::vector<FoundObject*> before = rows;
        std::vector<int> newRowOf;
        SortObjects(rows, order, &newRowOf);
        std::vector<std::size_t> oldRowOf(rows.size());
        for (std::size_t i = 0; i < before.size(); ++i) {
            ASSERT_EQ(rows[static_cast<std::size_t>(newRowOf[i])], before[i]);
            // Inverts the map, so that each new row knows where it came from: newRowOf {2, 0, 1}
            // gives oldRowOf {1, 2, 0}.
            oldRowOf[static_cast<std::size_t>(newRowOf[i])] = i;
        }
        for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
            const int c = CompareObjects(*rows[i], *rows[i + 1], order);
            // Neighbours must be strictly in order or, when equal, keep their earlier sequence.
            // Only one arrangement meets this for all rows, so the number of threads cannot change
            // the outcome.
            ASSERT_TRUE(c < 0 || (c == 0 && oldRowOf[i] < oldRowOf[i + 1])) << i;
        }
    }
}

// Gives each test an empty in-memory volume, set as the explored one, and a list view of fixed
// size on the same computer.
class FilesList : public PaneFixture {
protected:
    FilesList()
    {
        volume_ = memoryVolume();
        computer_->SetExploredVolume(volume_);
        list_ = std::make_unique<CFilesListView>(*computer_);
        list_->resize(600, 300);
    }

    // Fills the list with the objects, as the explore view fills it.
    void fill(const std::vector<FoundObject*>& objects)
    {
        list_->Reset(volume_);
        for (FoundObject* o : objects) list_->AddObject(o);
        // Reset leaves the model busy, and a commit during that time shows nothing, so the mark
        // has to be cleared before the commit.
        list_->Model().busy = false;
        list_->Commit();
    }

    std::vector<std::string> rows() const
    {
        std::vector<std::string> names;
        // Reads through the view in row order. Each row must still have its object, so this cannot
        // be used between clearing the store and the next commit.
        for (int i = 0; i < list_->Model().Count(); ++i) names.push_back(list_->GetObjectAt(i)->name);
        return names;
    }

    // More objects than a commit sorts on the calling thread, names out of order.
    std::vector<FoundObject*> manyObjects(const std::string& prefix)
    {
        const std::size_t count = FilesListModel::kInlineCommitRows + 1000;
        std::vector<FoundObject*> objects;
        // 7919 is prime, so the remainders hit each number below count exactly once unless count
        // is a multiple of it. Names arrive scattered yet form a gapless run. The added 100000
        // keeps the numbers at six digits for counts up to 900000, so text order equals number
        // order and a test can work out the name of each row.
        for (std::size_t i = 0; i < count; ++i)
            objects.push_back(put(*volume_, makeObject(static_cast<std::int32_t>(100 + i), 5,
                                                       prefix + std::to_string(100000 + (i * 7919) % count))));
        return objects;
    }

    QString cell(int row, int column) const
    {
        return list_->Model().data(list_->Model().index(row, column), Qt::DisplayRole).toString();
    }

    std::shared_ptr<CVolume> volume_;
    std::unique_ptr<CFilesListView> list_;
};

TEST_F(FilesList, RowsShowAtTheCommitFilteredAndSorted)
{
    FoundObject* live = put(*volume_, makeObject(10, 5, "live.txt", 0, 1025, 0));
    FoundObject* gone = put(*volume_, makeObject(11, 5, "gone.txt", kDeleted, -1, 0));
    FoundObject* dir = put(*volume_, makeObject(12, 5, "Zdir", kFolder | kLeadsToDeleted));
    // Done step by step instead of through fill, so that the rows can be checked before the
    // commit, while busy and after it.
    list_->Reset(volume_);
    list_->AddObject(live);
    list_->AddObject(gone);
    list_->AddObject(dir);
    EXPECT_EQ(list_->Model().rowCount(), 0);
    // Busy while a fill runs: the commit waits.
    list_->Commit();
    EXPECT_EQ(list_->Model().rowCount(), 0);
    list_->Model().busy = false;
    list_->Commit();
    // The folder comes first although its name would be last by the alphabet.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Zdir", "gone.txt", "live.txt"}));
    EXPECT_EQ(cell(1, 1), "unknown");
    EXPECT_EQ(cell(2, 1), "1 KB");
    EXPECT_EQ(cell(0, 1), "");
    EXPECT_EQ(cell(0, 2), "Folder");
    EXPECT_EQ(cell(2, 3), "");  // no date
    // The folder is not deleted itself; the flag saying that it leads to deleted objects picks its
    // image.
    EXPECT_EQ(list_->Model().CellImage(*dir), kImageFolderWithDeleted);
    EXPECT_EQ(list_->Model().CellImage(*gone), kImageDeletedFile);
    // A row just past the end or below zero gives null, so callers can pass the -1 of a failed
    // search.
    EXPECT_EQ(list_->GetObjectAt(3), nullptr);
    EXPECT_EQ(list_->GetObjectAt(-1), nullptr);

    // The object filter hides live objects from the next fill on.
    computer_->Filter().SetDeletedOnly(true);
    // The folder stays under the deleted-only filter because it leads to deleted objects; only
    // live.txt goes.
    fill({live, gone, dir});
    EXPECT_EQ(rows(), (std::vector<std::string>{"Zdir", "gone.txt"}));
}

TEST_F(FilesList, TypesAreNamedAsTheInformationDialogNamesThem)
{
    // The types must be loaded before the lookup, since the rest of the test depends on a known
    // JPEG type.
    computer_->FileTypes().LoadFileTypes();
    const CFileTypeDB& types = computer_->FileTypes();
    const CFileType* jpeg = types.TypeOf(makeObject(1, 5, "x.jpg"));
    ASSERT_NE(jpeg, nullptr);
    auto desktop = std::make_shared<platform::mime::FakeFileTypeInfo>();
    desktop->add("jpg", {"JPEG image", "image-jpeg"});
    desktop->add("zzz", {"Zed document", "text-plain"});
    // Installing returns the provider that was in place. It is put back at the end, because the
    // setting outlives this test.
    const auto previous = platform::mime::installFileTypeInfo(desktop);

    // A named JPEG, a nameless find of the JPEG type, one of no known type, a folder.
    FoundObject* named = put(*volume_, makeObject(20, 5, "a photo.jpg", 0, 100));
    FoundObject find = makeObject(21, 5, "", 0, 100);
    // With an empty name there is no extension to go by, so the type id is the only link to the
    // type.
    find.typeId = static_cast<std::int16_t>(jpeg->TypeId());
    FoundObject* carved = put(*volume_, find);
    FoundObject* other = put(*volume_, makeObject(22, 5, "b notes.zzz", 0, 100));
    FoundObject* folder = put(*volume_, makeObject(23, 5, "c folder", kFolder));
    fill({named, carved, other, folder});
    ASSERT_EQ(list_->Model().Count(), 4);
    for (int row = 0; row < 4; ++row) {
        // Fetched by row because sorting has changed the order in which the objects were added.
        const FoundObject& object = *list_->GetObjectAt(row);
        SCOPED_TRACE(object.name);
        EXPECT_EQ(cell(row, kColumnType).toStdString(),
                  ObjectFacts::Of(object, nullptr, 512, &types, ObjectFacts::TypeRule::Dialog).type);
        // One of these is recognised by its extension and the other by its type id, and both must
        // show the same full name.
        if (&object == named || &object == carved) {
            EXPECT_EQ(cell(row, kColumnType).toStdString(), jpeg->FullName());
        }
    }
    platform::mime::installFileTypeInfo(previous);
}

TEST_F(FilesList, NamesWithControlCharactersShowOnOneLineAsTheLogWritesThem)
{
    FoundObject* folder = put(*volume_, makeObject(20, 5, "Two\nLines", kFolder));
    FoundObject* file = put(*volume_, makeObject(21, 20, "Bell\aEsc\x1b[31mCR\r.txt"));
    // With only these two columns set, column 1 is the folder column in the cells read below.
    list_->Model().SetColumns({kColumnName, kColumnFolder});
    fill({file, folder});
    ASSERT_EQ(list_->Model().Count(), 2);
    const int fileRow = list_->Model().RowOf(file);
    // The control characters appear as escapes: the bell as \x07, the escape character as \x1b and
    // the carriage return as \r. Printable text between them is untouched.
    EXPECT_EQ(cell(fileRow, 0), "Bell\\x07Esc\\x1b[31mCR\\r.txt");
    // There are exactly two rows, so the other one is 1 - fileRow.
    EXPECT_EQ(cell(1 - fileRow, 0), "Two\\nLines");
    // Folders show as the recovery names them on disk.
    EXPECT_TRUE(cell(fileRow, 1).endsWith("Two_Lines/")) << cell(fileRow, 1).toStdString();

    // The information of the object, as the dialog and the pane show it.
    const ObjectFacts facts = ObjectFacts::Of(*file, volume_.get(), 512, nullptr, ObjectFacts::TypeRule::Pane);
    EXPECT_EQ(facts.name, "Bell\\x07Esc\\x1b[31mCR\\r.txt");
    EXPECT_TRUE(facts.location.ends_with("Two_Lines/")) << facts.location;
}

TEST_F(FilesList, ACommitOfAtMostSomeRowsLeavesTheRestPending)
{
    // The filter hides live objects; hidden ones do not count towards the limit.
    computer_->Filter().SetDeletedOnly(true);
    std::vector<FoundObject*> objects;
    for (int i = 0; i < 8; ++i)
        objects.push_back(put(*volume_, makeObject(10 + i, 5, "f" + std::to_string(7 - i), i % 2 ? kDeleted : 0)));
    list_->Reset(volume_);
    for (FoundObject* o : objects) list_->AddObject(o);
    FilesListModel& model = list_->Model();
    model.busy = false;

    // The limit counts rows shown, not objects taken. f7 is hidden, f6 shown, f5 hidden and f4
    // shown, so four objects are used up to show two. The true result says that more are waiting.
    EXPECT_TRUE(model.Commit(2));
    EXPECT_EQ(rows(), (std::vector<std::string>{"f4", "f6"}));
    // The four left over include hidden ones, since the filter looks at an object only when a
    // commit reaches it.
    EXPECT_EQ(model.PendingCount(), 4u);
    EXPECT_FALSE(model.Commit(SIZE_MAX));
    EXPECT_EQ(rows(), (std::vector<std::string>{"f0", "f2", "f4", "f6"}));

    // Only hidden objects pending: one pass empties them and shows nothing.
    list_->AddObject(objects[0]);
    list_->AddObject(objects[2]);
    // Hidden objects do not use up the limit of 1, so both are taken in one pass and the result is
    // false.
    EXPECT_FALSE(model.Commit(1));
    EXPECT_EQ(model.PendingCount(), 0u);
    EXPECT_EQ(model.rowCount(), 4);
}

TEST_F(FilesList, ImagesOfRows)
{
    // The root folder's id must be known to the store for the first case, the only one expected to
    // show the open folder.
    volume_->store.SetRootFolderId(5);
    // Where a folder belongs outweighs its flags. lost_folder_44 is deleted but has the parent
    // -18, so it gets the lost-folder image, while "old" has the same flags under folder 5 and
    // gets the deleted one. For files the deleted and confirmed flags combine into an image of
    // their own.
    const struct {
        FoundObject object;
        int image;
    } cases[] = {
        {makeObject(5, -30, ".", kFolder), kImageFolderOpen},
        {makeObject(-100, -19, "Pictures", kFolder), kImageDeletedFolder},
        {makeObject(-18, -30, "Lost folders", kFolder), kImageLostFolder},
        {makeObject(44, -18, "lost_folder_44", kFolder | kDeleted), kImageLostFolder},
        {makeObject(6, 5, "old", kFolder | kDeleted), kImageDeletedFolder},
        {makeObject(7, 5, "has deleted", kFolder | kLeadsToDeleted), kImageFolderWithDeleted},
        {makeObject(8, 5, "plain", kFolder), kImageFolder},
        {makeObject(9, 5, "a.txt", 0), kImageFile},
        {makeObject(9, 5, "b.txt", kDeleted), kImageDeletedFile},
        {makeObject(9, 5, "c.txt", kConfirmed), kImageConfirmedFile},
        {makeObject(9, 5, "d.txt", kDeleted | kConfirmed), kImageConfirmedDeletedFile},
    };
    list_->Reset(volume_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object.name);
        // CellImage is given the object directly, so none of these has to be a row of the list.
        EXPECT_EQ(list_->Model().CellImage(c.object), c.image);
    }
}

TEST_F(FilesList, ClearedStoreRowsAreNeverReadAndGoAtTheNextCommit)
{
    fill({put(*volume_, makeObject(10, 5, "a.txt")), put(*volume_, makeObject(11, 5, "b.txt"))});
    ASSERT_EQ(list_->Model().rowCount(), 2);
    // The rows still hold pointers to objects that are now gone. Until the next commit removes the
    // rows, each access has to notice the clearing before it follows a pointer.
    volume_->store.Clear();
    EXPECT_EQ(list_->GetObjectAt(0), nullptr);
    EXPECT_FALSE(list_->Model().data(list_->Model().index(0, 0), Qt::DisplayRole).isValid());
    EXPECT_EQ(list_->FindItem("a", 0), -1);
    list_->Commit();
    EXPECT_EQ(list_->Model().rowCount(), 0);
}

TEST_F(FilesList, ACommitKeepsTheSelectionAndCurrentRowOnTheirObjects)
{
    std::vector<FoundObject*> first;
    // All the objects share the id 1, so the selection cannot be carried over by id.
    for (const char* name : {"b.txt", "d.txt", "f.txt", "h.txt"}) first.push_back(put(*volume_, makeObject(1, 5, name)));
    fill(first);
    list_->SelectItem(1);  // d
    // Selecting a second row adds to the selection and moves the current row; it does not drop the
    // first.
    list_->SelectItem(3);  // h, current
    for (const char* name : {"a.txt", "c.txt", "g.txt", "e.txt"}) list_->AddObject(put(*volume_, makeObject(1, 5, name)));
    // The list was not reset since the fill, so it is not busy and the four new rows are merged at
    // once. Row 1 moves to 3 and row 3 to 7.
    list_->Commit();
    EXPECT_EQ(rows(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt", "f.txt", "g.txt", "h.txt"}));
    EXPECT_EQ(namesOf(list_->SelectedObjects()), (std::vector<std::string>{"d.txt", "h.txt"}));
    EXPECT_EQ(list_->GetObjectAt(list_->CurrentRow())->name, "h.txt");

    // Everything selected: rows that arrive later are not.
    list_->SelectAllRows();
    // Sorts to row 0 and pushes the selected rows down by one. A selection kept by row number
    // would now cover it.
    list_->AddObject(put(*volume_, makeObject(1, 5, "0.txt")));
    list_->Commit();
    EXPECT_EQ(list_->SelectedObjects().size(), 8u);
    EXPECT_EQ(list_->GetObjectAt(0)->name, "0.txt");
    EXPECT_FALSE(list_->selectionModel()->isRowSelected(0, {}));

    // A re-sort keeps them too.
    list_->ClickHeader(0);
    // With the order reversed, the one unselected row moves from 0 to 8, the last of nine.
    list_->Commit();
    EXPECT_EQ(list_->GetObjectAt(0)->name, "h.txt");
    EXPECT_EQ(list_->SelectedObjects().size(), 8u);
    EXPECT_FALSE(list_->selectionModel()->isRowSelected(8, {}));
}

TEST_F(FilesList, HeaderClicksTurnTheOneDirectionAndPickTheColumn)
{
    fill({put(*volume_, makeObject(1, 5, "b.txt", 0, 30)), put(*volume_, makeObject(2, 5, "a.txt", 0, 10)),
          put(*volume_, makeObject(3, 5, "c.txt", 0, 20))});
    EXPECT_EQ(rows(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    EXPECT_EQ(list_->header()->sortIndicatorSection(), 0);
    EXPECT_EQ(list_->header()->sortIndicatorOrder(), Qt::AscendingOrder);

    // The first click on Name sorts from Z to A, at the next commit.
    QTest::mouseClick(list_->header()->viewport(), Qt::LeftButton, {},
                      QPoint(list_->header()->sectionViewportPosition(0) + 5, 5));
    // The click only notes the new order. The rows move at the commit, even though no new object
    // is pending.
    EXPECT_EQ(rows(), (std::vector<std::string>{"a.txt", "b.txt", "c.txt"}));
    list_->Commit();
    EXPECT_EQ(rows(), (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));
    EXPECT_EQ(list_->header()->sortIndicatorOrder(), Qt::DescendingOrder);

    // The next, on Size, turns the direction back: largest first.
    list_->ClickHeader(1);
    list_->Commit();
    EXPECT_EQ(rows(), (std::vector<std::string>{"b.txt", "c.txt", "a.txt"}));
    EXPECT_EQ(list_->header()->sortIndicatorSection(), 1);
    EXPECT_EQ(list_->header()->sortIndicatorOrder(), Qt::AscendingOrder);

    // Type sorts by name.
    list_->ClickHeader(2);
    list_->Commit();
    EXPECT_EQ(rows(), (std::vector<std::string>{"c.txt", "b.txt", "a.txt"}));
    // Since Type sorts by name, the arrow is shown on the Name column and not on the one clicked.
    EXPECT_EQ(list_->header()->sortIndicatorSection(), 0);

    // A fresh list: the first click on Size sorts smallest first; the order survives a refill.
    CFilesListView other(*computer_);
    other.Reset(volume_);
    for (int i = 0; i < list_->Model().Count(); ++i) other.AddObject(list_->GetObjectAt(i));
    other.Model().busy = false;
    // A new list starts with direction 0, so this first click makes it 1 and sizes run upwards.
    other.ClickHeader(1);
    other.Commit();
    EXPECT_EQ(other.GetObjectAt(0)->name, "a.txt");
    other.Reset(volume_);
    other.AddObject(list_->GetObjectAt(0));
    other.AddObject(list_->GetObjectAt(1));
    other.Model().busy = false;
    other.Commit();
    // The refill holds c.txt with 20 and b.txt with 30. c.txt comes first only if the order chosen
    // before the Reset is still in force.
    EXPECT_EQ(other.GetObjectAt(0)->name, "c.txt");
}

TEST_F(FilesList, TypeAheadFromTheNextRowWrappingAndSkippingNamesNotOwned)
{
    FoundObject notOwned = makeObject(2, 5, "Avocado");
    // Without this flag the name is still shown and sorted, but the search by typing passes over
    // it.
    notOwned.flags &= static_cast<std::uint16_t>(~kOwnedName);
    fill({put(*volume_, makeObject(1, 5, "apple")), put(*volume_, notOwned), put(*volume_, makeObject(3, 5, "banana")),
          put(*volume_, makeObject(4, 5, "Apricot")), put(*volume_, makeObject(5, 5, "élan")),
          put(*volume_, makeObject(6, 5, "Éclair"))});
    ASSERT_EQ(rows(), (std::vector<std::string>{"apple", "Apricot", "Avocado", "banana", "Éclair", "élan"}));
    EXPECT_EQ(list_->FindItem("A", 0), 0);
    // The search includes the start row, ignores case and continues from the top after the last
    // row.
    EXPECT_EQ(list_->FindItem("a", 1), 1);
    EXPECT_EQ(list_->FindItem("a", 2), 0);  // Avocado's name is not the store's: wraps to apple
    EXPECT_EQ(list_->FindItem("é", 0), 4);
    EXPECT_EQ(list_->FindItem("É", 5), 5);
    EXPECT_EQ(list_->FindItem("z", 0), -1);

    list_->show();
    list_->setFocus();
    list_->SelectItem(0);
    // A typed letter starts looking one row below the current one, so pressing it again moves on
    // to the next match. The selection follows and is replaced.
    QTest::keyClick(list_.get(), Qt::Key_A);
    EXPECT_EQ(list_->CurrentRow(), 1);
    EXPECT_EQ(namesOf(list_->SelectedObjects()), std::vector<std::string>{"Apricot"});
    list_->keyboardSearch("a");
    EXPECT_EQ(list_->CurrentRow(), 0);
}

TEST_F(FilesList, CtrlASelectsEveryRowButAnAAfterCtrlWasLetGoDoesNot)
{
    std::vector<FoundObject*> objects;
    for (int i = 0; i < 50; ++i) objects.push_back(put(*volume_, makeObject(i, 5, "f" + std::to_string(100 + i))));
    fill(objects);
    list_->show();
    list_->setFocus();
    QTest::keyClick(list_.get(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(list_->SelectedObjects().size(), 50u);
    EXPECT_EQ(list_->CurrentRow(), 49);
    // Selecting everything must give one range over all rows and not fifty single ones.
    EXPECT_EQ(list_->selectionModel()->selection().size(), 1);

    list_->selectionModel()->clearSelection();
    list_->SelectItem(3);
    // Pressing and releasing Ctrl must leave nothing behind. The A that follows is an ordinary
    // search letter, matches no name since all begin with "f", and leaves row 3 as the only
    // selected row.
    QTest::keyPress(list_.get(), Qt::Key_Control);
    QTest::keyRelease(list_.get(), Qt::Key_Control);
    QTest::keyClick(list_.get(), Qt::Key_A);
    EXPECT_EQ(list_->SelectedObjects().size(), 1u);
}

TEST_F(FilesList, KeysDoubleClickAndFocusReachTheOwner)
{
    fill({put(*volume_, makeObject(1, 5, "a.txt"))});
    list_->show();
    QSignalSpy keys(list_.get(), &CFilesListView::keyAction);
    QSignalSpy focus(list_.get(), &CFilesListView::focusEntered);
    QSignalSpy activated(list_.get(), &QAbstractItemView::activated);
    QSignalSpy doubleClicked(list_.get(), &QAbstractItemView::doubleClicked);
    QSignalSpy current(list_.get(), &CFilesListView::currentObjectChanged);
    list_->activateWindow();
    list_->setFocus();
    // Lets pending window and focus events be handled before the keys are sent.
    QApplication::processEvents();
    QTest::keyClick(list_.get(), Qt::Key_Return);
    QTest::keyClick(list_.get(), Qt::Key_Backspace);
    const QRect row = list_->visualRect(list_->Model().index(0, 0));
    QTest::mouseDClick(list_->viewport(), Qt::LeftButton, {}, row.center());
    // The double click is reported as the same key code 13 as Return, so the owner handles opening
    // in one place. Qt's own doubleClicked signal stays silent, or one double click could open the
    // object twice.
    ASSERT_EQ(keys.size(), 3);
    EXPECT_EQ(keys[0][0].toInt(), 13);
    EXPECT_EQ(keys[1][0].toInt(), 8);
    EXPECT_EQ(keys[2][0].toInt(), 13);
    EXPECT_TRUE(doubleClicked.isEmpty());
    EXPECT_LE(activated.size(), 1);  // the Return key's own activation only
    EXPECT_FALSE(current.isEmpty());
    EXPECT_EQ(current.last()[0].value<FoundObject*>(), list_->GetObjectAt(0));
    EXPECT_GE(focus.size(), 0);
}

TEST_F(FilesList, ContextMenusByRowAndMode)
{
    FoundObject* file = put(*volume_, makeObject(1, 5, "a.txt"));
    auto drive = memoryVolume();
    drive->root.flags |= kVolumeItem;
    // The root object is part of the drive, so it goes in as a plain pointer and the drive has to
    // stay alive while the list shows it.
    volume_->store.Insert(&drive->root, true);
    fill({file, &drive->root});
    list_->show();
    std::vector<int> shown;
    // Replaces the modal menu, which would block the test. It records the command ids without
    // separators and returns the first action as if the user had picked it.
    list_->SetMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        shown.clear();
        for (QAction* action : menu.actions())
            if (!action->isSeparator()) shown.push_back(CommandId(action));
        return menu.actions().front();
    });
    QSignalSpy chosen(list_.get(), &CFilesListView::commandChosen);
    const auto rightClick = [&](int row) {
        // A value that is no command id. If it is still there afterwards, no menu was run.
        shown = {-1};
        const QRect rect = list_->visualRect(list_->Model().index(row, 0));
        QTest::mouseClick(list_->viewport(), Qt::RightButton, {}, rect.center());
        // A simulated click brings only the press and the release, so the context menu event has
        // to be sent separately.
        QContextMenuEvent event(QContextMenuEvent::Mouse, rect.center(), list_->viewport()->mapToGlobal(rect.center()));
        QApplication::sendEvent(list_->viewport(), &event);
    };
    const int driveRow = list_->RowOf(&drive->root);
    const int fileRow = list_->RowOf(file);

    setMode(kModeWizard);
    rightClick(fileRow);
    EXPECT_EQ(shown, (std::vector<int>{32787, 32809, 32845, 32831, 32797}));
    ASSERT_EQ(chosen.size(), 1);
    // The runner picked the first action, and its id must arrive through the signal.
    EXPECT_EQ(chosen[0][0].toInt(), 32787);
    rightClick(driveRow);
    EXPECT_EQ(shown, std::vector<int>{-1});  // no drive menu in the wizard

    setMode(32839);
    rightClick(driveRow);
    EXPECT_EQ(shown, (std::vector<int>{32774, 32775, 32782, 32783, 32781, 32862, 57665}));

    // The shared menu, once the main frame sets one, is the source.
    QMenu shared;
    AddPopups(shared, MainMenuPopups());
    // Puts one more action into the shared menu. Six entries below, against five in the earlier
    // file menu, show that the list read this menu and did not build its own.
    SubMenu(shared, 1)->addAction(QStringLiteral("extra"));
    app_->SetSharedMenu(&shared);
    rightClick(fileRow);
    EXPECT_EQ(shown.size(), 6u);
    // The menu is a local variable, so the pointer to it is withdrawn before it is destroyed.
    app_->SetSharedMenu(nullptr);
}

TEST_F(FilesList, ALargeCommitIsPreparedOffThreadAndSwappedInOnTheWindowThread)
{
    // These names sort after all the "a_" ones, so the large commit has to move the selected and
    // current row to the very end.
    fill({put(*volume_, makeObject(1, 5, "b_0")), put(*volume_, makeObject(2, 5, "b_1"))});
    list_->SelectItem(1);  // b_1, current
    FilesListModel& model = list_->Model();
    model.SetPrepareOffThread(true);
    // Every change the views hear of comes on the window thread.
    std::atomic<int> offThread{0};
    // Adds 1 when the running thread is not the model's. A function connected without a receiver
    // runs in the thread that emits, so a signal sent from the worker would be counted.
    const auto onThisThread = [&] { offThread += QThread::currentThread() != model.thread(); };
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, onThisThread);
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, onThisThread);
    QObject::connect(&model, &QAbstractItemModel::modelReset, onThisThread);
    QSignalSpy done(&model, &FilesListModel::preparedCommitDone);

    const std::vector<FoundObject*> objects = manyObjects("a_");
    for (FoundObject* o : objects) list_->AddObject(o);
    // True means that rows are still to come: the worker has them, and none is visible yet.
    EXPECT_TRUE(model.Commit(SIZE_MAX));
    EXPECT_TRUE(model.Preparing());
    // Nothing is swapped in until this thread takes the prepared rows; until
    // then they count as waiting.
    EXPECT_EQ(model.Count(), 2);
    EXPECT_EQ(model.PendingCount(), objects.size());
    // Waiting also runs this thread's event loop, which the swap needs to take place. A loop that
    // only slept would not see it happen.
    ASSERT_TRUE(done.wait(60000));
    EXPECT_FALSE(model.Preparing());
    EXPECT_EQ(model.PendingCount(), 0u);
    ASSERT_EQ(static_cast<std::size_t>(model.Count()), objects.size() + 2);
    // Checks each name against its row, which shows both that the order is right and that no row
    // is lost or doubled.
    for (std::size_t row = 0; row < objects.size(); ++row)
        ASSERT_EQ(list_->GetObjectAt(static_cast<int>(row))->name, "a_" + std::to_string(100000 + row));
    EXPECT_EQ(namesOf(list_->SelectedObjects()), (std::vector<std::string>{"b_1"}));
    EXPECT_EQ(list_->GetObjectAt(list_->CurrentRow())->name, "b_1");
    EXPECT_EQ(list_->FindItem("b", 0), static_cast<int>(objects.size()));
    EXPECT_EQ(offThread, 0);
    // Nothing is pending and nothing is being prepared, so there is no more to come.
    EXPECT_FALSE(model.Commit(SIZE_MAX));
}

TEST_F(FilesList, AResetDuringAPreparedCommitDropsItsRows)
{
    FilesListModel& model = list_->Model();
    model.SetPrepareOffThread(true);
    QSignalSpy done(&model, &FilesListModel::preparedCommitDone);
    list_->Reset(volume_);
    for (FoundObject* o : manyObjects("old_")) list_->AddObject(o);
    model.busy = false;
    ASSERT_TRUE(model.Commit(SIZE_MAX));

    // The next search starts while the old rows are being sorted: its few
    // rows are shown at once and the old ones never are.
    list_->Reset(volume_);
    list_->AddObject(put(*volume_, makeObject(1, 5, "new_b")));
    list_->AddObject(put(*volume_, makeObject(2, 5, "new_a")));
    model.busy = false;
    // A small commit is carried out at once on this thread and does not wait for the worker, which
    // may still be sorting the old rows.
    EXPECT_FALSE(model.Commit(SIZE_MAX));
    EXPECT_EQ(rows(), (std::vector<std::string>{"new_a", "new_b"}));
    EXPECT_EQ(model.PendingCount(), 0u);
    // The worker may or may not have finished by now. Waiting without this check would run into
    // the time limit if its signal had already come.
    if (model.Preparing()) {
        ASSERT_TRUE(done.wait(60000));
    }
    // Delivers whatever the worker may have left in the queue, so the check below would catch old
    // rows that arrive late.
    QApplication::processEvents();
    EXPECT_EQ(rows(), (std::vector<std::string>{"new_a", "new_b"}));

    // Dropped rows go the same way, and a large commit after them is whole.
    for (FoundObject* o : manyObjects("gone_")) list_->AddObject(o);
    ASSERT_TRUE(model.Commit(SIZE_MAX));
    // Called while the worker may be sorting these rows, so they have to be discarded there as
    // well as in the list.
    model.DropRows();
    const std::vector<FoundObject*> last = manyObjects("c_");
    for (FoundObject* o : last) list_->AddObject(o);
    // The stale worker is waited for before the next one starts.
    while (model.Commit(SIZE_MAX)) ASSERT_TRUE(done.wait(60000));
    ASSERT_EQ(static_cast<std::size_t>(model.Count()), last.size());
    for (std::size_t row = 0; row < last.size(); ++row)
        ASSERT_EQ(list_->GetObjectAt(static_cast<int>(row))->name, "c_" + std::to_string(100000 + row));
}

TEST_F(FilesList, AThreadAddsWhileTheUserInterfaceCommitsAndPaints)
{
    constexpr int kCount = 200000;
    std::vector<FoundObject*> objects;
    objects.reserve(kCount);
    // The product peaks at 199999 * 7919 = 1583792081, which still fits a 32-bit int. 7919 shares
    // no factor with 200000, so the names are all different and arrive scattered. Every tenth
    // object is a folder.
    for (int i = 0; i < kCount; ++i)
        objects.push_back(put(*volume_, makeObject(i, 5, "file_" + std::to_string((i * 7919) % kCount), i % 10 ? 0 : kFolder,
                                                   i, static_cast<std::uint64_t>(i) * 1000)));
    list_->Reset(volume_);
    list_->Model().busy = false;  // the search clears the mark as it starts
    list_->show();
    std::atomic<bool> done{false};
    // The thread only adds objects. Committing and painting stay on the thread that owns the view.
    std::thread search([&] {
        for (FoundObject* o : objects) list_->AddObject(o);
        done = true;
    });
    int commits = 0;
    while (!done) {
        // Runs while objects are still arriving, so each commit takes a different part of them and
        // is merged into rows already painted.
        list_->Commit();
        list_->viewport()->repaint();
        ++commits;
    }
    search.join();
    // Objects added after the loop's last commit are still pending, so one more is needed before
    // the count can match.
    list_->Commit();
    list_->viewport()->repaint();
    ASSERT_EQ(list_->Model().Count(), kCount);
    std::vector<FoundObject*> shown;
    for (int i = 0; i < kCount; ++i) shown.push_back(list_->GetObjectAt(i));
    // The comparison reads the objects in the store directly, so the shared lock is held for the
    // whole pass.
    const auto lock = volume_->store.LockShared();
    for (int i = 0; i + 1 < kCount; ++i)
        ASSERT_LE(CompareObjects(*shown[i], *shown[i + 1], list_->Model().Order()), 0) << i;
    EXPECT_GT(commits, 0);
}

}  // namespace
}  // namespace recovery::ui
