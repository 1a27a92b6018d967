// The Event Alerts and Email Settings pages offscreen, through
// EditTaskProperties: the three alert sets and their stored form, the
// blocks' enabling, sounds with a fake player, test e-mails against a real
// SMTP sink, a send that blocks, and the e-mail page's load and store.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/Utils.h"
#include "backup/ui/taskprop/EmailSettingsBlock.h"
#include "backup/ui/taskprop/EventAlertBlock.h"
#include "backup/ui/taskprop/TaskPropAlertsPages.h"
#include "backup/ui/taskprop/TestEmail.h"
#include "platform/core/ProgramFolder.h"
#include "platform/net/FakeMailSender.h"
#include "platform/registry/RegExport.h"
#include "platform/sound/FakeSoundPlayer.h"
#include "platform/ui/FakeFileChooser.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TestEnvironment.h"

namespace {

using taskproptest::control;

using platform::ui::MessageIcon;
using taskproptest::TaskDialogHarness;
using taskproptest::ExportKey;
using taskproptest::MakeValidTask;

// Loops over the blocks use this list. The file event has no e-mail controls and the disk-span
// dialog tick is disabled, so such loops need an exception for each.
constexpr TAlertEvent kEvents[] = {TAlertEvent::Start, TAlertEvent::File,    TAlertEvent::DiskSpan,
                                   TAlertEvent::Error, TAlertEvent::Warning, TAlertEvent::Finish};
// The order has to match the set combo box: index 0 shows the scheduled set, 1 the manual one and
// 2 the silent one.
constexpr TRunMode kModes[] = {rmScheduled, rmManual, rmSilent};

// An unset variable gives a readable placeholder instead of a path built from null, so the golden
// comparison fails and its message says why.
std::string sourceFile(const char* relative)
{
    const char* sourceDir = std::getenv("FW_SOURCE_DIR");
    return sourceDir ? fwtest::readFile(std::filesystem::path(sourceDir) / relative) : "<FW_SOURCE_DIR unset>";
}

// Builds a control's object name: Finish with "EmailEdit" gives "EventsFinishEmailEdit".
std::string blockName(TAlertEvent event, std::string_view suffix)
{
    return "Events" + std::string(AlertEventName(event)) + std::string(suffix);
}

// No colour group is passed, so Qt uses the one that matches the widget's present state. A
// disabled box is therefore judged by its disabled colour.
QColor base(QWidget* widget)
{
    return widget->palette().color(QPalette::Base);
}

// The task's own e-mail settings, custom.
void setCustomEmail(TTask& task, const TTaskPropEmailBoxes& v)
{
    // While this flag is set the program defaults are used for sending, and the values below would
    // have no effect.
    task.EmailSettingsUseDefault = false;
    task.SmtpServer = v.server;
    task.SmtpServerPort = v.port;
    task.SmtpServerAuthUse = v.authUse;
    task.SmtpServerAuthUser = v.user;
    task.SmtpServerAuthPassword = v.password;
    task.EmailTo = v.to;
    task.EmailFrom = v.from;
    task.EmailSubject = v.subject;
}

// Fixture that swaps the process-wide sound player and file chooser for fakes and starts each test
// from default settings. The destructor puts everything back, so tests don't depend on their
// order.
class TaskPropAlerts : public testing::Test {
protected:
    TaskPropAlerts()
        : player_(std::make_shared<platform::sound::FakeSoundPlayer>()),
          chooser_(std::make_shared<platform::ui::FakeFileChooser>()),
          previousPlayer_(platform::sound::installSoundPlayer(player_)),
          previousChooser_(platform::ui::installFileChooser(chooser_))
    {
        // The remembered page outlives a dialog, so it is reset before each test.
        ResetRememberedTaskPropPage();
        // The fixture and the tests follow a change to GlobalSettings with PublishSettings, before
        // a dialog is opened.
        GlobalSettings() = TGlobalSettings();
        PublishSettings();
    }
    ~TaskPropAlerts() override
    {
        platform::sound::installSoundPlayer(previousPlayer_);
        platform::ui::installFileChooser(previousChooser_);
        // Takes off the sender that the held-send test installs. Left in place it would swallow
        // the messages that other tests expect at the SMTP sink.
        platform::net::installMailSender(nullptr);
        GlobalSettings() = TGlobalSettings();
        PublishSettings();
    }

    // Opens the dialog on a page and acts on it; OK afterwards when asked.
    bool onPage(TTask& task, int page, const std::function<void(TTaskPropertiesForm&)>& act, bool ok = false)
    {
        // The result comes from the harness: the tests expect true after OK and false after the
        // Cancel button. OK is clicked last because it closes the form that the action works on.
        return harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            form.SelectPage(page);
            act(form);
            if (ok) form.OkButton()->click();
        });
    }

    // The two colours a box can be painted in: the normal edit background while it is usable, and
    // the button colour while it is switched off. Both are taken from the active group, whatever
    // state the tested widget is in.
    const QColor window_ = QApplication::palette().color(QPalette::Active, QPalette::Base);
    const QColor face_ = QApplication::palette().color(QPalette::Active, QPalette::Button);

    // Declared first, so it is in place before the constructor body publishes settings and is
    // destroyed after the harness and the fakes.
    fwtest::ScopedRegistry registry_;
    TaskDialogHarness harness_;
    std::shared_ptr<platform::sound::FakeSoundPlayer> player_;
    std::shared_ptr<platform::ui::FakeFileChooser> chooser_;
    // Members are initialised in the order of declaration, and the installing calls take player_
    // and chooser_. These two must stay below the fakes, or the calls would read pointers that
    // aren't built yet.
    std::shared_ptr<platform::sound::SoundPlayer> previousPlayer_;
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
};

// ---- The three alert sets ----

// What the scripted user leaves in a set: every tick the user can reach
// flipped, every box given a text of its own.
TEventAlertsRec edited(const TEventAlertsRec& before, TRunMode mode)
{
    // Starting from a copy keeps whatever the loop doesn't touch, such as the disk-span dialog
    // tick.
    TEventAlertsRec after = before;
    for (const TAlertSlot& slot : kAlertSlots) {
        TEventAlert& alert = after[slot.event];
        // Mode and event together make each text unique, for example "/sounds/SilentError.wav", so
        // a value that lands in the wrong set or block shows up as a difference.
        const std::string tag = std::string(RunModeName(mode)) + std::string(AlertEventName(slot.event));
        if (slot.field == TAlertField::SoundFile)
            alert.SoundFile = "/sounds/" + tag + ".wav";
        else if (slot.field == TAlertField::Email)
            alert.Email = tag + "@example.org";
        else if (!(slot.event == TAlertEvent::DiskSpan && slot.field == TAlertField::Dialog))
            alert.*AlertFlagMember(slot.field) = !(before[slot.event].*AlertFlagMember(slot.field));
    }
    return after;
}

// Does what `edited` describes, through the controls, on the set shown.
void editShownSet(TTaskPropertiesForm& form, TRunMode mode)
{
    for (const TAlertSlot& slot : kAlertSlots) {
        const std::string name = blockName(slot.event, "");
        TEventAlertBlock& block = form.GetPage<TEventsPage>().Block(slot.event);
        QWidget* field = block.FieldControl(slot.field);
        // A failed ASSERT leaves only this function; the calling test carries on with the set
        // partly edited.
        ASSERT_NE(field, nullptr) << name << AlertFieldName(slot.field);
        // setText works on a disabled box too, so it doesn't matter whether the tick that governs
        // the box comes before or after it. A default address filled in by ticking is overwritten,
        // and a text already typed is kept.
        if (auto* box = qobject_cast<QLineEdit*>(field)) {
            const std::string tag = std::string(RunModeName(mode)) + std::string(AlertEventName(slot.event));
            box->setText(QString::fromStdString(slot.field == TAlertField::SoundFile ? "/sounds/" + tag + ".wav"
                                                                                     : tag + "@example.org"));
        } else {
            qobject_cast<QAbstractButton*>(field)->click();  // the disabled disk-span dialog tick stays
        }
    }
}

// Edits all three sets through the controls, then compares the task with what edited() predicts,
// and its registry form with a golden export.
TEST_F(TaskPropAlerts, EverySetKeepsItsChangesAndOkStoresTheGoldenForm)
{
    const std::string key = std::string(kSectionTasks) + "\\Alerts";
    TTask task;
    MakeValidTask(task);
    task.ID = "0123456789ABCDEF01234";
    task.ManualAlerts[TAlertEvent::DiskSpan].Dialog = false;  // loads as it is, though the box is disabled
    // Copied before the dialog opens, because the dialog writes into the task while it is open.
    // The array is indexed by run mode, so its order must follow the values of TRunMode.
    const std::array<TEventAlertsRec, 3> original = {task.ScheduledAlerts, task.ManualAlerts, task.SilentAlerts};

    EXPECT_TRUE(onPage(task, tpEvents, [&](TTaskPropertiesForm& form) {
        auto& page = form.GetPage<TEventsPage>();
        // Custom has to be chosen first. Under the default choice the blocks are disabled, and
        // click() does nothing on a disabled button, so no tick would flip.
        control<QAbstractButton>(form, "EventsUseCustomRadioButton")->click();
        for (int i : {0, 1, 2}) {
            // Switching sets stores the one being left into the task before the next is shown, so
            // each pass also saves the edits of the pass before it.
            page.ComboBox()->setCurrentIndex(i);
            EXPECT_EQ(page.ShownSetIndex, i);
            editShownSet(form, kModes[i]);
        }
        // Away from the silent set and back: what was typed is still shown.
        page.ComboBox()->setCurrentIndex(0);
        // Filled from the controls and not from the task, so the comparison proves that the
        // scheduled set was loaded back into the blocks.
        TEventAlertsRec shown;
        for (TAlertEvent event : kEvents) page.Block(event).Store(shown[event]);
        EXPECT_EQ(shown, edited(original[rmScheduled], rmScheduled));
        page.ComboBox()->setCurrentIndex(2);
        // The silent set is left on screen: OK stores it without a switch.
        qobject_cast<QAbstractButton*>(page.Block(TAlertEvent::Warning).FieldControl(TAlertField::Balloon))->click();
    }, true));

    EXPECT_FALSE(task.EventAlertsUseDefault);
    EXPECT_EQ(task.ScheduledAlerts, edited(original[rmScheduled], rmScheduled));
    EXPECT_EQ(task.ManualAlerts, edited(original[rmManual], rmManual));
    TEventAlertsRec silent = edited(original[rmSilent], rmSilent);
    // The extra click before OK flipped this tick a second time, which brings it back to its
    // original value. If OK stored only the state from the last switch, the first flip would still
    // be there.
    silent[TAlertEvent::Warning].Balloon = original[rmSilent][TAlertEvent::Warning].Balloon;
    EXPECT_EQ(task.SilentAlerts, silent);
    EXPECT_FALSE(task.ManualAlerts[TAlertEvent::DiskSpan].Dialog);

    ASSERT_TRUE(task.SaveToRegistry(key));
    // Only the alerts subkey is exported, so changes to other task settings don't disturb the
    // golden file.
    const std::string stored = ExportKey(key + "\\EventAlerts");
    EXPECT_EQ(stored, sourceFile("tests/backup/ui/taskprop/golden/EventAlerts.reg"));
    // Writes the present export to the named file, from which a new golden file can be taken. The
    // comparison above is an EXPECT, so a mismatch still gets this far.
    if (const char* dump = std::getenv("FW_DUMP_GOLDEN")) std::ofstream(dump) << stored;
}

// Edits reach the task while the dialog is open, so Cancel has to undo them. The proof is the
// registry export of the whole task before and after.
TEST_F(TaskPropAlerts, CancelAfterEditingEverySetRestoresTheTaskByteForByte)
{
    const std::string key = std::string(kSectionTasks) + "\\Cancelled";
    TTask task;
    MakeValidTask(task);
    task.EventAlertsUseDefault = false;
    // A value that isn't blank shows that Cancel brings back the old text and doesn't merely clear
    // it.
    task.SilentAlerts[TAlertEvent::Error].SoundFile = "/sounds/error.wav";
    ASSERT_TRUE(task.SaveToRegistry(key));
    const std::string before = ExportKey(key);

    EXPECT_FALSE(onPage(task, tpEvents, [&](TTaskPropertiesForm& form) {
        auto& page = form.GetPage<TEventsPage>();
        for (int i : {0, 1, 2}) {
            page.ComboBox()->setCurrentIndex(i);
            editShownSet(form, kModes[i]);
        }
        page.ComboBox()->setCurrentIndex(1);  // stores the silent set into the task
        // Proves that the task really had changed by now; without this the final comparison would
        // also pass if the edits had never arrived.
        EXPECT_EQ(task.SilentAlerts[TAlertEvent::Error].SoundFile, "/sounds/SilentError.wav");
        form.findChild<QPushButton*>("CancelButton")->click();
    }));
    // Saved over the same key, so any edit left in the task would appear as a difference in the
    // second export.
    ASSERT_TRUE(task.SaveToRegistry(key));
    EXPECT_EQ(ExportKey(key), before);
}

TEST_F(TaskPropAlerts, ATypedSoundFileGoesAtOnceIntoTheChosenSet)
{
    TTask task;
    MakeValidTask(task);
    task.EventAlertsUseDefault = false;
    onPage(task, tpEvents, [&](TTaskPropertiesForm& form) {
        auto& page = form.GetPage<TEventsPage>();
        page.ComboBox()->setCurrentIndex(1);
        // The sound box is disabled until its tick is on, and a disabled widget ignores typed
        // keys.
        control<QAbstractButton>(form, "EventsErrorCheckBoxSound")->click();
        QTest::keyClicks(page.Block(TAlertEvent::Error).SoundEdit(), "a.wav");
        // Checked with the dialog still open and no switch of sets, so the typing itself must have
        // stored the text. The scheduled set stays empty, which shows that only the chosen set is
        // written.
        EXPECT_EQ(task.ManualAlerts[TAlertEvent::Error].SoundFile, "a.wav");
        EXPECT_EQ(task.ScheduledAlerts[TAlertEvent::Error].SoundFile, "");
    });
}

// ---- Enabling ----

TEST_F(TaskPropAlerts, BlockTicksEnableAndPaintTheirControls)
{
    struct Row {
        TAlertField tick;
        std::vector<std::string> controls;  // suffixes enabled exactly when ticked
        const char* painted;                // the box coloured by the tick
    };
    const Row rows[] = {
        {TAlertField::Sound, {"EditSound", "ButtonBrowse", "ButtonPlay", "ButtonStop"}, "EditSound"},
        {TAlertField::EmailUse, {"EmailEdit", "EmailTestButton"}, "EmailEdit"},
    };
    TTask task;
    MakeValidTask(task);
    task.EventAlertsUseDefault = false;
    onPage(task, tpEvents, [&](TTaskPropertiesForm& form) {
        auto& page = form.GetPage<TEventsPage>();
        for (const Row& row : rows) {
            for (TAlertEvent event : kEvents) {
                // The file event has no "send email" tick. The cast then gives null and the event
                // is skipped for that row.
                auto* tick = qobject_cast<QAbstractButton*>(page.Block(event).FieldControl(row.tick));
                if (!tick) continue;
                // On, off and on again covers both directions of change whatever the tick's first
                // state was, and ends with it on.
                for (bool on : {true, false, true}) {
                    SCOPED_TRACE(blockName(event, "") + " " + std::string(AlertFieldName(row.tick)) +
                                 (on ? " on" : " off"));
                    if (tick->isChecked() != on) tick->click();
                    for (const std::string& suffix : row.controls)
                        EXPECT_EQ(control<QWidget>(form, blockName(event, suffix))->isEnabled(), on) << suffix;
                    EXPECT_EQ(base(control<QWidget>(form, blockName(event, row.painted))), on ? window_ : face_);
                    // The log tick exists only in the finish block and follows the same e-mail
                    // tick, so it is checked here and not through the table.
                    if (row.tick == TAlertField::EmailUse && event == TAlertEvent::Finish) {
                        EXPECT_EQ(control<QWidget>(form, "EventsFinishEmailLogCheckBox")->isEnabled(), on);
                    }
                }
            }
        }
        // The file event sends no e-mail, and only the finish event sends the log.
        EXPECT_EQ(form.Control("EventsFileEmailUseCheckBox"), nullptr);
        for (TAlertEvent event : kEvents)
            EXPECT_EQ(form.Control(blockName(event, "EmailLogCheckBox")) != nullptr, event == TAlertEvent::Finish);
    });
}

TEST_F(TaskPropAlerts, DefaultOrCustomGovernsEveryRowControlAndTheHatch)
{
    // These names don't come from the per-event pattern; the loop below adds those that do.
    std::vector<std::string> names = {"EventsComboLabel", "EventsComboBox", "EventsScrollBox",
                                      "EventsFinishEmailLogCheckBox", "EventsFinishEmailSettingsLabel"};
    for (TAlertEvent event : kEvents) {
        // The disk-span dialog tick is left out, because it stays disabled under both choices and
        // is checked separately further down.
        for (const char* suffix : {"Label", "CheckBoxDialog", "CheckBoxBalloon", "CheckBoxSound", "EditSound",
                                   "ButtonBrowse", "ButtonPlay", "ButtonStop"})
            if (event != TAlertEvent::DiskSpan || std::string_view(suffix) != "CheckBoxDialog")
                names.push_back(blockName(event, suffix));
        if (event != TAlertEvent::File)
            for (const char* suffix : {"EmailUseCheckBox", "EmailEdit", "EmailTestButton"})
                names.push_back(blockName(event, suffix));
    }
    TTask task;
    MakeValidTask(task);
    // The sound and e-mail ticks are set in all three sets. Otherwise their boxes and buttons
    // would stay disabled under custom, and the single expectation "enabled equals custom"
    // wouldn't hold for them.
    for (TRunMode mode : kModes)
        for (TAlertEvent event : kEvents) {
            task.Alerts(mode)[event].Sound = true;
            task.Alerts(mode)[event].EmailUse = true;
        }
    onPage(task, tpEvents, [&](TTaskPropertiesForm& form) {
        auto* scroll = control<QScrollArea>(form, "EventsScrollBox");
        // A function and not a stored value, because the brush has to be read afresh after each
        // click.
        auto hatch = [&] { return scroll->viewport()->palette().brush(QPalette::Window).style(); };
        auto* disk = control<QWidget>(form, "EventsDiskSpanCheckBoxDialog");
        // Both choices are visited twice, so a state that is set correctly only the first time is
        // caught.
        for (bool custom : {false, true, false, true}) {
            SCOPED_TRACE(custom ? "custom" : "default");
            control<QAbstractButton>(form, custom ? "EventsUseCustomRadioButton" : "EventsUseDefaultRadioButton")
                ->click();
            for (const std::string& name : names) {
                QWidget* found = control<QWidget>(form, name);
                ASSERT_NE(found, nullptr);
                // Makes sure that the name belongs to the events page and not to a control on
                // another page of the form.
                EXPECT_TRUE(form.GetPage<TEventsPage>().isAncestorOf(found)) << name;
                EXPECT_EQ(found->isEnabled(), custom) << name;
            }
            EXPECT_FALSE(disk->isEnabled());
            EXPECT_EQ(hatch(), custom ? Qt::SolidPattern : Qt::DiagCrossPattern);
        }

        // Custom enables the blocks, but an unticked "Play sound" or "Send
        // email to" still keeps its own controls off.
        auto& start = form.GetPage<TEventsPage>().Block(TAlertEvent::Start);
        // Both ticks were set in the task, so one click each turns them off.
        qobject_cast<QAbstractButton*>(start.FieldControl(TAlertField::Sound))->click();
        qobject_cast<QAbstractButton*>(start.FieldControl(TAlertField::EmailUse))->click();
        // Going to default and back makes the page enable its blocks again. That is the moment
        // when a plain "enable everything" would wrongly wake the controls under an unticked box.
        control<QAbstractButton>(form, "EventsUseDefaultRadioButton")->click();
        control<QAbstractButton>(form, "EventsUseCustomRadioButton")->click();
        for (const char* suffix : {"EditSound", "ButtonBrowse", "ButtonPlay", "ButtonStop", "EmailEdit",
                                   "EmailTestButton"})
            EXPECT_FALSE(control<QWidget>(form, blockName(TAlertEvent::Start, suffix))->isEnabled()) << suffix;
        EXPECT_EQ(base(start.SoundEdit()), face_);
        // The tick itself must stay usable, or the user couldn't turn the sound on again.
        EXPECT_TRUE(control<QWidget>(form, "EventsStartCheckBoxSound")->isEnabled());
    });
}

TEST_F(TaskPropAlerts, TickingSendEmailFillsABlankAddressWithTheDefault)
{
    // Published before the dialog opens, so that the page finds this address as the default.
    GlobalSettings().EmailTo = "alerts@example.org";
    PublishSettings();
    // Each row is the stored address and the one shown after ticking. Spaces alone count as blank
    // and are replaced, while a real address is kept.
    const std::pair<const char*, const char*> rows[] = {
        {"", "alerts@example.org"},
        {"   ", "alerts@example.org"},
        {"bob@example.org", "bob@example.org"},
    };
    for (const auto& [typed, shown] : rows) {
        SCOPED_TRACE(std::string("'") + typed + "'");
        TTask task;
        MakeValidTask(task);
        task.EventAlertsUseDefault = false;
        task.ScheduledAlerts[TAlertEvent::Error].Email = typed;
        onPage(task, tpEvents, [&](TTaskPropertiesForm& form) {
            auto* box = control<QLineEdit>(form, "EventsErrorEmailEdit");
            EXPECT_EQ(box->text().toStdString(), typed);  // unticked: left alone
            // The tick starts off, so this one click turns it on and triggers the filling.
            control<QAbstractButton>(form, "EventsErrorEmailUseCheckBox")->click();
            EXPECT_EQ(box->text().toStdString(), shown);
        });
    }
}

// ---- Sounds ----

TEST_F(TaskPropAlerts, PlayStopAndBrowse)
{
    TTask task;
    MakeValidTask(task);
    task.EventAlertsUseDefault = false;
    // The expected full path of the relative name used below: it is taken from the program folder,
    // and its backslashes become separators.
    const std::string media = (platform::programFolder() / "Media/Male Voice/Male Error.wav").string();
    onPage(task, tpEvents, [&](TTaskPropertiesForm& form) {
        auto& block = form.GetPage<TEventsPage>().Block(TAlertEvent::Warning);
        control<QAbstractButton>(form, "EventsWarningCheckBoxSound")->click();
        // Each text with the call it should cause. A missing file and an empty text are passed to
        // the player as well; judging them isn't the page's job, and the check further down shows
        // that no message box appears.
        const std::pair<const char*, std::string> plays[] = {
            {"/srv/sounds/ding.wav", "play /srv/sounds/ding.wav"},
            {"Media\\Male Voice\\Male Error.wav", "play " + media},
            {"/srv/sounds/missing.wav", "play /srv/sounds/missing.wav"},
            {"", "play "},
        };
        for (const auto& [text, call] : plays) {
            block.SoundEdit()->setText(QString::fromUtf8(text));
            control<QAbstractButton>(form, "EventsWarningButtonPlay")->click();
            EXPECT_EQ(player_->calls.back(), call);
        }
        control<QAbstractButton>(form, "EventsWarningButtonStop")->click();
        EXPECT_EQ(player_->calls.back(), "stop");
        EXPECT_TRUE(harness_.boxes->shown.empty());

        block.SoundEdit()->setText("/srv/sounds/ding.wav");
        // One answer for each opening of the chooser, in order: the first picks a file, and the
        // empty second one stands for a cancelled dialog.
        chooser_->answers = {{"/srv/sounds/chime.mid"}, {}};
        control<QAbstractButton>(form, "EventsWarningButtonBrowse")->click();
        EXPECT_EQ(block.SoundEdit()->text(), "/srv/sounds/chime.mid");
        // A browsed file goes into the task at once, as a typed one does, without waiting for OK.
        EXPECT_EQ(task.ScheduledAlerts[TAlertEvent::Warning].SoundFile, "/srv/sounds/chime.mid");
        control<QAbstractButton>(form, "EventsWarningButtonBrowse")->click();  // cancelled
        EXPECT_EQ(block.SoundEdit()->text(), "/srv/sounds/chime.mid");

        // The elements are read by index next, so a wrong count has to stop here.
        ASSERT_EQ(chooser_->requests.size(), 2u);
        const platform::ui::ChooserRequest& request = chooser_->requests[0];
        EXPECT_EQ(request.kind, platform::ui::ChooserKind::Open);
        EXPECT_EQ(request.title, "Select sound file");
        EXPECT_EQ(request.startPath, "/srv/sounds/ding.wav");
        ASSERT_EQ(request.filters.size(), 2u);
        EXPECT_EQ(request.filters[0].name, "Sound Files (*.wav *.mid)");
        EXPECT_EQ(request.filters[0].patterns, (std::vector<std::string>{"*.wav", "*.mid"}));
        EXPECT_EQ(request.filters[1].patterns, (std::vector<std::string>{"*"}));
        // The second request starts from the file picked by the first, so the start path is taken
        // from the box at each click.
        EXPECT_EQ(chooser_->requests[1].startPath, "/srv/sounds/chime.mid");
    });
}

// ---- Test e-mails against a real server ----

using Delivered = fwtest::DeliveredMail;

// Each row starts its own SMTP sink, prepares the task and perhaps the page, and presses one of
// the two test buttons. It then checks the single message box and what the sink received.
TEST_F(TaskPropAlerts, TestEmailsReachTheServerWithTheRightSettings)
{
    // Selects the button: the one in the finish event's block, or the one on the e-mail page.
    enum class Test { PerEvent, Page };
    struct Row {
        const char* what;
        Test test;
        QStringList sinkArgs;
        // The sink is shut down once its port is known, so the row connects to a port where
        // nothing listens any more.
        bool closedPort;
        // Both hooks receive the port because it is known only after the row's sink has started,
        // long after this table is built.
        std::function<void(TTask&, int port)> setTask;
        std::function<void(TTaskPropertiesForm&, int port)> editPage;
        // No value means that the send must fail and the error box must appear.
        std::optional<Delivered> expected;
    };
    const std::string body = "If you see this text in your email client - \nthe test message from Vellumkeep delivered "
                             "successfully!";
    auto customSettings = [](TTask& task, int port) {
        task.EmailSettingsUseDefault = false;
        task.SmtpServer = "127.0.0.1";
        task.SmtpServerPort = port;
        task.EmailFrom = "task@example.org";
        task.EmailSubject = "Task subject";
    };
    auto typeInto = [](TTaskPropertiesForm& form, const char* name, const QString& text) {
        auto* box = form.ControlAs<QLineEdit>(name);
        box->clear();
        // Typed key by key, so the box goes through its normal input handling.
        QTest::keyClicks(box, text);
    };
    // A null user means "no authentication": the tick is turned off and the user and password
    // boxes are left alone.
    auto pageValues = [typeInto](const char* user, const char* password) {
        // Captures by value, because the returned function runs long after pageValues has ended
        // and its parameters are gone.
        return [=](TTaskPropertiesForm& form, int port) {
            form.ControlAs<QAbstractButton>("EmailUseCustomRadioButton")->click();
            typeInto(form, "EmailSMTPServerEdit", "127.0.0.1");
            auto* portBox = form.ControlAs<QSpinBox>("EmailSMTPPortEdit");
            // Selects the old number so that the typed digits replace it; otherwise they would be
            // inserted into it.
            portBox->selectAll();
            QTest::keyClicks(portBox, QString::number(port));
            auto* auth = form.ControlAs<QAbstractButton>("EmailSMTPAuthCheckBox");
            // Clicks only when the state differs, since a click toggles and would undo a tick that
            // is already right.
            if (auth->isChecked() != (user != nullptr)) auth->click();
            if (user) {
                typeInto(form, "EmailSMTPAuthUserEdit", user);
                typeInto(form, "EmailSMTPAuthPasswordEdit", password);
            }
            typeInto(form, "EmailToEdit", "page-to@example.org");
            typeInto(form, "EmailFromEdit", "Page Sender <page@example.org>");
            typeInto(form, "EmailSubjectEdit", "Page subject");
        };
    };
    const Delivered fromPage{"page@example.org", "page-to@example.org", "Page subject", body};
    const Row rows[] = {
        {"per event, task's custom settings", Test::PerEvent, {}, false, customSettings, {},
         Delivered{"task@example.org", "ops@example.org", "Task subject", body}},
        {"per event, program defaults", Test::PerEvent, {}, false,
         [](TTask& task, int port) {
             task.EmailSettingsUseDefault = true;
             // The .invalid domain is reserved and never resolves, so the send would fail if the
             // task's own server were used despite the default choice.
             task.SmtpServer = "unused.invalid";
             GlobalSettings().EmailSmtpServer = "127.0.0.1";
             GlobalSettings().EmailSmtpServerPort = port;
             GlobalSettings().EmailFrom = "defaults@example.org";
             GlobalSettings().EmailSubject = "Default subject";
             PublishSettings();
         },
         {}, Delivered{"defaults@example.org", "ops@example.org", "Default subject", body}},
        {"per event, unsaved page edits not used", Test::PerEvent, {}, false, customSettings,
         [typeInto](TTaskPropertiesForm& form, int) {
             // These edits stay in the e-mail page's boxes and are never confirmed with OK. The
             // per-event test must still go by the task's values; using the edited server would
             // make the send fail.
             typeInto(form, "EmailSMTPServerEdit", "unused.invalid");
             typeInto(form, "EmailFromEdit", "edited@example.org");
         },
         Delivered{"task@example.org", "ops@example.org", "Task subject", body}},
        {"page, exactly the page's values", Test::Page, {}, false, customSettings, pageValues(nullptr, nullptr),
         fromPage},
        {"page, authentication", Test::Page, {"--user", "mailer", "--password", "s3cret"}, false, {},
         pageValues("mailer", "s3cret"), fromPage},
        {"page, wrong password", Test::Page, {"--user", "mailer", "--password", "s3cret"}, false, {},
         pageValues("mailer", "wrong"), std::nullopt},
        {"page, closed port", Test::Page, {}, true, {}, pageValues(nullptr, nullptr), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // One row fills the global defaults, so they are reset here to keep it from affecting the
        // rows after it.
        GlobalSettings() = TGlobalSettings();
        PublishSettings();
        auto sink = std::make_unique<fwtest::SmtpSink>(row.sinkArgs);
        // Read before the sink may be destroyed, because the closed-port row still needs the
        // number.
        const int port = sink->port();
        ASSERT_NE(port, 0);
        if (row.closedPort) sink.reset();
        TTask task;
        MakeValidTask(task);
        task.EventAlertsUseDefault = false;
        if (row.setTask) row.setTask(task, port);
        // The harness is shared by all rows, and exactly one box is expected for each.
        harness_.boxes->shown.clear();
        onPage(task, row.test == Test::Page ? tpEmail : tpEvents, [&](TTaskPropertiesForm& form) {
            if (row.editPage) row.editPage(form, port);
            if (row.test == Test::Page) {
                control<QAbstractButton>(form, "EmailTestButton")->click();
                return;
            }
            // The address box and the test button are enabled only after this tick, so it comes
            // first.
            control<QAbstractButton>(form, "EventsFinishEmailUseCheckBox")->click();
            control<QLineEdit>(form, "EventsFinishEmailEdit")->setText("ops@example.org");
            control<QAbstractButton>(form, "EventsFinishEmailTestButton")->click();
        });
        ASSERT_EQ(harness_.boxes->shown.size(), 1u);
        const auto& box = harness_.boxes->shown[0];
        if (row.expected) {
            EXPECT_EQ(box.caption, "Information");
            EXPECT_EQ(box.text, "It seems that email was successfully sent. Please check your mailbox using your "
                                "foworite email client to !");
            EXPECT_EQ(box.icon, MessageIcon::Information);
            // Taking the message from the sink shows that it was delivered, and that the success
            // box didn't appear without a send.
            const auto got = sink->next();
            ASSERT_TRUE(got);
            const Delivered d = fwtest::readDelivered(*got);
            EXPECT_EQ(d.from, row.expected->from);
            EXPECT_EQ(d.to, row.expected->to);
            EXPECT_EQ(d.subject, row.expected->subject);
            EXPECT_EQ(d.body, row.expected->body);
        } else {
            EXPECT_EQ(box.caption, "Error");
            EXPECT_EQ(box.text, "Email can't be sent!");
            EXPECT_EQ(box.icon, MessageIcon::Error);
            // After a wrong password the sink is still running and can be asked; in the
            // closed-port row it is gone.
            if (sink) {
                // The sink took nothing: the next message it reports is a probe sent now.
                ASSERT_TRUE(SendEmail("probe@example.org", "probe@example.org", "probe", "s3cret", "mailer", true,
                                      "127.0.0.1", port, "probe"));
                const auto got = sink->next();
                ASSERT_TRUE(got);
                // If the refused message had been accepted after all, it would be reported ahead
                // of the probe, with a different sender.
                EXPECT_EQ(got->from, "probe@example.org");
            }
        }
    }
}

// A sender that holds every message until the test lets it go.
class HeldSender : public platform::net::MailSender {
public:
    // Records the recipient before waiting, so that count() already gives 1 while the send is
    // held. The wait gives up the mutex, which lets count() and release() in, and its condition
    // covers both a release that came first and a spurious wake-up.
    bool send(const platform::net::MailMessageFields& message, const platform::net::SmtpServer&) override
    {
        std::unique_lock lock(mutex_);
        sent.push_back(message.to);
        wake_.wait(lock, [this] { return released_; });
        return true;
    }
    // The flag stays set, so any later send goes straight through.
    void release()
    {
        std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    // Takes the lock because the send runs on another thread than the test's checks.
    std::size_t count()
    {
        std::lock_guard lock(mutex_);
        return sent.size();
    }
    // The test reads this directly only after the dialog has closed, when no send is running;
    // until then it uses count().
    std::vector<std::string> sent;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

// Holds a send open while timers run in the window, to show that the interface still responds,
// that further clicks on the button start nothing, and that the result box waits for the end of
// the send.
TEST_F(TaskPropAlerts, AHeldSendKeepsTheWindowAliveAndTakesNoSecondClick)
{
    auto sender = std::make_shared<HeldSender>();
    platform::net::installMailSender(sender);
    TTask task;
    MakeValidTask(task);
    task.EventAlertsUseDefault = false;
    int ticks = 0;
    // The starting values -1 here and 99 for the box count are ones the final checks reject, so
    // they can't pass unless the timer callback has filled them in.
    int ticksWhileHeld = -1;
    std::size_t boxesWhileHeld = 99;
    bool waitCursor = false;
    onPage(task, tpEvents, [&](TTaskPropertiesForm& form) {
        auto* test = control<QPushButton>(form, "EventsStartEmailTestButton");
        control<QAbstractButton>(form, "EventsStartEmailUseCheckBox")->click();
        control<QLineEdit>(form, "EventsStartEmailEdit")->setText("ops@example.org");
        // Local to this callback, and still alive during the send because the final click returns
        // only when the send is over.
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        // Set up before the click that starts the send. That click stays in an event loop until
        // the sender is released, so anything placed after it would never get to release it.
        QTimer::singleShot(60, &form, [&] {
            // With a tick every 5 ms about a dozen fit into 60 ms, but the check asks only for
            // more than none, so a slow machine doesn't fail it.
            ticksWhileHeld = ticks;
            boxesWhileHeld = harness_.boxes->shown.size();
            waitCursor = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            // Two ways to press the button: a mouse event goes through Qt's event delivery, while
            // click() calls the button directly. Neither may start a second send, so the count
            // stays at 1.
            QTest::mouseClick(test, Qt::LeftButton);  // dropped
            test->click();                            // refused: a test is under way
            EXPECT_EQ(sender->count(), 1u);
            sender->release();
        });
        test->click();
    });
    EXPECT_GT(ticksWhileHeld, 0);
    EXPECT_EQ(boxesWhileHeld, 0u);
    EXPECT_TRUE(waitCursor);
    // The wait cursor was an override for the whole application and has to be taken off again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Also covers clicks that might have been queued during the send and run afterwards: there is
    // still only one message.
    EXPECT_EQ(sender->sent, std::vector<std::string>{"ops@example.org"});
    ASSERT_EQ(harness_.boxes->shown.size(), 1u);
    EXPECT_EQ(harness_.boxes->shown[0].caption, "Information");
}

// ---- The e-mail page ----

TEST_F(TaskPropAlerts, EmailPageLoadsAndStoresEveryField)
{
    const std::string key = std::string(kSectionTasks) + "\\Mail";
    TTask task;
    MakeValidTask(task);
    // A port outside the box's range opens and is kept.
    setCustomEmail(task, {"smtp.example.org", 70000, true, "mailer", "old secret", "to@example.org",
                          "from@example.org", "Subject"});
    EXPECT_TRUE(onPage(task, tpEmail, [&](TTaskPropertiesForm& form) {
        auto& block = form.GetPage<TEmailPage>().Settings();
        EXPECT_EQ(block.Values(), (TTaskPropEmailBoxes{"smtp.example.org", 70000, true, "mailer", "old secret",
                                                       "to@example.org", "from@example.org", "Subject"}));
        EXPECT_TRUE(control<QAbstractButton>(form, "EmailUseCustomRadioButton")->isChecked());
        EXPECT_EQ(control<QLineEdit>(form, "EmailSMTPAuthPasswordEdit")->echoMode(), QLineEdit::Password);
        // Differs from the loaded values in every field, so a field that isn't read back on OK
        // shows up below.
        block.SetValues({"mail.example.net", 2525, false, "other", "new secret", "a@example.net", "b@example.net",
                         "New subject"});
    }, true));
    EXPECT_EQ(task.SmtpServer, "mail.example.net");
    EXPECT_EQ(task.SmtpServerPort, 2525);
    EXPECT_FALSE(task.SmtpServerAuthUse);
    // User and password are stored even though authentication is now off, so turning it on again
    // later doesn't lose them.
    EXPECT_EQ(task.SmtpServerAuthUser, "other");
    EXPECT_EQ(task.SmtpServerAuthPassword, "new secret");
    EXPECT_EQ(task.EmailTo, "a@example.net");
    EXPECT_EQ(task.EmailFrom, "b@example.net");
    EXPECT_EQ(task.EmailSubject, "New subject");
    EXPECT_FALSE(task.EmailSettingsUseDefault);

    // Unchanged, a port above the box's first range comes back as it was.
    task.SmtpServerPort = 70000;
    // Opens the page and presses OK with nothing changed: the number must not be cut down to 65535
    // on the way through the box.
    EXPECT_TRUE(onPage(task, tpEmail, [](TTaskPropertiesForm&) {}, true));
    EXPECT_EQ(task.SmtpServerPort, 70000);

    // The password is stored sealed and reads back equal.
    ASSERT_TRUE(task.SaveToRegistry(key));
    // Searches the exported text for the password as typed; it must not occur there.
    EXPECT_EQ(ExportKey(key + "\\EmailSettings").find("new secret"), std::string::npos);
    // A fresh task, so the password can only have come from the registry.
    TTask reloaded;
    reloaded.LoadFromRegistry(key);
    EXPECT_EQ(reloaded.SmtpServerAuthPassword, "new secret");

    // Default chosen: only that radio button is read back.
    EXPECT_TRUE(onPage(task, tpEmail, [&](TTaskPropertiesForm& form) {
        control<QAbstractButton>(form, "EmailUseDefaultRadioButton")->click();
    }, true));
    EXPECT_TRUE(task.EmailSettingsUseDefault);
    // The server from the earlier edit is still in the task, so choosing default doesn't wipe the
    // custom settings.
    EXPECT_EQ(task.SmtpServer, "mail.example.net");
}

TEST_F(TaskPropAlerts, AuthenticationBoxesFollowCustomAndTheTick)
{
    struct Row {
        bool custom;
        bool ticked;
        bool enabled;
    };
    // All four combinations: the boxes are enabled only when custom is chosen and the tick is set.
    const Row rows[] = {{false, false, false}, {false, true, false}, {true, false, false}, {true, true, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.custom ? "custom" : "default") + (row.ticked ? ", ticked" : ", unticked"));
        TTask task;
        MakeValidTask(task);
        task.EmailSettingsUseDefault = !row.custom;
        task.SmtpServer = "smtp.example.org";  // nothing for the defaults to fill
        task.SmtpServerAuthUse = row.ticked;
        onPage(task, tpEmail, [&](TTaskPropertiesForm& form) {
            // As the opening left them, and after clicking the tick twice.
            for (int pass = 0; pass < 2; ++pass) {
                for (const char* name : {"EmailSMTPAuthUserLabel", "EmailSMTPAuthUserEdit", "EmailSMTPAuthPasswordLabel",
                                         "EmailSMTPAuthPasswordEdit"})
                    EXPECT_EQ(control<QWidget>(form, name)->isEnabled(), row.enabled) << name << " pass " << pass;
                for (const char* name : {"EmailSMTPAuthUserEdit", "EmailSMTPAuthPasswordEdit"})
                    EXPECT_EQ(base(control<QWidget>(form, name)), row.enabled ? window_ : face_) << name;
                // Under the default choice the tick is disabled and clicks do nothing, so a second
                // pass would only repeat the first.
                if (!row.custom) break;
                auto* tick = control<QAbstractButton>(form, "EmailSMTPAuthCheckBox");
                // Two clicks bring the tick back to the row's state, so the same expectations hold
                // in the second pass. They now test the click handling and not the loading.
                tick->click();
                tick->click();
            }
        });
    }
}

// Blank boxes take the program defaults when custom is chosen, and OK then stores them as the
// task's own settings.
TEST_F(TaskPropAlerts, ChoosingCustomFillsTheBlankBoxesFromTheDefaults)
{
    TGlobalSettings& defaults = GlobalSettings();
    defaults.EmailSmtpServer = "smtp.example.org";
    defaults.EmailSmtpServerPort = 587;
    defaults.EmailSmtpServerAuthUse = true;
    defaults.EmailSmtpServerAuthUser = "mailer";
    defaults.EmailSmtpServerAuthPassword = "secret";
    defaults.EmailTo = "to@example.org";
    defaults.EmailFrom = "from@example.org";
    defaults.EmailSubject = "Default subject";
    PublishSettings();
    TTask task;
    MakeValidTask(task);
    task.EmailSettingsUseDefault = true;
    // Zero counts as a blank port and is replaced by 587.
    task.SmtpServerPort = 0;
    // A single space counts as blank too, so the default subject replaces it.
    task.EmailSubject = " ";
    EXPECT_TRUE(onPage(task, tpEmail, [&](TTaskPropertiesForm& form) {
        // Everything but the two radio buttons is expected to be disabled while the task uses the
        // defaults.
        for (const char* name :
             {"EmailSMTPServerLabel", "EmailSMTPServerEdit", "EmailSMTPPortLabel", "EmailSMTPPortEdit",
              "EmailSMTPPortUpDown", "EmailSMTPAuthCheckBox", "EmailToLabel", "EmailToEdit", "EmailToNoteLabel",
              "EmailFromLabel", "EmailFromEdit", "EmailFromNoteLabel", "EmailSubjectLabel", "EmailSubjectEdit",
              "EmailSubjectNoteLabel", "EmailTestButton"})
            EXPECT_FALSE(control<QWidget>(form, name)->isEnabled()) << name;
        control<QAbstractButton>(form, "EmailUseCustomRadioButton")->click();
        EXPECT_EQ(form.GetPage<TEmailPage>().Settings().Values(),
                  (TTaskPropEmailBoxes{"smtp.example.org", 587, true, "mailer", "secret", "to@example.org",
                                       "from@example.org", "Default subject"}));
        EXPECT_TRUE(control<QWidget>(form, "EmailSMTPAuthUserEdit")->isEnabled());
        EXPECT_TRUE(control<QWidget>(form, "EmailTestButton")->isEnabled());
        // With an ordinary port the box keeps the normal upper limit; a task that holds 70000
        // still opens with that number, as the load test shows.
        EXPECT_EQ(control<QSpinBox>(form, "EmailSMTPPortUpDown")->maximum(), 65535);
    }, true));
    EXPECT_FALSE(task.EmailSettingsUseDefault);
    EXPECT_EQ(task.SmtpServer, "smtp.example.org");
    EXPECT_EQ(task.SmtpServerPort, 587);
    EXPECT_EQ(task.EmailSubject, "Default subject");
}

TEST_F(TaskPropAlerts, TheSettingsLinkShowsTheEmailPage)
{
    TTask task;
    MakeValidTask(task);
    task.EventAlertsUseDefault = false;
    onPage(task, tpEvents, [&](TTaskPropertiesForm& form) {
        auto* link = control<QLabel>(form, "EventsFinishEmailSettingsLabel");
        // Scrolls the link into view first, because the mouse click is aimed at its position
        // inside the scroll box.
        form.GetPage<TEventsPage>().ScrollBox()->ensureWidgetVisible(link);
        QTest::mouseClick(link, Qt::LeftButton);
        // The form's own index, the tab control's index and the name of the page shown are all
        // checked, so they can't drift apart.
        EXPECT_EQ(form.SelectedPageIndex(), tpEmail);
        EXPECT_EQ(form.PageControl()->currentIndex(), tpEmail);
        EXPECT_EQ(form.PageControl()->currentWidget()->objectName(), "EmailTabSheet");
    });
}

// The pictures for the documentation; runs only when FW_SHEET_SCREENSHOTS names a folder.
TEST_F(TaskPropAlerts, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // An empty value is treated like an unset one, so ordinary runs report this test as skipped.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out(folder);
    TTask task;
    MakeValidTask(task);
    task.Name = "Documents to NAS";
    task.EventAlertsUseDefault = false;
    TEventAlert& finish = task.ScheduledAlerts[TAlertEvent::Finish];
    finish.Dialog = true;
    finish.Sound = true;
    finish.SoundFile = "/usr/share/sounds/vellumkeep/done.wav";
    finish.EmailUse = true;
    finish.Email = "alice@example.org";
    finish.EmailSendLog = true;
    TEventAlert& error = task.ScheduledAlerts[TAlertEvent::Error];
    error.Dialog = true;
    error.Sound = true;
    error.SoundFile = "/usr/share/sounds/vellumkeep/error.wav";
    setCustomEmail(task, {"smtp.example.org", 587, true, "alice", "secret", "Alice Walker <alice@example.org>",
                          "Backup Server <backup@example.org>", "Automatic Backup Notification"});
    // Calls the harness directly and not through onPage, because one open dialog supplies both
    // pictures.
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        form.SelectPage(tpEvents);
        // Lets the pending layout finish, since the scroll bar's maximum is right only after the
        // page has its final size.
        QCoreApplication::processEvents();
        auto* scroll = form.GetPage<TEventsPage>().ScrollBox();
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        // The folder isn't created here. If it is missing or can't be written, saving returns
        // false and the test fails.
        EXPECT_TRUE(form.grab().save(QString::fromStdString((out / "TaskPropertiesForm-EventAlerts.png").string())));
        form.SelectPage(tpEmail);
        QCoreApplication::processEvents();
        EXPECT_TRUE(form.grab().save(QString::fromStdString((out / "TaskPropertiesForm-Email.png").string())));
    });
}

}  // namespace
