// Mode 100: the signature wizard as the mode's window, ended by Cancel or
// its close box, deaf to log lines.

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "platform/ui/FakeFileChooser.h"
#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/widgets/SignatureCreateWizard.h"
#include "recovery/ui/wizard/SignatureWizardMode.h"
#include "tests/recovery/ui/ModeTestSupport.h"

namespace recovery::ui {
namespace {

class SignatureWizardMode : public ::testing::Test, protected test_support::ProgramFolderSetup {
protected:
    // The program folder setup is a base class, so it is complete before the registry, application
    // and computer members are built.
    SignatureWizardMode() : ProgramFolderSetup(nullptr)
    {
        previousChooser_ = platform::ui::installFileChooser(chooser_);
        computer_.FileTypes().LoadFileTypes();
    }
    ~SignatureWizardMode() override { platform::ui::installFileChooser(previousChooser_); }

    // Runs mode 100; `during` runs once the loop waits.
    bool runMode(std::function<void(CSignatureCreateWizard&)> during)
    {
        ModeWindowFactories factories;
        // Wraps the real factory, so the window under test is the one the mode makes; the wrapper
        // just notes the wizard and schedules the test's step.
        factories.signatureWizard = [this, during](CApp& app, int mode) {
            ModeWindow made = MakeSignatureWizardModeWindow(app, mode);
            wizard_ = qobject_cast<CSignatureCreateWizard*>(made.window);
            // A zero timer fires only once events are processed, after this factory has returned.
            // With the window as its context, the step is dropped if the window is destroyed
            // first.
            QTimer::singleShot(0, made.window, [this, during] { during(*wizard_); });
            return made;
        };
        return test_support::RunModeLoop(app_, kModeSignatureWizard, std::move(factories));
    }

    // Member order matters: the registry comes before the application, and the application before
    // the computer that is built on it.
    fwtest::ScopedRegistry registry_;
    CApp app_;
    CLocalComputer computer_{app_};
    std::shared_ptr<platform::ui::FakeFileChooser> chooser_ = std::make_shared<platform::ui::FakeFileChooser>();
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
    // Does not own the wizard; it turns null when the wizard is destroyed, which the cancel test
    // relies on.
    QPointer<CSignatureCreateWizard> wizard_;
};

TEST_F(SignatureWizardMode, CancelAndTheCloseBoxEndTheModeAndAddNothing)
{
    // Taken before both runs, so a type added by either one would show in the comparison.
    const std::size_t types = computer_.FileTypes().Types().size();
    for (const bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        // Set inside the step and checked after the loop; otherwise a step that never ran would
        // let its expectations pass unnoticed.
        bool sawWizard = false;
        EXPECT_TRUE(runMode([&](CSignatureCreateWizard& wizard) {
            sawWizard = true;
            EXPECT_EQ(app_.MainWindow(), &wizard);
            EXPECT_EQ(app_.LogWindow(), &wizard);
            EXPECT_EQ(wizard.GetActiveIndex(), signature_pages::kSamples);
            // A log line reaches the wizard and changes nothing.
            computer_.Log().Info("a line for the log window");
            QApplication::processEvents();
            EXPECT_FALSE(wizard.HasEnded());
            if (closeBox) wizard.close();
            else wizard.PressCancel();
        }));
        EXPECT_TRUE(sawWizard);
        // Gives a window deletion still pending after the loop the chance to happen before the
        // pointer is checked.
        for (int i = 0; i < 4; ++i) QApplication::processEvents();
        EXPECT_TRUE(wizard_.isNull());
        EXPECT_EQ(computer_.FileTypes().Types().size(), types);
    }
}

TEST_F(SignatureWizardMode, TheWizardMailsToTheMakersSite)
{
    EXPECT_EQ(SignatureMailRecipient(), "signatures@www.fernwright.example");
    EXPECT_TRUE(runMode([this](CSignatureCreateWizard& wizard) {
        EXPECT_EQ(wizard.MailRecipient(), "signatures@www.fernwright.example");
        // Compares addresses: the wizard has to work on the computer's own database, not on a copy
        // with equal contents.
        EXPECT_EQ(&wizard.FileTypes(), &computer_.FileTypes());
        // Ends the mode, so that the loop started by runMode() can return.
        wizard.PressCancel();
    }));
}

}  // namespace
}  // namespace recovery::ui
