// The About box over the real wizard sheet: its links reach the program's
// web commands through the sheet.

#include <QLabel>
#include <QTest>

#include "recovery/ui/dialogs/AboutDlg.h"
#include "tests/recovery/ui/wizard/WizardTestSupport.h"

namespace recovery::ui::wizard_test {
namespace {

class WizardAbout : public WizardFixture {};

TEST_F(WizardAbout, TheWebLinkOpensTheProductPageThroughTheSheet)
{
    app_.SetAboutBoxFactory(ShowAboutDialog);
    QPointer<QWidget> aboutParent;
    bool clicked = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* about = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (clicked || !about || about->objectName() != "100" || !about->isVisible()) return;
        clicked = true;
        aboutParent = about->parentWidget();
        QTest::mouseClick(about->findChild<QLabel*>("1057"), Qt::LeftButton, {}, QPoint(4, 4));
    });
    poll.start(5);

    EXPECT_TRUE(runMode([this](CWizardMode_Main& wizard) {
        wizard.OnCommand(wizard_commands::kAbout);  // returns when the box has ended
        drain();
        app_.PostQuit();
    }));
    EXPECT_TRUE(clicked);
    EXPECT_EQ(aboutParent, wizard_.data());
    ASSERT_EQ(shell_->requests.size(), 1u);
    EXPECT_EQ(shell_->requests[0].target,
              CApp::MakeTrackedUrl(std::string(CApp::kMakerSite) + CApp::kProductPath, "OnHelp"));
    delete wizard_;
}

}  // namespace
}  // namespace recovery::ui::wizard_test
