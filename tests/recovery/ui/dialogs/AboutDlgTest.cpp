/*
 * Checks what the About box shows and does, then the HTML splash and who owns it, and last takes
 * pictures of the start picture and the box on request. The tests find controls by their numeric
 * object names through the fwtest helpers. DoModal and exec block, so whatever is to happen inside
 * a dialog is scheduled before the call and runs from the dialog's own event loop. Commands go to
 * a recording parent window and are read after the events have been processed. The fixture
 * supplies the fake shell and a temporary program folder, which some tests fill before they build
 * the object that reads it.
 */
#include "recovery/ui/dialogs/AboutDlg.h"

#include <QTest>

#include "recovery/ui/controls/HtmlPane.h"
#include "recovery/ui/dialogs/SplashScreen.h"
#include "tests/recovery/ui/app/FakeModeWindow.h"
#include "tests/recovery/ui/dialogs/DialogTestSupport.h"
#include "tests/support/ScreenshotSupport.h"

namespace {

namespace fs = std::filesystem;
using recovery::ui::CAboutDlg;
using recovery::ui::CApp;
using recovery::ui::CSplashScreen;

class AboutDlgTest : public fwtest::RecoveryDialogTest {
protected:
    // Counts the pixels of one colour in what the control paints.
    static int pixelsOf(QWidget& control, QColor colour)
    {
        const QImage image = control.grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y) {
            // Only exact matches count, so blended pixels at the edges of letters are left out.
            // rgb() drops the alpha value, so transparency plays no part in the comparison.
            for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y).rgb() == colour.rgb();
        }
        return count;
    }

    // The commands the recording window received.
    static std::vector<std::uint64_t> commands(const fwtest::FakeModeWindow& window)
    {
        std::vector<std::uint64_t> ids;
        for (const auto& message : window.received) {
            // Keeps the command ids in the order they arrived and passes over all other messages.
            if (message.id == recovery::ui::kMsgCommand) ids.push_back(message.wParam);
        }
        return ids;
    }
};

TEST_F(AboutDlgTest, TextsFromTheBuildAndTheAddresses)
{
    struct Case {
        std::string_view version;
        QString shown;
    };
    // Of four comma-separated fields the first, second and fourth are shown, and blanks around
    // them are ignored: " 6 ,1 , 9, 1002 " gives 6.1 and build 1002, while the 9 is dropped. Three
    // fields, or an empty one, are refused.
    const Case cases[] = {
        {"5, 0, 0, 478", "Version 5.0 Build 478"},
        {" 6 ,1 , 9, 1002 ", "Version 6.1 Build 1002"},
        {"5, 0, 478", CAboutDlg::kVersionTemplate},  // the rule refuses it: the template stays
        {"5, , 0, 478", CAboutDlg::kVersionTemplate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.version));
        CAboutDlg dialog(nullptr, c.version, "Copyright (C) 2026 Example");
        EXPECT_EQ(dialog.objectName(), "100");
        EXPECT_EQ(fwtest::child<QLabel>(dialog, 1092)->text(), c.shown);
        EXPECT_EQ(fwtest::text(dialog, 1273), "Copyright (C) 2026 Example\nAll rights reserved.");
        EXPECT_EQ(fwtest::text(dialog, 1129), "Fernwright Pro");
    }

    CAboutDlg dialog;  // the build's own texts
    EXPECT_EQ(fwtest::text(dialog, 1092), "Version 5.0 Build 478");
    EXPECT_EQ(fwtest::text(dialog, 1273).find(recovery::ui::ProgramLegalCopyright()), 0u);
    const std::string site = CApp::kMakerSite;
    EXPECT_EQ(fwtest::text(dialog, 1057), site + "/products/fernwrightpro/");
    EXPECT_EQ(fwtest::text(dialog, 1058), site + "/support/");
    // The tag line is looked for by its text among all labels, so the test does not depend on its
    // control id.
    bool tagLine = false;
    for (const QLabel* label : dialog.findChildren<QLabel*>()) tagLine |= label->text() == "Professional data recovery tool.";
    EXPECT_TRUE(tagLine);
    for (int id : {1, 9}) EXPECT_NE(fwtest::child<QPushButton>(dialog, id), nullptr);
}

TEST_F(AboutDlgTest, TheLinksAreDarkBlueUnderlinedWithTheHandCursor)
{
    CAboutDlg dialog;
    dialog.show();
    QApplication::processEvents();
    for (int id : {1057, 1058}) {
        SCOPED_TRACE(id);
        QLabel* label = fwtest::child<QLabel>(dialog, id);
        EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
        // The underline alone is a line of the link colour as long as the text.
        EXPECT_GT(pixelsOf(*label, QColor(0, 0, 192)), label->fontMetrics().horizontalAdvance(label->text()) / 2);
    }
    EXPECT_TRUE(dialog.WebLink().Font().underline());
    EXPECT_TRUE(dialog.SupportLink().Font().underline());
    // The program name serves as the counter-example: a plain label must have no pixel of the link
    // colour.
    EXPECT_EQ(pixelsOf(*fwtest::child<QLabel>(dialog, 1129), QColor(0, 0, 192)), 0);
}

TEST_F(AboutDlgTest, LinksAndHelpPostTheirCommandsToTheParent)
{
    // act runs inside the modal loop, result is what DoModal must return, and posted lists the
    // commands the parent must receive, in order.
    struct Case {
        const char* what;
        std::function<void(QDialog&)> act;
        int result;
        std::vector<std::uint64_t> posted;
    };
    // Returns an action bound to one label id. The click lands 4 pixels in from the label's top
    // left corner.
    const auto clickLabel = [](int id) {
        return [id](QDialog& shown) { QTest::mouseClick(fwtest::child<QLabel>(shown, id), Qt::LeftButton, {}, QPoint(4, 4)); };
    };
    // A single click on a link also ends the box, with result 0. OK gives 1, while Esc and the
    // close box both give 2 and post nothing.
    const Case cases[] = {
        {"web link", clickLabel(1057), 0, {32789}},
        {"support link", clickLabel(1058), 0, {32795}},
        {"OK", [](QDialog& shown) { fwtest::click(shown, 1); }, 1, {}},
        {"Esc", [](QDialog& shown) { QTest::keyClick(&shown, Qt::Key_Escape); }, 2, {}},
        {"close box", [](QDialog& shown) { shown.close(); }, 2, {}},
        {"Help, then OK",
         [](QDialog& shown) {
             fwtest::click(shown, 9);
             // Gives a close that might be pending the chance to take effect before visibility is
             // checked.
             QApplication::processEvents();
             EXPECT_TRUE(shown.isVisible());  // Help leaves the box open
             fwtest::click(shown, 1);
         },
         1,
         {57670}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh parent for each case, so the recorded commands belong to that case alone.
        fwtest::FakeModeWindow parent(0);
        parent.show();
        CAboutDlg dialog(&parent);
        // Must be scheduled before DoModal, which does not return until the action has ended the
        // box.
        fwtest::whenShown("100", c.act);
        EXPECT_EQ(dialog.DoModal(), c.result);
        // Posted commands arrive only when the event loop runs, so they are delivered before being
        // compared.
        QApplication::processEvents();
        EXPECT_EQ(commands(parent), c.posted);
    }
    EXPECT_TRUE(shell->requests.empty());  // the box opens nothing itself
}

TEST_F(AboutDlgTest, TheBoxIsTranslatedFromItsSection)
{
    // The language file has to exist before the CApp below is constructed, because that is when
    // the folder is listed. The fixture's own app was built earlier, without it.
    fs::create_directories(dir.path() / "program" / "Languages");
    fwtest::writeFile(dir.path() / "program" / "Languages" / "English.lng",
                      "[AboutDialog]\n0=Info about the program\n1=Close\n[Other]\n9=Not this\n");
    CApp translated;  // lists the languages of the program folder
    CAboutDlg dialog;
    EXPECT_EQ(dialog.windowTitle(), "Info about the program");
    EXPECT_EQ(fwtest::child<QPushButton>(dialog, 1)->text(), "Close");
    // Key 9 stands in another section, so the Help button keeps its built-in text. Key 0 sets the
    // title, and the other keys are control ids.
    EXPECT_EQ(fwtest::child<QPushButton>(dialog, 9)->text(), "Help");
    EXPECT_EQ(fwtest::text(dialog, 1092), "Version 5.0 Build 478");
}

TEST_F(AboutDlgTest, TheHtmlSplashShowsItsPageAndEndsWithOkOrCancel)
{
    const fs::path program = dir.path() / "Fernwright Pro";
    // Replaces the folder set by the fixture, whose destructor clears the override again. The page
    // must be written before the splash is constructed.
    platform::setProgramFolderOverride(program);
    fs::create_directories(program / "media");
    fwtest::writeFile(program / "media" / "Splash.html", "<html><body><p>Starting up</p></body></html>");

    CSplashScreen splash;
    EXPECT_EQ(splash.Pane()->LastUrl(), QUrl::fromLocalFile(QString::fromStdString((program / "media/Splash.html").string())));
    EXPECT_TRUE(splash.Pane()->toPlainText().contains("Starting up"));
    const Qt::WindowFlags flags = splash.windowFlags();
    // Window types share bits with one another, so the type is masked out and compared as a whole.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    const QFontMetrics metrics = splash.fontMetrics();
    // The size is 293 by 200 dialog units: a quarter of the average character width across and an
    // eighth of the font height down. With 7 and 16 pixels that makes 512 by 400.
    EXPECT_EQ(splash.size(), QSize(293 * metrics.averageCharWidth() / 4, 200 * metrics.height() / 8));

    const std::pair<Qt::Key, int> keys[] = {{Qt::Key_Return, 1}, {Qt::Key_Escape, 2}};
    for (const auto& [key, result] : keys) {
        // The same splash is run twice. The key is copied into the action, which fires later from
        // inside exec().
        fwtest::when([&] { return splash.isVisible(); }, [&, key = key] { QTest::keyClick(&splash, key); }, "splash");
        EXPECT_EQ(splash.exec(), result);
    }

    // With the page gone, a new splash must still construct and simply show an empty pane.
    fs::remove(program / "media" / "Splash.html");
    CSplashScreen blank;
    EXPECT_TRUE(blank.Pane()->toPlainText().isEmpty());
}

// The QPointer turns null when the dialog is destroyed, which proves that the CApp owned the
// splash and deleted it at the end of the inner scope. Handing it over must not show it.
TEST_F(AboutDlgTest, TheApplicationKeepsTheHtmlSplash)
{
    QPointer<QDialog> kept;
    {
        CApp owner;
        owner.SetHtmlSplash(std::make_unique<CSplashScreen>());
        kept = owner.HtmlSplash();
        ASSERT_FALSE(kept.isNull());
        EXPECT_FALSE(kept->isVisible());
    }
    EXPECT_TRUE(kept.isNull());
}

}  // namespace

namespace {

using RecoveryDialogScreenshots = fwtest::RecoveryDialogTest;

// Pictures of the start picture and the About box; runs only when
// FW_SHEET_SCREENSHOTS names the folder (scripts/screenshots does, under Xvfb).
TEST_F(RecoveryDialogScreenshots, StartPictureAndAboutBox)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const fs::path out = folder;

    recovery::ui::Splash splash;
    splash.SetBitmap(CApp::SplashPicture());
    splash.Start();
    // Fatal, because the next statement dereferences the view.
    ASSERT_NE(splash.View(), nullptr);
    fwtest::shoot(*splash.View(), QString::fromStdString((out / "recovery-splash.png").string()));

    CAboutDlg about;
    fwtest::whenShown("100", [&out](QDialog& shown) {
        fwtest::shoot(shown, QString::fromStdString((out / "recovery-about-box.png").string()));
        // Clicking OK is what lets DoModal return.
        fwtest::click(shown, 1);
    });
    about.DoModal();
}

}  // namespace
