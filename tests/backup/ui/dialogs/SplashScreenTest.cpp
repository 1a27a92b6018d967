// The splash window: its picture by the date, its texts and how it closes.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QTimer>

#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/ui/dialogs/SplashScreen.h"
#include "platform/core/ProgramFolder.h"
#include "tests/support/TestEnvironment.h"

// Checks which picture a date selects, then builds splash windows for fixed dates and looks at
// their texts and at both ways of closing, by a click and by the timer. The date is handed in, so
// the outcome does not depend on the day of the run.
TEST(SplashScreen, ThePictureByTheDate)
{
    struct Case {
        int year, month, day;
        const char* picture;
    };
    // The rows lie on both sides of each edge: GFX_SPLASH_NY runs from 16 December to 15 January,
    // so 15 December and 16 January already get the plain picture. 31 December and 1 January cover
    // the change of year.
    const Case cases[] = {
        {2025, 12, 15, "GFX_SPLASH"},    {2025, 12, 16, "GFX_SPLASH_NY"}, {2025, 12, 20, "GFX_SPLASH_NY"},
        {2025, 12, 31, "GFX_SPLASH_NY"}, {2026, 1, 1, "GFX_SPLASH_NY"},   {2026, 1, 10, "GFX_SPLASH_NY"},
        {2026, 1, 15, "GFX_SPLASH_NY"},  {2026, 1, 16, "GFX_SPLASH"},     {2026, 1, 17, "GFX_SPLASH"},
        {2026, 7, 1, "GFX_SPLASH"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SplashPictureName(c.year, c.month, c.day), c.picture) << c.day << "." << c.month;
}

TEST(SplashScreen, ShowsItsPictureAndVersionAndClosesOnAClick)
{
    TSplashForm splash(2025, 12, 20);
    EXPECT_EQ(splash.PictureName(), "GFX_SPLASH_NY");
    ASSERT_FALSE(splash.Image()->pixmap().isNull());
    EXPECT_EQ(splash.size(), splash.Image()->pixmap().size());  // the picture sizes the window
    const TProgramVersionInfo& version = ProgramVersionInfo();
    EXPECT_EQ(splash.LabelVersion()->text().toStdString(),
              "Version: " + version.ProductVersion + " (Build: " + version.Build + ")");
    EXPECT_EQ(splash.LabelCopyright()->text().toStdString(), version.LegalCopyright);
    EXPECT_EQ(splash.CloseTimer()->interval(), 2500);

    splash.show();
    QTest::mouseClick(splash.Image(), Qt::LeftButton);
    EXPECT_FALSE(splash.isVisible());
}

TEST(SplashScreen, TheTimerClosesIt)
{
    TSplashForm splash(2026, 7, 1);
    splash.show();
    // Qt restarts a running timer when its interval is set, so 10 ms replace the usual 2500. The
    // ten seconds below are only an upper limit for a slow machine.
    splash.CloseTimer()->setInterval(10);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !splash.isVisible(); }, 10000));
    EXPECT_FALSE(splash.CloseTimer()->isActive());
}

TEST(SplashScreen, TheVersionLineIsTranslated)
{
    fwtest::TempDir folder;
    fwtest::writeFile(folder.path() / "German.lng", "[Misc]\r\nstrVersion=Fassung\r\nstrBuild=Bau\r\n");
    platform::setProgramFolderOverride(folder.path());
    ASSERT_TRUE(LoadLanguageFile("German.lng"));
    // Built while the language is loaded but read after it is freed: the label has to take its
    // translated words when the form is made.
    TSplashForm splash(2026, 7, 1);
    FreeLanguageFile();
    platform::setProgramFolderOverride({});
    const TProgramVersionInfo& version = ProgramVersionInfo();
    EXPECT_EQ(splash.LabelVersion()->text().toStdString(),
              "Fassung: " + version.ProductVersion + " (Bau: " + version.Build + ")");
}
