// The About box: its texts, the addresses its clicks open and the underline
// that follows the mouse.

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "backup/model/Utils.h"
#include "backup/ui/dialogs/About.h"
#include "platform/shell/FakeShell.h"

namespace {

// Builds the About box under a fake shell and checks its texts, the requests its clicks leave and
// the underline of its two address labels. The fixture installs the fake before a test body makes
// its form and puts the former shell back afterwards, so clicks end up in shell->requests, where
// the test can read them. Mouse, key, enter and leave events go through Qt to the widgets, not to
// handlers called by hand. Expected texts are built from ProgramVersionInfo() and kWebSiteHost, so
// they follow a change of version or host.
class AboutBox : public testing::Test {
protected:
    AboutBox() { previous = platform::shell::installShell(shell); }
    ~AboutBox() override { platform::shell::installShell(previous); }

    // Members are initialized before the constructor body runs, so the fake exists by the time
    // installShell gets it.
    std::shared_ptr<platform::shell::FakeShell> shell = std::make_shared<platform::shell::FakeShell>();
    std::shared_ptr<platform::shell::Shell> previous;
};

TEST_F(AboutBox, ShowsTheVersionInformationAndAddressesWithoutScheme)
{
    TAboutForm form;
    const TProgramVersionInfo& version = ProgramVersionInfo();
    EXPECT_EQ(form.objectName(), "AboutForm");
    EXPECT_EQ(form.windowTitle(), "About");
    EXPECT_EQ(form.LabelProgramName()->text().toStdString(), version.ProductName);
    EXPECT_EQ(form.LabelVersion()->text(), "Version: ");
    EXPECT_EQ(form.LabelProgramVersion()->text().toStdString(),
              version.ProductVersion + " (Build: " + version.Build + ")");
    // With an empty build both sides of the comparison above would read "(Build: )" and still
    // match, so this is checked on its own.
    EXPECT_FALSE(version.Build.empty());
    EXPECT_EQ(form.LabelProgramDescription()->text().toStdString(), version.FileDescription);
    EXPECT_EQ(form.LabelCopyright()->text().toStdString(), version.LegalCopyright);
    EXPECT_EQ(form.LabelUrl()->text().toStdString(), std::string(kWebSiteHost) + "/ultimate");
    EXPECT_EQ(form.LabelSupport()->text().toStdString(), std::string(kWebSiteHost) + "/support");
    EXPECT_FALSE(form.LabelProtected()->text().isEmpty());
    EXPECT_FALSE(form.IconImageMedia()->pixmap().isNull());
    EXPECT_TRUE(form.ButtonOK()->isDefault());
    EXPECT_EQ(form.LabelUrl()->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(AboutBox, ClicksOpenTheAddressesWithTheVisitQuery)
{
    TAboutForm form;
    form.show();
    QTest::mouseClick(form.LabelUrl(), Qt::LeftButton);
    QTest::mouseClick(form.LabelSupport(), Qt::LeftButton);
    // The right click must add nothing: two left clicks give two requests, and a third would mean
    // that the mouse button is ignored.
    QTest::mouseClick(form.LabelUrl(), Qt::RightButton);
    ASSERT_EQ(shell->requests.size(), 2u);
    const std::string query = "?event1=VellumkeepUE&event2=Application&event3=About";
    EXPECT_EQ(shell->requests[0].target, "https://" + std::string(kWebSiteHost) + "/ultimate" + query);
    EXPECT_EQ(shell->requests[1].target, "https://" + std::string(kWebSiteHost) + "/support" + query);
    EXPECT_FALSE(shell->requests[0].program);
    EXPECT_FALSE(shell->requests[1].program);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(AboutBox, AnAddressIsUnderlinedWhileTheMouseIsOverIt)
{
    TAboutForm form;
    form.show();
    for (QLabel* label : {form.LabelUrl(), form.LabelSupport()}) {
        SCOPED_TRACE(label->objectName().toStdString());
        EXPECT_FALSE(label->font().underline());
        // Sent straight to the label, so the place of the real pointer does not matter. The three
        // points are the local, scene and global positions.
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(label, &enter);
        EXPECT_TRUE(label->font().underline());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(label, &leave);
        EXPECT_FALSE(label->font().underline());
    }
}

TEST_F(AboutBox, OkAndEscapeCloseIt)
{
    // Each pass needs a new form, since the first one is closed by then. The streamed flag tells a
    // failed Escape (1) from a failed click (0).
    for (const bool escape : {false, true}) {
        TAboutForm form;
        form.show();
        if (escape)
            QTest::keyClick(&form, Qt::Key_Escape);
        else
            QTest::mouseClick(form.ButtonOK(), Qt::LeftButton);
        EXPECT_FALSE(form.isVisible()) << escape;
    }
}

}  // namespace
