// The whole wizard over the planted FAT32 image with the real recovery
// dialogs and the Qt prompt: by hand (Recover on each result page, every
// size question answered with the planted file's size) and on auto pilot.

#include <QCheckBox>
#include <QComboBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QMessageBox>
#include <QTest>
#include <QTreeWidget>

#include <fstream>
#include <map>
#include <sstream>

#include "platform/ui/FakeMessageBoxes.h"
#include "platform/ui/widgets/QtMessageBoxes.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/app/QtUserPrompt.h"
#include "recovery/ui/dialogs/ExploreRecoveryDialogs.h"
#include "recovery/ui/dialogs/ProbableFileSizeDlg.h"
#include "tests/recovery/ui/wizard/ScanPagesSupport.h"

namespace recovery::ui::wizard_test {
namespace {

namespace fs = std::filesystem;

// One line of the image's manifest.
struct Planted {
    std::string sha256;
    std::uint64_t size = 0;
    std::string path;          // in the image; empty for a file planted at an offset
    std::int64_t offset = -1;  // planted files
    bool deleted = false;
};

std::vector<Planted> readManifest()
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    std::ifstream in(fs::path(source ? source : FW_TEST_SOURCE_DIR) / "tests/fixtures/fat/wizard-fat32.manifest");
    std::vector<Planted> entries;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Planted entry;
        fields >> entry.sha256 >> entry.size;
        std::string rest;
        std::getline(fields >> std::ws, rest);
        if (rest.starts_with('@')) {
            entry.offset = std::stoll(rest.substr(1));
        } else {
            entry.deleted = rest.ends_with(" deleted");
            entry.path = entry.deleted ? rest.substr(0, rest.size() - 8) : rest;
        }
        entries.push_back(entry);
    }
    return entries;
}

std::string sha256(const std::string& bytes)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex().toStdString();
}

// Where the recovery puts a listed file: its path, a deleted short name
// with "_" in place of its first character.
std::string expectedPath(const Planted& entry)
{
    std::string path = entry.path.substr(1);
    const auto slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::string name = path.substr(nameStart);
    const bool shortName = name.size() <= 12 && name.find(' ') == std::string::npos &&
                           std::ranges::none_of(name, [](char c) { return std::islower(static_cast<unsigned char>(c)); });
    if (entry.deleted && shortName) path[nameStart] = '_';
    return path;
}

std::optional<std::int64_t> offsetInName(const std::string& name)
{
    static const QRegularExpression pattern("_(\\d+)\\.[A-Za-z]+$");
    const auto match = pattern.match(QString::fromStdString(name));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toLongLong();
}

class WizardEndToEnd : public ScanPagesFixture {
protected:
    WizardEndToEnd()
    {
        previousBoxes_ = platform::ui::installMessageBoxes(boxes_);
        app_.SetPrompt(std::make_shared<QtUserPrompt>(AskProbableSizeWithDialog));
        RegisterRecoveryDialogs();
        manifest_ = readManifest();
        volume_ = openFixture("wizard-fat32");
    }
    ~WizardEndToEnd() override
    {
        RegisteredExploreDialogs() = {};
        platform::ui::installMessageBoxes(previousBoxes_);
    }

    // From the welcome page to the first scan: the image chosen in the
    // drive tree, only JPEG, PNG and ZIP searched, the destination typed.
    // The folder-structure box stays as the page shows it unless `keepFolders` is given.
    void runToFileSystemScan(bool autoPilot, std::optional<bool> keepFolders = true)
    {
        CWizardMode_Main& wizard = open();
        wizard.PressNext();
        ASSERT_EQ(wizard.GetActiveIndex(), pages::kDrive);
        CVolumeExploreView* drives = page<CWizardMode_Step1>(pages::kDrive).ExploreView();
        ASSERT_NE(volume_->root.treeItem, TreeItemHandle{});
        drives->Tree().Select(volume_->root.treeItem);
        drain();
        ASSERT_TRUE(enabled(pui::kNextButtonId));
        wizard.PressNext();

        ASSERT_EQ(wizard.GetActiveIndex(), pages::kFileTypes);
        auto& types = page<CWizardMode_Step2>(pages::kFileTypes);
        types.TypeTree().OnUncheckAll();
        QTreeWidget* tree = find<QTreeWidget>(pages::kFileTypes, "1042");
        int checked = 0;
        for (int g = 0; g < tree->topLevelItemCount(); ++g) {
            for (int t = 0; t < tree->topLevelItem(g)->childCount(); ++t) {
                QTreeWidgetItem* item = tree->topLevelItem(g)->child(t);
                const CFileType* type = CFileTypeTreeView::TypeOf(item);
                const QString extension = type ? QString::fromStdString(type->GetFirstExtension()).toUpper() : "";
                if (extension == "JPG" || extension == "PNG" || extension == "ZIP") {
                    item->setCheckState(0, Qt::Checked);
                    ++checked;
                }
            }
        }
        ASSERT_EQ(checked, 3);
        wizard.PressNext();
        wizard.PressNext();  // the scan mode as it is
        ASSERT_EQ(wizard.GetActiveIndex(), pages::kDestination);
        find<QLineEdit>(pages::kDestination, "1032")->setText(QString::fromStdString(destination_.string() + "/"));
        find<QCheckBox>(pages::kDestination, "1185")->setChecked(autoPilot);
        if (keepFolders) find<QCheckBox>(pages::kDestination, "1113")->setChecked(*keepFolders);
        wizard.PressNext();
        ASSERT_EQ(wizard.GetActiveIndex(), pages::kFileSystemScan);
    }

    // Recover on the tree item through the options and progress dialogs.
    void recoverTreeItem(int pageIndex, TreeItem item)
    {
        CVolumeExploreView* view = page<CWizardResultPage>(pageIndex).ExploreView();
        ASSERT_NE(item, TreeItem{});
        view->Tree().Select(item);
        drain();
        view->Rules().TrackFocus(ExplorePane::Tree);
        fwtest::whenShown("237", [](QDialog& shown) { fwtest::click(shown, 1); });
        bool ended = false;
        fwtest::whenShown("239", [&](QDialog& shown) {
            fwtest::when([&] { return fwtest::child<QWidget>(shown, 1)->isVisible(); },
                         [&] {
                             ended = true;
                             fwtest::click(shown, 1);
                         },
                         "the end of the recovery", 120000);
        });
        button(pageIndex, 1177)->click();
        ASSERT_TRUE(fwtest::waitFor([&] { return ended && !fwtest::visibleDialog("239"); }));
    }

    // Every recovered file under the destination, by its relative path.
    std::map<std::string, std::string> recoveredFiles()
    {
        std::map<std::string, std::string> files;
        if (!fs::exists(destination_)) return files;
        for (const auto& entry : fs::recursive_directory_iterator(destination_))
            if (entry.is_regular_file())
                files[fs::relative(entry.path(), destination_).string()] = fwtest::readFile(entry.path());
        return files;
    }

    // Each manifest entry matched to one recovered file: listed files by
    // path and whole, planted ones by the offset in their name, whole or
    // (sized by their type's default) starting with the original. Flat:
    // every file straight in the destination.
    void expectEveryFileRecovered(bool plantedWhole, bool flat = false)
    {
        auto files = recoveredFiles();
        for (const Planted& entry : manifest_) {
            SCOPED_TRACE(entry.path.empty() ? "@" + std::to_string(entry.offset) : entry.path);
            auto found = files.end();
            if (entry.offset < 0) {
                const std::string path = expectedPath(entry);
                found = files.find(flat ? fs::path(path).filename().string() : path);
            } else {
                found = std::ranges::find_if(files, [&](const auto& file) {
                    return offsetInName(fs::path(file.first).filename().string()) == entry.offset;
                });
            }
            ASSERT_NE(found, files.end()) << "missing";
            const std::string& bytes = found->second;
            if (entry.offset < 0 || plantedWhole) {
                EXPECT_EQ(sha256(bytes), entry.sha256);
            } else {
                ASSERT_GE(bytes.size(), entry.size);
                EXPECT_EQ(sha256(bytes.substr(0, entry.size)), entry.sha256);
            }
            files.erase(found);
        }
        for (const auto& extra : files) ADD_FAILURE() << "extra file " << extra.first;
        if (flat) {
            for (const auto& entry : fs::directory_iterator(destination_))
                EXPECT_FALSE(entry.is_directory()) << entry.path();
        }
    }

    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::vector<Planted> manifest_;
    std::shared_ptr<CVolume> volume_;
};

TEST_F(WizardEndToEnd, EveryListedDeletedAndPlantedFileIsRecoveredWhole)
{
    ASSERT_NE(volume_, nullptr);
    ASSERT_EQ(manifest_.size(), 11u);
    runToFileSystemScan(false);
    ASSERT_TRUE(waitForIdle(pages::kFileSystemScan, 180000));
    sheet().PressNext();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kFileSystemResults);
    recoverTreeItem(pages::kFileSystemResults, page<CWizardResultPage>(pages::kFileSystemResults)
                                                   .ExploreView()
                                                   ->Tree()
                                                   .FirstChild(volume_->root.treeItem));
    EXPECT_EQ(computer_.Recovery().RecoveredTotal(), 8);

    sheet().PressNext();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kSectorScan);
    ASSERT_TRUE(waitForIdle(pages::kSectorScan, 180000));
    sheet().PressNext();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kSectorResults);

    // Every size question gets the planted file's size in bytes.
    std::map<std::int64_t, std::uint64_t> sizes;
    for (const Planted& entry : manifest_)
        if (entry.offset >= 0) sizes[entry.offset] = entry.size;
    int answered = 0;
    QPointer<QDialog> last;
    QTimer answering;
    answering.setInterval(5);
    QObject::connect(&answering, &QTimer::timeout, [&] {
        QDialog* shown = fwtest::visibleDialog("106");
        if (!shown || shown == last) return;
        last = shown;
        const auto offset = offsetInName(fwtest::text(*shown, 1230));
        ASSERT_TRUE(offset && sizes.contains(*offset)) << fwtest::text(*shown, 1230);
        fwtest::child<QRadioButton>(*shown, 1124)->click();
        fwtest::child<QLineEdit>(*shown, 1070)->setText(QString::number(sizes[*offset]));
        fwtest::child<QComboBox>(*shown, 1089)->setCurrentText(" B ");
        ++answered;
        fwtest::click(*shown, 1);
    });
    answering.start();
    recoverTreeItem(pages::kSectorResults,
                    page<CWizardResultPage>(pages::kSectorResults).ExploreView()->Tree().LostFilesItem());
    answering.stop();
    EXPECT_GT(answered, 0);
    EXPECT_EQ(computer_.Recovery().RecoveredTotal(), 11);

    sheet().PressNext();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kFinish);
    EXPECT_EQ(text(pages::kFinish, 1181),
              QString::number(volume_->filesByFileSystem.load() + volume_->filesBySearch.load()));
    EXPECT_EQ(text(pages::kFinish, 1180), "11");
    EXPECT_EQ(volume_->filesBySearch.load(), 3);
    expectEveryFileRecovered(true);
    EXPECT_TRUE(boxes_->shown.empty());
}

// With the folder-structure box as the page first shows it (unticked), every
// file lands in the destination itself.
TEST_F(WizardEndToEnd, TheAutoPilotReachesTheFinishWithoutAQuestion)
{
    ASSERT_NE(volume_, nullptr);
    bool sizeAsked = false;
    QTimer watching;
    watching.setInterval(5);
    QObject::connect(&watching, &QTimer::timeout, [&] {
        if (QDialog* shown = fwtest::visibleDialog("106")) {
            sizeAsked = true;
            fwtest::click(*shown, 2);
        }
    });
    watching.start();
    runToFileSystemScan(true, std::nullopt);
    EXPECT_FALSE(find<QCheckBox>(pages::kDestination, "1113")->isChecked());
    ASSERT_TRUE(fwtest::waitFor([&] { return sheet().GetActiveIndex() == pages::kFinish; }));
    watching.stop();
    EXPECT_FALSE(sizeAsked);
    EXPECT_TRUE(boxes_->shown.empty());
    EXPECT_EQ(text(pages::kFinish, 1180), "11");
    expectEveryFileRecovered(false, true);
}

// The auto pilot over a volume in memory, with the real progress dialog.
class WizardAutoPilotAbort : public ScanPagesFixture {
protected:
    WizardAutoPilotAbort()
    {
        previousBoxes_ = platform::ui::installMessageBoxes(boxes_);
        RegisterRecoveryDialogs();
    }
    ~WizardAutoPilotAbort() override
    {
        RegisteredExploreDialogs() = {};
        platform::ui::installMessageBoxes(previousBoxes_);
    }

    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
};

TEST_F(WizardAutoPilotAbort, AbortAndYesEndTheAutoPilotAndNameEveryFileNotRecovered)
{
    app_.Settings().Set(SettingsInt::AutoRecoverFoundFiles, 1);
    app_.Settings().Set(SettingsInt::ConfirmRecoveryAbort, 1);
    const auto volume = memoryFixture("fat16");
    // The recovery's first read waits until Abort has been answered.
    fwtest::HeldReads recoveryReads;
    recoveryReads.Hold();
    const auto hold = recoveryReads.Interceptor();
    failing_ = [&](std::uint64_t position, std::size_t length) {
        if (computer_.Recovery().Running()) hold(position, length);
        return false;
    };
    boxes_->answers.push_back(platform::ui::MessageAnswer::Yes);
    bool aborted = false;
    fwtest::whenShown("239", [&](QDialog& shown) {
        ASSERT_TRUE(fwtest::waitFor([&] { return recoveryReads.Waiting(); }));
        fwtest::click(shown, 2);
        aborted = true;
        recoveryReads.Release();
    });
    chooseOnDrivePage(volume);
    goTo(pages::kFileSystemScan);
    ASSERT_TRUE(fwtest::waitFor(
        [&] { return sheet().GetActiveIndex() == pages::kFinish && !computer_.Recovery().Running(); }, 120000));
    ASSERT_TRUE(aborted);
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].text, "Are you sure you want to stop recovery?");
    // No deep scan ran after the abort.
    EXPECT_EQ(volume->filesBySearch.load(), 0);
    const QPlainTextEdit* sectorLog = scanPage(pages::kSectorScan).LogControl();
    EXPECT_TRUE(!sectorLog || sectorLog->toPlainText().isEmpty());
    EXPECT_TRUE(computer_.Recovery().LastRunStopped());

    // Every file of the scan is either recovered or named with its reason.
    std::size_t files = 0;
    for (std::size_t i = 0; i < volume->store.Count(); ++i) {
        const FoundObject* o = volume->store.At(i);
        if (!o->IsFolder() && !o->Is(found_flags::kVolumeItem) && !o->Is(found_flags::kRawFind)) ++files;
    }
    const auto left = computer_.Recovery().NotRecoveredSince(0);
    const int recovered = computer_.Recovery().RecoveredCount();
    EXPECT_GT(files, 3u);
    EXPECT_LE(recovered, 2);
    EXPECT_EQ(left.size() + static_cast<std::size_t>(recovered), files);
    EXPECT_EQ(text(pages::kFinish, 1180), QString::number(recovered));
    const QString shownLeft = text(pages::kFinish, 1196);
    EXPECT_TRUE(shownLeft.startsWith(QString("The recovery was aborted.\nNot recovered (%1):").arg(left.size())))
        << shownLeft.toStdString();
    EXPECT_TRUE(shownLeft.contains(": the recovery was stopped before it was tried")) << shownLeft.toStdString();
}

// The auto pilot with the program's own message boxes, answered by key and
// mouse while the run goes on behind the question.
class WizardAbortQuestion : public ScanPagesFixture {
protected:
    WizardAbortQuestion()
    {
        previousBoxes_ = platform::ui::installMessageBoxes(std::make_shared<platform::ui::QtMessageBoxes>());
        RegisterRecoveryDialogs();
        app_.Settings().Set(SettingsInt::AutoRecoverFoundFiles, 1);
        app_.Settings().Set(SettingsInt::ConfirmRecoveryAbort, 1);
    }
    ~WizardAbortQuestion() override
    {
        reads_.Release();
        RegisteredExploreDialogs() = {};
        platform::ui::installMessageBoxes(previousBoxes_);
    }

    // Esc on the progress dialog once the run is held inside a file (the
    // last one, or the first); with the question open the file is let go
    // and Yes is clicked once `beforeYes` holds.
    void abortWithQuestionOpen(bool lastFile, std::function<bool()> beforeYes)
    {
        volume_ = memoryFixture("fat16");
        reads_.Hold();
        const auto hold = reads_.Interceptor();
        failing_ = [this, lastFile, hold](std::uint64_t position, std::size_t length) {
            CRecovery& recovery = computer_.Recovery();
            if (!recovery.Running()) return false;
            const auto index = static_cast<std::size_t>(recovery.CurrentIndex());
            if (lastFile && index + 1 != recovery.Items().size()) return false;
            if (heldAt_ < 0) heldAt_ = static_cast<int>(index);
            hold(position, length);
            return false;
        };
        fwtest::whenShown(
            "239",
            [this, beforeYes](QDialog& progress) {
                fwtest::when([this] { return reads_.Waiting(); },
                             [this, beforeYes, &progress] {
                                 fwtest::whenShown("MessageBox", [this, beforeYes](QDialog& box) {
                                     question_ = qobject_cast<QMessageBox*>(&box)->text().toStdString();
                                     reads_.Release();
                                     fwtest::when(beforeYes, [&box] {
                                         QTest::mouseClick(qobject_cast<QMessageBox*>(&box)->button(QMessageBox::Yes),
                                                           Qt::LeftButton);
                                     }, "the run's state before Yes", 120000);
                                 });
                                 QTest::keyClick(&progress, Qt::Key_Escape);
                             },
                             "the run held in a file", 120000);
            },
            120000);
        chooseOnDrivePage(volume_);
        goTo(pages::kFileSystemScan);
        ASSERT_TRUE(fwtest::waitFor(
            [&] { return sheet().GetActiveIndex() == pages::kFinish && !computer_.Recovery().Running(); }, 120000));
    }

    // What the auto pilot shows once aborted: the finish page at once, no deep scan.
    void expectAbortedAtFinish()
    {
        EXPECT_EQ(question_, "Are you sure you want to stop recovery?");
        EXPECT_TRUE(computer_.Recovery().LastRunStopped());
        EXPECT_EQ(volume_->filesBySearch.load(), 0);
        const QPlainTextEdit* sectorLog = scanPage(pages::kSectorScan).LogControl();
        EXPECT_TRUE(!sectorLog || sectorLog->toPlainText().isEmpty());
        EXPECT_TRUE(text(pages::kFinish, 1196).startsWith("The recovery was aborted.")) << text(pages::kFinish, 1196).toStdString();
        EXPECT_TRUE(find<QLabel>(pages::kFinish, "1196")->isVisibleTo(wizard_->Page(pages::kFinish)));
        EXPECT_EQ(wizard_->Page(pages::kFinish)->HeaderTitle(), "Step 9 of 9: Recovery aborted");
    }

    std::size_t filesInDestination() const
    {
        std::size_t files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(destination_))
            files += entry.is_regular_file() ? 1 : 0;
        return files;
    }

    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    fwtest::HeldReads reads_;
    std::shared_ptr<CVolume> volume_;
    std::string question_;
    std::atomic<int> heldAt_{-1};  // the index of the file whose read was held
};

TEST_F(WizardAbortQuestion, YesAfterTheLastFileEndedStillEndsTheAutoPilot)
{
    abortWithQuestionOpen(true, [this] { return !computer_.Recovery().Running(); });
    expectAbortedAtFinish();
    // Every file was done before Yes: none is named as left out.
    EXPECT_EQ(text(pages::kFinish, 1196), "The recovery was aborted.");
    // The page counts what the destination holds, when it is shown again too.
    const std::size_t files = filesInDestination();
    EXPECT_EQ(static_cast<std::int32_t>(files), computer_.Recovery().RecoveredCount());
    EXPECT_EQ(text(pages::kFinish, 1180), QString::number(files));
    EXPECT_EQ(text(pages::kFinish, 1181), QString::number(volume_->filesByFileSystem.load()));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(destination_)) {
        if (!entry.is_regular_file()) continue;
        std::filesystem::remove(entry.path());
        break;
    }
    sheet().PressBack();
    sheet().PressNext();
    ASSERT_EQ(sheet().GetActiveIndex(), pages::kFinish);
    EXPECT_EQ(text(pages::kFinish, 1180), QString::number(files - 1));
    EXPECT_EQ(wizard_->Page(pages::kFinish)->HeaderTitle(), "Step 9 of 9: Recovery aborted");
}

TEST_F(WizardAbortQuestion, TheRunWaitsAtItsNextFileWhileTheQuestionIsOpen)
{
    // Held at its second file, or (unheld) at its end.
    const auto settled = [this] {
        CRecovery& recovery = computer_.Recovery();
        return recovery.WaitingWhileHeld() || !recovery.Running();
    };
    bool waitedAtNext = false;
    abortWithQuestionOpen(false, [&] {
        if (!settled()) return false;
        // Still on the file that was held: the next one has not begun.
        waitedAtNext = computer_.Recovery().Running() && computer_.Recovery().CurrentIndex() == heldAt_;
        return true;
    });
    EXPECT_TRUE(waitedAtNext);
    expectAbortedAtFinish();
    // The files up to the held one were tried; every later one is named as not tried.
    const auto left = computer_.Recovery().NotRecoveredSince(0);
    const auto files = computer_.Recovery().Items().size();
    ASSERT_GE(heldAt_, 0);
    ASSERT_GT(files, static_cast<std::size_t>(heldAt_) + 3);
    EXPECT_EQ(computer_.Recovery().RecoveredCount() + static_cast<std::int32_t>(left.size()),
              static_cast<std::int32_t>(files));
    EXPECT_EQ(std::ranges::count_if(left, [](const auto& l) { return l.by == CRecovery::LeftOutBy::Stop; }),
              static_cast<std::ptrdiff_t>(files) - heldAt_ - 1);
}

}  // namespace
}  // namespace recovery::ui::wizard_test
