/*
 * Checks how the store files what an analysis and a signature scan hand it: files that come before
 * their folder, finds that meet an analysed file, sizes taken from the next offset, excluded types
 * and unsafe names. The store tests share a fixture that loads the type table and names folder 2
 * as root, so most objects here hang under id 2. Tests that keep raw finds switch the offset index
 * on, and notifications land in a recording window that changes() reads back. The last tests cover
 * name cleaning, type descriptions and a writer running beside a reader.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/mime/FileTypeInfo.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/found/FoundObjectStore.h"
#include "recovery/engine/common/RecordingMessageTarget.h"
#include "recovery/engine/common/SafeName.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

using namespace found_flags;

// Sets no type id and no size, so a type id seen later on a stored object was put there by the
// store. The tests hand the result to Add and go on with the pointer Add returns.
FoundObject object(std::int32_t id, std::int32_t parent, std::string name, std::uint16_t flags = 0,
                   std::int64_t offset = 0)
{
    FoundObject o;
    o.id = id;
    o.parentId = parent;
    o.name = std::move(name);
    o.flags = flags;
    o.offset = offset;
    return o;
}

// Has no id, parent or name, because the store works these out from type and offset. The default
// size of 5000 equals no gap between offsets used below, so a find that still shows 5000 was not
// resized.
std::unique_ptr<FoundObject> rawFind(std::int64_t offset, std::int16_t typeId, std::int64_t size = 5000)
{
    auto find = std::make_unique<FoundObject>();
    find->flags = kRawFind | kDeleted;
    find->offset = offset;
    find->typeId = typeId;
    find->size = size;
    return find;
}

// (code, object name) of every kMsgObjectChanged, in order.
std::vector<std::pair<std::int64_t, std::string>> changes(const RecordingMessageTarget& target,
                                                          const FoundObjectStore& store)
{
    std::vector<std::pair<std::int64_t, std::string>> out;
    for (const auto& m : target.MessagesWithId(kMsgObjectChanged)) {
        // Compares with the generation at the time of this call, so changes() has to run before a
        // Clear() that starts a new one.
        EXPECT_EQ(m.wParam, store.Generation());
        // Reads the name through the pointer now, not as it was when the message was sent: an
        // object renamed since shows its latest name in all its entries.
        out.emplace_back(m.lParam, static_cast<const FoundObject*>(m.object)->name);
    }
    return out;
}

using Changes = std::vector<std::pair<std::int64_t, std::string>>;

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        types_.LoadFileTypes();
        // The root counts as known from its id alone, so files under 2 make no lost folder
        // although no object 2 is stored.
        store_.SetRootFolderId(2);
    }
    // Order matters: the registry scope is in place before the types are loaded, and the type
    // table outlives the store, which keeps its address.
    fwtest::ScopedRegistry registry_;
    CFileTypeDB types_;
    FoundObjectStore store_{&types_};
    RecordingMessageTarget window_;
};

TEST_F(StoreTest, AFileBeforeItsFolderMakesALostFolderThatTheFolderFillsInPlace)
{
    // Folder 57 is unknown at this point, so this one call sends two messages: 0x10 for the lost
    // folder, then 1 for the file.
    FoundObject* file = store_.Add(object(100, 57, "a.txt"), &window_);
    ASSERT_NE(file, nullptr);
    FoundObject* lost = store_.FindById(57);
    ASSERT_NE(lost, nullptr);
    EXPECT_EQ(lost->name, "lost_folder_57");
    EXPECT_EQ(lost->parentId, found_ids::kParentOfLostFolders);
    EXPECT_EQ(lost->flags, 0x93);
    EXPECT_EQ(lost->typeId, -1);
    // A second file of the folder needs no second lost folder.
    store_.Add(object(101, 57, "b.txt"), &window_);
    // Plays the part of a window that has already put the lost folder in its tree; the handle has
    // to survive the filling in.
    lost->treeItem = 0x1234;

    // The real record reuses the object and sends 0x20 and then 1 for it. Pointers and tree
    // handles taken while it was a lost folder therefore stay valid.
    FoundObject* folder = store_.Add(object(57, 2, "Docs", kFolder), &window_);
    EXPECT_EQ(folder, lost);
    EXPECT_EQ(folder->name, "Docs");
    EXPECT_EQ(folder->parentId, 2);
    EXPECT_EQ(folder->flags, kFolder);
    EXPECT_EQ(folder->treeItem, 0x1234u);
    // The folder moved from the lost folders to parent 2, so the old parent's child list must let
    // go of it, or it would be listed twice.
    EXPECT_EQ(store_.FindChild(found_ids::kParentOfLostFolders), nullptr);
    std::vector<FoundObject*> children;
    store_.GetChildren(57, children);
    EXPECT_EQ(children.size(), 2u);
    children.clear();
    store_.GetChildren(2, children);
    EXPECT_EQ(children, std::vector<FoundObject*>{folder});
    EXPECT_EQ(store_.Count(), 3u);

    // The lost folder's record now carries the folder's name.
    EXPECT_EQ(changes(window_, store_),
              (Changes{{0x10, "Docs"}, {1, "a.txt"}, {1, "b.txt"}, {0x20, "Docs"}, {1, "Docs"}}));
}

// An unknown parent makes a lost folder only if both ids are usable. Parent 9 is unknown too, but
// the file's own id of 0 stops it; the file with id 6 is stopped by its parent of 0.
TEST_F(StoreTest, ObjectsInTheRootOrWithoutIdsNeedNoLostFolder)
{
    store_.Add(object(5, 2, "in root"), &window_);
    store_.Add(object(0, 9, "empty file"), &window_);  // no first cluster
    store_.Add(object(6, 0, "parent 0"), &window_);
    EXPECT_EQ(store_.FindChild(found_ids::kParentOfLostFolders), nullptr);
    EXPECT_EQ(store_.Count(), 3u);
}

TEST_F(StoreTest, ExcludedTypesAreNotStored)
{
    CFileType* jpeg = types_.FindById(83);
    types_.Edit([&] { jpeg->SetKeepFinds(false); });
    // No type id is given, so the store finds type 83 from the extension, whatever its case. The
    // raw find below reaches the same type by its id.
    EXPECT_EQ(store_.Add(object(7, 2, "photo.JPG"), &window_), nullptr);
    EXPECT_EQ(store_.AddRawFound(rawFind(4096, 83), &window_), nullptr);
    EXPECT_EQ(store_.Count(), 0u);
    // A refused object sends nothing, so no window gets a pointer to something that was not
    // stored.
    EXPECT_TRUE(window_.Messages().empty());
    // The analysis stores a known name's type id.
    FoundObject* pdf = store_.Add(object(8, 2, "a.pdf"), &window_);
    EXPECT_EQ(pdf->typeId, 47);
}

TEST_F(StoreTest, RawFindsAreNamedGroupedAndSizedByTheNextObject)
{
    store_.EnableOffsetIndex(true);
    FoundObject* first = store_.AddRawFound(rawFind(1'048'576, 83), &window_);
    FoundObject* second = store_.AddRawFound(rawFind(1'081'344, 300), &window_);
    FoundObject* unknown = store_.AddRawFound(rawFind(2'000'000, 0), &window_);
    ASSERT_TRUE(first && second && unknown);

    EXPECT_EQ(first->name, "image_1048576.JPG");
    // The gap to the next find, 1'081'344 - 1'048'576 = 32'768, replaces the 5000 the find came
    // with, so a size can grow as well as shrink.
    EXPECT_EQ(first->size, 32'768);
    EXPECT_EQ(second->size, 2'000'000 - 1'081'344);
    EXPECT_EQ(unknown->size, 5000);  // the last keeps its own
    EXPECT_EQ(unknown->name, "lost_file_2000000");
    EXPECT_EQ(first->parentId, -115);
    // The store adds kConfirmed and kOwnedName to the two flags the find brought along.
    EXPECT_EQ(first->flags, kRawFind | kDeleted | kConfirmed | kOwnedName);

    // One group folder per group, no message for it.
    FoundObject* images = store_.FindById(-115);
    ASSERT_NE(images, nullptr);
    EXPECT_EQ(images->name, "Images");
    EXPECT_EQ(images->parentId, found_ids::kParentOfGroupFolders);
    EXPECT_EQ(images->flags, kFolder | kLeadsToDeleted);
    store_.AddRawFound(rawFind(3'000'000, 85), &window_);
    // A position of -1 starts the walk and each call moves it on. One hit followed by null proves
    // that the GIF went into the existing folder and made no second one.
    std::int64_t position = -1;
    EXPECT_EQ(store_.FindById(-115, &position), images);
    EXPECT_EQ(store_.FindById(-115, &position), nullptr);
    EXPECT_NE(store_.FindById(-48), nullptr);
    EXPECT_EQ(changes(window_, store_), (Changes{{2, "image_1048576.JPG"},
                                                 {2, "archive_1081344.ZIP"},
                                                 {2, "lost_file_2000000"},
                                                 {2, "image_3000000.GIF"}}));
}

TEST_F(StoreTest, AFindAtAnAnalysedFileOnlyMarksIt)
{
    FoundObject* file = store_.Add(object(30, 2, "report.bin", 0, 8192), &window_);
    // The file was stored before the index was on, so switching it on has to take in the objects
    // already there, or the find below would become a second object.
    store_.EnableOffsetIndex(true);
    window_.Clear();
    FoundObject* merged = store_.AddRawFound(rawFind(8192, 300), &window_);
    EXPECT_EQ(merged, file);
    // Only kConfirmed is added: the find's kRawFind and kDeleted must not turn a file known to the
    // analysis into a deleted one.
    EXPECT_EQ(file->flags, kConfirmed);
    EXPECT_EQ(file->typeId, 300);  // the analysis' object takes the find's type
    EXPECT_EQ(store_.Count(), 1u);
    EXPECT_EQ(changes(window_, store_), (Changes{{4, "report.bin"}}));
    EXPECT_EQ(store_.FindNextOfSameType(*file), nullptr);
}

TEST_F(StoreTest, ASecondTypeAtARawFindKeepsTheFirstType)
{
    store_.EnableOffsetIndex(true);
    // A TIFF header matches several types; the first find decides.
    FoundObject* tiff = store_.AddRawFound(rawFind(4096, 114), &window_);
    CFileType* tiffType = types_.FindById(87);
    types_.Edit([&] { tiffType->SetKeepFinds(false); });
    // An excluded type gives null at a free offset, but at a taken one the object already there
    // comes back, with its type, name and group unchanged.
    EXPECT_EQ(store_.AddRawFound(rawFind(4096, 87), &window_), tiff);
    EXPECT_EQ(tiff->typeId, 114);
    EXPECT_EQ(tiff->name, "foto_image_4096.NEF");
    EXPECT_EQ(tiff->parentId, -117);
}

TEST_F(StoreTest, OffsetWalks)
{
    store_.EnableOffsetIndex(true);
    FoundObject* a = store_.AddRawFound(rawFind(512, 83), &window_);
    FoundObject* analysed = store_.Add(object(40, 2, "x.dat", 0, 1024), &window_);
    FoundObject* b = store_.AddRawFound(rawFind(2048, 300), &window_);
    FoundObject* c = store_.AddRawFound(rawFind(4096, 83), &window_);
    // An analysed object at the same offset as c.
    store_.Add(object(41, 2, "y.dat", 0, 4096), &window_);

    EXPECT_EQ(store_.FindByOffset(2048), b);
    EXPECT_EQ(store_.FindByOffset(2049), nullptr);
    EXPECT_EQ(store_.FindNextByOffset(512), analysed);
    EXPECT_EQ(store_.FindNextByOffset(2048), c);
    EXPECT_EQ(store_.FindNextByOffset(4096), nullptr);
    // The walk starts from an object, and none lies at 3000, so the answer is null although c
    // follows at 4096.
    EXPECT_EQ(store_.FindNextByOffset(3000), nullptr);
    EXPECT_EQ(store_.FindNextOfSameType(*a), c);
    EXPECT_EQ(store_.FindNextOfSameType(*c), nullptr);
    EXPECT_EQ(store_.FindNextOfSameType(*b), nullptr);
    // Analysed files bound a find too: 1024 - 512 = 512. For b the next offset is 4096, which
    // gives 2048.
    EXPECT_EQ(a->size, 512);
    EXPECT_EQ(b->size, 2048);
}

TEST_F(StoreTest, AFindAtOffsetZeroIsSizedByTheNextFindAlone)
{
    // A record whose data lives in itself (offset 0) is no object at 0.
    FoundObject* resident = store_.Add(object(40, 2, "resident.txt", 0, 0), &window_);
    store_.EnableOffsetIndex(true);
    FoundObject* first = store_.AddRawFound(rawFind(0, 83), &window_);
    ASSERT_NE(first, nullptr);
    // Merging with the resident file would only mark it and lose the find, so an offset of 0 on an
    // analysed object must not count as a place on the disk.
    EXPECT_NE(first, resident);
    ASSERT_NE(store_.FindById(-115), nullptr);  // its group folder, also "at" 0
    FoundObject* second = store_.AddRawFound(rawFind(32'768, 83), &window_);
    EXPECT_EQ(first->size, 32'768);
    EXPECT_EQ(store_.FindByOffset(0), first);
    EXPECT_EQ(store_.FindNextByOffset(0), second);
    EXPECT_EQ(store_.FindNextOfSameType(*first), second);
}

TEST_F(StoreTest, SharedIdentifiersEnumerateByPosition)
{
    FoundObject* one = store_.Add(object(70, 2, "link1"), &window_);
    FoundObject* two = store_.Add(object(70, 2, "link2"), &window_);
    std::vector<FoundObject*> seen;
    std::int64_t position = -1;
    while (FoundObject* o = store_.FindById(70, &position)) seen.push_back(o);
    ASSERT_EQ(seen.size(), 2u);
    // Objects that share an id come in no promised order, so callers may rely only on getting each
    // of them once.
    EXPECT_TRUE((seen == std::vector<FoundObject*>{one, two}) || (seen == std::vector<FoundObject*>{two, one}));
    EXPECT_NE(store_.FindById(70), nullptr);
    EXPECT_EQ(store_.FindById(71), nullptr);
}

TEST_F(StoreTest, ClearKeepsVolumeItemsAndStartsANewGeneration)
{
    // Lives on the stack and goes in by address, so the store must neither free it nor keep the
    // pointer after Clear(), as it dies before the store does.
    FoundObject volumeItem = object(-31, found_ids::kParentOfVolumeItems, "", kVolumeItem);
    store_.Insert(&volumeItem, true);
    store_.Add(object(5, 2, "a"), &window_);
    const auto before = store_.Generation();
    store_.Clear();
    EXPECT_NE(store_.Generation(), before);
    EXPECT_EQ(store_.Count(), 0u);
    EXPECT_EQ(store_.FindById(-31), nullptr);
    EXPECT_EQ(volumeItem.id, -31);  // not freed, still usable
    FoundObjectStore other;
    // Generations differ between stores as well as between clears, so a message can be matched to
    // the one filling it came from.
    EXPECT_NE(other.Generation(), store_.Generation());
}

TEST_F(StoreTest, MarkDeletedBranchWalksUpAndStopsAtLoops)
{
    FoundObject* root = store_.Add(object(2, -31, ".", kFolder), &window_);
    FoundObject* sub = store_.Add(object(10, 2, "sub", kFolder), &window_);
    FoundObject* file = store_.Add(object(11, 10, "gone.txt", kDeleted), &window_);
    store_.MarkDeletedBranch(*file);
    // Marking starts at the parent: the flag says that something below is deleted, not the object
    // itself.
    EXPECT_FALSE(file->Is(kLeadsToDeleted));
    EXPECT_TRUE(sub->Is(kLeadsToDeleted));
    EXPECT_TRUE(root->Is(kLeadsToDeleted));

    // Two folders that name each other as parent.
    FoundObject* a = store_.Add(object(20, 21, "a", kFolder), &window_);
    FoundObject* b = store_.Add(object(21, 20, "b", kFolder), &window_);
    // The walk goes from 20 to 21 and back to 20. If it did not notice the loop, this test would
    // hang instead of failing.
    store_.MarkDeletedBranch(*store_.Add(object(22, 20, "x", kDeleted), &window_));
    EXPECT_TRUE(a->Is(kLeadsToDeleted));
    EXPECT_TRUE(b->Is(kLeadsToDeleted));
    FoundObject* self = store_.Add(object(30, 30, "self", kFolder), &window_);
    store_.MarkDeletedBranch(*self);
    EXPECT_TRUE(self->Is(kLeadsToDeleted));
}

TEST_F(StoreTest, UnsafeNamesOfSignatureFilesStayOneComponent)
{
    auto evil = std::make_unique<CFileType>();
    evil->Init(-115, 1000, 1, 0, "Evil", "Evil", std::nullopt, "../../etc", "/passwd", std::nullopt);
    types_.AddTypeRecord(std::move(evil));
    store_.EnableOffsetIndex(true);
    FoundObject* find = store_.AddRawFound(rawFind(512, 1000), &window_);
    // Each slash of the type's stem and extension becomes an underscore, so the dots that remain
    // cannot climb out of a folder.
    EXPECT_EQ(find->name, ".._.._etc_512._passwd");
}

TEST(SafeFileName, Table)
{
    // The limit counts bytes and spares the extension: 255 less the 5 of .jpeg leaves 250 for the
    // stem. With 249 letters, a two-byte character would end at 251, so it is dropped whole; with
    // 248 it just fits.
    const std::string longStem(300, 'a');
    const std::string e(3, '\xC3');  // cut inside a two-byte character below
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain.txt", "plain.txt"},
        {"a/b", "a_b"},
        {std::string("a\0b", 3), "a_b"},
        // Line breaks, terminal sequences and bells from a hostile disk.
        {"Bell\aEsc\x1b[31mLine\nFeed\r.txt", "Bell_Esc_[31mLine_Feed_.txt"},
        {"\x01\x1f\x7f", "___"},
        {"tab\there", "tab_here"},
        // C1 controls (U+0080..U+009F) as a wrong code page decodes them; the letters beside them stay.
        {"\xC2\x90.txt", "_.txt"},
        {"sm\xC2\x9D" "rbr\xC2\x9D" "d.txt", "sm_rbr_d.txt"},
        {"\xC2\x80\xC2\x9F\xC2\xA0\xC2\xBF", "__\xC2\xA0\xC2\xBF"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"", "_"},
        {".", "_."},
        {"..", "_.."},
        {"...", "..."},
        {longStem + ".jpeg", std::string(250, 'a') + ".jpeg"},
        {longStem, std::string(255, 'a')},
        {std::string(249, 'a') + "\xC3\xA9\xC3\xA9" + ".jpeg", std::string(249, 'a') + ".jpeg"},
        {std::string(248, 'a') + "\xC3\xA9\xC3\xA9" + ".jpeg", std::string(248, 'a') + "\xC3\xA9" + ".jpeg"},
    };
    for (const auto& c : cases) {
        const auto safe = SafeFileName(c.in);
        EXPECT_EQ(safe, c.out) << c.in;
        EXPECT_LE(safe.size(), kMaxNameBytes);
    }
}

TEST(FoundObjectTypeName, FoldersAndDescriptionsByName)
{
    auto fake = std::make_shared<platform::mime::FakeFileTypeInfo>();
    fake->add("pdf", {"PDF document", "application-pdf"});
    // Holds for the whole process, so it is taken out again at the end, or later tests would get
    // the fake's answers.
    platform::mime::installFileTypeInfo(fake);
    std::string text;
    EXPECT_TRUE(GetFoundObjectTypeName(object(1, 2, "dir.pdf", kFolder), text));
    EXPECT_EQ(text, "Folder");
    EXPECT_TRUE(GetFoundObjectTypeName(object(1, 2, "a.PDF"), text));
    EXPECT_EQ(text, "PDF document");
    EXPECT_FALSE(GetFoundObjectTypeName(object(1, 2, "a.unknown"), text));
    // A failed lookup also empties the text, so the description from the call before cannot be
    // shown for this file.
    EXPECT_EQ(text, "");
    platform::mime::installFileTypeInfo(nullptr);
}

TEST(FoundObjectStoreThreads, AWriterAndReadersAtOnce)
{
    FoundObjectStore store;
    store.SetRootFolderId(2);
    store.EnableOffsetIndex(true);
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        // Odd steps add files under parents 1000 to 1999, which makes 1000 lost folders. Even
        // steps add raw finds at offsets of their own from 512 on, so none of them merge.
        for (int i = 0; i < 100'000; ++i) {
            if (i % 2) store.Add(object(200000 + i, 1000 + i / 100, "f"), nullptr);
            else store.AddRawFound(rawFind(512LL * (i + 1), 0), nullptr);
        }
        done = true;
    });
    std::size_t walked = 0;
    while (!done) {
        std::vector<FoundObject*> children;
        store.GetChildren(found_ids::kParentOfLostFolders, children);
        walked += children.size();
        if (FoundObject* f = store.FindByOffset(512)) {
            // Another find arriving can change this size, so the field is read under the shared
            // lock; the pointer alone gives no protection.
            auto lock = store.LockShared();
            walked += f->size > 0;
        }
        walked += store.FindNextByOffset(512) != nullptr;
        const std::size_t count = store.Count();
        // The writer only adds, so an index below a count taken earlier stays valid. With a
        // Clear() running beside it this would not hold.
        if (count) walked += store.At(count - 1) != nullptr;
    }
    writer.join();
    EXPECT_EQ(store.Count(), 100'000u + 1000u);  // and the lost folders
    EXPECT_GT(walked, 0u);
}

}  // namespace
}  // namespace recovery
