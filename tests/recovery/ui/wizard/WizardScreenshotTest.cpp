// Pictures of the wizard's first five pages for the documentation. Runs
// only when FW_SHEET_SCREENSHOTS names the folder to write them to
// (scripts/screenshots does, under Xvfb).

#include <cstdlib>

#include "tests/recovery/ui/wizard/WizardTestSupport.h"
#include "tests/support/ScreenshotSupport.h"

namespace recovery::ui::wizard_test {
namespace {

class WizardScreenshots : public WizardFixture {};

TEST_F(WizardScreenshots, PagesFromWelcomeToDestination)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out = folder;
    std::filesystem::create_directories(dir_ / "media");
    std::filesystem::copy_file(std::filesystem::path(FW_TEST_SOURCE_DIR) / "resources" / "media" / "WizardBar.html",
                               dir_ / "media" / "WizardBar.html");
    app_.Settings().SetText(SettingsText::DestinationFolder, "/home/user/Recovered Files/");
    app_.Settings().Set(SettingsInt::ScanFreeSpaceOnly, 1);

    auto volume = CVolume::FromMemory(std::vector<std::uint8_t>(8192, 0));
    computer_.Adopt(*volume);
    volume->state = kStateReady;
    computer_.Volumes().Add(volume);

    CWizardMode_Main& wizard = open();
    const char* names[] = {"welcome", "drive", "file-types", "scan-mode", "destination"};
    for (int index = pages::kWelcome; index <= pages::kDestination; ++index) {
        if (index > pages::kWelcome) wizard.PressNext();
        if (index == pages::kDrive) {
            FilesTreePane& tree = wizard.DrivePage().ExploreView()->Tree();
            tree.Select(tree.FirstChild(tree.MyComputerItem()));
            drain();
        }
        ASSERT_EQ(wizard.GetActiveIndex(), index);
        fwtest::shoot(wizard, QString::fromStdString(
                                  (out / ("recovery-wizard-" + std::to_string(index) + "-" + names[index] + ".png"))
                                      .string()));
    }
}

}  // namespace
}  // namespace recovery::ui::wizard_test
