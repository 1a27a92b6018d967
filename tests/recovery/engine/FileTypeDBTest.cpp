/*
 * Exercises the database of file types: building the built-in list, storing it in the registry,
 * looking types up by id or extension, importing signature files and editing records. Each test
 * works in its own registry scope, so a second CFileTypeDB loaded in the same test sees just what
 * was saved before, and that is how the tests tell a stored change from one in memory. Records are
 * handled by pointer, and several tests rely on a record keeping its address when it is updated.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <thread>

#include "platform/mime/FileTypeInfo.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryKey.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/FoundObject.h"
#include "recovery/engine/common/ProgramSettingsBlock.h"
#include "recovery/engine/common/ScriptedPrompt.h"
#include "tests/recovery/engine/RecordBytes.h"
#include "tests/support/TestEnvironment.h"

namespace recovery {
namespace {

namespace fs = std::filesystem;
using platform::registry::Database;
using platform::registry::Hive;
using platform::registry::RegistryKey;
using testbytes::ascii;

const std::string kProgramKey(kProgramRegistryKey);

// A key that cannot be opened gives an empty list, just as a key without values does.
std::vector<std::string> valueNames(std::string_view subkey)
{
    RegistryKey key;
    if (!key.openKeyReadOnly("\\" + kProgramKey + "\\" + std::string(subkey))) return {};
    return key.getValueNames();
}

std::string exportKey(std::string_view subkey)
{
    return platform::registry::exportRegText(*Database::openDefault(), Hive::CurrentUser,
                                             kProgramKey + "\\" + std::string(subkey))
        .value_or("");
}

// A file that cannot be opened gives an empty string, and a read error ends the loop with what was
// unpacked so far. Either way the comparison with the export fails.
std::string gunzip(const fs::path& file)
{
    gzFile in = gzopen(file.c_str(), "rb");
    if (!in) return {};
    std::string out;
    char buffer[65536];
    int n;
    while ((n = gzread(in, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    gzclose(in);
    return out;
}

// The ids come in list order, which matters because the first type listed keeps a shared
// extension.
std::vector<std::int32_t> idsOf(const CFileTypeDB& db)
{
    std::vector<std::int32_t> ids;
    for (const auto* t : db.Types()) ids.push_back(t->TypeId());
    return ids;
}

class FileTypeDBTest : public ::testing::Test {
protected:
    fwtest::ScopedRegistry registry_;
};

TEST_F(FileTypeDBTest, FirstStartBuildsSavesAndASecondStartReadsTheSame)
{
    CFileTypeDB first;
    // The registry scope is still empty here, so this load builds the 11 groups and 104 types and
    // also saves them; the value counts below read the registry directly.
    ASSERT_TRUE(first.LoadFileTypes());
    ASSERT_EQ(first.Groups().size(), 11u);
    ASSERT_EQ(first.Types().size(), 104u);
    EXPECT_EQ(valueNames("Groups").size(), 11u);
    const auto typeValues = valueNames("File Types");
    ASSERT_EQ(typeValues.size(), 104u);
    EXPECT_EQ(typeValues.front(), "-144.47..PDF");
    EXPECT_EQ(valueNames("Groups").front(), "-144.0.Documents.");

    CFileTypeDB second;
    ASSERT_TRUE(second.LoadFileTypes());
    EXPECT_EQ(idsOf(second), idsOf(first));
    const auto a = first.Types(), b = second.Types();
    // Compares the records by content, since the two databases hold separate objects.
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(*a[i], *b[i]) << a[i]->TypeId();
    for (std::size_t i = 0; i < 11; ++i) EXPECT_EQ(*first.Groups()[i], *second.Groups()[i]);

    // The stored bytes of every group and type, as the registry tool exports them.
    const fs::path golden = fs::path(FW_TEST_SOURCE_DIR) / "tests/recovery/engine/golden/BuiltInFileTypes.reg.gz";
    const std::string exported = exportKey("Groups") + exportKey("File Types");
    // With this variable set the golden file is rewritten from the current export, so the
    // comparison below then reads back what was just written. Use it only after an intended change
    // to the built-in types.
    if (std::getenv("FW_WRITE_GOLDEN")) {
        gzFile out = gzopen(golden.c_str(), "wb9");
        gzwrite(out, exported.data(), static_cast<unsigned>(exported.size()));
        gzclose(out);
    }
    EXPECT_EQ(exported, gunzip(golden));
}

TEST_F(FileTypeDBTest, GroupsKeyPresentButTypesMissingBuildsTheTypesOnly)
{
    {
        // The inner block closes the key before the database loads. One group is stored and no
        // File Types key, so the load must keep the single group and fill in only the types.
        RegistryKey key;
        ASSERT_TRUE(key.openKey("\\" + kProgramKey + "\\Groups", true));
        CFileType mine;
        mine.Init(-500, 0, 0, 50, "Mine", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(mine.SaveToRegistry(key));
    }
    CFileTypeDB db;
    db.LoadFileTypes();
    ASSERT_EQ(db.Groups().size(), 1u);
    EXPECT_EQ(db.Groups()[0]->ShortName(), "Mine");
    EXPECT_EQ(db.Types().size(), 104u);
}

TEST_F(FileTypeDBTest, LookupsByNameAndId)
{
    CFileTypeDB db;
    db.LoadFileTypes();

    FoundObject photo;
    photo.name = "PHOTO.Jpg";
    const CFileType* jpeg = db.GetTypeOf(photo);
    ASSERT_NE(jpeg, nullptr);
    EXPECT_EQ(jpeg->FullName(), "JPEG Image");
    // GetTypeOf also writes the id it found into the object. The extension matches regardless of
    // case.
    EXPECT_EQ(photo.typeId, 83);

    // DOC is listed by two types: the first in list order keeps it.
    FoundObject doc;
    // Only the part after the last dot counts as the extension.
    doc.name = "report.v2.DOC";
    ASSERT_NE(db.GetTypeOf(doc), nullptr);
    EXPECT_EQ(doc.typeId, 500);

    // A known id wins over the name.
    FoundObject typed;
    typed.name = "x.jpg";
    // Type 300 is the ZIP type, so the answer shows that the jpg extension was not consulted.
    typed.typeId = 300;
    EXPECT_EQ(db.GetTypeOf(typed)->FullName(), "PkZIP/WinZIP Archive File");

    for (const char* name : {"", "noextension", "x.unknownext", "trailing."}) {
        FoundObject other;
        other.name = name;
        EXPECT_EQ(db.GetTypeOf(other), nullptr) << name;
        // A failed lookup leaves the id at 0, so the object still counts as having no known type.
        EXPECT_EQ(other.typeId, 0);
    }
    EXPECT_EQ(db.FindById(500)->FullName(), "Microsoft Storage File (DOC,XLS,PPT and etc.)");
    EXPECT_EQ(db.FindById(501)->FullName(), "Microsoft Excel Document");
    EXPECT_EQ(db.FindById(502)->FullName(), "Microsoft Word Document");
    EXPECT_EQ(db.FindById(506)->FullName(), "Microsoft Project Document");
    EXPECT_EQ(db.FindById(510)->FullName(), "Outlook Express E-mail Folder");
    EXPECT_EQ(db.FindById(99999), nullptr);
}

TEST_F(FileTypeDBTest, TheFirstTypeInListOrderKeepsAnExtension)
{
    CFileTypeDB db;
    // The list is written untidily on purpose: blanks, a leading "*." or dot, both separators and
    // empty items all have to be dropped, leaving mi and dup.
    db.AddType(-144, 1000, 10, 0, "Mine", "Mine", std::nullopt, "m", " *.mi ; .Dup,,");
    db.AddType(-144, 1001, 10, 0, "Other", "Other", std::nullopt, "o", "dup;OTH");
    db.SaveFileTypes();
    CFileTypeDB loaded;
    loaded.LoadFileTypes();
    // Types added while running are found by extension at once, as after a load.
    for (const CFileTypeDB* types : {&db, &loaded}) {
        // dup is listed by both types and stays with 1000, which was added first; oth belongs to
        // 1001 alone.
        for (const auto& [name, id] : std::vector<std::pair<std::string, int>>{
                 {"a.MI", 1000}, {"a.dup", 1000}, {"a.oth", 1001}, {"a.Oth", 1001}}) {
            FoundObject o;
            o.name = name;
            ASSERT_NE(types->GetTypeOf(o), nullptr) << name;
            EXPECT_EQ(o.typeId, id) << name;
        }
    }
}

// Returns an equal record on each call with the same arguments, so tests can compare a stored or
// imported type with a freshly built one.
CFileType userType(std::int32_t id, std::string_view extensions)
{
    CFileType type;
    type.Init(-115, id, 3072, 0, "Mine", "My pictures", std::nullopt, "mine", extensions, "http://x");
    auto& s = type.AddSignature(SignatureElementKind::ExactBytes, ascii("MINE"), 0, 4);
    s.AddElement(SignatureElementKind::TextCase, ascii("v2"), 4, 2);
    return type;
}

class ImportTest : public FileTypeDBTest {
protected:
    void SetUp() override
    {
        db_.LoadFileTypes();
        // The fake replaces a process-wide object, and TearDown has to remove it again so that
        // later tests do not get this one's icons.
        platform::mime::installFileTypeInfo(mime_);
        mime_->add("mine", {"My picture", "image-x-mine"});
    }
    void TearDown() override { platform::mime::installFileTypeInfo(nullptr); }

    // A change made in memory only; an import that saves writes it too.
    void markUnsaved()
    {
        // Type 47 is the built-in PDF type. Edit() changes it without saving, so the prefix gets
        // into the registry only if something else saves the whole database.
        CFileType* pdf = db_.FindById(47);
        db_.Edit([&] { pdf->SetNamePrefix("unsaved"); });
    }
    bool unsavedWasSaved()
    {
        // A fresh database reads the registry, not the memory of db_.
        CFileTypeDB reloaded;
        reloaded.LoadFileTypes();
        return reloaded.FindById(47)->NamePrefix() == "unsaved";
    }

    fwtest::TempDir dir_;
    CFileTypeDB db_;
    ScriptedPrompt prompt_;
    std::shared_ptr<platform::mime::FakeFileTypeInfo> mime_ = std::make_shared<platform::mime::FakeFileTypeInfo>();
};

TEST_F(ImportTest, AddedThenUpdated)
{
    const fs::path file = dir_ / "mine.filesig";
    ASSERT_TRUE(userType(1000, "MINE").WriteSignatureFile(file));

    // The path may come in quotation marks; they are stripped, as the message checked below shows
    // the bare path.
    CFileType* added = db_.AddSignatureFile("\"" + file.string() + "\"", prompt_);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(*added, userType(1000, "MINE"));
    EXPECT_EQ(added->IconName(), "image-x-mine");
    EXPECT_EQ(db_.Types().back(), added);

    CFileType changed = userType(1000, "MINE,MIN");
    changed.SetFullName("Changed");
    changed.AddSignature(SignatureElementKind::DwordValue, ascii("ABCD"), 8);
    ASSERT_TRUE(changed.WriteSignatureFile(file));
    // An id already in the list is updated in place: the same pointer comes back and the count
    // stays at 104 + 1 = 105.
    EXPECT_EQ(db_.AddSignatureFile(file.string(), prompt_), added);
    EXPECT_EQ(*added, changed);
    EXPECT_EQ(db_.Types().size(), 105u);
    FoundObject renamed;
    renamed.name = "x.min";  // the updated extension list counts at once
    EXPECT_EQ(db_.TypeOf(renamed), added);
    EXPECT_EQ(added->IconName(), "image-x-mine");

    const auto boxes = prompt_.MessageBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Signature file '" + file.string() + "' added!");
    EXPECT_EQ(boxes[1].text, "Signature file '" + file.string() + "' updated!");
    EXPECT_EQ(boxes[0].caption, "ok");

    // Nothing here calls SaveFileTypes, so finding the changed record again shows that the import
    // saved it.
    CFileTypeDB reloaded;
    reloaded.LoadFileTypes();
    ASSERT_NE(reloaded.FindById(1000), nullptr);
    EXPECT_EQ(*reloaded.FindById(1000), changed);

    // A new first extension brings its own icon.
    mime_->add("oth", {"Other picture", "image-x-oth"});
    ASSERT_TRUE(userType(1000, "OTH").WriteSignatureFile(file));
    EXPECT_EQ(db_.AddSignatureFile(file.string(), prompt_), added);
    EXPECT_EQ(added->IconName(), "image-x-oth");
}

TEST_F(ImportTest, RefusedFilesAreReportedAndNothingIsSaved)
{
    const fs::path good = dir_ / "good.filesig";
    ASSERT_TRUE(userType(1000, "MINE").WriteSignatureFile(good));
    std::string record = fwtest::readFile(good);
    // Three bytes short, so the record ends before its content does; the next file is one byte
    // over the size limit.
    fwtest::writeFile(dir_ / "truncated.filesig", record.substr(0, record.size() - 3));
    std::string oversized = record;
    oversized.resize(kMaxFileTypeRecordSize + 1);
    fwtest::writeFile(dir_ / "oversized.filesig", oversized);

    // Has to come before the refused imports: if one of them saved, this pending change would
    // reach the registry too.
    markUnsaved();
    for (const fs::path& file : {dir_ / "missing.filesig", dir_ / "truncated.filesig", dir_ / "oversized.filesig"}) {
        EXPECT_EQ(db_.AddSignatureFile(file.string(), prompt_), nullptr) << file;
        ASSERT_FALSE(prompt_.MessageBoxes().empty());
        EXPECT_EQ(prompt_.MessageBoxes().back().text, "Signature file '" + file.string() + "' can't open!");
        EXPECT_EQ(prompt_.MessageBoxes().back().caption, "Error!");
    }
    EXPECT_EQ(db_.Types().size(), 104u);
    EXPECT_FALSE(unsavedWasSaved());
}

TEST_F(FileTypeDBTest, AnEditedNameLeavesNoOlderValueBehind)
{
    CFileTypeDB db;
    db.LoadFileTypes();
    CFileType* mine = db.AddTypeRecord(std::make_unique<CFileType>(userType(1000, "AAA")));
    db.SaveFileTypes();
    // The extension list changes and then changes back, with a save each time. A record stored
    // under a new value name must take its old value away, or the key would end up with more than
    // 104 + 1 values.
    for (const char* extensions : {"BBB", "AAA"}) {
        db.Edit([&] {
            mine->SetExtensions(extensions);
            mine->SetKeepFinds(false);
        });
        db.SaveFileTypes();
    }
    // A further edit after the return to AAA: if a stale value were left, a reload could pick up
    // the older record instead of this one.
    db.Edit([&] { mine->SetFullName("last edit"); });
    db.SaveFileTypes();

    EXPECT_EQ(valueNames("File Types").size(), 105u);
    CFileTypeDB reloaded;
    reloaded.LoadFileTypes();
    const CFileType* back = reloaded.FindById(1000);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->FullName(), "last edit");
    EXPECT_EQ(back->Extensions(), "AAA");
    EXPECT_FALSE(back->KeepFinds());
}

TEST_F(FileTypeDBTest, AnOlderValueOfALoadedIdReplacesItInPlace)
{
    {
        // Writes the values directly: 1000, 2000, then 1000 again with another extension, which
        // makes a separate value. The later record replaces the content of the first but keeps its
        // place, so the order stays 1000, 2000.
        RegistryKey key;
        ASSERT_TRUE(key.openKey("\\" + kProgramKey + "\\File Types", true));
        ASSERT_TRUE(userType(1000, "AAA").SaveToRegistry(key));
        ASSERT_TRUE(userType(2000, "CCC").SaveToRegistry(key));
        CFileType later = userType(1000, "BBB");
        later.SetFullName("later");
        ASSERT_TRUE(later.SaveToRegistry(key));
        // Two bytes are no valid record; the load skips the value and keeps the others.
        ASSERT_TRUE(key.writeBinary("not a record", "xy", 2));
    }
    CFileTypeDB db;
    db.LoadFileTypes();
    EXPECT_EQ(idsOf(db), (std::vector<std::int32_t>{1000, 2000}));
    EXPECT_EQ(db.FindById(1000)->FullName(), "later");
}

TEST_F(FileTypeDBTest, ASnapshotKeepsWhatASearchStartedWith)
{
    CFileTypeDB db;
    db.LoadFileTypes();
    // Taken before any edit, so it has to keep the original name while the live record changes 200
    // times.
    const auto snapshot = db.Snapshot();
    CFileType* zip = db.FindById(300);
    // The reader holds the shared lock for each look at the record while the main thread changes
    // it through Edit(). The record stays at the same address throughout, so the pointer taken
    // beforehand remains usable.
    std::jthread reader([&] {
        for (int i = 0; i < 2000; ++i) {
            auto lock = db.LockShared();
            ASSERT_EQ(zip->TypeId(), 300);
            (void)zip->KeepFinds();
        }
    });
    for (int i = 0; i < 200; ++i)
        db.Edit([&] {
            zip->SetFullName(i % 2 ? "odd" : "even");
            zip->SetKeepFinds(i % 2);
        });
    // The reader captured locals of this test by reference, so it is waited for before the results
    // are checked.
    reader.join();
    ASSERT_NE(snapshot->FindById(300), nullptr);
    EXPECT_EQ(snapshot->FindById(300)->FullName(), "PkZIP/WinZIP Archive File");
    EXPECT_TRUE(snapshot->FindById(300)->KeepFinds());
    EXPECT_EQ(snapshot->types.size(), 104u);
}

TEST_F(FileTypeDBTest, FirstFreeUserIdAndIdsInUse)
{
    struct Case {
        std::vector<std::int32_t> userIds;
        std::int32_t firstFree;
    };
    const Case cases[] = {
        {{}, 1000},
        {{1000, 1001}, 1002},
        {{1001}, 1000},
        {{1000, 1001, 1003}, 1002},  // past a gap the gap is taken first
    };
    for (const Case& c : cases) {
        // Each case gets a new database. The added types are never saved, so they do not carry
        // over into the next case.
        CFileTypeDB db;
        db.LoadFileTypes();
        for (std::int32_t id : c.userIds) db.AddTypeRecord(std::make_unique<CFileType>(userType(id, "AAA")));
        EXPECT_EQ(db.FirstFreeTypeId(), c.firstFree) << ::testing::PrintToString(c.userIds);
    }

    CFileTypeDB db;
    db.LoadFileTypes();
    CFileType* mine = db.AddTypeRecord(std::make_unique<CFileType>(userType(1000, "AAA")));
    EXPECT_TRUE(db.TypeIdInUse(47));            // a built-in type's id
    EXPECT_TRUE(db.TypeIdInUse(1000));
    // The second argument names a record to leave out of the search, so a type being edited may
    // keep its own id.
    EXPECT_FALSE(db.TypeIdInUse(1000, mine));   // the edited type's own id
    EXPECT_FALSE(db.TypeIdInUse(1001));
}

TEST_F(FileTypeDBTest, ACommittedCopyReplacesTheRecordAndKeepsTheLiveFlags)
{
    CFileTypeDB db;
    db.LoadFileTypes();
    CFileType* mine = db.AddTypeRecord(std::make_unique<CFileType>(userType(1000, "AAA")));
    // The copy is taken while KeepFinds is still on. The live record is switched off afterwards,
    // so the commit must take the edited fields from the copy but the flag from the live record.
    CFileType edited = *mine;
    edited.SetExtensions("ZZQ");
    edited.SetShortName("Edited");
    edited.RemoveSignature(0);
    // Meanwhile a tree changed a check box of the live record.
    mine->SetKeepFinds(false);

    db.CommitTypeRecord(*mine, edited);
    EXPECT_EQ(mine->ShortName(), "Edited");
    EXPECT_TRUE(mine->Signatures().empty());
    EXPECT_FALSE(mine->KeepFinds());
    FoundObject found;
    found.name = "x.zzq";
    // The record keeps its address, and the extension index is rebuilt at once: zzq now leads to
    // it and aaa to nothing.
    EXPECT_EQ(db.TypeOf(found), mine);  // the extension lookup follows
    found.name = "x.aaa";
    EXPECT_EQ(db.TypeOf(found), nullptr);

    // The test saves explicitly, and the reload then has to show the committed name.
    db.SaveFileTypes();
    CFileTypeDB reloaded;
    reloaded.LoadFileTypes();
    ASSERT_NE(reloaded.FindById(1000), nullptr);
    EXPECT_EQ(reloaded.FindById(1000)->ShortName(), "Edited");
}

}  // namespace
}  // namespace recovery
