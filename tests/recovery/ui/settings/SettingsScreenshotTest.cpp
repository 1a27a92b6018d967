// Pictures of the settings sheet's seven pages for the documentation. Runs
// only when FW_SHEET_SCREENSHOTS names the folder to write them to
// (scripts/screenshots does, under Xvfb).

#include <cstdlib>

#include "tests/recovery/ui/settings/SettingsTestSupport.h"
#include "tests/support/ScreenshotSupport.h"

namespace recovery::ui::settings_test {
namespace {

// Renders the settings sheet page by page into numbered PNG files, with chosen values in the
// settings block so that the pages show something. The fixture supplies the application object,
// the faked services and the sheet. The one test fills the block, opens the sheet once and then
// walks the pages by index, saving a picture of each.
class SettingsScreenshots : public SettingsFixture {
protected:
    SettingsScreenshots() : SettingsFixture({{"English", "[LanguageInfo]\nTranslatorName=\n"}}) {}
};

TEST_F(SettingsScreenshots, EveryPage)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // An empty value skips like an unset one; an empty path would put the pictures into the
    // working directory.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out = folder;
    // The block is filled before open(), because showing the sheet already makes its first page.
    block().Set(SettingsInt::ShowSplash, 1);
    block().Set(SettingsInt::UpdateCheckIntervalDays, 30);
    for (SettingsInt field : {SettingsInt::ConfirmExit, SettingsInt::ConfirmScanAbort, SettingsInt::ConfirmRecoveryAbort,
                              SettingsInt::ConfirmOverwrite})
        block().Set(field, 1);
    block().Set(SettingsInt::ReadRetries, 10);
    block().Set(SettingsInt::SaveLogInFile, 1);
    block().Set(SettingsInt::ClearLogOnStart, 1);
    block().Set(SettingsInt::LogToDebugOutput, 1);
    block().Set(SettingsInt::MaxLogSizeKb, 10240);
    block().SetText(SettingsText::LogFileName, "Fernwright Pro.log");
    block().SetText(SettingsText::CustomTempFolder, "/home/user/scratch");

    // Indexed by page number, so the order must follow the pages' and there must be at least
    // pages::kCount entries.
    const char* names[] = {"common", "confirmations", "file-types", "temporary", "drive-access", "logging", "language"};
    CProgSettings& sheet = open(pages::kCommon);
    for (int index = 0; index < pages::kCount; ++index) {
        page(index);
        ASSERT_EQ(sheet.GetActiveIndex(), index);
        // Index 2, for example, gives "recovery-settings-2-file-types.png".
        fwtest::shoot(sheet, QString::fromStdString(
                                 (out / ("recovery-settings-" + std::to_string(index) + "-" + names[index] + ".png"))
                                     .string()));
    }
}

}  // namespace
}  // namespace recovery::ui::settings_test
