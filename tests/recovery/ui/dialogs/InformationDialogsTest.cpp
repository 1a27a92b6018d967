// The volume information sheet, the File Information dialog and the drive
// image dialog, offscreen, over the FAT and NTFS fixtures, memory volumes
// whose reads a test can hold, and a fake sysfs tree. Pictures are taken
// when FW_SHEET_SCREENSHOTS names a folder (scripts/screenshots).

#include <QLocale>
#include <QProgressBar>
#include <QScreen>
#include <QTabBar>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "platform/core/DateTime.h"
#include "platform/mime/FileTypeInfo.h"
#include "platform/mime/MimeDatabaseFileTypeInfo.h"
#include "platform/ui/FakeFileChooser.h"
#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/SafeName.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/dialogs/FileInformationViewDlg.h"
#include "recovery/ui/dialogs/FiltersView.h"
#include "recovery/ui/dialogs/VolumeImage_CreateDlg.h"
#include "recovery/ui/dialogs/VolumeInformationDlg.h"
#include "recovery/ui/explore/DataInfoView.h"
#include "recovery/ui/explore/DriveImageFiles.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/support/FakeBlockDevices.h"

namespace recovery::ui {
namespace {

namespace fs = std::filesystem;
using fwtest::click;
using fwtest::text;
using fwtest::whenShown;

// Null when the variable is not set, which the screenshot test takes as its signal to skip.
const char* screenshotFolder()
{
    return std::getenv("FW_SHEET_SCREENSHOTS");
}

void settle()
{
    // One event can lead to others, such as a fill asked for while a dialog is being shown, so
    // several passes are made before anything is read.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

class InformationDialogs : public fwtest::RecoveryDialogTest {
protected:
    // The file chooser is replaced for the length of a test: answers are queued in chooser before
    // a dialog asks for a file, and each request can be read back from it.
    InformationDialogs() { previousChooser = platform::ui::installFileChooser(chooser); }
    ~InformationDialogs() override { platform::ui::installFileChooser(previousChooser); }

    // The fixture image opened as the user opens one.
    std::shared_ptr<CVolume> openedImage(const std::string& name)
    {
        // The fixture is unpacked into the test's own folder, so every volume reads from a fresh
        // copy there and the name shown for it ends in .img.
        const auto path = dir / (name + ".img");
        unpackFixture(name, path);
        return computer->OpenImageFile(path);
    }

    // The same, analysed by the file-system thread.
    std::shared_ptr<CVolume> analysedImage(const std::string& name)
    {
        auto volume = openedImage(name);
        if (!volume) return nullptr;
        // The analysis runs on its own thread; joining it makes the call synchronous, so the store
        // is complete and at rest when the volume is returned.
        EXPECT_TRUE(volume->StartFileSystemAnalysis());
        volume->JoinAnalysisThreads();
        return volume;
    }

    static FoundObject* named(const CVolume& volume, const std::string& name)
    {
        // Searches the store in order and returns the first object of that name, or null. The
        // pointer belongs to the store and must not be followed after the store is cleared.
        for (std::size_t i = 0; i < volume.store.Count(); ++i)
            if (FoundObject* object = volume.store.At(i); object->name == name) return object;
        return nullptr;
    }

    std::shared_ptr<platform::ui::FakeFileChooser> chooser = std::make_shared<platform::ui::FakeFileChooser>();
    std::shared_ptr<platform::ui::FileChooser> previousChooser;
};

// The sheet's pages made one after the other; the texts of each by control.
struct SheetTexts {
    std::vector<QString> titles;
    std::map<std::string, std::string> texts;  // "page/control"
    int timesCentred = 0;
};

SheetTexts readSheet(const std::shared_ptr<CVolume>& volume)
{
    CVolumeInformationDlg sheet("Volume Information", 0, nullptr);
    sheet.SetVolume(volume);
    SheetTexts result;
    // The handler is armed before DoModal blocks, and it does all the reading from inside that
    // call. sheet and result are captured by reference, which holds because both outlive the modal
    // loop.
    whenShown("VolumeInformationDlg", [&](QDialog&) {
        for (int index = 0; index < sheet.PageCount(); ++index) {
            // Each page is made active and given time to fill before its labels are read, since a
            // page is made only when it is first shown.
            sheet.SetActivePage(index);
            settle();
            auto* page = static_cast<CVolumeInformationPage*>(sheet.Page(index));
            result.titles.push_back(page->Title());
            for (QLabel* label : page->findChildren<QLabel*>()) {
                // Labels without an object name have no control number to file them under and are
                // skipped. The others get a key of page and control, such as "360/1249".
                if (!label->objectName().isEmpty())
                    result.texts[page->objectName().toStdString() + "/" + label->objectName().toStdString()] =
                        label->text().toStdString();
            }
        }
        EXPECT_NE(sheet.SheetControl(platform::ui::IDOK), nullptr);
        EXPECT_EQ(sheet.SheetControl(platform::ui::kApplyButtonId), nullptr);
        // Cancel ends the modal loop, so DoModal returns IDCANCEL and the texts gathered so far
        // are returned.
        sheet.PressCancel();
    });
    EXPECT_EQ(sheet.DoModal(), platform::ui::IDCANCEL);
    result.timesCentred = sheet.TimesCentred();
    return result;
}

TEST_F(InformationDialogs, VolumeSheetOverFixturesAFoundVolumeAndOneWithoutFileSystem)
{
    const auto fat = analysedImage("fat16");
    const auto fat4k = analysedImage("fat16-4k");
    const auto ntfs = analysedImage("ntfs");
    ASSERT_TRUE(fat && fat4k && ntfs);
    // The found volume starts 1,048,576 bytes into the FAT16 image and is attached to that image's
    // root. The same number is expected back as its start on the Information page.
    FoundObject find;
    find.parentId = fat->root.id;
    find.offset = 1024 * 1024;
    find.typeId = 6;
    const auto found = computer->AddFoundVolume(find);
    ASSERT_TRUE(found);
    // 64 zeroed sectors hold no file system to recognise. The size is set to 0 only after the boot
    // sector was looked at, which gives the sheet a volume without a size.
    const auto blank = CVolume::FromMemory(std::vector<std::uint8_t>(64 * 512));
    computer->Adopt(*blank);
    blank->AnalyseBootSector();
    blank->size = 0;

    const std::vector<QString> allPages = {"General", "Information", "Capabilities"};
    struct Case {
        std::shared_ptr<CVolume> volume;
        std::vector<QString> pages;
        std::map<std::string, std::string> want;
    };
    // Whole megabytes are cut, not rounded: 20,480,000 bytes are 19.53 MB and read as 19. Sectors
    // per cluster times the sector size gives the cluster, so 4 times 512 is 2048. Each case lists
    // only the controls that matter to it.
    const std::vector<Case> cases = {
        {fat,
         allPages,
         {{"360/1249", "fat16.img"},
          {"360/1250", "FAT16"},
          {"360/1197", "Ready"},
          {"360/1251", "FAT16"},
          {"360/1252", "mkfs.fat"},
          {"360/1253", "20241205"},
          {"360/1254", "19 MB (20 480 000 bytes)"},
          // 9,956 free clusters of 2,048 bytes, as fsstat counts them.
          {"360/1255", "19 MB (20 389 888 bytes)"},
          {"362/1229", "0"},
          {"362/1255", "4"},
          {"362/1256", "512"},
          {"362/1257", "2048"}}},
        // 4096-byte sectors: one sector per cluster.
        {fat4k,
         allPages,
         {{"360/1251", "FAT16_4K"}, {"362/1255", "1"}, {"362/1256", "4096"}, {"362/1257", "4096"}}},
        {ntfs,
         allPages,
         {{"360/1250", "NTFS"},
          {"360/1252", "NTFS    "},
          {"360/1253", "6C453B7032B8EAC"},
          {"360/1254", "6 MB (6 291 456 bytes)"},
          {"362/1255", "8"},
          {"362/1257", "4096"},
          // Nothing counts NTFS's free clusters.
          {"360/1255", "Unknown"}}},
        {found, allPages, {{"360/1250", "FAT16"}, {"362/1229", "1048576"}}},
        // No file system: no Capabilities; no size and no serial keep the template texts.
        {blank,
         {"General", "Information"},
         {{"360/1250", "Unknown"}, {"360/1254", "0"}, {"360/1253", ""}, {"360/1255", "Unknown"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume->GetDisplayName());
        const SheetTexts sheet = readSheet(c.volume);
        EXPECT_EQ(sheet.titles, c.pages);
        EXPECT_EQ(sheet.timesCentred, 1);
        // at() throws when the sheet has no such control, so a label that went missing fails the
        // test and does not pass as an empty text.
        for (const auto& [control, text] : c.want) EXPECT_EQ(sheet.texts.at(control), text) << control;
    }

    // Capabilities: FAT's two flags, NTFS's named streams, object ids, reparse points and ACLs.
    const std::vector<int> flags = {1259, 1260, 1261, 1262, 1263, 1264, 1265, 1266, 1267, 1268, 1269, 1270, 1271};
    // Collects the flags whose label says Yes and insists that the rest say No, so an empty or
    // unexpected text is caught too. It needs a volume whose sheet has the Capabilities page,
    // number 361.
    auto yes = [&](const std::shared_ptr<CVolume>& volume) {
        const SheetTexts sheet = readSheet(volume);
        std::vector<int> set;
        for (int id : flags)
            if (sheet.texts.at("361/" + std::to_string(id)) == "Yes") set.push_back(id);
            else EXPECT_EQ(sheet.texts.at("361/" + std::to_string(id)), "No");
        return set;
    };
    EXPECT_EQ(yes(fat), (std::vector<int>{1266, 1270}));
    EXPECT_EQ(yes(ntfs), (std::vector<int>{1259, 1261, 1262, 1263, 1264, 1265, 1266, 1267, 1268, 1269, 1270}));
}

TEST_F(InformationDialogs, FreeSpaceBeforeAnAnalysisIsTheBootSectorsFigureOrUnknown)
{
    // FAT32 keeps a free-cluster count in its FSInfo sector; FAT16 has none.
    const auto fat32 = openedImage("fat32");
    const auto fat16 = openedImage("fat16");
    ASSERT_TRUE(fat32 && fat16);
    // 78,713 free clusters of 512 bytes are 40,301,056 bytes, or 38.4 MB, which the sheet shows as
    // 38 MB.
    EXPECT_EQ(fat32->freeBytes.load(), 78713u * 512);
    EXPECT_EQ(readSheet(fat32).texts.at("360/1255"), "38 MB (40 301 056 bytes)");
    // This volume was only opened. The same sheet gives a figure for it at the end of the test,
    // once an analysis has counted the clusters.
    EXPECT_EQ(readSheet(fat16).texts.at("360/1255"), "Unknown until the drive is analysed");

    // An FSInfo whose count is unknown gives no figure either.
    const fs::path unknownPath = dir / "fsinfo-unknown.img";
    unpackFixture("fat32", unknownPath);
    {
        // Opened for reading as well as writing, because a stream opened only for writing would
        // empty the image. The block closes the file, so the change is on disk before the image is
        // opened as a volume.
        std::fstream file(unknownPath, std::ios::in | std::ios::out | std::ios::binary);
        // The FSInfo sector follows the boot sector and keeps its free-cluster count at byte 488,
        // so the four bytes start at 1000. All bits set is the value FAT32 reserves for a count
        // that is not known.
        file.seekp(512 + 488);
        file.write("\xFF\xFF\xFF\xFF", 4);
    }
    const auto unknown = computer->OpenImageFile(unknownPath);
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->freeSpaceKnown.load());
    EXPECT_EQ(readSheet(unknown).texts.at("360/1255"), "Unknown until the drive is analysed");

    // The analysis's count replaces "unknown".
    ASSERT_TRUE(fat16->StartFileSystemAnalysis());
    fat16->JoinAnalysisThreads();
    EXPECT_EQ(readSheet(fat16).texts.at("360/1255"), "19 MB (20 389 888 bytes)");
}

TEST_F(InformationDialogs, AReadOnlyMountAddsReadOnlyToTheFlags)
{
    // sda1 holds the FAT16 fixture and is mounted read-only.
    fwtest::FakeBlockDevices fake(dir / "root");
    fake.addDisk("sda", 8, 0, 80000, false, "ATA", "Disk One", 80000 * 512);
    // The partition is given 40,000 sectors, which at 512 bytes are the 20,480,000 bytes of the
    // fixture unpacked in its place.
    fake.addPartition("sda", "sda1", 1, 8, 1, 2048, 40000);
    unpackFixture("fat16", fake.dev() / "sda1");
    fs::create_directories(dir / "mnt");
    // The "ro" among the mount options is what must turn into the read-only flag. The sources are
    // set before the rescan, which builds the list of volumes from them.
    computer->Volumes().SetSources(fake.sources({{"/dev/sda1", dir / "mnt", "vfat", "ro,relatime"}}));
    computer->Volumes().Rescan();
    std::shared_ptr<CVolume> sda1;
    // The whole disk is in the list as well, so the partition is picked by its kind and its device
    // name together.
    for (const auto& v : computer->Volumes().Volumes())
        if (v->kind == kLogicalDrive && v->deviceName == "sda1") sda1 = v;
    ASSERT_TRUE(sda1);
    EXPECT_EQ(sda1->fileSystemFlags.load(), kFatVolumeFlags | kReadOnlyVolumeFlag);
    // A later look at the boot sector keeps the mount's read-only mark.
    sda1->AnalyseBootSector();
    EXPECT_EQ(sda1->fileSystemFlags.load(), kFatVolumeFlags | kReadOnlyVolumeFlag);
    const SheetTexts sheet = readSheet(sda1);
    EXPECT_EQ(sheet.texts.at("361/1260"), "Yes");
    EXPECT_EQ(sheet.texts.at("360/1249"), "sda1 (FAT16)");
}

// File information over a memory volume with 4096-byte clusters.
class FileInformation : public InformationDialogs {
protected:
    FileInformation()
    {
        // The fake knows one extension, zzz, so the type names in the cases do not depend on the
        // machine. The earlier source is kept for the destructor to put back.
        previousTypes = platform::mime::installFileTypeInfo(types);
        types->add("zzz", {"Zed document", "text-plain"});
        computer->FileTypes().LoadFileTypes();
        volume = memoryVolume(std::vector<std::uint8_t>(64 * 512));
        // The cluster size is what the allocated size is rounded up to: with 4096, a file of 5000
        // bytes takes two clusters.
        volume->bytesPerCluster = 4096;
        // The folder Docs has the id 7. The test objects name 7 as their parent, and from this the
        // dialog must make the path "/Docs/".
        addObject(*volume, 7, "Docs", 0, 0)->flags = found_flags::kFolder;
    }
    ~FileInformation() override { platform::mime::installFileTypeInfo(previousTypes); }

    // A handle carries the store's generation at the time it is made. Clearing the store makes the
    // handle stale, which lets a holder notice this before it follows the pointer.
    FoundObjectHandle handleOf(FoundObject* object) const { return {object, volume->store.Generation(), volume}; }

    // The dialog's texts once its fill ran, closed by OK.
    std::map<int, std::string> shown(const FoundObjectHandle& handle, int* icon = nullptr)
    {
        std::map<int, std::string> texts;
        CFileInformationViewDlg dialog(*computer, handle);
        whenShown("348", [&](QDialog& open) {
            // The dialog is filled after it is shown, so events are processed before its labels
            // are read; otherwise the template texts would be read.
            settle();
            for (int id : {1105, 1094, 1095, 1096, 1102, 1101, 1104, 1258, 1097, 1103, 1098, 1099, 1100})
                texts[id] = text(open, id);
            if (icon) {
                // The icon has no number to ask for, so the picture shown is compared with each
                // known image and the first equal one gives the index. If none matches, the result
                // is -1.
                const auto images = ObjectInformationImages();
                const QImage shownImage = fwtest::child<QLabel>(open, 1107)->pixmap().toImage();
                *icon = -1;
                for (std::size_t i = 0; i < images.size(); ++i)
                    if (images[i].toImage() == shownImage && *icon < 0) *icon = static_cast<int>(i);
            }
            click(open, 1);
        });
        // Button 1 is OK, so the dialog must report Accepted.
        EXPECT_EQ(dialog.DoModal(nullptr), QDialog::Accepted);
        return texts;
    }

    std::shared_ptr<platform::mime::FakeFileTypeInfo> types = std::make_shared<platform::mime::FakeFileTypeInfo>();
    std::shared_ptr<platform::mime::FileTypeInfo> previousTypes;
    std::shared_ptr<CVolume> volume;
};

TEST_F(FileInformation, FieldsAsATable)
{
    // The first type of the database serves as the known type. Its extension and names are read
    // from it, so the cases hold whatever type that is.
    const CFileType& known = *computer->FileTypes().Types().front();
    struct Case {
        const char* what;
        std::string name;
        std::uint16_t flags;
        std::int64_t size;
        std::int16_t typeId;
        int icon;
        std::map<int, std::string> want;
    };
    // The allocated size is the size rounded up to whole clusters: 5000 gives 8192, and 8192 stays
    // 8192. An unknown size shows as -1 with one cluster, 4096. A folder shows 0 for sizes and
    // position even when its object holds other numbers.
    const std::vector<Case> cases = {
        {"deleted folder", "Old", found_flags::kFolder | found_flags::kDeleted, 123, 0, 6,
         {{1097, "Deleted"}, {1096, "0"}, {1102, "0"}, {1101, "0"}, {1104, "Folder"}, {1258, ""}}},
        {"5000 bytes", "a.zzz", 0, 5000, 0, 0, {{1102, "5000"}, {1101, "8192"}, {1097, "Live"}}},
        {"8192 bytes", "b.zzz", 0, 8192, 0, 0, {{1102, "8192"}, {1101, "8192"}}},
        {"unknown size", "c.zzz", found_flags::kDeleted, -1, 0, 1, {{1102, "-1"}, {1101, "4096"}}},
        {"no times", "d.zzz", 0, 1, 0, 0, {{1098, "unknown"}, {1099, "unknown"}, {1100, "unknown"}}},
        {"named, unknown type", "e.zzz", 0, 1, 0, 0, {{1104, "Zed document"}, {1258, ""}}},
        {"known type", "f." + known.GetFirstExtension(), 0, 1, 0, 0,
         {{1104, known.FullName()}, {1258, known.GetDisplayName()}}},
        {"nameless find", "", 0, 1, static_cast<std::int16_t>(known.TypeId()), 0,
         {{1105, ""}, {1104, known.FullName()}, {1258, known.GetDisplayName()}}},
    };
    std::int32_t id = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ids start at 101, clear of the folder's 7. The position given here is replaced by 12345
        // below, so the dialog must show what the object holds when it is opened.
        FoundObject* object = addObject(*volume, ++id, c.name, 4096, c.size, 7);
        object->flags = c.flags;
        object->typeId = c.typeId;
        object->offset = 12345;
        // -2 is a value shown() never writes, so a handler that did not run can be told from a
        // picture that matched nothing, which gives -1.
        int icon = -2;
        const auto texts = shown(handleOf(object), &icon);
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(texts.at(1094), std::to_string(id));
        EXPECT_EQ(texts.at(1095), "7");
        EXPECT_EQ(texts.at(1103), "/Docs/");
        if (!object->IsFolder()) {
            EXPECT_EQ(texts.at(1096), "12345");
        }
        for (const auto& [control, value] : c.want) EXPECT_EQ(texts.at(control), value) << control;
    }
}

TEST_F(FileInformation, ADeletedFileOfARealAnalysisAndAStaleHandle)
{
    const auto fat = analysedImage("fat16");
    ASSERT_TRUE(fat);
    FoundObject* deleted = named(*fat, "Deleted long name file.txt");
    ASSERT_TRUE(deleted);
    // The clusters are the volume's own, whichever volume is current.
    computer->SetCurrentVolume(volume);
    const auto texts = shown({deleted, fat->store.Generation(), fat});
    EXPECT_EQ(texts.at(1097), "Deleted");
    EXPECT_EQ(texts.at(1102), "900");
    EXPECT_EQ(texts.at(1101), "2048");
    // The position is in bytes from the start of the volume: sector 192 times 512 is 98,304.
    EXPECT_EQ(texts.at(1096), std::to_string(192 * 512));
    EXPECT_EQ(texts.at(1103), "/");

    // A store cleared after the handle was taken: nothing is filled.
    const FoundObjectHandle stale{deleted, fat->store.Generation(), fat};
    fat->store.Clear();
    const auto none = shown(stale);
    EXPECT_EQ(none.at(1105), "unknown");
    EXPECT_EQ(none.at(1097), "unknown");
    EXPECT_EQ(none.at(1094), "-1");
}

// Create Drive Image.
class DriveImage : public InformationDialogs {};

TEST_F(DriveImage, DefaultNamesAndTheSaveRequest)
{
    struct Case {
        std::string label;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"", "Image from drive sdb1"},
        {"DATA", "Image from drive sdb1 (DATA)"},
        {"A/B", "Image from drive sdb1 (A_B)"},
    };
    for (const Case& c : cases) {
        const auto volume = memoryVolume(std::vector<std::uint8_t>(8 * 512));
        volume->deviceName = "sdb1";
        volume->SetLabel(c.label);
        // An empty answer means that the user closed the chooser without a file. The dialog then
        // returns 0 and starts no writer, but the request it made can still be examined.
        chooser->answers.push_back({});
        CVolumeImage_CreateDlg dialog(*computer);
        EXPECT_EQ(dialog.ChooseImageFile(volume), 0);
        EXPECT_FALSE(dialog.Context().thread.joinable());
        ASSERT_FALSE(chooser->requests.empty());
        const auto& request = chooser->requests.back();
        EXPECT_EQ(request.defaultName, c.name);
        EXPECT_EQ(request.kind, platform::ui::ChooserKind::Save);
        EXPECT_EQ(request.defaultSuffix, "dsk");
        EXPECT_TRUE(request.confirmOverwrite);
        // The images the load dialog lists.
        ASSERT_EQ(request.filters.size(), DriveImageFilters().size());
        // Names and patterns are compared in order, since the chooser shows the filters in the
        // order they are given.
        for (std::size_t i = 0; i < request.filters.size(); ++i) {
            EXPECT_EQ(request.filters[i].name, DriveImageFilters()[i].name);
            EXPECT_EQ(request.filters[i].patterns, DriveImageFilters()[i].patterns);
        }
    }
    EXPECT_TRUE(boxes->shown.empty());
}

TEST_F(DriveImage, AnImageOnTheStorageBeingReadIsRefusedBeforeAnythingStarts)
{
    fwtest::FakeBlockDevices fake(dir / "root");
    fake.addDisk("sda", 8, 0, 40963, false, "ATA", "Disk One", 40963 * 512);
    fake.addPartition("sda", "sda1", 1, 8, 1, 2048, 20480);
    auto sources = fake.sources({{"/dev/sda1", dir / "mnt", "vfat", "rw"}});
    const fs::path onSource = dir / "on-sda1";
    fs::create_directories(onSource);
    // Any path below onSource claims the device 8:1, the numbers given to sda1 above, and any
    // other path claims 0:60. The refusal can thus be tested with an ordinary folder and nothing
    // mounted.
    sources.deviceOfPath = [onSource](const fs::path& path) -> std::optional<std::pair<unsigned, unsigned>> {
        if (platform::files::isPathPrefix(onSource, path)) return std::pair{8u, 1u};
        return std::pair{0u, 60u};
    };
    computer->Volumes().SetSources(sources);
    computer->Volumes().Rescan();
    std::shared_ptr<CVolume> sda1;
    for (const auto& v : computer->Volumes().Volumes())
        if (v->kind == kLogicalDrive && v->deviceName == "sda1") sda1 = v;
    ASSERT_TRUE(sda1);

    chooser->answers.push_back({(onSource / "copy.dsk").string()});
    CVolumeImage_CreateDlg dialog(*computer);
    // 0 means that no run was started. Along with the message, the target file must not exist, so
    // the refusal has to come before the file is created.
    EXPECT_EQ(dialog.ChooseImageFile(sda1), 0);
    EXPECT_FALSE(dialog.Context().thread.joinable());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].caption, "Error");
    EXPECT_EQ(boxes->shown[0].text, CLocalComputer::kSameDriveText);
    EXPECT_FALSE(fs::exists(onSource / "copy.dsk"));
}

TEST_F(DriveImage, TheFat16FixtureImagedThroughTheDialogEqualsItsSourceAndOpensAgain)
{
    const auto path = dir / "fat16.img";
    unpackFixture("fat16", path);
    const auto source = computer->OpenImageFile(path);
    ASSERT_TRUE(source);
    const fs::path image = dir / "copy.dsk";
    chooser->answers.push_back({image.string()});
    CVolumeImage_CreateDlg dialog(*computer);
    // 1 means that a target was accepted; only then is it right to show the dialog modally.
    ASSERT_EQ(dialog.ChooseImageFile(source), 1);
    bool sawOk = false;
    whenShown("279", [&](QDialog&) {
        // Done is polled while the modal loop runs, since the writer works on another thread. At
        // that point the Cancel button has turned into an enabled OK, and clicking it ends
        // DoModal.
        fwtest::when([&] { return dialog.Done(); },
                     [&] {
                         EXPECT_EQ(dialog.Bar()->value(), 100);
                         sawOk = dialog.CancelButton()->text() == "OK";
                         EXPECT_TRUE(dialog.CancelButton()->isEnabled());
                         dialog.CancelButton()->click();
                     },
                     "the image finishing");
    });
    dialog.DoModal(nullptr);
    EXPECT_TRUE(sawOk);
    EXPECT_TRUE(dialog.Done());
    EXPECT_FALSE(dialog.Context().thread.joinable());
    // The thread has been joined by now, so the image is complete and can be compared with its
    // source byte for byte.
    EXPECT_EQ(fwtest::readFile(image), fwtest::readFile(path));

    // Opened again as a drive, it holds what its source holds.
    const auto copy = computer->OpenImageFile(image);
    ASSERT_TRUE(copy);
    analyseVolume(*source, *app);
    analyseVolume(*copy, *app);
    // Lists each found object as name, size and position, leaving out the volume items. Equal
    // lists in equal order mean that both analyses found the same things in the same places.
    auto names = [](const CVolume& volume) {
        std::vector<std::string> list;
        for (std::size_t i = 0; i < volume.store.Count(); ++i) {
            const FoundObject* object = volume.store.At(i);
            if (!object->Is(found_flags::kVolumeItem))
                list.push_back(object->name + " " + std::to_string(object->size) + " " + std::to_string(object->offset));
        }
        return list;
    };
    // Guards the comparison that follows, as two empty lists would be equal too.
    EXPECT_GT(names(*source).size(), 10u);
    EXPECT_EQ(names(*copy), names(*source));
}

TEST_F(DriveImage, CancelEndsTheDialogOnlyAfterTheWriterAndOpensNothing)
{
    // Three chunks leave work to do after the first read, so the Cancel falls in the middle of the
    // run. Reads are held before the dialog is used, so the writer cannot finish early.
    const auto volume = memoryVolume(std::vector<std::uint8_t>(3 * kImageChunkSectors * 512));
    held.Hold();
    const fs::path image = dir / "partial.dsk";
    chooser->answers.push_back({image.string()});
    CVolumeImage_CreateDlg dialog(*computer);
    ASSERT_EQ(dialog.ChooseImageFile(volume), 1);
    bool stillOpenAfterCancel = false;
    whenShown("279", [&](QDialog& open) {
        // Once the writer is known to be stuck in a read, Cancel can only ask it to stop: running
        // falls to 0 and the button is disabled, but the dialog has to stay open until the thread
        // ends.
        fwtest::when([&] { return held.Waiting(); },
                     [&] {
                         dialog.CancelButton()->click();
                         settle();
                         stillOpenAfterCancel = open.isVisible() && !dialog.CancelButton()->isEnabled();
                         EXPECT_EQ(dialog.Context().running.load(), 0);
                         // Released only after the checks. The writer then leaves its read, finds
                         // the run stopped and ends, and without this DoModal would not return.
                         held.Release();
                     },
                     "the writer reading");
    });
    dialog.DoModal(nullptr);
    EXPECT_TRUE(stillOpenAfterCancel);
    // Done stays false, since a cancelled run is not a finished one, and no message box is shown
    // for it.
    EXPECT_FALSE(dialog.Done());
    EXPECT_FALSE(dialog.Context().thread.joinable());
    EXPECT_TRUE(boxes->shown.empty());
}

// Sized for its path once shown: the path whole, or the dialog at 4/5 of
// the screen with the path cut at its end; grown about its middle, so it
// stays centred over its owner.
TEST_F(DriveImage, TheDialogWidensForItsPathWithinTheScreenOverItsOwner)
{
    QWidget owner;
    owner.setGeometry(100, 100, 300, 200);
    owner.show();
    // Two folder names of 60 characters make a path that needs a wider dialog. The last file name
    // adds 200 more, for a path that may not fit even then, while the first file keeps the path as
    // short as possible.
    const fs::path folder = dir / std::string(60, 'f') / std::string(60, 'g');
    fs::create_directories(folder);
    for (const fs::path& image : {dir / "a.dsk", folder / "Image from drive sdb1 (DATA).dsk",
                                  folder / (std::string(200, 'n') + ".dsk")}) {
        SCOPED_TRACE(image.string());
        const auto volume = memoryVolume(std::vector<std::uint8_t>(3 * kImageChunkSectors * 512));
        // Holding the reads keeps the dialog open while it is measured. Each round releases them
        // at its end, so they are held anew here.
        held.Hold();
        chooser->answers.push_back({image.string()});
        CVolumeImage_CreateDlg dialog(*computer);
        ASSERT_EQ(dialog.ChooseImageFile(volume), 1);
        whenShown("279", [&](QDialog& open) {
            fwtest::when([&] { return held.Waiting(); },
                         [&] {
                             settle();
                             QLabel* path = dialog.Control(1216);
                             // The width is measured in bold, so the label's own font is copied
                             // and changed and the label itself is left alone.
                             QFont bold = path->font();
                             bold.setBold(true);
                             const int needed = QFontMetrics(bold).horizontalAdvance(path->text());
                             // The limit is 4/5 of the usable screen width, in whole pixels: 800
                             // gives 640.
                             const int room = open.screen()->availableGeometry().width() * 4 / 5;
                             EXPECT_EQ(path->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
                             // A path that does not fit is accepted only if the dialog has reached
                             // its limit. A dialog wider than its minimum must leave the path no
                             // more than about 16 pixels to spare, and one at its minimum just
                             // needs room for the path.
                             if (path->width() < needed) {
                                 EXPECT_EQ(open.width(), room);
                             } else if (open.width() > open.minimumWidth()) {
                                 // Widened, then just for the path.
                                 EXPECT_NEAR(path->width(), needed, 16);
                             }
                             // The two pixels allow for halving odd widths.
                             EXPECT_NEAR(open.frameGeometry().center().x(), owner.frameGeometry().center().x(), 2);
                             dialog.CancelButton()->click();
                             held.Release();
                         },
                         "the writer reading");
        });
        dialog.DoModal(&owner);
    }
}

TEST_F(DriveImage, AFolderThatCannotBeWrittenShowsErrorAndCloses)
{
    const auto volume = memoryVolume(std::vector<std::uint8_t>(50 * 512));
    // The folders of this path do not exist, so the file cannot be created. No handler is armed
    // for a progress dialog, so the call has to come back by itself, without a path and after one
    // message.
    chooser->answers.push_back({(dir / "missing/folder/x.dsk").string()});
    const auto result = CreateDriveImage(*computer, nullptr, volume);
    EXPECT_FALSE(result.has_value());
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "Error");
    EXPECT_EQ(boxes->shown[0].caption, "");
    EXPECT_EQ(boxes->shown[0].buttons, platform::ui::MessageButtons::Ok);
}

TEST_F(DriveImage, FiftySectorsReachTheWholeBarAndTheImageIsOpenedAfterwards)
{
    // 50 sectors are fewer than the 100 steps of the bar, so a step is less than one sector, and
    // yet the bar must end at 100.
    const auto volume = memoryVolume(std::vector<std::uint8_t>(50 * 512, 0x5A));
    const fs::path image = dir / "small.dsk";
    chooser->answers.push_back({image.string()});
    whenShown("279", [&](QDialog& open) {
        // CreateDriveImage keeps its dialog to itself, so the end of the run is read from the
        // button, whose text changes to OK.
        fwtest::when([&] { return fwtest::child<QPushButton>(open, 2)->text() == "OK"; },
                     [&] {
                         EXPECT_EQ(fwtest::child<QProgressBar>(open, 1035)->value(), 100);
                         click(open, 2);
                     },
                     "the image finishing");
    });
    const auto result = CreateDriveImage(*computer, nullptr, volume);
    ASSERT_TRUE(result.has_value());
    // The path comes back only after a finished run, and the file has every sector: 50 times 512
    // is 25,600 bytes.
    EXPECT_EQ(*result, image);
    EXPECT_EQ(fs::file_size(image), 50u * 512);
}

TEST_F(DriveImage, TimerTextsUnderAnInjectedClock)
{
    // A default-constructed QLocale is a copy of the current default, kept here to be set again at
    // the end. The default applies to the whole process, so it must not leak into other tests.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    CVolumeImage_CreateDlg dialog(*computer);
    ImageCreateContext& context = dialog.Context();
    const std::uint64_t start = platform::unixToFileTime(1700000000);
    std::uint64_t now = start + 5'000'000;  // half a second
    // The clock reads now by reference, so each later assignment to now moves the dialog's time
    // without any waiting.
    dialog.SetClock([&now] { return now; });
    context.startTime = start;
    context.totalSectors = 2'000'000;
    context.currentSector = 1'000'000;

    // Not running: the bar stays at 0 and nothing else changes.
    dialog.OnTimer();
    EXPECT_EQ(dialog.Bar()->value(), 0);
    EXPECT_EQ(dialog.Control(1162)->text(), "--.--.--");

    // Set by hand, with no writer thread behind it, so that OnTimer does its work. 1,000,000 of
    // 2,000,000 sectors put the bar at 50, and the flag goes back to 0 before the dialog is
    // destroyed.
    context.running = 1;
    dialog.OnTimer();
    EXPECT_EQ(dialog.Bar()->value(), 50);
    EXPECT_EQ(dialog.Control(1162)->text(), "00:00:00");
    // Half a second counts as 0 whole seconds, and a speed over 0 seconds would divide by zero, so
    // the text stays at 0 KB.
    EXPECT_EQ(dialog.Control(1161)->text(), "0 KB\\s");  // nothing before the first second

    now = start + 65ull * 10'000'000;
    dialog.OnTimer();
    EXPECT_EQ(dialog.Control(1162)->text(), "00:01:05");
    // 1,000,000 sectors of 512 bytes are 500,000 KB; over 65 seconds that is 7692.3, cut to 7692.
    // The thousands are set apart by a space although the locale chosen above uses a comma.
    EXPECT_EQ(dialog.Control(1161)->text(), "7 692 KB\\s");

    // A time of day: 25 hours read as one o'clock.
    now = start + 25ull * 3600 * 10'000'000;
    // 3,000,000 of 2,000,000 sectors would be 150 percent.
    context.currentSector = 3'000'000;  // beyond the total: the bar stops at 100
    dialog.OnTimer();
    EXPECT_EQ(dialog.Control(1162)->text(), "01:00:00");
    EXPECT_EQ(dialog.Bar()->value(), 100);
    // Fewer than 100 sectors divide nothing by zero.
    context.totalSectors = 50;
    // 25 of 50 is 50 percent; dividing the total by 100 first would give a divisor of 0.
    context.currentSector = 25;
    dialog.OnTimer();
    EXPECT_EQ(dialog.Bar()->value(), 50);
    context.running = 0;
    QLocale::setDefault(previous);
}

TEST_F(DriveImage, HelpPostsHelpContentsToTheParent)
{
    struct Parent : QWidget {
        std::vector<std::uint64_t> commands;
        bool event(QEvent* event) override
        {
            // Only command messages are taken and their wParam kept; any other event goes on to
            // QWidget.
            if (const AppMessage* message = AppMessageEvent::messageOf(event); message && message->id == kMsgCommand) {
                commands.push_back(message->wParam);
                return true;
            }
            return QWidget::event(event);
        }
    } parent;
    // Declared after its parent, the dialog is destroyed first and so takes itself off the
    // parent's list of children before the parent would delete them.
    CVolumeImage_CreateDlg dialog(*computer, &parent);
    click(dialog, 9);
    // The command is posted, not sent, so it reaches the parent only once events are processed.
    settle();
    EXPECT_EQ(parent.commands, std::vector<std::uint64_t>{57670});
}

// Each dialog and sheet page reads its own section of the language file.
TEST_F(InformationDialogs, TheDialogsAndSheetPagesAreTranslatedFromTheirSections)
{
    fs::create_directories(dir / "program" / "Languages");
    // The file must be in place before the CApp below is built, since that is when the languages
    // are listed. In each section 0 is the window title and another number is the control that
    // gets the text, so 2=Stop goes to button 2.
    fwtest::writeFile(dir / "program" / "Languages" / "English.lng",
                      "[FileInformationViewDlg]\n0=Facts of the file\n1=Fine\n"
                      "[VolumeImage_CreateDlg]\n0=Imaging\n2=Stop\n"
                      "[VolumeInformationDlg]\n0=Facts of the drive\n"
                      "[VolumeInformationDlg.General]\n0=Overall\n"
                      "[FiltersView]\n0=Sieve\n"
                      "[FiltersView.General]\n0=Main\n");
    CApp translated;  // lists the languages of the program folder

    // An empty handle is enough here, as the texts are translated when the dialog is built and no
    // object is needed for that.
    CFileInformationViewDlg information(*computer, {});
    EXPECT_EQ(information.windowTitle(), "Facts of the file");
    EXPECT_EQ(fwtest::child<QPushButton>(information, 1)->text(), "Fine");
    CVolumeImage_CreateDlg image(*computer);
    EXPECT_EQ(image.windowTitle(), "Imaging");
    EXPECT_EQ(fwtest::child<QPushButton>(image, 2)->text(), "Stop");

    // The page's title comes from a section of its own, the sheet's name with ".General" added, so
    // it is read apart from the title of the sheet.
    const auto showSheet = [](platform::ui::PropertySheet& sheet) {
        sheet.show();
        settle();
        return sheet.Page(0)->windowTitle();
    };
    CVolumeInformationDlg volumeSheet("Volume Information", 0, nullptr);
    volumeSheet.SetVolume(memoryVolume(std::vector<std::uint8_t>(8 * 512)));
    EXPECT_EQ(showSheet(volumeSheet), "Overall");
    EXPECT_EQ(volumeSheet.windowTitle(), "Facts of the drive");
    CFiltersView filters(*computer, "Filters", 0, nullptr);
    EXPECT_EQ(showSheet(filters), "Main");
    EXPECT_EQ(filters.windowTitle(), "Sieve");
}

TEST_F(InformationDialogs, Screenshot)
{
    const char* folder = screenshotFolder();
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const fs::path out = folder;
    const auto ntfs = analysedImage("ntfs");
    {
        CVolumeInformationDlg sheet("Volume Information", 0, nullptr);
        sheet.SetVolume(ntfs);
        // The sheet is created without a modal loop, so the pages can be turned and photographed
        // in a plain loop and the sheet closed at the end.
        sheet.Create();
        for (int index = 0; index < sheet.PageCount(); ++index) {
            sheet.SetActivePage(index);
            settle();
            sheet.grab().save(QString::fromStdString(
                (out / ("recovery-volume-sheet-" + sheet.Page(index)->Title().toLower().toStdString() + ".png"))
                    .string()));
        }
        sheet.PressCancel();
    }
    const auto fat = analysedImage("fat16");
    computer->FileTypes().LoadFileTypes();
    // The pictures should show real type names, so the system's MIME database takes over from the
    // current source for this one dialog and is swapped out again right after.
    const auto previousTypes =
        platform::mime::installFileTypeInfo(std::make_shared<platform::mime::MimeDatabaseFileTypeInfo>());
    {
        CFileInformationViewDlg dialog(*computer, {named(*fat, "Report 2024.txt"), fat->store.Generation(), fat});
        dialog.resize(380, 440);
        dialog.show();
        // Filled by a direct call, which gives the picture the file's own values without running
        // the dialog modally.
        dialog.Fill();
        settle();
        dialog.grab().save(QString::fromStdString((out / "recovery-file-information.png").string()));
    }
    platform::mime::installFileTypeInfo(previousTypes);
    {
        const auto volume = memoryVolume(std::vector<std::uint8_t>(3 * kImageChunkSectors * 512));
        held.Hold();
        chooser->answers.push_back({(dir / "Image from drive sdb1 (DATA).dsk").string()});
        CVolumeImage_CreateDlg dialog(*computer);
        ASSERT_EQ(dialog.ChooseImageFile(volume), 1);
        whenShown("279", [&](QDialog& open) {
            fwtest::when([&] { return held.Waiting(); },
                         [&] {
                             // With the writer held, progress is set by hand to a little over one
                             // of three chunks, and the clock to 12 seconds after the start. The
                             // timer is then called directly, so the picture shows a run in
                             // progress with the same elapsed time on each occasion.
                             dialog.Context().currentSector = kImageChunkSectors + 1000;
                             const std::uint64_t start = dialog.Context().startTime;
                             dialog.SetClock([start] { return start + 12ull * 10'000'000; });
                             dialog.OnTimer();
                             settle();
                             open.grab().save(QString::fromStdString((out / "recovery-drive-image.png").string()));
                             // Cancel comes before the release, so the writer stops at the end of
                             // its current read and does not go on to finish the image.
                             dialog.CancelButton()->click();
                             held.Release();
                         },
                         "the writer reading");
        });
        dialog.DoModal(nullptr);
    }
}

}  // namespace
}  // namespace recovery::ui
