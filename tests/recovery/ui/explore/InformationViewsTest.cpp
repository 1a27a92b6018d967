// The explore view's panes that show no found objects (volume information,
// Trash, start page) and the object information pane, offscreen, over the
// FAT16 and NTFS fixtures, a fake sysfs tree and fake trash folders. The
// pictures are taken when FW_SHEET_SCREENSHOTS names a folder
// (scripts/screenshots).

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QTreeWidget>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "platform/core/DateTime.h"
#include "platform/mime/FileTypeInfo.h"
#include "platform/mime/MimeDatabaseFileTypeInfo.h"
#include "platform/shell/FakeShell.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "recovery/engine/filetypes/FileType.h"
#include "recovery/engine/filetypes/FileTypeDB.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/ui/app/AppFormat.h"
#include "recovery/ui/app/Languages.h"
#include "recovery/ui/controls/HtmlPane.h"
#include "recovery/ui/explore/DataInfoView.h"
#include "recovery/ui/explore/MyComputerView.h"
#include "recovery/ui/explore/ObjectFacts.h"
#include "recovery/ui/explore/RecycleBinView.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/explore/VolumeInfoView.h"
#include "tests/recovery/ui/explore/PaneTestSupport.h"
#include "tests/support/FakeBlockDevices.h"

namespace recovery::ui {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<VolumeInfoRow>;

void settle()
{
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

std::vector<std::string> namesOf(const Rows& rows)
{
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.name);
    return names;
}

std::string valueOf(const Rows& rows, const std::string& name)
{
    for (const auto& row : rows)
        if (row.name == name) return row.value;
    return "(no row)";
}

const char* screenshotFolder()
{
    return std::getenv("FW_SHEET_SCREENSHOTS");
}

TEST(VolumeInfoTexts, SizesSerialsStatesAndMediaTypes)
{
    const std::vector<std::pair<std::uint64_t, std::string>> sizes = {
        {1, " (1 bytes)"},
        {1024, " (1 024 bytes)"},
        {1025, "1 KB (1 025 bytes)"},
        {1048576, "1024 KB (1 048 576 bytes)"},
        {1048577, "1 MB (1 048 577 bytes)"},
        {1073741824, "1024 MB (1 073 741 824 bytes)"},
        {1073741825, "1 GB (1 073 741 825 bytes)"},
        {5000000000000, "4656 GB (5 000 000 000 000 bytes)"},
    };
    for (const auto& [bytes, text] : sizes) EXPECT_EQ(FormatTotalSpace(bytes), text) << bytes;

    EXPECT_EQ(FormatSerialNumber(0x12'0000ABCDull), "12ABCD");
    EXPECT_EQ(FormatSerialNumber(0x20241205), "20241205");
    EXPECT_EQ(FormatSerialNumber(0x1'00000001ull), "11");
    EXPECT_EQ(FormatSerialNumber(0x12'00000000ull), "");

    EXPECT_EQ(VolumeStateText(kStateQuerying), "Information request");
    EXPECT_EQ(VolumeStateText(kStateReady), "Ready");
    EXPECT_EQ(VolumeStateText(kStateAnalysing), "Analyzing");
    EXPECT_EQ(VolumeStateText(kStateNotAvailable), "Not Ready");
    EXPECT_EQ(VolumeStateText(7), "Not Ready");

    EXPECT_EQ(MediaTypeText(1), "5.25\" floppy, with 1.2MB and 512 bytes/sector");
    EXPECT_EQ(MediaTypeText(11), "Removable media other than floppy");
    EXPECT_EQ(MediaTypeText(12), "Fixed hard disk");
    EXPECT_EQ(MediaTypeText(22), "8\" floppy, with 256KB and 128 bytes/sector");
    EXPECT_EQ(MediaTypeText(25), "3.5\" floppy, with 32MB and 512 bytes/sector");
    EXPECT_EQ(MediaTypeText(0), "");
    EXPECT_EQ(MediaTypeText(26), "");
}

class VolumeInfo : public PaneFixture {};

TEST_F(VolumeInfo, PhysicalDrivesOnAFakeSysfsTree)
{
    fwtest::FakeBlockDevices fake(dir_ / "root");
    fake.addDisk("sda", 8, 0, 40963, false, "ATA", "Disk One", 40963 * 512);
    fake.addDisk("sdc", 8, 32, 1000, true, "Stick", "Mini", 1000 * 512);
    computer_->Volumes().SetSources(fake.sources());
    computer_->Volumes().Rescan();
    const auto volumes = computer_->Volumes().Volumes();
    ASSERT_GE(volumes.size(), 2u);
    ASSERT_EQ(volumes[0]->kind, kPhysicalDrive);

    const Rows fixed = {
        {" ", ""},
        {" Type", "Fixed"},
        {" Category", "Physical"},
        {" ", ""},
        {" System Path", (fake.dev() / "sda").string()},
        {" Total Space", "20 MB (20 973 056 bytes)"},
        {" Device Number", "0"},
        {" Media Type", "Fixed hard disk"},
        {" ", ""},
        {" Drive Geometry:", ""},
        {" Cylinders", "2"},
        {" Tracks Per Cylinder", "255"},
        {" Sectors Per Track", "63"},
        {" Bytes Per Sector", "512"},
        {"", ""},
        {" State", "Ready"},
    };
    EXPECT_EQ(VolumeInfoRows(*volumes[0]), fixed);

    // A stick smaller than one cylinder: removable media, no geometry rows.
    const Rows stick = VolumeInfoRows(*volumes[1]);
    EXPECT_EQ(valueOf(stick, " Media Type"), "Removable media other than floppy");
    EXPECT_EQ(valueOf(stick, " Device Number"), "1");
    EXPECT_EQ(valueOf(stick, " Cylinders"), "(no row)");
    EXPECT_EQ(stick.size(), 10u);
}

TEST_F(VolumeInfo, LogicalDriveOfAMountedPartition)
{
    fwtest::FakeBlockDevices fake(dir_ / "root");
    fake.addDisk("sda", 8, 0, 40963, false, "ATA", "Disk One", 40963 * 512);
    fake.addPartition("sda", "sda1", 1, 8, 1, 2048, 20480);
    fake.label("sda1", "MYDATA");
    fs::create_directories(dir_ / "mnt");
    computer_->Volumes().SetSources(fake.sources({platform::files::MountEntry{"/dev/sda1", dir_ / "mnt", "vfat", "rw"}}));
    computer_->Volumes().Rescan();
    std::shared_ptr<CVolume> sda1;
    for (const auto& volume : computer_->Volumes().Volumes())
        if (volume->kind == kLogicalDrive && volume->deviceName == "sda1") sda1 = volume;
    ASSERT_TRUE(sda1);
    const Rows rows = VolumeInfoRows(*sda1);
    EXPECT_EQ(namesOf(rows), (std::vector<std::string>{" ", " Type", " Category", " ", " System Path", " Total Space",
                                                       " Device", " Label", " File System", "", " Cluster size",
                                                       " Total Clusters", " Total Sectors", "", " State"}));
    EXPECT_EQ(valueOf(rows, " Type"), "Fixed");
    EXPECT_EQ(valueOf(rows, " Category"), "Logical");
    EXPECT_EQ(valueOf(rows, " Device"), "sda1");
    EXPECT_EQ(valueOf(rows, " Label"), "MYDATA");
    EXPECT_EQ(valueOf(rows, " Total Space"), "10 MB (10 485 760 bytes)");
    EXPECT_EQ(valueOf(rows, " Total Sectors"), "20480");
}

TEST_F(VolumeInfo, FixtureImagesAndAFoundVolume)
{
    struct Case {
        std::string image;
        Rows want;
    };
    const std::vector<Case> cases = {
        {"fat16",
         {{" ", ""},
          {" Type", "OS File"},
          {" Category", "Volume Image"},
          {" ", ""},
          {" System Path", (dir_ / "fat16.img").string()},
          {" Total Space", "19 MB (20 480 000 bytes)"},
          {" Label", "FAT16"},
          {" File System", "FAT16"},
          {"", ""},
          {" Cluster size", "2048"},
          {" Total Clusters", "10000"},
          {" Total Sectors", "40000"},
          {" Serial Number", "20241205"},
          {"", ""},
          {" State", "Ready"}}},
        {"ntfs",
         {{" ", ""},
          {" Type", "OS File"},
          {" Category", "Volume Image"},
          {" ", ""},
          {" System Path", (dir_ / "ntfs.img").string()},
          {" Total Space", "6 MB (6 291 456 bytes)"},
          // The volume's name, as fsstat shows it.
          {" Label", "ntfs"},
          {" File System", "NTFS"},
          {"", ""},
          {" Cluster size", "4096"},
          {" Total Clusters", "1536"},
          {" Total Sectors", "12288"},
          // The low half is written without its leading zero.
          {" Serial Number", "6C453B7032B8EAC"},
          {"", ""},
          {" State", "Ready"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.image);
        const auto path = dir_ / (c.image + ".img");
        unpackFixture(c.image, path);
        const auto volume = computer_->OpenImageFile(path);
        ASSERT_TRUE(volume);
        EXPECT_EQ(VolumeInfoRows(*volume), c.want);
    }

    // A volume the search found inside the FAT16 image: its rows are named
    // without the leading blank.
    const auto parent = computer_->OpenImageFile(dir_ / "fat16.img");
    FoundObject find;
    find.parentId = parent->root.id;
    find.offset = 1024 * 1024;
    find.typeId = 6;
    const auto found = computer_->AddFoundVolume(find);
    ASSERT_TRUE(found);
    const Rows rows = VolumeInfoRows(*found);
    EXPECT_EQ(namesOf(rows), (std::vector<std::string>{" ", " Type", " Category", " ", " System Path", " Total Space",
                                                       "Label", "File System", "", "Cluster size", "Total Clusters",
                                                       "Total Sectors", "", " State"}));
    EXPECT_EQ(valueOf(rows, " Type"), "Found");
    EXPECT_EQ(valueOf(rows, " Category"), "Found");
    EXPECT_EQ(valueOf(rows, " System Path"), (dir_ / "fat16.img").string());
}

TEST_F(VolumeInfo, EdgeCasesOfSizeSerialStateAndTranslation)
{
    const auto volume = memoryVolume();
    volume->driveType = 99;
    volume->kind = 3;
    volume->size = 0;
    volume->serial = 0x12'00000000ull;
    volume->state = kStateQuerying;
    Rows rows = VolumeInfoRows(*volume);
    EXPECT_EQ(valueOf(rows, " Type"), "unknown");
    EXPECT_EQ(valueOf(rows, " Category"), "");
    EXPECT_EQ(valueOf(rows, " Total Space"), "(no row)");
    EXPECT_EQ(valueOf(rows, " Serial Number"), "(no row)");
    EXPECT_EQ(valueOf(rows, " State"), "Information request");
    EXPECT_EQ(rows.size(), 7u);

    volume->size = 1024;
    volume->serial = 0x12'0000ABCDull;
    volume->state = kStateAnalysing;
    SetTranslationSource(std::make_shared<StringsTableTranslation>(
        std::map<int, std::string>{{370, "Gesamtgröße"}, {140, "Bytes"}, {372, "Analyse läuft"}}));
    rows = VolumeInfoRows(*volume);
    SetTranslationSource(nullptr);
    EXPECT_EQ(valueOf(rows, " Gesamtgröße"), " (1 024 Bytes)");
    EXPECT_EQ(valueOf(rows, " Serial Number"), "12ABCD");
    EXPECT_EQ(valueOf(rows, " State"), "Analyse läuft");
}

TEST_F(VolumeInfo, TheExploreViewFillsItsListAndANullVolumeChangesNothing)
{
    const auto path = dir_ / "ntfs.img";
    unpackFixture("ntfs", path);
    const auto volume = computer_->OpenImageFile(path);
    QWidget host;
    auto* view = new CVolumeExploreView(*computer_, &host, &host, ExplorePaneFactories{}, ExploreDialogs{});
    CVolumeInfoView* list = view->VolumeInfoList();
    EXPECT_EQ(list->headerItem()->text(1), " Value ");
    EXPECT_EQ(list->columnWidth(0), 150);
    EXPECT_TRUE(list->isSortingEnabled() == false);
    list->FillVolumeInfo(volume);
    ASSERT_EQ(list->topLevelItemCount(), 15);
    EXPECT_EQ(list->topLevelItem(7)->text(1), "NTFS");
    list->FillVolumeInfo(nullptr);
    EXPECT_EQ(list->topLevelItemCount(), 15);
}

TEST_F(VolumeInfo, Screenshot)
{
    const char* folder = screenshotFolder();
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const auto path = dir_ / "ntfs.img";
    unpackFixture("ntfs", path);
    const auto volume = computer_->OpenImageFile(path);
    CFilesTreeView* tree = nullptr;
    CFilesListView* list = nullptr;
    QWidget host;
    host.resize(760, 420);
    auto* view = new CVolumeExploreView(*computer_, &host, &host, RealTreeAndListPanes(*computer_, tree, list),
                                        ExploreDialogs{});
    view->setGeometry(0, 0, 760, 420);
    host.show();
    view->RefreshTree();
    // Selecting the drive in the tree shows its facts.
    view->Tree().Select(volume->root.treeItem);
    settle();
    EXPECT_EQ(view->RightPane(), view->VolumeInfoList());
    EXPECT_TRUE(host.grab().save(QString::fromStdString((fs::path(folder) / "recovery-volume-info.png").string())));
}

// The Trash pane over a fake home trash.
class TrashView : public PaneFixture {
protected:
    TrashView()
    {
        previous_ = platform::mime::installFileTypeInfo(types_);
        types_->add("txt", {"Plain text document", "text-plain"});
        types_->add("png", {"PNG image", "image-png"});
        types_->setFolder({"Folder", "folder"});
        item("report.txt", "/home/user/Documents/report.txt", "2024-05-06T07:08:09", std::string(1025, 'r'));
        item("photo.png", "/home/user/Pictures/photo.png", "2024-05-07T10:00:00", std::string(3000000, 'p'));
        item("Old stuff", "/home/user/Old%20stuff", "2024-05-08T11:12:13", {});
        item("empty.txt", "/home/user/empty.txt", "2024-05-09T00:00:00", "");
    }
    ~TrashView() override { platform::mime::installFileTypeInfo(previous_); }

    void item(const std::string& name, const std::string& path, const std::string& date, const std::string& bytes)
    {
        fs::create_directories(trash_ / "info");
        fs::create_directories(trash_ / "files");
        fwtest::writeFile(trash_ / "info" / (name + ".trashinfo"),
                          "[Trash Info]\nPath=" + path + "\nDeletionDate=" + date + "\n");
        if (name == "Old stuff") fs::create_directories(trash_ / "files" / name);
        else fwtest::writeFile(trash_ / "files" / name, bytes);
    }

    platform::files::TrashListing listing() const { return platform::files::TrashListing({{trash_, trash_.parent_path()}}); }

    fs::path trash_ = dir_ / "data/Trash";
    std::shared_ptr<platform::mime::FakeFileTypeInfo> types_ = std::make_shared<platform::mime::FakeFileTypeInfo>();
    std::shared_ptr<platform::mime::FileTypeInfo> previous_;
};

TEST_F(TrashView, ColumnsRowsInReverseOrderAndTitle)
{
    CRecycleBinView view(nullptr, listing());
    EXPECT_EQ(view.objectName(), "102");
    EXPECT_EQ(view.windowTitle(), "Trash");
    QTreeWidget* list = view.List();
    EXPECT_EQ(list->objectName(), "1132");
    ASSERT_EQ(list->columnCount(), 6);
    const QStringList titles = {"Name", "Original Location", "Date Deleted", "Size", "Type", "Date Modified"};
    for (int column = 0; column < 6; ++column) {
        EXPECT_EQ(list->headerItem()->text(column), titles[column]);
        EXPECT_EQ(list->columnWidth(column), 100);
    }
    // Listed by record name (Old stuff, empty.txt, photo.png, report.txt), shown in reverse.
    ASSERT_EQ(list->topLevelItemCount(), 4);
    const QStringList names = {"report.txt", "photo.png", "empty.txt", "Old stuff"};
    for (int row = 0; row < 4; ++row) EXPECT_EQ(list->topLevelItem(row)->text(0), names[row]);

    const QTreeWidgetItem* report = list->topLevelItem(0);
    EXPECT_EQ(report->text(1), "/home/user/Documents");
    EXPECT_EQ(report->text(3), "2 KB");
    EXPECT_EQ(report->text(4), "Plain text document");
    const std::uint64_t deleted =
        platform::unixToFileTime(QDateTime::fromString("2024-05-06T07:08:09", Qt::ISODate).toSecsSinceEpoch());
    EXPECT_EQ(report->text(2).toStdString(), FormatFileTimeLocal(&deleted));
    EXPECT_EQ(list->topLevelItem(1)->text(3), "2 930 KB");
    EXPECT_EQ(list->topLevelItem(2)->text(3), "0 KB");
    EXPECT_EQ(list->topLevelItem(3)->text(1), "/home/user");
    EXPECT_EQ(list->topLevelItem(3)->text(3), "");
    EXPECT_EQ(list->topLevelItem(3)->text(4), "Folder");
}

// The item menu by right click: Restore puts an item back unless its place
// is taken; Delete asks first and removes it for ever.
TEST_F(TrashView, TheItemMenuRestoresWithoutReplacingAndDeletesAfterAsking)
{
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    item("back.txt", (home / "gone" / "back.txt").string(), "2024-05-10T00:00:00", "back");
    item("taken.txt", (home / "taken.txt").string(), "2024-05-10T00:00:00", "trashed");
    fwtest::writeFile(home / "taken.txt", "newer");
    auto boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    const auto previousBoxes = platform::ui::installMessageBoxes(boxes);
    CRecycleBinView view(nullptr, listing());
    view.resize(600, 300);
    view.show();
    settle();
    int choose = 0;
    std::vector<QString> shown;
    view.SetMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        shown.clear();
        QAction* chosen = nullptr;
        for (QAction* action : menu.actions()) {
            if (action->isSeparator()) continue;
            shown.push_back(action->text());
            if (CommandId(action) == choose) chosen = action;
        }
        return chosen;
    });
    const auto rightClick = [&](const QString& name, int command) {
        choose = command;
        shown.clear();
        const auto rows = view.List()->findItems(name, Qt::MatchExactly);
        if (rows.isEmpty()) return;
        QWidget* viewport = view.List()->viewport();
        const QPoint at = view.List()->visualItemRect(rows.front()).center();
        QTest::mouseClick(viewport, Qt::RightButton, {}, at);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        settle();
    };
    const auto listed = [&](const QString& name) { return !view.List()->findItems(name, Qt::MatchExactly).isEmpty(); };

    rightClick("back.txt", CRecycleBinView::kRestore);
    EXPECT_EQ(shown, (std::vector<QString>{"&Restore", "&Delete"}));
    EXPECT_EQ(fwtest::readFile(home / "gone" / "back.txt"), "back");
    EXPECT_FALSE(listed("back.txt"));
    EXPECT_TRUE(boxes->shown.empty());

    rightClick("taken.txt", CRecycleBinView::kRestore);
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_NE(boxes->shown[0].text.find("already exists"), std::string::npos);
    EXPECT_EQ(fwtest::readFile(home / "taken.txt"), "newer");
    EXPECT_TRUE(listed("taken.txt"));

    boxes->answers = {platform::ui::MessageAnswer::No};
    rightClick("taken.txt", CRecycleBinView::kDelete);
    ASSERT_EQ(boxes->shown.size(), 2u);
    EXPECT_EQ(boxes->shown[1].buttons, platform::ui::MessageButtons::YesNo);
    EXPECT_TRUE(fs::exists(trash_ / "files" / "taken.txt"));
    boxes->answers = {platform::ui::MessageAnswer::Yes};
    rightClick("taken.txt", CRecycleBinView::kDelete);
    EXPECT_FALSE(fs::exists(trash_ / "files" / "taken.txt"));
    EXPECT_FALSE(fs::exists(trash_ / "info" / "taken.txt.trashinfo"));
    EXPECT_FALSE(listed("taken.txt"));
    EXPECT_EQ(fwtest::readFile(home / "taken.txt"), "newer");

    // Outside a row there is no menu.
    shown = {"none"};
    QContextMenuEvent outside(QContextMenuEvent::Mouse, QPoint(590, 290), QPoint(590, 290));
    QApplication::sendEvent(view.List()->viewport(), &outside);
    EXPECT_EQ(shown, std::vector<QString>{"none"});
    platform::ui::installMessageBoxes(previousBoxes);
}

TEST_F(TrashView, AnEmptyOrMissingTrashListsNothing)
{
    CRecycleBinView view(nullptr, platform::files::TrashListing({{dir_ / "none", dir_.path()}}));
    EXPECT_EQ(view.List()->topLevelItemCount(), 0);
    EXPECT_EQ(view.List()->columnCount(), 6);
}

TEST_F(TrashView, Screenshot)
{
    const char* folder = screenshotFolder();
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    CRecycleBinView view(nullptr, listing());
    view.resize(640, 260);
    view.show();
    settle();
    EXPECT_TRUE(view.grab().save(QString::fromStdString((fs::path(folder) / "recovery-trash-view.png").string())));
}

// The start page with the program folder pointed at a test folder.
class StartPage : public PaneFixture {
protected:
    StartPage() { previous_ = platform::shell::installShell(shell_); }
    ~StartPage() override { platform::shell::installShell(previous_); }

    std::shared_ptr<platform::shell::FakeShell> shell_ = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::shell::Shell> previous_;
};

TEST_F(StartPage, ShowsThePageKeepsItsUrlAndHandsWebLinksToTheShell)
{
    fs::create_directories(dir_ / "media");
    fwtest::writeFile(dir_ / "media/index.html",
                      "<html><body><p>Start here</p><a href=\"https://www.fernwright.example/products/\">x</a></body></html>");
    CMyComputerView view(nullptr, dir_.path());
    EXPECT_EQ(view.objectName(), "101");
    EXPECT_EQ(view.Browser()->objectName(), "1131");
    EXPECT_EQ(view.LastUrl(), QUrl::fromLocalFile(QString::fromStdString((dir_ / "media/index.html").string())));
    EXPECT_TRUE(view.Browser()->toPlainText().contains("Start here"));

    emit view.Browser()->anchorClicked(QUrl("https://www.fernwright.example/products/"));
    ASSERT_EQ(shell_->requests.size(), 1u);
    EXPECT_EQ(shell_->requests[0].target, "https://www.fernwright.example/products/");
    EXPECT_FALSE(shell_->requests[0].program);
}

TEST_F(StartPage, AMissingPageLeavesItBlank)
{
    CMyComputerView view(nullptr, dir_ / "nowhere");
    EXPECT_TRUE(view.Browser()->toPlainText().isEmpty());
    EXPECT_EQ(view.LastUrl(), QUrl::fromLocalFile(QString::fromStdString((dir_ / "nowhere/media/index.html").string())));
}

TEST_F(StartPage, OurOwnPageRendersWithItsLinks)
{
    const fs::path source = fs::path(FW_TEST_SOURCE_DIR) / "resources";
    CMyComputerView view(nullptr, source);
    const QString text = view.Browser()->toPlainText();
    EXPECT_TRUE(text.contains("Choose a drive"));
    EXPECT_TRUE(text.contains("Recover"));
    // It names only what the program's start paths reach: no main window, and
    // no command that only the main window's menus hold.
    for (const char* unreachable : {"main window", "Start Analyzing"})
        EXPECT_FALSE(text.contains(unreachable)) << unreachable;
    EXPECT_TRUE(view.Browser()->toHtml().contains("help:contents"));
    // A help link opens the program's help, not a page of the pane.
    emit view.Browser()->anchorClicked(QUrl("help:contents"));
    ASSERT_EQ(shell_->requests.size(), 1u);
    EXPECT_EQ(shell_->requests[0].target, (dir_ / "help/index.html").string());
    EXPECT_EQ(view.LastUrl(), CMyComputerView::PageUrl(source));
}

TEST_F(StartPage, Screenshot)
{
    const char* folder = screenshotFolder();
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    CMyComputerView view(nullptr, fs::path(FW_TEST_SOURCE_DIR) / "resources");
    view.resize(640, 420);
    view.show();
    settle();
    EXPECT_TRUE(view.grab().save(QString::fromStdString((fs::path(folder) / "recovery-start-page.png").string())));
}

// Object facts as the pane and the dialog name them.
class ObjectFactsTest : public PaneFixture {
protected:
    ObjectFactsTest()
    {
        previous_ = platform::mime::installFileTypeInfo(types_);
        types_->add("zzz", {"Zed document", "text-plain"});
        computer_->FileTypes().LoadFileTypes();
    }
    ~ObjectFactsTest() override { platform::mime::installFileTypeInfo(previous_); }

    std::shared_ptr<platform::mime::FakeFileTypeInfo> types_ = std::make_shared<platform::mime::FakeFileTypeInfo>();
    std::shared_ptr<platform::mime::FileTypeInfo> previous_;
};

TEST_F(ObjectFactsTest, SizesIconsStatusAndTimesAsATable)
{
    struct Case {
        const char* what;
        std::uint16_t flags;
        std::int64_t size;
        std::int64_t cluster;
        int icon;
        const char* status;
        const char* shownSize;
        const char* onDisk;
    };
    const std::vector<Case> cases = {
        {"1 byte", 0, 1, 4096, 0, "Live", "1", "4096"},
        {"8192 bytes", 0, 8192, 4096, 0, "Live", "8192", "8192"},
        {"5000 bytes deleted", found_flags::kDeleted, 5000, 4096, 1, "Deleted", "5000", "8192"},
        {"unknown size", 0, -1, 4096, 0, "Live", "-1", "4096"},
        {"cluster size 0", 0, 5000, 0, 0, "Live", "5000", "5000"},
        {"folder", found_flags::kFolder, 7777, 4096, 2, "Live", "0", "0"},
        {"deleted folder", found_flags::kFolder | found_flags::kDeleted, 7777, 4096, 6, "Deleted", "0", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FoundObject object = makeObject(42, 7, "thing.zzz", c.flags, c.size);
        object.offset = 123456;
        const ObjectFacts facts = ObjectFacts::Of(object, nullptr, c.cluster, nullptr, ObjectFacts::TypeRule::Pane);
        EXPECT_EQ(facts.icon, c.icon);
        EXPECT_EQ(facts.status, c.status);
        EXPECT_EQ(facts.id, "42");
        EXPECT_EQ(facts.parentId, "7");
        EXPECT_EQ(facts.size, c.shownSize);
        EXPECT_EQ(facts.sizeOnDisk, c.onDisk);
        EXPECT_EQ(facts.offset, object.IsFolder() ? "0" : "123456");
        EXPECT_EQ(facts.type, object.IsFolder() ? "Folder" : "Zed document");
        EXPECT_EQ(facts.created, "unknown");
        EXPECT_EQ(facts.modified, "unknown");
        EXPECT_EQ(facts.accessed, "unknown");
    }
    FoundObject dated = makeObject(1, 0, "a.zzz", 0, 1, platform::unixToFileTime(1700000000));
    const ObjectFacts facts = ObjectFacts::Of(dated, nullptr, 512, nullptr, ObjectFacts::TypeRule::Pane);
    EXPECT_NE(facts.modified, "unknown");
    EXPECT_TRUE(facts.modified.find("2023") != std::string::npos || facts.modified.find("23") != std::string::npos)
        << facts.modified;
    EXPECT_EQ(facts.created, "unknown");
}

TEST_F(ObjectFactsTest, TypeNamesAreTheFilesListsInThePaneAndTheDialog)
{
    const CFileTypeDB& types = computer_->FileTypes();
    const std::vector<CFileType*> all = types.Types();
    ASSERT_FALSE(all.empty());
    const CFileType& known = *all.front();
    const std::string extension = known.GetFirstExtension();
    ASSERT_FALSE(extension.empty());

    // A nameless signature find: its type's name in both.
    FoundObject find = makeObject(1, 0, "", 0, 100);
    find.flags = 0;
    find.typeId = static_cast<std::int16_t>(known.TypeId());
    EXPECT_EQ(ObjectFacts::Of(find, nullptr, 512, &types, ObjectFacts::TypeRule::Pane).type, known.FullName());
    const ObjectFacts dialog = ObjectFacts::Of(find, nullptr, 512, &types, ObjectFacts::TypeRule::Dialog);
    EXPECT_EQ(dialog.type, known.FullName());
    EXPECT_EQ(dialog.signature, known.GetDisplayName());

    // A named file of a known type: the type's name in the pane and the
    // dialog, as the files list names it, whatever the desktop calls it.
    types_->add(extension, {"Desktop's own name", ""});
    const FoundObject named = makeObject(2, 0, "x." + extension, 0, 100);
    for (const auto rule : {ObjectFacts::TypeRule::Pane, ObjectFacts::TypeRule::Dialog})
        EXPECT_EQ(ObjectFacts::Of(named, nullptr, 512, &types, rule).type, known.FullName());
    std::string listed;
    EXPECT_TRUE(GetFoundObjectTypeName(named, listed, &types));
    EXPECT_EQ(listed, known.FullName());

    // A named file of no known type: the desktop's name, no signature.
    const FoundObject unknown = makeObject(3, 0, "notes.zzz", 0, 100);
    const ObjectFacts other = ObjectFacts::Of(unknown, nullptr, 512, &types, ObjectFacts::TypeRule::Dialog);
    EXPECT_EQ(other.type, "Zed document");
    EXPECT_EQ(other.signature, "");
    EXPECT_EQ(ObjectFacts::Of(unknown, nullptr, 512, &types, ObjectFacts::TypeRule::Pane).type, "Zed document");

    // A volume item without a name has no type; neither has a nameless find of an unknown id.
    FoundObject item = makeObject(4, 0, "", found_flags::kVolumeItem, 0);
    item.flags = found_flags::kVolumeItem;
    item.typeId = static_cast<std::int16_t>(known.TypeId());
    EXPECT_EQ(ObjectFacts::Of(item, nullptr, 512, &types, ObjectFacts::TypeRule::Pane).type, "");
    find.typeId = 30000;
    EXPECT_EQ(ObjectFacts::Of(find, nullptr, 512, &types, ObjectFacts::TypeRule::Pane).type, "");
}

// The information pane over the FAT16 fixture analysed by the file-system thread.
class DataInfoPane : public PaneFixture {
protected:
    DataInfoPane()
    {
        volume_ = analysedImage("fat16");
        computer_->SetCurrentVolume(volume_);
    }

    FoundObjectHandle handle(const std::string& name) const
    {
        return {named(*volume_, name), volume_->store.Generation(), volume_};
    }
    static QString text(const CDataInfo_View& view, int id) { return view.Control(id)->text(); }

    std::shared_ptr<CVolume> volume_;
};

TEST_F(DataInfoPane, FillsFromADeletedFileOfTheFixture)
{
    ASSERT_TRUE(volume_);
    CDataInfo_View view(*computer_);
    EXPECT_EQ(view.objectName(), "109");
    view.SetObject(handle("Deleted long name file.txt"));
    settle();
    EXPECT_EQ(text(view, 1105), "Deleted long name file.txt");
    EXPECT_EQ(text(view, 1097), "Deleted");
    EXPECT_EQ(text(view, 1102), "900");
    EXPECT_EQ(text(view, 1101), "2048");
    EXPECT_EQ(text(view, 1096), QString::number(192 * 512));
    EXPECT_EQ(text(view, 1103), "/");
    EXPECT_NE(text(view, 1099), "unknown");
    const auto images = ObjectInformationImages();
    EXPECT_EQ(view.Control(1107)->pixmap().toImage(), images[1].toImage());

    // A deleted folder of the fixture.
    view.SetObject(handle("Gone"));
    settle();
    EXPECT_EQ(text(view, 1097), "Deleted");
    EXPECT_EQ(text(view, 1104), "Folder");
    EXPECT_EQ(text(view, 1102), "0");
    EXPECT_EQ(view.Control(1107)->pixmap().toImage(), images[6].toImage());
}

TEST_F(DataInfoPane, TemplateTextsStayWithoutAnObjectAndAStaleHandleFillsNothing)
{
    CDataInfo_View view(*computer_);
    view.show();
    settle();
    EXPECT_EQ(text(view, 1105), "unknown");
    EXPECT_EQ(text(view, 1094), "-1");
    EXPECT_EQ(text(view, 1098), "00.00.0000 00:00:00");

    // The store is cleared between SetObject and the posted fill.
    view.SetObject(handle("EMPTY.TXT"));
    volume_->store.Clear();
    settle();
    EXPECT_EQ(text(view, 1105), "unknown");
    EXPECT_EQ(text(view, 1097), "unknown");

    // Esc in the pane closes nothing around it.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&view, &escape);
    EXPECT_TRUE(escape.isAccepted());
    EXPECT_TRUE(view.isVisible());
}

TEST_F(DataInfoPane, Screenshot)
{
    const char* folder = screenshotFolder();
    if (!folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const auto previous = platform::mime::installFileTypeInfo(std::make_shared<platform::mime::MimeDatabaseFileTypeInfo>());
    CDataInfo_View view(*computer_);
    view.SetObject(handle("Deleted long name file.txt"));
    view.resize(360, 400);
    view.show();
    settle();
    EXPECT_TRUE(view.grab().save(QString::fromStdString((fs::path(folder) / "recovery-object-info.png").string())));
    platform::mime::installFileTypeInfo(previous);
}

}  // namespace
}  // namespace recovery::ui
