// The initialization wizard through RunSettingsInitWizard, offscreen: its
// route, filling, the checks of "&Finish", what each choice does to the
// settings, the sound theme preview, the test e-mail and the shipped sounds.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/ui/tools/SettingsInitWizard.h"
#include "backup/ui/tools/SettingsInitWizardSoundPreview.h"
#include "platform/core/ProgramFolder.h"
#include "platform/sound/FakeSoundPlayer.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/SystemTrayScope.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::ui::FakeMessageBoxes;

// Runs the modal wizard from inside its own event loop. Run queues an action on a zero timer, then
// blocks in RunSettingsInitWizard until the action or Run itself closes the form. Tests prepare
// GlobalSettings() and the autostart entry before Run, press the form's widgets inside the action,
// and afterwards compare the result, the settings and what the fake message boxes and fake player
// recorded. Those settings, the installed fakes and the program folder live outside the fixture,
// so it resets them on both sides of a test, and tests that loop over rows reset what they share
// between rows.
class InitWizard : public testing::Test {
public:
    // Members are initialized in the order of their declaration, so boxes_ and player_ exist by
    // the time the install calls take them. Each install call returns what was installed before,
    // which the destructor puts back.
    InitWizard()
        : boxes_(std::make_shared<FakeMessageBoxes>()),
          player_(std::make_shared<platform::sound::FakeSoundPlayer>()),
          previousBoxes_(platform::ui::installMessageBoxes(boxes_)),
          previousPlayer_(platform::sound::installSoundPlayer(player_))
    {
        GlobalSettings() = TGlobalSettings();
        PublishSettings();
        RemoveAutoStart();
        // The temporary folder holds no Media folder, so theme files looked up below it are not
        // found; the preview test counts on that.
        platform::setProgramFolderOverride(program_.path());
    }
    // This body runs before any member is destroyed, so registry_ still covers RemoveAutoStart and
    // program_ still exists while the override is dropped.
    ~InitWizard() override
    {
        platform::setProgramFolderOverride({});
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::sound::installSoundPlayer(previousPlayer_);
        RemoveAutoStart();
        GlobalSettings() = TGlobalSettings();
        PublishSettings();
    }

    // Runs the wizard and calls `act` once it shows; a wizard `act` leaves
    // open is closed. Returns the wizard's result.
    int Run(const std::function<void(TSettingsInitWizardForm&)>& act)
    {
        // Tests call Run several times on one fixture, so an answer from an earlier wizard must
        // not survive into the next one.
        importWanted = newTaskWanted = false;
        // The timer is bound to this object. Should the wizard return before the timer fires,
        // leaving Run destroys the context and with it the pending call, whose captured references
        // would be dead by then.
        QObject context;
        // A zero timer waits for an event loop, and the next one to run is the wizard's own, so
        // the lambda finds the form already open as the active modal widget.
        QTimer::singleShot(0, &context, [&] {
            auto* wizard = dynamic_cast<TSettingsInitWizardForm*>(QApplication::activeModalWidget());
            ASSERT_NE(wizard, nullptr);
            // Keeps the wait after each previewed sound short. It is set before act, so a test
            // that needs longer waits can override it.
            wizard->PreviewWaitMs = 10;
            act(*wizard);
            if (wizard->isVisible()) {
                leftOpen = true;
                // Close is disabled on the last page, and click() does nothing on a disabled
                // button; without this line a wizard left there would block Run for good.
                wizard->BottomCloseButton->setEnabled(true);
                wizard->BottomCloseButton->click();
            }
        });
        // Setting this after queuing the timer is still early enough, because the lambda cannot
        // run before the event loop starts in the next line.
        leftOpen = false;
        return RunSettingsInitWizard(importWanted, newTaskWanted);
    }

    // click() runs the handlers before it returns, so the page has changed when the next step
    // reads it. A disabled Next button ignores the click, and the page then stays where it is.
    static void next(TSettingsInitWizardForm& w, int times = 1)
    {
        for (int i = 0; i < times; ++i) w.BottomNextButton->click();
    }

    // Stays first among the members: it is then set up before the constructor body first calls
    // RemoveAutoStart and is destroyed after the destructor's last call.
    fwtest::ScopedRegistry registry_;
    fwtest::TempDir program_;
    // boxes_ and player_ must stay declared above the two previous ones, whose initializers read
    // them.
    std::shared_ptr<FakeMessageBoxes> boxes_;
    std::shared_ptr<platform::sound::FakeSoundPlayer> player_;
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::sound::SoundPlayer> previousPlayer_;
    // The two answers the wizard gives about the ticks on its last page, valid for the latest Run
    // only.
    bool importWanted = false;
    bool newTaskWanted = false;
    // True when the action returned with the wizard still visible and Run had to close it.
    bool leftOpen = false;
};

// ---- Navigation ----

TEST_F(InitWizard, RouteFollowsTheEmailChoice)
{
    // What the user can see of the route at one moment: the page index and the state of the four
    // bottom buttons.
    struct Shown {
        int page;
        bool back, next, nextVisible, finishVisible, close;
    };
    // With e-mail alerts the route is 0, 1, 2, 3, 4, 5; without them page 4 is skipped and Next
    // leads from 3 straight to 5.
    for (bool email : {true, false}) {
        SCOPED_TRACE(email ? "with e-mail alerts" : "without e-mail alerts");
        Run([&](TSettingsInitWizardForm& w) {
            // isHidden() tells whether the button itself was hidden, whatever the state of its
            // parents.
            auto state = [&] {
                return Shown{w.PageControl->currentIndex(), w.BottomBackButton->isEnabled(),
                             w.BottomNextButton->isEnabled(), !w.BottomNextButton->isHidden(),
                             !w.BottomFinishButton->isHidden(), w.BottomCloseButton->isEnabled()};
            };
            // EXPECT rather than ASSERT, so one wrong step reports each differing field together
            // with the place on the route.
            auto expect = [&](const Shown& want, const char* where) {
                const Shown got = state();
                EXPECT_EQ(got.page, want.page) << where;
                EXPECT_EQ(got.back, want.back) << where;
                EXPECT_EQ(got.next, want.next) << where;
                EXPECT_EQ(got.nextVisible, want.nextVisible) << where;
                EXPECT_EQ(got.finishVisible, want.finishVisible) << where;
                EXPECT_EQ(got.close, want.close) << where;
            };
            EXPECT_EQ(w.windowTitle(), "Vellumkeep Initialization Wizard");
            expect({0, false, true, true, false, true}, "start");
            next(w, 3);
            expect({3, true, true, true, false, true}, "alert page");
            // Clicks only when the tick differs from the wanted one, so the test does not depend
            // on how the wizard opens.
            if (w.AlertsStyleEmailCheckBox->isChecked() != email) w.AlertsStyleEmailCheckBox->click();
            next(w);
            if (email) {
                expect({4, true, true, true, false, true}, "e-mail page");
                next(w);
            }
            // On the last page Finish takes the place of Next, and Close is disabled along with
            // it.
            expect({5, true, false, false, true, false}, "last page");
            w.BottomBackButton->click();
            // Back must skip the same page as Next did: from 5 it returns to 4 with e-mail alerts
            // and to 3 without them.
            expect({email ? 4 : 3, true, true, true, false, true}, "back from the last page");
        });
    }
}

// Ties three things together that can drift apart: the wizard's pages, the step labels on its
// welcome page and the help text. Adding a page means adding a label and a help item too.
TEST_F(InitWizard, WelcomeAndHelpListOneStepPerPageAfterTheWelcome)
{
    const std::string help = fwtest::readFile(std::filesystem::path(FW_RUNTIME_DIR) / "help/files/initwizard.html");
    int helpSteps = 0;
    // Counts each plain "<li>" in the help file, so a second list there, or an item tag with
    // attributes, would change the result. Searching from at + 1 steps past the match just
    // counted.
    for (std::size_t at = help.find("<li>"); at != std::string::npos; at = help.find("<li>", at + 1)) ++helpSteps;
    Run([&](TSettingsInitWizardForm& w) {
        // The welcome page is not a step of its own. With the last page at index 5 there are 6
        // pages, hence 5 steps.
        const int pages = w.PageControl->count() - 1;
        // The anchored pattern takes only names that end in digits right after the prefix, so
        // other labels do not count as steps.
        const auto steps = w.findChildren<QLabel*>(QRegularExpression("^WelcomeStepLabel[0-9]+$"));
        EXPECT_EQ(steps.size(), pages);
        EXPECT_EQ(helpSteps, pages);
    });
}

// The launch page tells what the background start does on a desktop
// without a tray, and says nothing of it where a tray is.
TEST_F(InitWizard, TheLaunchPageTellsWhatHappensWithoutATray)
{
    for (const bool tray : {true, false}) {
        SCOPED_TRACE(tray ? "with a tray" : "without a tray");
        // Must be in place before Run builds the wizard, because the note exists or not depending
        // on the tray.
        const fwtest::SystemTrayScope desktop(tray);
        Run([&](TSettingsInitWizardForm& w) {
            next(w);
            auto* note = w.findChild<QLabel*>("LaunchNoTrayNoteLabel");
            // With a tray the label must be absent, not merely hidden. A failing ASSERT leaves
            // only this lambda, and Run then closes the wizard.
            ASSERT_EQ(note != nullptr, !tray);
            if (!note) return;
            // isVisible() also needs the page around the label to be the current one, which the
            // single Next click before provides.
            EXPECT_TRUE(note->isVisible());
            EXPECT_TRUE(note->text().contains("no system tray")) << note->text().toStdString();
            EXPECT_TRUE(note->text().contains("minimized")) << note->text().toStdString();
        });
    }
}

// ---- Filling ----

TEST_F(InitWizard, FillingShowsTheSettings)
{
    // One starting state and what the form must show for it. set runs on the global settings
    // before the wizard opens; an empty set leaves the defaults.
    struct Row {
        const char* what;
        bool firstStart;
        bool autoStart;
        std::function<void(TGlobalSettings&)> set;
        std::function<void(TSettingsInitWizardForm&)> check;
    };
    // The first three rows cover the launch choice: on the first start it is Yes even without the
    // Run value, later it follows whether that value is there.
    const Row rows[] = {
        {"first start without the Run value: Yes", true, false, {},
         [](TSettingsInitWizardForm& w) { EXPECT_TRUE(w.LaunchYesRadioButton->isChecked()); }},
        {"later, without the Run value: No", false, false, {},
         [](TSettingsInitWizardForm& w) { EXPECT_TRUE(w.LaunchNoRadioButton->isChecked()); }},
        {"later, with the Run value: Yes", false, true, {},
         [](TSettingsInitWizardForm& w) { EXPECT_TRUE(w.LaunchYesRadioButton->isChecked()); }},
        {"KBits, priority 0",
         true, false,
         [](TGlobalSettings& s) {
             s.BandwidthMeasure = "KBits";
             s.CpuPerformance = 0;
         },
         [](TSettingsInitWizardForm& w) {
             EXPECT_EQ(w.PerformanceBandwidthLimitMeasureComboBox->currentIndex(), 0);
             EXPECT_EQ(w.PerformanceThreadPriorityComboBox->currentIndex(), 0);
         }},
        {"an unknown measure keeps the form's MBits, priority 9 none",
         true, false,
         [](TGlobalSettings& s) {
             // Differs from the known "KBits" in case and ending, so it matches no row of the
             // combo box and the form's own choice, index 1, remains.
             s.BandwidthMeasure = "Kbit";
             s.CpuPerformance = 9;
         },
         [](TSettingsInitWizardForm& w) {
             EXPECT_EQ(w.PerformanceBandwidthLimitMeasureComboBox->currentIndex(), 1);
             // Qt uses -1 for no current row, so a priority beyond the list shows as blank and not
             // as some other priority.
             EXPECT_EQ(w.PerformanceThreadPriorityComboBox->currentIndex(), -1);
         }},
        {"alert ticks and e-mail boxes, the stored password as its text",
         true, false,
         [](TGlobalSettings& s) {
             s.EventsScheduledStartBalloon = false;
             s.EventsScheduledFinishSound = false;
             s.EventsScheduledFinishEmailUse = true;
             s.EmailSmtpServer = "mail.example.org";
             s.EmailSmtpServerPort = 50025;
             s.EmailSmtpServerAuthUse = true;
             s.EmailSmtpServerAuthUser = "mailer";
             s.EmailSmtpServerAuthPassword = "smtp secret";
             s.EmailTo = "alice@example.org";
             // Saves, wipes and reloads, so the form shows what came back from storage. s refers
             // to GlobalSettings(), the object LoadSettings fills; without the wipe the values
             // just assigned would still be there and prove nothing.
             ASSERT_TRUE(SaveSettings().ok());
             s = TGlobalSettings();
             LoadSettings();
         },
         [](TSettingsInitWizardForm& w) {
             EXPECT_FALSE(w.AlertsStyleBalloonCheckBox->isChecked());
             EXPECT_FALSE(w.AlertsStyleAudioCheckBox->isChecked());
             EXPECT_TRUE(w.AlertsStyleEmailCheckBox->isChecked());
             EXPECT_EQ(w.EmailSMTPServerEdit->text(), "mail.example.org");
             EXPECT_EQ(w.EmailSMTPPortEdit->value(), 50025);
             EXPECT_TRUE(w.EmailSMTPAuthCheckBox->isChecked());
             EXPECT_TRUE(w.EmailSMTPAuthPasswordEdit->isEnabled());
             EXPECT_EQ(w.EmailSMTPAuthPasswordEdit->text(), "smtp secret");
             // The edit holds the real password, which text() returns; only its display is masked.
             EXPECT_EQ(w.EmailSMTPAuthPasswordEdit->echoMode(), QLineEdit::Password);
             EXPECT_EQ(w.EmailToEdit->text(), "alice@example.org");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GlobalSettings() = TGlobalSettings();
        // Set before row.set, so a row could still replace it.
        GlobalSettings().FirstStart = row.firstStart;
        if (row.autoStart)
            SetAutoStart();
        else
            RemoveAutoStart();
        if (row.set) row.set(GlobalSettings());
        // The checks leave the wizard open, so Run closes it and the result is the closed one.
        EXPECT_EQ(Run([&](TSettingsInitWizardForm& w) { row.check(w); }), kInitWizardClosed);
    }
}

// ---- Finish ----

TEST_F(InitWizard, FinishChecksTheEmailDetailsOnlyForEmailAlerts)
{
    // One set of e-mail details and the outcome of Finish. server and to are typed in whether or
    // not e-mail alerts are on.
    struct Row {
        const char* what;
        bool email;
        const char* server;
        const char* to;
        const char* message;  // nullptr: the wizard finishes
        const char* focused;
    };
    // The first server is two spaces, so the check has to treat white space as empty. The last row
    // leaves both details empty and must still finish, because no e-mail alert needs them.
    const Row rows[] = {
        {"a blank server", true, "  ", "alice@example.org", "The SMTP server address should not be empty.",
         "EmailSMTPServerEdit"},
        {"an empty To", true, "mail.example.org", "", "The email \"To\" field should not be empty.", "EmailToEdit"},
        {"both given", true, "mail.example.org", "alice@example.org", nullptr, nullptr},
        {"no e-mail alerts, nothing given", false, "", "", nullptr, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The fake collects boxes across rows; without this the count of 1 below would fail on the
        // second row.
        boxes_->shown.clear();
        const int result = Run([&](TSettingsInitWizardForm& w) {
            next(w, 3);
            if (w.AlertsStyleEmailCheckBox->isChecked() != row.email) w.AlertsStyleEmailCheckBox->click();
            // Both counts end on the last page: from 3 over 4 to 5 with e-mail alerts, from 3 to 5
            // without. The fields are filled only afterwards, so it is Finish that meets the bad
            // values.
            next(w, row.email ? 2 : 1);
            w.EmailSMTPServerEdit->setText(row.server);
            w.EmailToEdit->setText(row.to);
            w.BottomFinishButton->click();
            if (!row.message) return;
            EXPECT_TRUE(w.isVisible());
            ASSERT_EQ(boxes_->shown.size(), 1u);
            EXPECT_EQ(boxes_->shown[0].caption, "Error");
            EXPECT_EQ(boxes_->shown[0].text, row.message);
            // A failed check leads from the last page back to the e-mail page, where the field can
            // be corrected.
            EXPECT_EQ(w.PageControl->currentIndex(), 4);
            // focusWidget() of the window names the child that last took the focus in it, and it
            // answers even if the offscreen window is not active.
            EXPECT_EQ(w.focusWidget(), w.findChild<QWidget*>(row.focused));
        });
        // A refused Finish leaves the wizard open, so those rows end with Run closing it.
        EXPECT_EQ(result, row.message ? kInitWizardClosed : kInitWizardFinished);
        if (!row.message) {
            EXPECT_TRUE(boxes_->shown.empty());
        }
    }
}

// ---- Applying ----

TEST_F(InitWizard, ChoicesChangeExactlyTheirSettings)
{
    using Edit = std::function<void(TSettingsInitWizardForm&)>;
    using Want = std::function<void(TGlobalSettings&)>;
    // One choice and its whole effect. The settings are compared as a whole, so a choice that
    // changes an unrelated setting fails its row as well.
    struct Row {
        const char* what;
        Edit choose;
        Want changes;  // on top of the defaults with the wizard's own choices
        bool autoStartAfter;
    };
    // What Finish changes with the wizard left as it opens over the defaults
    // on the first start: launch Yes, priority row 2, MBits, the alert
    // ticks as the defaults have them (balloons, sounds on, no e-mail).
    const Want common = [](TGlobalSettings& s) {
        s.StartupRunMinimized = true;
        s.StartupShutDownAtClose = false;
        s.StartupConfirmShutdown = true;
        // The member functions return pointers to members, which lets one loop reach the separate
        // fields of each mode and event. The ticked sound box turns file sounds on too, but a
        // theme has no sound for them, so their file is empty.
        for (TRunMode mode : {rmScheduled, rmManual}) {
            s.*DefaultAlertFlagMember(mode, TAlertEvent::File, TAlertField::Sound) = true;
            s.*DefaultAlertTextMember(mode, TAlertEvent::File, TAlertField::SoundFile) = "";
        }
    };
    const Row rows[] = {
        {"unchanged", {}, {}, true},
        {"launch No",
         [](TSettingsInitWizardForm& w) { w.LaunchNoRadioButton->click(); },
         [](TGlobalSettings& s) {
             // These three are the exact opposites of the common ones, and the autostart entry
             // must be missing as well.
             s.StartupRunMinimized = false;
             s.StartupShutDownAtClose = true;
             s.StartupConfirmShutdown = false;
         },
         false},
        {"priority Idle", [](TSettingsInitWizardForm& w) { w.PerformanceThreadPriorityComboBox->setCurrentIndex(0); },
         [](TGlobalSettings& s) { s.CpuPerformance = 0; }, true},
        {"priority Low", [](TSettingsInitWizardForm& w) { w.PerformanceThreadPriorityComboBox->setCurrentIndex(1); },
         [](TGlobalSettings& s) { s.CpuPerformance = 1; }, true},
        {"priority Realtime and one task",
         [](TSettingsInitWizardForm& w) {
             // The row index is the stored value: 6 here gives CpuPerformance 6, as 0 and 1 do in
             // the rows before.
             w.PerformanceThreadPriorityComboBox->setCurrentIndex(6);
             w.PerformanceOneThreadCheckBox->click();
         },
         [](TGlobalSettings& s) {
             s.CpuPerformance = 6;
             s.DisallowSimultaneousBackup = true;
         },
         true},
        {"bandwidth in KBits",
         [](TSettingsInitWizardForm& w) {
             w.PerformanceBandwidthCheckBox->click();
             w.PerformanceBandwidthLimitValueEdit->setValue(640);
             w.PerformanceBandwidthLimitMeasureComboBox->setCurrentIndex(0);
         },
         [](TGlobalSettings& s) {
             s.BandwidthUse = true;
             // Number and unit are stored as entered, 640 and "KBits", with no conversion between
             // them.
             s.BandwidthValue = 640;
             s.BandwidthMeasure = "KBits";
         },
         true},
        {"balloons off",
         [](TSettingsInitWizardForm& w) { w.AlertsStyleBalloonCheckBox->click(); },
         [](TGlobalSettings& s) {
             // Runs over each alert event including File, in both modes, since the wizard has one
             // tick for all balloons.
             for (TRunMode mode : {rmScheduled, rmManual})
                 for (std::size_t e = 0; e < kAlertEventCount; ++e)
                     s.*DefaultAlertFlagMember(mode, static_cast<TAlertEvent>(e), TAlertField::Balloon) = false;
         },
         true},
        {"Ambient",
         [](TSettingsInitWizardForm& w) { w.AlertsStyleAudioComboBox->setCurrentIndex(1); },
         [](TGlobalSettings& s) {
             for (TRunMode mode : {rmScheduled, rmManual}) {
                 // Five of the events have a sound in a theme; File has none and keeps the empty
                 // file from the common changes. The stored paths are relative and use forward
                 // slashes, as in "Media/Ambient/Error.wav".
                 const std::pair<TAlertEvent, const char*> files[] = {
                     {TAlertEvent::Start, "TaskStarted.wav"}, {TAlertEvent::Finish, "TaskFinished.wav"},
                     {TAlertEvent::DiskSpan, "NewDisk.wav"},  {TAlertEvent::Error, "Error.wav"},
                     {TAlertEvent::Warning, "Warning.wav"}};
                 for (const auto& [event, file] : files)
                     s.*DefaultAlertTextMember(mode, event, TAlertField::SoundFile) = std::string("Media/Ambient/") + file;
             }
             // Names one field directly. The expected values and the wizard could share a wrong
             // mapping in DefaultAlertTextMember, and the comparison alone would not show it.
             EXPECT_EQ(s.EventsManualErrorSoundFile, "Media/Ambient/Error.wav");
         },
         true},
        {"audio off keeps the files",
         [](TSettingsInitWizardForm& w) { w.AlertsStyleAudioCheckBox->click(); },
         [](TGlobalSettings& s) {
             // Switches off the File sounds that the common changes switched on, which works
             // because a row's changes are applied after them.
             for (TRunMode mode : {rmScheduled, rmManual})
                 for (std::size_t e = 0; e < kAlertEventCount; ++e)
                     s.*DefaultAlertFlagMember(mode, static_cast<TAlertEvent>(e), TAlertField::Sound) = false;
             // No theme: the file sounds keep their (empty) files and stay off.
             for (TRunMode mode : {rmScheduled, rmManual})
                 s.*DefaultAlertTextMember(mode, TAlertEvent::File, TAlertField::SoundFile) = "";
         },
         true},
        {"e-mail on",
         [](TSettingsInitWizardForm& w) {
             // The fields are filled while the welcome page is still showing; the widgets of later
             // pages already exist.
             w.AlertsStyleEmailCheckBox->click();
             w.EmailSMTPServerEdit->setText("mail.example.org");
             w.EmailSMTPPortEdit->setValue(50025);
             w.EmailSMTPAuthCheckBox->click();
             w.EmailSMTPAuthUserEdit->setText("mailer");
             w.EmailSMTPAuthPasswordEdit->setText("smtp secret");
             w.EmailToEdit->setText("alice@example.org");
             w.EmailFromEdit->setText("backup@example.org");
             w.EmailSubjectEdit->setText("Report");
         },
         [](TGlobalSettings& s) {
             s.EmailSmtpServer = "mail.example.org";
             s.EmailSmtpServerPort = 50025;
             s.EmailSmtpServerAuthUse = true;
             s.EmailSmtpServerAuthUser = "mailer";
             s.EmailSmtpServerAuthPassword = "smtp secret";
             s.EmailTo = "alice@example.org";
             s.EmailFrom = "backup@example.org";
             s.EmailSubject = "Report";
             for (TRunMode mode : {rmScheduled, rmManual}) {
                 // File is left out on purpose: the wizard turns on no e-mail for single files,
                 // and the whole comparison would show it if it did.
                 for (TAlertEvent event : {TAlertEvent::Start, TAlertEvent::Finish, TAlertEvent::DiskSpan,
                                           TAlertEvent::Warning, TAlertEvent::Error}) {
                     s.*DefaultAlertFlagMember(mode, event, TAlertField::EmailUse) = true;
                     s.*DefaultAlertTextMember(mode, event, TAlertField::Email) = "alice@example.org";
                 }
                 // Only the finish alert sends the log along.
                 s.*DefaultAlertFlagMember(mode, TAlertEvent::Finish, TAlertField::EmailSendLog) = true;
             }
         },
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts again from the defaults, because the row before has finished its wizard
        // and changed the settings.
        GlobalSettings() = TGlobalSettings();
        RemoveAutoStart();
        TGlobalSettings want;
        // The common changes come first so that a row can overrule them, as launch No does with
        // all three startup settings.
        common(want);
        if (row.changes) row.changes(want);
        const int result = Run([&](TSettingsInitWizardForm& w) {
            if (row.choose) row.choose(w);
            // Runs the box's handler without a click, so the tick stays as the row left it; the
            // unchanged row still expects no e-mail alerts.
            w.AlertsStyleEmailCheckBoxClick();
            while (w.BottomNextButton->isVisible()) next(w);
            // Next is hidden on the last page, which ends the loop above on either route, with or
            // without the e-mail page.
            w.BottomFinishButton->click();
        });
        ASSERT_EQ(result, kInitWizardFinished);
        EXPECT_TRUE(GlobalSettings() == want);
        // The loops over rmScheduled and rmManual leave this field alone, so it must keep its
        // default even with sounds off. A separate check prints both values when it fails.
        EXPECT_EQ(GlobalSettings().EventsSilentFinishSound, want.EventsSilentFinishSound);
        EXPECT_EQ(IsAutoStartSet(), row.autoStartAfter);
        // Finish has to publish the settings as well as change them, since CurrentSettings() must
        // give the new values too.
        EXPECT_TRUE(*CurrentSettings() == GlobalSettings());
    }
}

// Goes through the ways of leaving without Finish first, while the settings are still untouched,
// and only then through Finish, which changes them.
TEST_F(InitWizard, OnlyFinishAppliesAndAnswers)
{
    // A copy, taken before the first wizard opens, for the comparison after the three exits.
    const TGlobalSettings before = GlobalSettings();
    EXPECT_EQ(Run([](TSettingsInitWizardForm& w) { w.WelcomeRunMaintenanceButton->click(); }), kInitWizardMaintenance);
    EXPECT_EQ(Run([](TSettingsInitWizardForm& w) {
                  // Makes a choice that would change the startup settings if closing applied it.
                  w.LaunchNoRadioButton->click();
                  w.BottomCloseButton->click();
              }),
              kInitWizardClosed);
    EXPECT_EQ(Run([](TSettingsInitWizardForm& w) {
                  // Four clicks reach the last page because e-mail alerts are off by default.
                  // Close is disabled there, but the window can still be closed.
                  next(w, 4);
                  w.close();  // the close box, also on the last page
              }),
              kInitWizardClosed);
    // Speaks for the last Run only: the wizard closed by itself there and Run did not have to
    // help.
    EXPECT_FALSE(leftOpen);
    EXPECT_TRUE(GlobalSettings() == before);
    EXPECT_FALSE(IsAutoStartSet());

    // All four combinations, so swapped answers would show in the first two. The first pair spells
    // out its type because the loop deduces the type of the others from it.
    for (const auto& [import, create] : {std::pair{false, true}, {true, false}, {true, true}, {false, false}}) {
        EXPECT_EQ(Run([&](TSettingsInitWizardForm& w) {
                      next(w, 4);
                      if (w.FinishImportCheckBox->isChecked() != import) w.FinishImportCheckBox->click();
                      if (w.FinishCreateCheckBox->isChecked() != create) w.FinishCreateCheckBox->click();
                      w.BottomFinishButton->click();
                  }),
                  kInitWizardFinished);
        EXPECT_EQ(importWanted, import);
        EXPECT_EQ(newTaskWanted, create);
    }
}

// ---- Sound themes ----

TEST_F(InitWizard, PreviewPlaysTheThemeUntilStopped)
{
    const std::string media = (program_ / "Media").string();
    // All five in order, with full paths below the program folder (none of
    // the files exists here: each is tried, and no message shows).
    Run([&](TSettingsInitWizardForm& w) {
        // Page 3 holds the alert ticks and the theme choice.
        next(w, 3);
        w.AlertsStyleAudioComboBox->setCurrentIndex(1);
        // The click returns only when the preview is over, which is why Preview() is already null
        // in the next line.
        w.AlertsStyleAudioPlayButton->click();
        EXPECT_EQ(w.Preview(), nullptr);
    });
    // The order is that of the preview, not of the alert events: the new disk sound comes last. A
    // preview that runs to its end records no "stop".
    EXPECT_EQ(player_->calls, (std::vector<std::string>{
                                  "play " + media + "/Ambient/TaskStarted.wav", "play " + media + "/Ambient/TaskFinished.wav",
                                  "play " + media + "/Ambient/Warning.wav", "play " + media + "/Ambient/Error.wav",
                                  "play " + media + "/Ambient/NewDisk.wav"}));
    EXPECT_TRUE(boxes_->shown.empty());

    // Stop during the second sound: no further sound, the marker stays.
    player_->calls.clear();
    Run([&](TSettingsInitWizardForm& w) {
        next(w, 3);
        // Gives the timers known positions: the first sound's wait runs from 0 to 400 ms, the
        // second one's from 400 to 800 ms.
        w.PreviewWaitMs = 400;
        // The first timer fires in the first sound's wait, the second one
        // halfway through the second sound's.
        QTimer::singleShot(0, &w, [&] {
            ASSERT_NE(w.Preview(), nullptr);
            EXPECT_TRUE(w.Preview()->isVisible());
            EXPECT_EQ(w.Preview()->windowTitle(), "Sound Theme Playback");
            EXPECT_TRUE(w.Preview()->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
            EXPECT_EQ(w.Preview()->MarkerRow(), 0);
            // Counted from the start of the first wait, 600 ms is 200 ms into the second, so there
            // is slack on both sides on a slow machine.
            QTimer::singleShot(600, &w, [&] {
                ASSERT_NE(w.Preview(), nullptr);
                EXPECT_EQ(w.Preview()->MarkerRow(), 1);
                w.AlertsStyleAudioStopButton->click();
                // The preview still exists here, because this handler runs inside its wait; the
                // play click can unwind only after the handler returns.
                EXPECT_EQ(w.Preview()->MarkerRow(), 1);
            });
        });
        // Must follow the timer setup, since this call blocks for as long as the preview lasts.
        w.AlertsStyleAudioPlayButton->click();
    });
    // No theme was chosen here, so the wizard's initial one plays. The single "stop" with nothing
    // after it shows that the third sound never started.
    EXPECT_EQ(player_->calls, (std::vector<std::string>{"play " + media + "/Male Voice/MaleTaskStarted.wav",
                                                        "play " + media + "/Male Voice/MaleTaskFinished.wav", "stop"}));

    // Closing the wizard during the preview ends it the same way.
    player_->calls.clear();
    const int result = Run([&](TSettingsInitWizardForm& w) {
        next(w, 3);
        w.PreviewWaitMs = 200;
        // Fires within the first sound's 200 ms wait, so the wizard closes while the play click is
        // still running. Run then finds it invisible and leaves it alone.
        QTimer::singleShot(0, &w, [&] { w.close(); });
        w.AlertsStyleAudioPlayButton->click();
    });
    EXPECT_EQ(result, kInitWizardClosed);
    EXPECT_EQ(player_->calls,
              (std::vector<std::string>{"play " + media + "/Male Voice/MaleTaskStarted.wav", "stop"}));
}

// Looks at the real runtime folder rather than the fixture's temporary program folder, so a
// missing or damaged sound file fails here.
TEST_F(InitWizard, ShippedSoundsLieBesideTheProgram)
{
    const std::filesystem::path folder = std::filesystem::path(FW_RUNTIME_DIR) / "Media";
    for (const TSoundTheme& theme : kSoundThemes)
        for (const char* file : {theme.started, theme.finished, theme.warning, theme.error, theme.newDisk}) {
            const std::filesystem::path path = folder / theme.folder / file;
            SCOPED_TRACE(path.string());
            const std::string bytes = fwtest::readFile(path);
            // The usual header of a WAVE file takes 44 bytes, so a file of that size or less holds
            // no sound.
            ASSERT_GT(bytes.size(), 44u);
            EXPECT_EQ(bytes.substr(0, 4), "RIFF");
            // Bytes 4 to 7 between the two tags hold the file's size field, which is not checked.
            EXPECT_EQ(bytes.substr(8, 4), "WAVE");
            const std::size_t data = bytes.find("data");
            ASSERT_NE(data, std::string::npos);
            // The four bytes after the "data" tag give the length of the sound, lowest byte first.
            // Bytes 16, 39, 0, 0 make 16 + 39 * 256 = 10000. Reading them as unsigned keeps values
            // above 127 from turning negative.
            const auto* size = reinterpret_cast<const unsigned char*>(bytes.data() + data + 4);
            EXPECT_GT(size[0] | size[1] << 8 | size[2] << 16 | size[3] << 24, 0);
        }

    // The names the settings store, by default and from a theme, name those files as they are.
    std::vector<std::string> stored;
    const TGlobalSettings defaults;
    // The lambda is compiled once for each type of setting. if constexpr drops the body for other
    // kinds, whose fields need not have empty(), and the reference has to be stripped from the
    // type of info before its kind can be read.
    forEachSetting(defaults, [&](const auto& info, const auto& field) {
        if constexpr (std::remove_cvref_t<decltype(info)>::kind == SettingKind::Sound)
            if (!field.empty()) stored.push_back(field);
    });
    // Guards the loop below, which would pass unnoticed if a default name became empty and dropped
    // out of the list.
    EXPECT_EQ(stored.size(), 10u);
    for (const TSoundTheme& theme : kSoundThemes)
        for (const char* file : {theme.started, theme.finished, theme.warning, theme.error, theme.newDisk})
            stored.push_back(SoundThemeFile(theme, file));
    // Stored names begin with "Media/", so they are joined to the parent of the Media folder, the
    // way the program folder is used at run time.
    for (const std::string& name : stored)
        EXPECT_TRUE(std::filesystem::is_regular_file(folder.parent_path() / name)) << name;
}

// ---- Test e-mail ----

TEST_F(InitWizard, TestEmailUsesThePageValues)
{
    fwtest::SmtpSink sink;
    ASSERT_NE(sink.port(), 0);
    // A server name that cannot resolve. If the test button used the stored settings instead of
    // the edits, no mail would arrive.
    GlobalSettings().EmailSmtpServer = "unused.invalid";
    Run([&](TSettingsInitWizardForm& w) {
        // E-mail alerts are off by default, so this click turns them on and four Next clicks end
        // on page 4 instead of 5.
        w.AlertsStyleEmailCheckBox->click();
        next(w, 4);
        ASSERT_EQ(w.PageControl->currentIndex(), 4);
        w.EmailSMTPServerEdit->setText("127.0.0.1");
        // The typed digits replace the old port only because it is selected; otherwise they would
        // be inserted beside it. Typing also covers the keyboard path that setValue() would
        // bypass.
        w.EmailSMTPPortEdit->selectAll();
        QTest::keyClicks(w.EmailSMTPPortEdit, QString::number(sink.port()));
        w.EmailToEdit->setText("alice@example.org");
        w.EmailFromEdit->setText("wizard@example.org");
        w.EmailSubjectEdit->setText("Wizard test");
        w.EmailTestButton->click();
    });
    ASSERT_EQ(boxes_->shown.size(), 1u);
    EXPECT_EQ(boxes_->shown[0].caption, "Information");
    const auto got = sink.next();
    // Nothing may have been delivered, so this is checked before got is dereferenced.
    ASSERT_TRUE(got);
    const fwtest::DeliveredMail mail = fwtest::readDelivered(*got);
    EXPECT_EQ(mail.from, "wizard@example.org");
    EXPECT_EQ(mail.to, "alice@example.org");
    EXPECT_EQ(mail.subject, "Wizard test");
}

}  // namespace

namespace {

// Produces pictures for looking at and compares nothing. It is skipped unless the environment
// variable names a folder.
TEST_F(InitWizard, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out(folder);
    // Set before Run, because the wizard fills its fields from the settings when it opens.
    GlobalSettings().EmailSmtpServer = "smtp.example.org";
    GlobalSettings().EmailTo = "Alice Walker <alice@example.org>";
    GlobalSettings().EmailFrom = "Backup Server <backup@example.org>";
    Run([&](TSettingsInitWizardForm& w) {
        auto shoot = [&](QWidget& window, const char* name) {
            // Handling one event can post another, such as a layout followed by a repaint, so
            // several rounds run before the window is grabbed.
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            // save() creates no folders, so the named folder has to exist or each picture fails
            // here.
            EXPECT_TRUE(window.grab().save(QString::fromStdString((out / name).string())));
        };
        shoot(w, "SettingsInitWizardForm-Welcome.png");
        next(w, 3);
        // Puts the e-mail page on the route, so the next click lands on it and not on the last
        // page.
        w.AlertsStyleEmailCheckBox->click();
        shoot(w, "SettingsInitWizardForm-AlertsStyle.png");
        next(w);
        shoot(w, "SettingsInitWizardForm-Email.png");
        // Lives on the stack with the wizard as its parent. It is destroyed when the lambda ends,
        // before the wizard, and leaves the parent's child list by itself, so it is not deleted
        // twice.
        TSoundThemePreviewForm preview(&w);
        preview.show();
        shoot(preview, "SoundThemePreviewForm.png");
    });
}

}  // namespace
