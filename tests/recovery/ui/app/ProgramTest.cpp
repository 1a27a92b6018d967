// The program as main puts it together: every service installed and every
// window registered, and a user's way from an image file to a recovered
// file, with the mouse and the keyboard in the real windows (menus, Qt's
// file dialog, the recovery dialogs and the message boxes included).

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QCryptographicHash>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTextBrowser>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <tuple>
#include <sstream>

#include "platform/core/EndSignals.h"
#include "platform/core/ProgramFolder.h"
#include "platform/files/MountTable.h"
#include "platform/help/HelpService.h"
#include "platform/mime/FileTypeInfo.h"
#include "platform/services/ServiceSlots.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/PropertySheet.h"
#include "recovery/ui/app/LocalComputerModel.h"
#include "recovery/engine/common/ProgramLog.h"
#include "recovery/engine/recovery/RecoveryDestination.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/app/ProgramComposition.h"
#include "recovery/ui/explore/ExplorePaneFactories.h"
#include "recovery/ui/explore/ExploreSeams.h"
#include "recovery/ui/explore/FilesListView.h"
#include "recovery/ui/explore/FilesTreeView.h"
#include "recovery/ui/frame/FrameSeams.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/wizard/WizardMode_Main.h"
#include "recovery/ui/wizard/WizardModePages.h"
#include "tests/recovery/engine/FixtureVolumes.h"
#include "tests/recovery/engine/PartitionedDisk.h"
#include "tests/recovery/engine/FlsListing.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/ProgramTraces.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"
#include "tests/support/Waits.h"

namespace recovery::ui {
namespace {

namespace fs = std::filesystem;
namespace pui = platform::ui;

// Clears what the composition installs and registers, so that the test sees
// what it leaves out; afterwards the platform slots are empty again and the
// registrations as they were.
class ServicesRestored {
public:
    ServicesRestored()
    {
        RegisteredExploreDialogs() = {};
        RegisteredFrameDialogs() = {};
        RegisteredFramePanes() = {};
        RegisteredExplorePaneFactories() = {};
        fileTypeProperties_ = SetFileTypePropertiesHandler(nullptr);
    }
    ~ServicesRestored()
    {
        pui::installMessageBoxes(nullptr);
        pui::installFileChooser(nullptr);
        platform::help::installHelpService(nullptr);
        platform::mime::installFileTypeInfo(nullptr);
        RegisteredExploreDialogs() = exploreDialogs_;
        RegisteredFrameDialogs() = frameDialogs_;
        RegisteredFramePanes() = framePanes_;
        RegisteredExplorePaneFactories() = explorePanes_;
        SetFileTypePropertiesHandler(std::move(fileTypeProperties_));
    }

private:
    ExploreDialogs exploreDialogs_ = RegisteredExploreDialogs();
    FrameDialogs frameDialogs_ = RegisteredFrameDialogs();
    FramePaneFactories framePanes_ = RegisteredFramePanes();
    ExplorePaneFactories explorePanes_ = RegisteredExplorePaneFactories();
    FileTypePropertiesHandler fileTypeProperties_;
};

TEST(ProgramComposition, EveryServiceAndWindowIsInstalled)
{
    ServicesRestored restore;
    using platform::services::slotsHoldingStandIns;
    // Before: every slot on its stand-in; without a display only those that
    // serve a start without windows count; a name the table lacks is named.
    EXPECT_EQ(slotsHoldingStandIns(true).size(), platform::services::serviceSlots().size());
    EXPECT_EQ(slotsHoldingStandIns(false), std::vector<std::string>{"file types"});
    constexpr std::string_view kUnknown[] = {"no such slot"};
    EXPECT_EQ(slotsHoldingStandIns(false, kUnknown),
              (std::vector<std::string>{"unknown: no such slot", "file types"}));

    const EntryServices services = ComposeFernwrightPro();
    std::vector<std::string> missing = slotsHoldingStandIns(true, UnusedPlatformServices());
    // The explore view's panes come with the computer model.
    CApp app;
    const std::unique_ptr<ComputerModel> computer = services.makeComputer ? services.makeComputer(app) : nullptr;
    const ExploreDialogs& explore = RegisteredExploreDialogs();
    const FrameDialogs& frame = RegisteredFrameDialogs();
    const FramePaneFactories& framePanes = RegisteredFramePanes();
    const ExplorePaneFactories& explorePanes = RegisteredExplorePaneFactories();
    const std::pair<const char*, bool> installed[] = {
        {"computer model", computer != nullptr},
        {"prompt", services.prompt != nullptr},
        {"wizard mode", bool(services.modes.wizard)},
        {"signature wizard mode", bool(services.modes.signatureWizard)},
        {"main frame mode", bool(services.modes.mainFrame)},
        {"settings sheet", bool(services.settingsSheet)},
        {"about box", bool(services.aboutBox)},
        {"HTML splash", bool(services.htmlSplash)},
        {"help destination", services.helpDestination != nullptr},
        {"device watch", services.watchDevices},
        {"recover options", bool(explore.recoverOptions)},
        {"recovery progress", bool(explore.recoveryProgress)},
        {"try open warning", bool(explore.tryOpenWarning)},
        {"probable file size", bool(explore.probableFileSize)},
        {"file information", bool(explore.fileInformation)},
        {"create drive image", bool(explore.createDriveImage)},
        {"volume information", bool(explore.volumeInformation)},
        {"filters sheet", bool(frame.filters)},
        {"virtual drive", bool(frame.virtualDrive)},
        {"legend pane", bool(framePanes.legend)},
        {"data viewer pane", bool(framePanes.dataViewer)},
        {"tree pane", bool(explorePanes.tree)},
        {"files list pane", bool(explorePanes.filesList)},
        {"find pane", bool(explorePanes.findPane)},
        {"recycle bin view", bool(explorePanes.recycleBin)},
        {"my computer view", bool(explorePanes.myComputer)},
        {"file type properties", [] {
             auto handler = SetFileTypePropertiesHandler(nullptr);
             const bool any = bool(handler);
             SetFileTypePropertiesHandler(std::move(handler));
             return any;
         }()},
    };
    for (const auto& [name, present] : installed)
        if (!present) missing.emplace_back(name);
    EXPECT_EQ(missing, std::vector<std::string>{});
}

// The planted deleted file and its SHA-256, from the image's manifest.
std::string manifestHash(const std::string& path)
{
    std::ifstream in(fs::path(FW_TEST_SOURCE_DIR) / "tests/fixtures/fat/wizard-fat32.manifest");
    for (std::string line; std::getline(in, line);)
        if (line.find(" " + path + " deleted") != std::string::npos) return line.substr(0, line.find(' '));
    return {};
}

CWizardMode_Main* wizardWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* wizard = dynamic_cast<CWizardMode_Main*>(widget); wizard && wizard->isVisible()) return wizard;
    return nullptr;
}

// The row of a view whose first column reads `text`, under `parent`.
QModelIndex rowNamed(const QAbstractItemView& view, const QString& text, const QModelIndex& parent = {})
{
    const QAbstractItemModel* model = view.model();
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const QModelIndex index = model->index(row, 0, parent);
        if (index.data().toString().trimmed() == text) return index;
    }
    return {};
}

void clickRow(QAbstractItemView& view, const QModelIndex& index, Qt::MouseButton button = Qt::LeftButton)
{
    view.scrollTo(index);
    QTest::mouseClick(view.viewport(), button, {}, view.visualRect(index).center());
}

void clickButton(QWidget* button)
{
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

class FernwrightProProgram : public ::testing::Test {
protected:
    explicit FernwrightProProgram(bool withDisk = true)
    {
        // The built program's folder without the program: its pages and
        // language files, which the wizard reads and writes.
        fs::create_directories(program_);
        for (const auto& entry : fs::directory_iterator(FW_RECOVERY_PROGRAM_DIR))
            if (entry.is_directory())
                fs::copy(entry.path(), program_ / entry.path().filename(), fs::copy_options::recursive);
        platform::setProgramFolderOverride(program_);
        unpackFixture("wizard-fat32", image_);
        if (withDisk) disks_.addDisk("sda", 8, 0, 40960, false, "ATA", "Disk One", 40960 * 512);
    }
    ~FernwrightProProgram() override { platform::setProgramFolderOverride({}); }

    // Runs the program's entry with `drive` driving it from the event loop;
    // `adjust` changes the services main would pass.
    void run(const std::function<void()>& drive, const std::function<void(EntryServices&)>& adjust = {})
    {
        EntryServices services = ComposeFernwrightPro();
        // Only the hardware is the test's: one disk, no udev, an administrator.
        services.credentials = [] { return ProcessCredentials{0, 0, {}}; };
        services.watchDevices = false;
        services.makeComputer = [this, make = services.makeComputer](CApp& app) {
            auto model = make(app);
            auto sources = disks_.sources();
            // The recovered files go to another disk than the image's.
            sources.deviceOfPath = [this](const fs::path& path) -> std::optional<std::pair<unsigned, unsigned>> {
                if (platform::files::isPathPrefix(destination_, path)) return std::pair{0u, 61u};
                return std::pair{0u, 60u};
            };
            static_cast<LocalComputerModel&>(*model).Computer().Volumes().SetSources(sources);
            return model;
        };
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] {
            ADD_FAILURE() << "the wizard did not end";
            QCoreApplication::exit(1);
        });
        QTimer::singleShot(0, [drive, &guard] {
            drive();
            // Whatever happened, the program ends: by Cancel (its question
            // answered), else after a while by force.
            guard.start(30000);
            if (CWizardMode_Main* wizard = wizardWindow()) wizard->PressCancel();
        });
        if (adjust) adjust(services);
        char name[] = "FernwrightPro";
        char* argv[] = {name, nullptr};
        RunFernwrightPro(1, argv, std::move(services));
        guard.stop();
    }

    // Answers the next message box with its first Yes or OK, noting its text.
    void answerMessageBoxes()
    {
        auto* timer = new QTimer(qApp);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            messages_.push_back(box->text().toStdString());
            QAbstractButton* yes = box->button(QMessageBox::Yes);
            if (!yes) yes = box->button(QMessageBox::Ok);
            if (yes) QTest::mouseClick(yes, Qt::LeftButton);
        });
        timer->start();
        timers_.emplace_back(timer);
    }

    // Clicks the item of the next context menu whose text starts with
    // `caption` (or closes the menu without one); notes the menu's items.
    void chooseInNextMenu(const QString& caption)
    {
        auto* timer = new QTimer(qApp);
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [this, timer, caption] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            timer->stop();
            menuItems_.clear();
            for (QAction* action : menu->actions())
                if (!action->isSeparator()) menuItems_.push_back(action->text().remove('&').toStdString());
            for (QAction* action : menu->actions()) {
                if (action->text().remove('&').startsWith(caption)) {
                    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
                    return;
                }
            }
            menu->close();
        });
        timer->start();
        timers_.emplace_back(timer);
    }

    // Takes `file` in the next file dialog, typed into its name field as a
    // user does; notes the filter the dialog opened with. fileTaken_ tells
    // when it is done.
    void takeInNextFileDialog(const fs::path& file)
    {
        fileTaken_ = false;
        auto* timer = new QTimer(qApp);
        timer->setInterval(20);
        auto looks = std::make_shared<int>(0);
        QObject::connect(timer, &QTimer::timeout, [this, timer, file, looks] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            for (QWidget* window : QApplication::topLevelWidgets())
                if (auto* shown = qobject_cast<QFileDialog*>(window); !dialog && shown && shown->isVisible())
                    dialog = shown;
            // A dialog that never takes the file fails the test instead of
            // holding it until its time runs out, saying what was shown.
            if (++*looks > 3000 && QApplication::activeModalWidget()) {
                std::string shown;
                for (QWidget* window : QApplication::topLevelWidgets())
                    if (window->isVisible()) shown += std::string(window->metaObject()->className()) + " ";
                ADD_FAILURE() << "no file dialog took the image; shown: " << shown << "active modal: "
                              << QApplication::activeModalWidget()->metaObject()->className() << "; selected: "
                              << (dialog ? dialog->selectedFiles().join('|').toStdString() : std::string("-"))
                              << "; mode " << (dialog ? int(dialog->fileMode()) : -1) << "; messages: "
                              << ::testing::PrintToString(messages_);
                timer->stop();
                QApplication::activeModalWidget()->close();
                return;
            }
            if (!dialog) return;
            if (fileFilter_.isEmpty()) fileFilter_ = dialog->selectedNameFilter();
            // Once the name field has the focus, selectFile() leaves it as it is.
            const QString path = QString::fromStdString(file.string());
            if (auto* name = dialog->findChild<QLineEdit*>("fileNameEdit"))
                name->setText(path);
            else
                dialog->selectFile(path);
            static_cast<QDialog*>(dialog)->accept();
            if (dialog->isVisible()) return;
            timer->stop();
            fileTaken_ = true;
        });
        fileFilter_.clear();
        timer->start();
        timers_.emplace_back(timer);
    }

    static void rightClickAt(QAbstractItemView& view, const QPoint& at)
    {
        QTest::mouseClick(view.viewport(), Qt::RightButton, {}, at);
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &menuEvent);
    }

    // "Load Drive Image..." from the disk's menu, the image typed into Qt's
    // file dialog, then a click on the image listed under My Computer.
    void loadImage(CWizardMode_Main& wizard, const fs::path& image)
    {
        auto* tree = wizard.Page(wizard_pages::kDrive)->findChild<CFilesTreeView*>();
        ASSERT_NE(tree, nullptr);
        ASSERT_TRUE(fwtest::waitFor([&] { return tree->model()->rowCount(tree->model()->index(0, 0)) > 0; }));
        const QModelIndex disk = tree->model()->index(0, 0, tree->model()->index(0, 0));
        chooseInNextMenu("Load Drive Image");
        takeInNextFileDialog(image);
        rightClickAt(*tree, tree->visualRect(disk).center());
        ASSERT_TRUE(fwtest::waitFor([&] { return fileTaken_; }));

        // Listed under My Computer (the tree is made again, so rows are
        // looked up afresh): a click on it takes it.
        const QString name = QString::fromStdString(image.filename().string());
        const auto imageRow = [&] {
            const QModelIndex root = tree->model()->index(0, 0);
            for (int row = 0; row < tree->model()->rowCount(root); ++row) {
                const QModelIndex index = tree->model()->index(row, 0, root);
                if (index.data().toString().contains(name)) return index;
            }
            return QModelIndex();
        };
        ASSERT_TRUE(fwtest::waitFor([&] { return imageRow().isValid(); }));
        ASSERT_TRUE(fwtest::waitFor([&] {
            if (const QModelIndex index = imageRow(); index.isValid()) clickRow(*tree, index);
            return tree->selectionModel()->currentIndex() == imageRow() &&
                   wizard.SheetControl(pui::kNextButtonId)->isEnabled();
        }));
    }

    // From the drive page through the file types, the scan mode and the
    // destination (typed when it is empty) and the scan, to its results.
    void scanToResults(CWizardMode_Main& wizard)
    {
        // From the drive page, or from the file types where "Select" leads.
        if (wizard.GetActiveIndex() == wizard_pages::kDrive) clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_EQ(wizard.GetActiveIndex(), wizard_pages::kFileTypes);
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_EQ(wizard.GetActiveIndex(), wizard_pages::kScanMode);
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_EQ(wizard.GetActiveIndex(), wizard_pages::kDestination);
        auto* folder = wizard.Page(wizard_pages::kDestination)->findChild<QLineEdit*>("1032");
        ASSERT_NE(folder, nullptr);
        if (folder->text().isEmpty() || folder->text() != QString::fromStdString(destination_.string() + "/")) {
            folder->setFocus();
            folder->selectAll();
            QTest::keyClicks(folder, QString::fromStdString(destination_.string() + "/"));
        }
        // The files come back below their folders, as the image holds them.
        auto* keepFolders = wizard.Page(wizard_pages::kDestination)->findChild<QCheckBox*>("1113");
        ASSERT_NE(keepFolders, nullptr);
        // On its box: the control is as wide as the page, its text is not.
        if (!keepFolders->isChecked())
            QTest::mouseClick(keepFolders, Qt::LeftButton, {}, QPoint(4, keepFolders->height() / 2));
        ASSERT_TRUE(keepFolders->isChecked());
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_EQ(wizard.GetActiveIndex(), wizard_pages::kFileSystemScan) << ::testing::PrintToString(messages_);
        ASSERT_TRUE(fwtest::waitFor(
            [&] {
                return CApp::Current()->Analysis().running.load() == 0 &&
                       wizard.SheetControl(pui::kNextButtonId)->isEnabled();
            }));
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_EQ(wizard.GetActiveIndex(), wizard_pages::kFileSystemResults);
    }

    // The results page's folder tree and files list (not the find pane's
    // result list beside it).
    static std::pair<CFilesTreeView*, CFilesListView*> resultViews(CWizardMode_Main& wizard)
    {
        QWidget* results = wizard.Page(wizard_pages::kFileSystemResults);
        CFilesListView* files = nullptr;
        for (auto* list : results->findChildren<CFilesListView*>())
            if (list->isVisible()) files = list;
        return {results->findChild<CFilesTreeView*>(), files};
    }

    // The folder named `name` in the results tree, below the volume's root folder.
    static QModelIndex folderRow(CFilesTreeView& folders, const QString& name)
    {
        QModelIndex found;
        fwtest::waitFor([&] {
            const QModelIndex volume = folders.model()->index(0, 0);
            folders.expand(volume);
            for (int row = 0; row < folders.model()->rowCount(volume) && !found.isValid(); ++row) {
                const QModelIndex root = folders.model()->index(row, 0, volume);
                if (root.data().toString().trimmed() == name) found = root;
                folders.expand(root);
                if (!found.isValid()) found = rowNamed(folders, name, root);
            }
            return found.isValid();
        });
        return found;
    }

    // Makes `window` the one the application takes clicks and keys for.
    // Offscreen, a menu closed by a click may take the activation after it is
    // gone, so the window's own activation is not enough.
    static bool activate(QWidget& window)
    {
        return fwtest::waitFor([&] {
            if (QApplication::activeWindow() != &window) window.activateWindow();
            return QApplication::activeWindow() == &window;
        });
    }

    static std::vector<std::string> rowNames(const QAbstractItemView& view)
    {
        std::vector<std::string> names;
        for (int row = 0; row < view.model()->rowCount(); ++row)
            names.push_back(view.model()->index(row, 0).data().toString().toStdString());
        return names;
    }

    // Recover on the results page, through the options and progress dialogs.
    void recoverSelection(CWizardMode_Main& wizard)
    {
        bool confirmed = false;
        QTimer options;
        QObject::connect(&options, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != "237") return;
            options.stop();
            confirmed = true;
            clickButton(modal->findChild<QPushButton*>("1"));
        });
        options.start(20);
        bool closed = false;
        QTimer progress;
        QObject::connect(&progress, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != "239") return;
            auto* close = modal->findChild<QPushButton*>("1");
            if (!close || !close->isVisible()) return;
            progress.stop();
            closed = true;
            QTest::mouseClick(close, Qt::LeftButton);
        });
        progress.start(20);
        clickButton(wizard.Page(wizard_pages::kFileSystemResults)->findChild<QPushButton*>("1177"));
        ASSERT_TRUE(fwtest::waitFor([&] { return closed; }))
            << "options confirmed: " << confirmed << ", messages: " << ::testing::PrintToString(messages_)
            << ", modal: "
            << (QApplication::activeModalWidget() ? QApplication::activeModalWidget()->objectName().toStdString()
                                                  : "none")
            << ", log: "
            << ::testing::PrintToString(ProgramLog::Current() ? ProgramLog::Current()->Lines() : std::vector<std::string>{});
        EXPECT_TRUE(confirmed);
    }

    // Every recovered file by its path below the destination.
    std::map<std::string, std::string> recoveredFiles() const
    {
        std::map<std::string, std::string> files;
        if (fs::exists(destination_))
            for (const auto& entry : fs::recursive_directory_iterator(destination_))
                if (entry.is_regular_file())
                    files["/" + fs::relative(entry.path(), destination_).string()] = fwtest::readFile(entry.path());
        return files;
    }

    ServicesRestored restore_;
    fwtest::ScopedRegistry registry_;
    fwtest::TempDir dir_;
    fwtest::FakeBlockDevices disks_{dir_ / "root"};
    fs::path program_ = dir_ / "Fernwright Pro";
    fs::path image_ = dir_ / "wizard-fat32.img";
    fs::path destination_ = dir_ / "recovered";
    std::vector<std::string> messages_;
    std::vector<std::string> menuItems_;
    bool fileTaken_ = false;
    QString fileFilter_;
    std::vector<std::unique_ptr<QTimer>> timers_;
};

TEST_F(FernwrightProProgram, AnImageFileIsOpenedScannedAndAFileRecoveredByMouse)
{
    const std::string expected = manifestHash("/Docs/Old draft letter.txt");
    ASSERT_FALSE(expected.empty());
    bool driven = false;
    run([&] {
        ASSERT_TRUE(fwtest::waitFor([] { return wizardWindow() != nullptr; }));
        CWizardMode_Main& wizard = *wizardWindow();
        answerMessageBoxes();
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_EQ(wizard.GetActiveIndex(), wizard_pages::kDrive);

        // The disk's menu: "Load Drive Image...", then Qt's file dialog.
        auto* tree = wizard.Page(wizard_pages::kDrive)->findChild<CFilesTreeView*>();
        ASSERT_NE(tree, nullptr);
        ASSERT_TRUE(fwtest::waitFor([&] { return tree->model()->rowCount(tree->model()->index(0, 0)) > 0; }));
        const QModelIndex computer = tree->model()->index(0, 0);
        const QModelIndex disk = tree->model()->index(0, 0, computer);
        chooseInNextMenu("Load Drive Image");
        takeInNextFileDialog(image_);
        rightClickAt(*tree, tree->visualRect(disk).center());
        ASSERT_TRUE(fwtest::waitFor([&] { return fileTaken_; }));

        // The image is listed under My Computer (the tree is made again, so
        // rows are looked up afresh): a click on it takes it.
        const auto imageRow = [&] {
            const QModelIndex root = tree->model()->index(0, 0);
            for (int row = 0; row < tree->model()->rowCount(root); ++row) {
                const QModelIndex index = tree->model()->index(row, 0, root);
                if (index.data().toString().contains("wizard-fat32")) return index;
            }
            return QModelIndex();
        };
        ASSERT_TRUE(fwtest::waitFor([&] { return imageRow().isValid(); }));
        ASSERT_TRUE(fwtest::waitFor([&] {
            if (const QModelIndex index = imageRow(); index.isValid()) clickRow(*tree, index);
            return wizard.SheetControl(pui::kNextButtonId)->isEnabled();
        }));
        scanToResults(wizard);

        // The folder clicked in the tree lists its children with their type.
        const auto views = resultViews(wizard);
        CFilesTreeView* folders = views.first;
        CFilesListView* files = views.second;
        ASSERT_TRUE(folders && files);
        const QModelIndex docs = folderRow(*folders, "Docs");
        ASSERT_TRUE(docs.isValid());
        clickRow(*folders, docs);
        QModelIndex letter;
        ASSERT_TRUE(fwtest::waitFor([&] { return (letter = rowNamed(*files, "Old draft letter.txt")).isValid(); }))
            << [&] {
                   std::string rows;
                   for (int row = 0; row < files->model()->rowCount(); ++row)
                       rows += files->model()->index(row, 0).data().toString().toStdString() + "|";
                   return rows + " selected " + docs.data().toString().toStdString();
               }();
        int typeColumn = -1;
        for (int column = 0; column < files->model()->columnCount(); ++column)
            if (files->model()->headerData(column, Qt::Horizontal).toString().trimmed() == "Type") typeColumn = column;
        ASSERT_GE(typeColumn, 0);
        EXPECT_FALSE(letter.siblingAtColumn(typeColumn).data().toString().isEmpty());
        EXPECT_FALSE(rowNamed(*files, "Notes").siblingAtColumn(typeColumn).data().toString().isEmpty());

        // The deleted file, clicked and recovered through the real dialogs.
        // A click gives focus only in the active window, as on a desktop.
        ASSERT_TRUE(activate(wizard));
        clickRow(*files, letter);
        recoverSelection(wizard);
        driven = true;
    });
    EXPECT_TRUE(driven);
    fs::path recovered;
    if (fs::exists(destination_))
        for (const auto& entry : fs::recursive_directory_iterator(destination_))
            if (entry.path().filename() == "Old draft letter.txt") recovered = entry.path();
    ASSERT_FALSE(recovered.empty());
    const QByteArray bytes = QByteArray::fromStdString(fwtest::readFile(recovered));
    EXPECT_EQ(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString(), expected);
}

TEST_F(FernwrightProProgram, ARelativeDestinationIsRefusedWhereItIsTyped)
{
    const std::string told = "is not a full path. Enter the whole path of the folder, beginning with \"/\".";
    bool driven = false;
    int sheetStep = 0;
    bool sheetStayedOpen = false;
    std::string destinationKept, temporaryKept;
    std::size_t messagesBeforeSheet = 0;
    run([&] {
        ASSERT_TRUE(fwtest::waitFor([] { return wizardWindow() != nullptr; }));
        CWizardMode_Main& wizard = *wizardWindow();
        answerMessageBoxes();
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_NO_FATAL_FAILURE(loadImage(wizard, image_));
        for (int page : {wizard_pages::kFileTypes, wizard_pages::kScanMode, wizard_pages::kDestination}) {
            clickButton(wizard.SheetControl(pui::kNextButtonId));
            ASSERT_EQ(wizard.GetActiveIndex(), page);
        }
        const std::string before = CApp::Current()->Settings().GetText(SettingsText::DestinationFolder);

        // The wizard's last page: a folder typed without its leading "/".
        auto* folder = wizard.Page(wizard_pages::kDestination)->findChild<QLineEdit*>("1032");
        ASSERT_NE(folder, nullptr);
        ASSERT_TRUE(activate(wizard));
        folder->setFocus();
        folder->selectAll();
        QTest::keyClicks(folder, "Recovered files");
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_TRUE(fwtest::waitFor([&] { return !messages_.empty(); }));
        EXPECT_EQ(wizard.GetActiveIndex(), wizard_pages::kDestination);
        EXPECT_NE(messages_.back().find("\"Recovered files\" " + told), std::string::npos) << messages_.back();
        destinationKept = CApp::Current()->Settings().GetText(SettingsText::DestinationFolder);
        EXPECT_EQ(destinationKept, before);

        // The settings sheet from the wizard's menu: its temporary folder,
        // where "Try to open" recovers, typed the same way.
        messagesBeforeSheet = messages_.size();
        auto* sheetDriver = new QTimer(qApp);
        timers_.emplace_back(sheetDriver);
        // One step a tick, so that each page and control is laid out before it is clicked.
        QObject::connect(sheetDriver, &QTimer::timeout, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            auto* sheet = dynamic_cast<pui::PropertySheet*>(modal);
            if (!sheet || modal->objectName() != "ProgramSettings") return;
            auto* custom = modal->findChild<QAbstractButton*>("1085");
            auto* edit = modal->findChild<QLineEdit*>("1148");
            switch (sheetStep) {
            case 0: {
                QTabBar* tabs = sheet->TabBar();
                for (int tab = 0; tab < tabs->count(); ++tab)
                    if (tabs->tabText(tab) == "Temporary Folder")
                        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
                sheetStep = 1;
                return;
            }
            case 1:
                if (!custom || !custom->isVisible()) return;
                // On its round mark: the button is as wide as the page, its text is not.
                QTest::mouseClick(custom, Qt::LeftButton, {}, QPoint(6, custom->height() / 2));
                sheetStep = 2;
                return;
            case 2:
                if (!edit || !edit->isEnabled()) return;
                edit->setFocus();
                edit->selectAll();
                QTest::keyClicks(edit, "scratch/open");
                sheetStep = 3;
                clickButton(modal->findChild<QPushButton*>(QString::number(pui::IDOK)));
                return;
            case 3:
                if (messages_.size() == messagesBeforeSheet) return;
                sheetStayedOpen = modal->isVisible();
                temporaryKept = CApp::Current()->Settings().GetText(SettingsText::CustomTempFolder);
                sheetStep = 4;
                clickButton(modal->findChild<QPushButton*>(QString::number(pui::IDCANCEL)));
                return;
            default:
                return;
            }
        });
        sheetDriver->start(20);
        chooseInNextMenu("Settings");
        clickButton(wizard.findChild<QPushButton*>(QString::number(wizard_commands::kMenu)));
        ASSERT_TRUE(fwtest::waitFor([&] { return sheetStep >= 3 && !QApplication::activeModalWidget(); }))
            << sheetStep << ::testing::PrintToString(menuItems_);
        driven = true;
    });
    EXPECT_TRUE(driven);
    EXPECT_TRUE(sheetStayedOpen);
    ASSERT_GT(messages_.size(), messagesBeforeSheet);
    EXPECT_NE(messages_.back().find("\"scratch/open\" " + told), std::string::npos) << messages_.back();
    EXPECT_NE(temporaryKept, "scratch/open");
    EXPECT_FALSE(fs::exists(fs::current_path() / "Recovered files"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "scratch"));
}

class FernwrightProWithoutDrives : public FernwrightProProgram {
protected:
    FernwrightProWithoutDrives() : FernwrightProProgram(false) {}
};

TEST_F(FernwrightProWithoutDrives, ImagesAreLoadedFromTheComputersMenuAndTheEmptyAreaByMouse)
{
    // A second image by another usual name, in the same folder.
    const fs::path second = dir_ / "card.dd";
    fs::copy_file(image_, second);
    std::vector<std::string> computerMenu, emptyAreaMenu;
    QString firstFilter, startPage;
    std::vector<QString> listed;
    run([&] {
        ASSERT_TRUE(fwtest::waitFor([] { return wizardWindow() != nullptr; }));
        CWizardMode_Main& wizard = *wizardWindow();
        answerMessageBoxes();
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_EQ(wizard.GetActiveIndex(), wizard_pages::kDrive);
        auto* tree = wizard.Page(wizard_pages::kDrive)->findChild<CFilesTreeView*>();
        ASSERT_NE(tree, nullptr);
        const QModelIndex computer = tree->model()->index(0, 0);
        ASSERT_TRUE(computer.isValid());
        ASSERT_EQ(tree->model()->rowCount(computer), 0);  // no drive listed

        // The computer's own item: its menu loads an image.
        clickRow(*tree, computer);
        chooseInNextMenu("Load Drive Image");
        takeInNextFileDialog(image_);
        rightClickAt(*tree, tree->visualRect(computer).center());
        ASSERT_TRUE(fwtest::waitFor([&] { return fileTaken_; }));
        computerMenu = menuItems_;
        firstFilter = fileFilter_;

        // The empty area under the items: the same menu.
        chooseInNextMenu("Load Drive Image");
        takeInNextFileDialog(second);
        const QPoint empty(10, tree->viewport()->height() - 10);
        ASSERT_FALSE(tree->indexAt(empty).isValid());
        rightClickAt(*tree, empty);
        ASSERT_TRUE(fwtest::waitFor([&] { return fileTaken_; }));
        emptyAreaMenu = menuItems_;

        const QModelIndex root = tree->model()->index(0, 0);
        for (int row = 0; row < tree->model()->rowCount(root); ++row)
            listed.push_back(tree->model()->index(row, 0, root).data().toString());

        // The start page beside Computer tells of the same menu.
        clickRow(*tree, tree->model()->index(0, 0));
        for (auto* pane : wizard.Page(wizard_pages::kDrive)->findChildren<QTextBrowser*>())
            if (pane->isVisible()) startPage += pane->toPlainText();
    });
    const std::vector<std::string> menu{"Load Drive Image...", "Rescan Drives"};
    EXPECT_EQ(computerMenu, menu);
    EXPECT_EQ(emptyAreaMenu, menu);
    // Raw images by their usual names are shown when the dialog opens.
    EXPECT_TRUE(firstFilter.startsWith("Drive Image Files")) << firstFilter.toStdString();
    for (const char* pattern : {"*.img", "*.dd", "*.raw", "*.dsk"})
        EXPECT_TRUE(firstFilter.contains(pattern)) << pattern;
    EXPECT_EQ(listed, (std::vector<QString>{"wizard-fat32.img", "card.dd"}));
    EXPECT_TRUE(startPage.contains("choose Load Drive Image...")) << startPage.toStdString();
    EXPECT_FALSE(startPage.contains("Disk menu"));
}

TEST_F(FernwrightProProgram, AfterBackAndAnotherImageOnlyTheNewImagesFilesAreListedAndRecovered)
{
    const fs::path second = dir_ / "fat12.img";
    unpackFixture("fat12", second);
    std::map<std::string, std::string> expected;
    {
        std::ifstream in(fs::path(FW_TEST_SOURCE_DIR) / "tests/fixtures/fat/fat12.sha256");
        for (std::string line; std::getline(in, line);)
            if (line.size() > 66 && line.substr(66).starts_with("/Docs/")) expected[line.substr(66)] = line.substr(0, 64);
    }
    ASSERT_EQ(expected.size(), 4u);
    bool driven = false;
    run([&] {
        ASSERT_TRUE(fwtest::waitFor([] { return wizardWindow() != nullptr; }));
        CWizardMode_Main& wizard = *wizardWindow();
        answerMessageBoxes();
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_NO_FATAL_FAILURE(loadImage(wizard, image_));
        ASSERT_NO_FATAL_FAILURE(scanToResults(wizard));

        // The first image's root folder, every row selected.
        const auto views = resultViews(wizard);
        CFilesTreeView* folders = views.first;
        CFilesListView* files = views.second;
        ASSERT_TRUE(folders && files);
        ASSERT_TRUE(activate(wizard));
        const QModelIndex root = folderRow(*folders, ".");
        ASSERT_TRUE(root.isValid());
        clickRow(*folders, root);
        ASSERT_TRUE(fwtest::waitFor([&] { return files->model()->rowCount() >= 3; }))
            << root.data().toString().toStdString() << ": " << ::testing::PrintToString(rowNames(*files));
        clickRow(*files, files->model()->index(0, 0));
        QTest::keyClick(files, Qt::Key_A, Qt::ControlModifier);
        ASSERT_EQ(files->selectionModel()->selectedRows().size(), files->model()->rowCount());

        // Back twice: to the scan page, then (Yes to starting again) to the drives.
        clickButton(wizard.SheetControl(pui::kBackButtonId));
        ASSERT_EQ(wizard.GetActiveIndex(), wizard_pages::kFileSystemScan);
        clickButton(wizard.SheetControl(pui::kBackButtonId));
        ASSERT_TRUE(fwtest::waitFor([&] { return wizard.GetActiveIndex() == wizard_pages::kDrive; }))
            << ::testing::PrintToString(messages_);
        ASSERT_NO_FATAL_FAILURE(loadImage(wizard, second));
        ASSERT_NO_FATAL_FAILURE(scanToResults(wizard));

        // Nothing of the first image is listed or selected.
        std::tie(folders, files) = resultViews(wizard);
        ASSERT_TRUE(folders && files);
        EXPECT_EQ(files->model()->rowCount(), 0) << ::testing::PrintToString(rowNames(*files));
        EXPECT_TRUE(files->selectionModel()->selectedRows().empty());

        // The new image's Docs row, recovered: its folder with what it holds.
        ASSERT_TRUE(activate(wizard));
        const QModelIndex newRoot = folderRow(*folders, ".");
        ASSERT_TRUE(newRoot.isValid());
        clickRow(*folders, newRoot);
        QModelIndex docs;
        ASSERT_TRUE(fwtest::waitFor([&] { return (docs = rowNamed(*files, "Docs")).isValid(); }))
            << ::testing::PrintToString(rowNames(*files));
        clickRow(*files, docs);
        ASSERT_EQ(files->selectionModel()->selectedRows().size(), 1);
        ASSERT_NO_FATAL_FAILURE(recoverSelection(wizard));
        driven = true;
    });
    EXPECT_TRUE(driven);
    EXPECT_EQ(recoveredFiles().size(), expected.size());
    for (const auto& [path, bytes] : recoveredFiles()) {
        SCOPED_TRACE(path);
        ASSERT_TRUE(expected.contains(path));
        EXPECT_EQ(QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256)
                      .toHex()
                      .toStdString(),
                  expected[path]);
    }
}

// A whole-disk image: its partitions listed under it with their own sizes
// and labels, ready; one of them taken with "Select" from its menu, scanned
// and recovered by mouse as a drive is, every live file as The Sleuth Kit
// reads it at the partition's offset.
TEST_F(FernwrightProProgram, APartitionOfADiskImageIsListedSelectedScannedAndRecoveredByMouse)
{
    const fs::path disk = dir_ / "card.img";
    ASSERT_TRUE(partitioned::MakeDisk(disk));
    const auto partitions = partitioned::Partitions(disk);
    ASSERT_EQ(partitions.size(), 3u);
    const partitioned::Partition& ntfs = partitions[1];
    ASSERT_EQ(ntfs.fileSystem, "NTFS");
    const auto offsetName = [](const partitioned::Partition& p) {
        return QString("Volume at: %1").arg(p.start * kSectorSize);
    };
    std::vector<QString> listed;
    std::map<std::string, std::string> shown;  // the information list's rows of the partition
    bool nextOnFileTypes = false;
    bool driven = false;
    run([&] {
        ASSERT_TRUE(fwtest::waitFor([] { return wizardWindow() != nullptr; }));
        CWizardMode_Main& wizard = *wizardWindow();
        answerMessageBoxes();
        clickButton(wizard.SheetControl(pui::kNextButtonId));
        ASSERT_NO_FATAL_FAILURE(loadImage(wizard, disk));

        // The image's row opened by the keyboard: its partitions below it.
        auto* tree = wizard.Page(wizard_pages::kDrive)->findChild<CFilesTreeView*>();
        const auto imageRow = [&] {
            const QModelIndex root = tree->model()->index(0, 0);
            for (int row = 0; row < tree->model()->rowCount(root); ++row)
                if (const QModelIndex index = tree->model()->index(row, 0, root); index.data().toString().contains("card.img"))
                    return index;
            return QModelIndex();
        };
        QTest::keyClick(tree, Qt::Key_Right);
        ASSERT_TRUE(fwtest::waitFor([&] { return tree->model()->rowCount(imageRow()) == 3; }));
        for (int row = 0; row < 3; ++row) listed.push_back(tree->model()->index(row, 0, imageRow()).data().toString().trimmed());

        // A click on the NTFS partition: its facts, and Next.
        const auto partitionRow = [&] { return rowNamed(*tree, offsetName(ntfs), imageRow()); };
        ASSERT_TRUE(partitionRow().isValid());
        clickRow(*tree, partitionRow());
        auto* facts = wizard.Page(wizard_pages::kDrive)->findChild<QTreeWidget*>("VolumeInfoList");
        ASSERT_NE(facts, nullptr);
        ASSERT_TRUE(fwtest::waitFor([&] { return facts->isVisible() && facts->topLevelItemCount() > 0; }));
        for (int row = 0; row < facts->topLevelItemCount(); ++row)
            shown[facts->topLevelItem(row)->text(0).trimmed().toStdString()] = facts->topLevelItem(row)->text(1).toStdString();
        EXPECT_TRUE(wizard.SheetControl(pui::kNextButtonId)->isEnabled());

        // "Select" from its menu goes on to the file types, with Next.
        chooseInNextMenu("Select");
        rightClickAt(*tree, tree->visualRect(partitionRow()).center());
        ASSERT_TRUE(fwtest::waitFor([&] { return wizard.GetActiveIndex() == wizard_pages::kFileTypes; }))
            << ::testing::PrintToString(menuItems_);
        nextOnFileTypes = wizard.SheetControl(pui::kNextButtonId)->isEnabled();
        ASSERT_TRUE(nextOnFileTypes);
        ASSERT_NO_FATAL_FAILURE(scanToResults(wizard));

        // The files of its root folder (not NTFS's own), recovered.
        const auto views = resultViews(wizard);
        CFilesTreeView* folders = views.first;
        CFilesListView* files = views.second;
        ASSERT_TRUE(folders && files);
        ASSERT_TRUE(activate(wizard));
        const QModelIndex root = folderRow(*folders, ".");
        ASSERT_TRUE(root.isValid());
        clickRow(*folders, root);
        ASSERT_TRUE(fwtest::waitFor([&] { return rowNamed(*files, "readme.txt").isValid(); }))
            << ::testing::PrintToString(rowNames(*files));
        clickRow(*files, rowNamed(*files, "readme.txt"));
        const QModelIndex second = rowNamed(*files, QString::fromUtf8("Ünïcødé name.bin"));
        ASSERT_TRUE(second.isValid()) << ::testing::PrintToString(rowNames(*files));
        files->scrollTo(second);
        QTest::mouseClick(files->viewport(), Qt::LeftButton, Qt::ControlModifier, files->visualRect(second).center());
        ASSERT_EQ(files->selectionModel()->selectedRows().size(), 2);
        ASSERT_NO_FATAL_FAILURE(recoverSelection(wizard));
        driven = true;
    });
    EXPECT_TRUE(driven);
    EXPECT_EQ(listed, (std::vector<QString>{offsetName(partitions[0]), offsetName(partitions[1]), offsetName(partitions[2])}));
    EXPECT_EQ(shown["Label"], "Data Part");
    EXPECT_EQ(shown["Total Space"], "10 MB (10 485 760 bytes)");
    EXPECT_EQ(shown["File System"], "NTFS");
    EXPECT_EQ(shown["State"], "Ready");
    EXPECT_TRUE(nextOnFileTypes);
    const auto recovered = recoveredFiles();
    const auto theirs = flsFiles(disk, ntfs.start);
    int live = 0;
    for (const auto& [path, file] : theirs) {
        if (file.deleted) continue;
        ++live;
        SCOPED_TRACE(path);
        const auto ours = recovered.find(path);
        ASSERT_NE(ours, recovered.end());
        const std::string bytes = output({"icat", "-o", std::to_string(ntfs.start), disk.string(), file.address});
        EXPECT_EQ(ours->second, bytes == " " ? std::string() : bytes);
    }
    EXPECT_EQ(live, 2);
}

// ---- The end of the session during a recovery ----

// A FAT32 image holding one file, BIG.BIN, large enough that its recovery
// is still copying it when a stop comes soon after its first chunk.
constexpr std::uintmax_t kBigFileBytes = 512u << 20;

bool makeImageWithABigFile(const fs::path& image, const fs::path& work)
{
    const auto run = [](const std::vector<std::string>& argv) {
        fwtest::TestProcess tool(argv);
        const std::optional<int> rc = tool.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs));
        return tool.started() && rc == 0;
    };
    const fs::path file = work / "BIG.BIN";
    fwtest::writeFile(file, "");
    fs::resize_file(file, kBigFileBytes);
    const bool made = run({"mkfs.fat", "-F", "32", "-s", "8", "-C", image.string(), "600000"}) &&
                      run({"mcopy", "-i", image.string(), file.string(), "::/BIG.BIN"});
    fs::remove(file);
    return made;
}

// SIGTERM during a recovery, caught as main catches it: the recovery stops
// as Stop does, the file it was cutting is removed and named in the log,
// nothing is left under its name, and the program ends at once with its
// settings saved (status 0), the progress dialog still open.
TEST_F(FernwrightProProgram, AnEndSignalDuringARecoveryStopsItAndLeavesNoCutFile)
{
    fwtest::ProgramTraces traces;
    const fs::path big = dir_ / "big.img";
    if (!makeImageWithABigFile(big, dir_.path())) FW_SKIP_OR_FAIL() << "mkfs.fat and mcopy make the image";
    std::vector<int> exits;
    bool seenCut = false;
    bool driven = false;
    std::vector<std::string> log;
    run(
        [&] {
            ASSERT_TRUE(fwtest::waitFor([] { return wizardWindow() != nullptr; }));
            CWizardMode_Main& wizard = *wizardWindow();
            answerMessageBoxes();
            clickButton(wizard.SheetControl(pui::kNextButtonId));
            ASSERT_NO_FATAL_FAILURE(loadImage(wizard, big));
            ASSERT_NO_FATAL_FAILURE(scanToResults(wizard));
            const auto views = resultViews(wizard);
            CFilesTreeView* folders = views.first;
            CFilesListView* files = views.second;
            ASSERT_TRUE(folders && files);
            ASSERT_TRUE(activate(wizard));
            const QModelIndex root = folderRow(*folders, ".");
            ASSERT_TRUE(root.isValid());
            clickRow(*folders, root);
            QModelIndex file;
            ASSERT_TRUE(fwtest::waitFor([&] { return (file = rowNamed(*files, "BIG.BIN")).isValid(); }))
                << ::testing::PrintToString(rowNames(*files));
            clickRow(*files, file);

            // The options confirmed; once the first chunk is in the file, the signal.
            QTimer options;
            QObject::connect(&options, &QTimer::timeout, [&] {
                QWidget* modal = QApplication::activeModalWidget();
                if (!modal || modal->objectName() != "237") return;
                options.stop();
                clickButton(modal->findChild<QPushButton*>("1"));
            });
            options.start(20);
            QTimer cut;
            QObject::connect(&cut, &QTimer::timeout, [&] {
                // The recovery makes its folders meanwhile: a look that fails is tried again.
                std::error_code error;
                for (auto it = fs::recursive_directory_iterator(destination_, error);
                     !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                    // Written under a hidden temporary name until it is whole.
                    const std::string name = it->path().filename().string();
                    if (!name.starts_with(".BIG.BIN.") || !recovery::IsTemporaryRecoveryName(name)) continue;
                    const std::uintmax_t size = fs::file_size(it->path(), error);
                    if (error || size < 2 * 1024 * 1024) continue;
                    cut.stop();
                    seenCut = size < kBigFileBytes && CApp::Current()->Analysis().recoveryRunning != 0;
                    ::raise(SIGTERM);
                    return;
                }
            });
            cut.start(5);
            // Replaced here, the end at once comes back: once it has come, the
            // log is read and the dialog closed as a user would.
            bool closed = false;
            QTimer after;
            QObject::connect(&after, &QTimer::timeout, [&] {
                QWidget* progress = QApplication::activeModalWidget();
                if (exits.empty() || !progress || progress->objectName() != "239") return;
                auto* close = progress->findChild<QPushButton*>("1");
                if (!close || !close->isVisible()) return;
                after.stop();
                if (recovery::ProgramLog* programLog = recovery::ProgramLog::Current()) log = programLog->Lines();
                closed = true;
                QTest::mouseClick(close, Qt::LeftButton);
            });
            after.start(20);
            clickButton(wizard.Page(wizard_pages::kFileSystemResults)->findChild<QPushButton*>("1177"));
            ASSERT_TRUE(fwtest::waitFor([&] { return closed; })) << ::testing::PrintToString(exits);
            EXPECT_TRUE(seenCut) << "the recovery had ended before the signal";
            driven = true;
        },
        [&](EntryServices& services) {
            services.endSignals = platform::catchEndSignals();
            services.prepare = [&exits](CApp& app) {
                app.SetExitProcess([&exits](int code) { exits.push_back(code); });
                app.Settings().Set(SettingsInt::ConfirmExit, 0);
            };
        });
    EXPECT_TRUE(driven);
    EXPECT_EQ(exits, std::vector<int>{0});
    EXPECT_EQ(recoveredFiles(), (std::map<std::string, std::string>{}));
    const std::string cutFile = (destination_ / "BIG.BIN").string();
    const auto named = std::find_if(log.begin(), log.end(), [&](const std::string& line) {
        return line.find("recovery was stopped while '" + cutFile + "' was copied; the incomplete file was removed") !=
               std::string::npos;
    });
    EXPECT_NE(named, log.end()) << ::testing::PrintToString(log);
}

}  // namespace
}  // namespace recovery::ui
