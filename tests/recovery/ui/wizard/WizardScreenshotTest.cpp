// Pictures of the wizard's pages for the documentation. Runs
// only when FW_SHEET_SCREENSHOTS names the folder to write them to
// (scripts/screenshots does, under Xvfb).

#include <cstdlib>

#include "tests/recovery/ui/wizard/ScanPagesSupport.h"
#include "tests/support/ScreenshotSupport.h"

namespace recovery::ui::wizard_test {
namespace {

// Walks the wizard from the welcome page to the finish page and saves one picture of each page,
// named by its index and a short name. Each test calls prepare() first and skips itself when no
// folder is named. The first test needs just an empty memory volume, while the second runs both
// scans on an image so that the logs, trees and lists have content. Each step drains the queued
// messages or waits for idle before the picture is taken.
class WizardScreenshots : public ScanPagesFixture {
protected:
    // The folder to write to, with the side bar's page beside the program.
    std::optional<std::filesystem::path> prepare()
    {
        // Unset and empty are treated alike. The result is optional because GTEST_SKIP() leaves
        // only the function it stands in, so the test itself has to skip.
        const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
        if (!folder || !*folder) return std::nullopt;
        std::filesystem::create_directories(dir_ / "media");
        // copy_file() throws if the target exists, so this can run only once for each dir_.
        std::filesystem::copy_file(
            std::filesystem::path(FW_TEST_SOURCE_DIR) / "resources" / "media" / "WizardBar.html",
            dir_ / "media" / "WizardBar.html");
        return std::filesystem::path(folder);
    }

    void shoot(const std::filesystem::path& out, int index, const char* name)
    {
        // Keeps a picture from being saved under the name of a page that is not showing.
        ASSERT_EQ(sheet().GetActiveIndex(), index);
        fwtest::shoot(*wizard_, QString::fromStdString(
                                    (out / ("recovery-wizard-" + std::to_string(index) + "-" + name + ".png")).string()));
    }

    // Shows the tree item's contents in the view's list.
    void showInList(int pageIndex, TreeItem item)
    {
        FilesTreePane& tree = page<CWizardResultPage>(pageIndex).ExploreView()->Tree();
        tree.Select(item);
        drain();
    }
};

TEST_F(WizardScreenshots, PagesFromWelcomeToDestination)
{
    const auto prepared = prepare();
    if (!prepared) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out = *prepared;
    app_.Settings().SetText(SettingsText::DestinationFolder, "/home/user/Recovered Files/");
    app_.Settings().Set(SettingsInt::ScanFreeSpaceOnly, 1);

    // 8192 zero bytes are enough, since these pages come before any scan. The state is set by hand
    // so that the drive counts as ready.
    auto volume = CVolume::FromMemory(std::vector<std::uint8_t>(8192, 0));
    computer_.Adopt(*volume);
    volume->state = kStateReady;
    computer_.Volumes().Add(volume);

    CWizardMode_Main& wizard = open();
    const char* names[] = {"welcome", "drive", "file-types", "scan-mode", "destination"};
    // The page index also picks the name, so names must follow the page order: index 1 gives
    // recovery-wizard-1-drive.png.
    for (int index = pages::kWelcome; index <= pages::kDestination; ++index) {
        if (index > pages::kWelcome) wizard.PressNext();
        if (index == pages::kDrive) {
            FilesTreePane& tree = wizard.DrivePage().ExploreView()->Tree();
            // Chooses the first drive in the tree, so that the picture shows a selection and the
            // next press leaves the page with a drive chosen.
            tree.Select(tree.FirstChild(tree.MyComputerItem()));
            drain();
        }
        ASSERT_EQ(wizard.GetActiveIndex(), index);
        fwtest::shoot(wizard, QString::fromStdString(
                                  (out / ("recovery-wizard-" + std::to_string(index) + "-" + names[index] + ".png"))
                                      .string()));
    }
}

TEST_F(WizardScreenshots, ScanResultAndFinishPages)
{
    const auto prepared = prepare();
    if (!prepared) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out = *prepared;
    app_.Settings().Set(SettingsInt::LogEachFoundFile, 1);
    const auto volume = openFixture("wizard-fat32");
    ASSERT_NE(volume, nullptr);
    chooseOnDrivePage(volume);
    wizard_->resize(900, 620);

    goTo(pages::kFileSystemScan);
    // Allows a longer wait than the other scan tests, which use the default.
    ASSERT_TRUE(waitForIdle(pages::kFileSystemScan, 120000));
    shoot(out, pages::kFileSystemScan, "file-system-scan");

    sheet().PressNext();
    FilesTreePane& files = page<CWizardResultPage>(pages::kFileSystemResults).ExploreView()->Tree();
    const TreeItem rootFolder = files.FirstChild(volume->root.treeItem);
    files.Expand(rootFolder);
    showInList(pages::kFileSystemResults, files.FirstChild(rootFolder));
    shoot(out, pages::kFileSystemResults, "file-system-results");

    // Files were found and none recovered, so Next will ask. The Yes has to be queued first.
    prompt_->QueueMessageBoxAnswer(platform::ui::MessageAnswer::Yes);
    sheet().PressNext();
    ASSERT_TRUE(waitForIdle(pages::kSectorScan, 120000));
    shoot(out, pages::kSectorScan, "sector-scan");

    sheet().PressNext();
    FilesTreePane& finds = page<CWizardResultPage>(pages::kSectorResults).ExploreView()->Tree();
    // The sector scan's finds are under the lost files item, not under the volume's root folder as
    // on the earlier result page.
    finds.Expand(finds.LostFilesItem());
    showInList(pages::kSectorResults, finds.FirstChild(finds.LostFilesItem()));
    shoot(out, pages::kSectorResults, "sector-results");

    prompt_->QueueMessageBoxAnswer(platform::ui::MessageAnswer::Yes);
    sheet().PressNext();
    shoot(out, pages::kFinish, "finish");
}

}  // namespace
}  // namespace recovery::ui::wizard_test
