// The preferences' Task Defaults page offscreen: the navigator, filling and
// copying back every panel (golden export of "\Tasks Defaults"), the
// default protection password, the alert defaults of the three run kinds
// and both test e-mails against a real SMTP sink.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/runner/run/RASManager.h"
#include "backup/runner/run/TaskThread.h"
#include "backup/ui/taskprop/EmailSettingsBlock.h"
#include "backup/ui/taskprop/EventAlertBlock.h"
#include "backup/ui/tools/settings/SettingsFormTaskDefaults.h"
#include "backup/ui/tools/settings/SettingsFormTaskEvents.h"
#include "platform/core/ProgramFolder.h"
#include "platform/dialup/FakeDialUp.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/security/PasswordHash.h"
#include "platform/sound/FakeSoundPlayer.h"
#include "platform/ui/FakeFileChooser.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/ScreenshotSupport.h"
#include "tests/support/SmtpSink.h"
#include "tests/support/TestEnvironment.h"

namespace {

using platform::dialup::FakeDialUp;
using platform::ui::MessageIcon;
using Limits = platform::security::PasswordHashLimits;

// Resolves a path in the source tree through FW_SOURCE_DIR. When the variable is unset the failure
// is recorded but the test goes on with "." as the root, because building a path from a null
// pointer would be undefined.
std::filesystem::path sourceFile(const char* relative)
{
    const char* source = std::getenv("FW_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    return std::filesystem::path(source ? source : ".") / relative;
}

// Exports the stored task defaults of the current user as .reg text. It reads the registry and not
// GlobalSettings(), so a caller has to run SaveSettings() first to see what the page copied back.
std::string exportDefaults()
{
    // The section constant starts with a backslash and the export wants a path relative to the
    // hive, so substr(1) drops the first character.
    auto text = platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                                  platform::registry::Hive::CurrentUser,
                                                  std::string_view(kSectionTasksDefaults).substr(1));
    // A failed export becomes a marker text, so a comparison with the golden file shows a readable
    // difference.
    return text.value_or("<not exported>");
}

// The export without the lines of these values, and the lines apart.
std::string withoutValues(const std::string& text, std::initializer_list<const char*> names,
                          std::vector<std::string>* removed = nullptr)
{
    // Walks the text line by line and keeps each line's own newline, so the lines left over join
    // up byte for byte as they were exported.
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // Moves end past the newline. A last line without one runs to the end of the text, which
        // also ends the loop.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        bool drop = false;
        // The closing quote and the equals sign are part of the prefix, so "Password" drops only
        // the line "Password"=... and leaves "PasswordReminder"=... in place.
        for (const char* name : names)
            if (line.starts_with("\"" + std::string(name) + "\"=")) drop = true;
        // Dropped lines are collected in the order of the export, not in the order of names.
        if (drop && removed) removed->push_back(line);
        if (!drop) out += line;
        at = end;
    }
    return out;
}

// Looks a control up by object name at any depth below `in`. The expectation names a missing
// control but does not stop the test, and callers use the result directly, so the message is the
// clue when a renamed control makes a test crash.
template <class W = QWidget>
W* find(QWidget& in, const char* name)
{
    W* found = in.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Fixture that swaps the process-wide services (message boxes, file chooser, sound player, dial-up
// manager, program folder) for doubles and puts them back afterwards. Tests change
// GlobalSettings(), run the page through Open() and then look at the settings and at what the
// doubles recorded.
class TaskDefaults : public testing::Test {
public:
    TaskDefaults()
        : boxes_(std::make_shared<platform::ui::FakeMessageBoxes>()),
          chooser_(std::make_shared<platform::ui::FakeFileChooser>()),
          player_(std::make_shared<platform::sound::FakeSoundPlayer>()),
          previousBoxes_(platform::ui::installMessageBoxes(boxes_)),
          previousChooser_(platform::ui::installFileChooser(chooser_)),
          previousPlayer_(platform::sound::installSoundPlayer(player_))
    {
        // The settings are one global object shared by the tests of this process, so each test
        // starts from default values, and the destructor resets them again.
        GlobalSettings() = TGlobalSettings();
        PublishSettings();
        // The order of the two entries matters: the page puts "[none]" in front, so Office is row
        // 1 and Home is row 2 of the dial-up list.
        useDialUp({"Office", "Home"});
        // Provides the hardware profiles for the page's check list. The tests rely on three rows,
        // with "Travel" as the last one.
        fwtest::importRegFixture(fwtest::readFile(sourceFile("tests/backup/ui/taskprop/fixtures/HardwareProfiles.reg")));
        // Points the program folder at the temporary directory, so that a Test.lng written to
        // program_ is the one LoadLanguageFile("Test.lng") finds.
        platform::setProgramFolderOverride(program_.path());
    }
    ~TaskDefaults() override
    {
        // Undoes the constructor's global changes while the members still exist. The manager owns
        // the fake phonebook, so phonebook_ must not be used from here on.
        FreeGlobalRASManager();
        FreeLanguageFile();
        platform::setProgramFolderOverride({});
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::ui::installFileChooser(previousChooser_);
        platform::sound::installSoundPlayer(previousPlayer_);
        GlobalSettings() = TGlobalSettings();
        PublishSettings();
    }

    // Installs a new dial-up manager with just these entries. Calling it again replaces the
    // manager, which gives table rows a fresh phonebook and points phonebook_ at the new fake.
    FakeDialUp& useDialUp(const std::vector<std::string>& entries)
    {
        auto fake = std::make_unique<FakeDialUp>();
        for (const std::string& entry : entries) fake->addEntry(entry);
        // The pointer has to be taken before the move, since fake is empty afterwards. The manager
        // then owns the object and phonebook_ only observes it.
        phonebook_ = fake.get();
        CreateGlobalRASManager(std::move(fake));
        return *phonebook_;
    }

    // Opens the page as the preferences dialog does and calls `act` while
    // it shows; OK (the dialog's "OkButton") runs the password check and
    // stores the alerts on show, and once closed the page is copied back.
    // A dialog `act` leaves open is cancelled. True after OK.
    bool Open(const std::function<void(TTaskDefaultsPage&, QDialog&)>& act)
    {
        // The dialog lives on the stack and is the Qt parent of the page and the button, so both
        // are deleted when Open() returns. `act` must not keep pointers to controls beyond its
        // call.
        QDialog dialog;
        auto* layout = new QVBoxLayout(&dialog);
        auto* page = new TTaskDefaultsPage(&dialog);
        // Hashes a new password with the minimum limits, the same ones the tests pass to
        // Password.set().
        page->PasswordLimits = Limits::minimum();
        // Counts how often the page asks its host to bring it to the front, which the test of
        // differing password entries checks.
        page->onActivatePage = [this] { ++activations_; };
        layout->addWidget(page);
        auto* ok = new QPushButton("OK", &dialog);
        ok->setObjectName("OkButton");
        layout->addWidget(ok);
        // The order matters: a failed password check returns before anything is stored and leaves
        // the dialog open. The alerts of the kind on show are written before accept(), whereas the
        // remaining panels follow in CopyBack() once exec() has returned.
        QObject::connect(ok, &QPushButton::clicked, &dialog, [&] {
            if (!page->PasswordCheck()) return;
            page->StoreShownAlerts();
            dialog.accept();
        });
        page->Fill();
        dialog.resize(760, 560);
        leftOpen_ = false;
        // A zero timer fires only once exec() runs its event loop, so `act` finds the dialog
        // already shown and can test visibility, focus and mouse clicks.
        QTimer::singleShot(0, &dialog, [&] {
            act(*page, dialog);
            // accept() hides the dialog, so one that is still visible was not closed by `act`.
            // Rejecting it ends exec(), which would otherwise wait for a user forever.
            if (dialog.isVisible()) {
                leftOpen_ = true;
                dialog.reject();
            }
        });
        const bool accepted = dialog.exec() == QDialog::Accepted;
        // Cancel skips the copy back. Alert values the page wrote earlier, while switching run
        // kinds, stay in GlobalSettings() all the same.
        if (accepted) page->CopyBack();
        return accepted;
    }

    // click() runs the connected handler before it returns, so right after ok() a test can tell
    // from dialog.isVisible() whether the password check let the dialog close.
    static void ok(QDialog& dialog) { dialog.findChild<QPushButton*>("OkButton")->click(); }

    // Declared first, so it is in place before the constructor body imports the registry fixture,
    // and it is destroyed after all the other members.
    fwtest::ScopedRegistry registry_;
    fwtest::TempDir program_;
    // The installed doubles are shared with the fixture, which keeps its own pointers to queue
    // answers and to read what was recorded.
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_;
    std::shared_ptr<platform::ui::FakeFileChooser> chooser_;
    std::shared_ptr<platform::sound::FakeSoundPlayer> player_;
    // The three previous services must be declared after the doubles: their initializers install
    // boxes_, chooser_ and player_, and members are initialized in order of declaration.
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
    std::shared_ptr<platform::ui::FileChooser> previousChooser_;
    std::shared_ptr<platform::sound::SoundPlayer> previousPlayer_;
    // Not owned. It is valid until the next useDialUp() call or the destructor, whichever comes
    // first.
    FakeDialUp* phonebook_ = nullptr;
    int activations_ = 0;
    // Set by Open() when `act` returned with the dialog still showing. It tells a dialog that
    // `act` closed from one that Open() had to cancel.
    bool leftOpen_ = false;
};

// ---- Navigator ----

TEST_F(TaskDefaults, NavigatorShowsOnePanelPerNode)
{
    // Translates just two captions, those of nodes 1 and 9, which shows that each node looks up
    // its own string.
    fwtest::writeFile(program_ / "Test.lng",
                      "[Misc]\nstrTaskPropAdvancedAutoDial=Wahl\nstrTaskPropAdvancedEmailSettings=Post\n");
    // Loaded before Open() builds the page, so the tree is filled with the translated captions.
    ASSERT_NE(LoadLanguageFile("Test.lng"), nullptr);
    Open([&](TTaskDefaultsPage& page, QDialog&) {
        QTreeWidget* tree = page.TaskTree();
        EXPECT_EQ(page.objectName(), "TaskTabSheet");
        EXPECT_EQ(tree->objectName(), "TaskTree");
        EXPECT_FALSE(tree->rootIsDecorated());
        ASSERT_EQ(tree->topLevelItemCount(), kTaskDefaultsNodeCount);
        EXPECT_EQ(tree->topLevelItem(1)->text(0), "Wahl");
        EXPECT_EQ(tree->topLevelItem(9)->text(0), "Post");
        // The top node's panel shows from the start.
        EXPECT_EQ(page.SelectedNode(), tdRun);
        EXPECT_EQ(page.ShownPanel(), tdRun);
        // One number serves as tree row, as index into TaskDefaultsPanels() and as argument of
        // Panel(). The loop fails when one of the three orders is changed without the others.
        for (int node = 0; node < kTaskDefaultsNodeCount; ++node) {
            const TTaskDefaultsPanelInfo& info = TaskDefaultsPanels()[static_cast<std::size_t>(node)];
            SCOPED_TRACE(info.panel);
            EXPECT_FALSE(tree->topLevelItem(node)->icon(0).isNull());
            EXPECT_EQ(tree->topLevelItem(node)->childCount(), 0);
            tree->setCurrentItem(tree->topLevelItem(node));
            EXPECT_EQ(page.ShownPanel(), node);
            EXPECT_EQ(page.Panel(node)->objectName(), info.panel);
            EXPECT_TRUE(page.Panel(node)->isVisible());
            // The heading has no accessor. Its object name is the panel's name with "HeadingLabel"
            // added.
            auto* heading = page.Panel(node)->findChild<QLabel*>(QString(info.panel) + "HeadingLabel");
            ASSERT_NE(heading, nullptr);
            EXPECT_EQ(heading->text(), info.heading);
        }
        // A right press selects too.
        const QRect row = tree->visualItemRect(tree->topLevelItem(3));
        // Item views take their mouse events on the viewport, and visualItemRect() gives viewport
        // coordinates, so the click has to go there and not to the tree itself.
        QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, row.center());
        QApplication::processEvents();
        EXPECT_EQ(page.SelectedNode(), tdBandwidth);
        EXPECT_EQ(page.ShownPanel(), tdBandwidth);
        // A left click shows the node clicked, not the one before it.
        for (const int node : {tdEmail, tdRun, tdLog}) {
            // Each target differs from the node selected before it, starting with tdBandwidth from
            // the right click. A panel lagging one click behind would therefore show up: the first
            // click would still show tdBandwidth instead of tdEmail.
            SCOPED_TRACE(node);
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                              tree->visualItemRect(tree->topLevelItem(node)).center());
            QApplication::processEvents();
            EXPECT_EQ(page.SelectedNode(), node);
            EXPECT_EQ(page.ShownPanel(), node);
        }
        // The alert rows' link selects the e-mail node.
        page.SelectNode(tdEvents);
        // Calls the link's handler directly, without a mouse event, as only the change of node
        // matters here.
        page.Events().Block(TAlertEvent::Finish).EmailSettingsLabel()->onClick();
        EXPECT_EQ(page.SelectedNode(), tdEmail);
        EXPECT_EQ(page.ShownPanel(), tdEmail);
    });
}

}  // namespace

namespace {

// ---- Every control, stored ----

// Changes every control of the ten panels as a user would.
void changeEverything(TTaskDefaultsPage& page)
{
    // click() toggles from the current state and does nothing on a disabled button, so the result
    // depends on the default values and on the order of the calls.
    auto click = [&](const char* name) { find<QAbstractButton>(page, name)->click(); };
    // Types key by key after clearing, so the page sees each change as it would from a keyboard. A
    // disabled box ignores the keys.
    auto type = [&](const char* name, const QString& text) {
        auto* box = find<QLineEdit>(page, name);
        box->clear();
        QTest::keyClicks(box, text);
    };
    // These ticks come first because they enable controls used further down. The order within the
    // list counts too: TaskRunWaitBeforeCheckBox can be clicked only after TaskRunBeforeCheckBox
    // has been ticked.
    for (const char* name : {"TaskRunBeforeCheckBox", "TaskRunWaitBeforeCheckBox", "TaskRunAfterCheckBox",
                             "TaskRunWaitAfterCheckBox", "TaskDialDisconnectAfterCheckBox", "TaskBandwidthUseCheckBox",
                             "TaskLogFilesCheckBox", "TaskLogFtpCheckBox", "TaskPerformanceRealtimeRadioButton",
                             "TaskPowerWakeToRunCheckBox", "TaskPowerDontStartOnBatteriesCheckBox",
                             "TaskPowerBatteryAbortRadioButton", "EmailSMTPAuthCheckBox"})
        click(name);
    type("TaskRunBeforeEdit", "\"/opt/my tools/pre.sh\" --all");
    type("TaskRunAfterEdit", "/usr/bin/post");
    // Row 2 is "Home", after "[none]" and "Office".
    find<QComboBox>(page, "TaskDialComboBox")->setCurrentIndex(2);
    auto* hardware = find<QListWidget>(page, "TaskHardwareCheckListBox");
    hardware->item(1)->setCheckState(Qt::Checked);
    hardware->item(2)->setCheckState(Qt::Checked);
    find<QSpinBox>(page, "TaskBandwidthValueEdit")->setValue(512);
    find<QComboBox>(page, "TaskBandwidthMeasureComboBox")->setCurrentIndex(0);
    // No password is stored yet, so the change box is usable without entering a current one. It
    // must be ticked before typing, since the three boxes below are disabled until then.
    click("TaskPasswordChangeCheckBox");
    type("TaskPasswordNewEdit", "s3cret");
    type("TaskPasswordConfirmEdit", "s3cret");
    type("TaskPasswordReminderEdit", "the usual");
    type("TaskLogFileNameEdit", "/var/log/vellumkeep/defaults.log");
    find<QSpinBox>(page, "TaskLogMaxLogSizeEdit")->setValue(2048);

    // One change in each run kind's alerts.
    click("TaskEventsStartCheckBoxBalloon");
    // Switching the kind writes the rows being left, so the balloon click above lands in the
    // scheduled defaults before the manual rows appear. The sound set for the last kind is still
    // only on show when this function ends, and OK stores it.
    find<QComboBox>(page, "TaskEventsComboBox")->setCurrentIndex(1);
    click("TaskEventsErrorEmailUseCheckBox");
    type("TaskEventsErrorEmailEdit", "ops@example.org");
    find<QComboBox>(page, "TaskEventsComboBox")->setCurrentIndex(2);
    click("TaskEventsFinishCheckBoxSound");
    type("TaskEventsFinishEditSound", "/usr/share/sounds/done.wav");

    type("EmailSMTPServerEdit", "mail.example.org");
    find<QSpinBox>(page, "EmailSMTPPortEdit")->setValue(50025);
    type("EmailSMTPAuthUserEdit", "mailer");
    type("EmailSMTPAuthPasswordEdit", "smtp secret");
    type("EmailToEdit", "Alice <alice@example.org>");
    type("EmailFromEdit", "Backup <backup@example.org>");
    type("EmailSubjectEdit", "Backup report");
}

// Sends a change of every control through the page, GlobalSettings(), the registry and back. The
// export is compared with the golden file except for the two secrets, which are checked by their
// properties, and a second pass shows that an OK without changes is neutral.
TEST_F(TaskDefaults, EveryControlReachesTheStoredDefaults)
{
    // Without a language file the nodes carry their English captions.
    EXPECT_TRUE(Open([&](TTaskDefaultsPage& page, QDialog& dialog) {
        EXPECT_EQ(page.TaskTree()->topLevelItem(0)->text(0), "Run Programs");
        changeEverything(page);
        ok(dialog);
    }));
    // An empty list means the password check passed without a complaint.
    EXPECT_TRUE(boxes_->shown.empty());
    ASSERT_TRUE(SaveSettings().ok());
    const std::string first = exportDefaults();
    std::vector<std::string> secrets;
    const std::string open = withoutValues(first, {"Password", "EmailSmtpServerAuthPassword"}, &secrets);
    // FW_DUMP_GOLDEN names a file that receives the current export. It is written before the
    // comparison, so a new golden file can be taken from a run that fails.
    if (const char* dump = std::getenv("FW_DUMP_GOLDEN")) std::ofstream(dump, std::ios::binary) << open;
    EXPECT_EQ(open, fwtest::readFile(sourceFile("tests/backup/ui/tools/settings/golden/TaskDefaults.reg")));
    // The two secrets are stored, but neither in the clear.
    ASSERT_EQ(secrets.size(), 2u);
    // Both plain texts are searched for in both lines, so the order in which the export lists the
    // secrets does not matter.
    for (const std::string& line : secrets) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        EXPECT_EQ(line.find("smtp secret"), std::string::npos) << line;
    }
    // Reads into a separate object, so the values checked come from the registry and not from the
    // globals the page has just filled.
    TGlobalSettings read;
    LoadSettings(read, SecretProtection::forCurrentUser());
    EXPECT_TRUE(read.Password.matches("s3cret"));
    EXPECT_FALSE(read.Password.matches("S3cret"));
    EXPECT_EQ(read.PasswordReminder, "the usual");
    EXPECT_EQ(read.EmailSmtpServerAuthPassword, "smtp secret");

    // Opening over what was stored and OK without a change stores the same bytes.
    LoadSettings();
    EXPECT_TRUE(Open([&](TTaskDefaultsPage&, QDialog& dialog) { ok(dialog); }));
    ASSERT_TRUE(SaveSettings().ok());
    // Compares the full export, secrets included. An untouched password therefore has to keep its
    // stored text, and a page that hashed it anew with a different result would fail here.
    EXPECT_EQ(exportDefaults(), first);
}

}  // namespace

namespace {

// ---- Filling and copying back ----

TEST_F(TaskDefaults, FillingAndCopyBackKeepWhatTheListsCannotShow)
{
    // One case: `setup` changes the defaults before the page opens, `shown` checks the controls
    // before OK and may be empty, and `stored` checks the settings after the copy back.
    struct Row {
        const char* what;
        std::function<void(TaskDefaults&)> setup;
        std::function<void(TTaskDefaultsPage&)> shown;
        std::function<void(const TGlobalSettings&)> stored;
    };
    auto entries = [](TTaskDefaultsPage& page) {
        std::vector<std::string> out;
        auto* box = find<QComboBox>(page, "TaskDialComboBox");
        for (int i = 0; i < box->count(); ++i) out.push_back(box->itemText(i).toStdString());
        return out;
    };
    const Row rows[] = {
        {"an entry the phonebook no longer lists",
         [](TaskDefaults&) { GlobalSettings().DialEntry = "Gone"; },
         [&](TTaskDefaultsPage& page) {
             // "Gone" is not added to the list. The selection falls back to the first row, and
             // since the page stores the text of the selected row, OK turns "Gone" into "[none]".
             EXPECT_EQ(entries(page), (std::vector<std::string>{"[none]", "Office", "Home"}));
             EXPECT_EQ(find<QComboBox>(page, "TaskDialComboBox")->currentIndex(), 0);
         },
         [](const TGlobalSettings& s) { EXPECT_EQ(s.DialEntry, "[none]"); }},
        {"the none entry in the user's language",
         [](TaskDefaults& t) {
             GlobalSettings().DialEntry = "Gone";
             // The first row's text is translated and stored as displayed, so the setting ends up
             // as "[keine]" and not as "[none]".
             fwtest::writeFile(t.program_.path() / "Test.lng", "[Misc]\nstrRasNoneSelected=[keine]\n");
             ASSERT_NE(LoadLanguageFile("Test.lng"), nullptr);
         },
         {}, [](const TGlobalSettings& s) { EXPECT_EQ(s.DialEntry, "[keine]"); }},
        {"a phonebook that cannot be listed keeps the entry",
         [](TaskDefaults& t) {
             // With no list to compare against, the page adds the stored entry as row 1 and
             // selects it, so an unreadable phonebook does not cost the user the setting.
             t.phonebook_->setMissing(true);
             GlobalSettings().DialEntry = "Office VPN";
         },
         [&](TTaskDefaultsPage& page) {
             EXPECT_EQ(entries(page), (std::vector<std::string>{"[none]", "Office VPN"}));
             EXPECT_EQ(find<QComboBox>(page, "TaskDialComboBox")->currentIndex(), 1);
         },
         [](const TGlobalSettings& s) { EXPECT_EQ(s.DialEntry, "Office VPN"); }},
        {"a hardware name in other case is not ticked and dropped",
         [](TaskDefaults&) { GlobalSettings().HardwareSkipList = "docked,Travel"; },
         [](TTaskDefaultsPage& page) {
             auto* list = find<QListWidget>(page, "TaskHardwareCheckListBox");
             ASSERT_EQ(list->count(), 3);
             EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
             EXPECT_EQ(list->item(2)->checkState(), Qt::Checked);
         },
         [](const TGlobalSettings& s) { EXPECT_EQ(s.HardwareSkipList, "Travel"); }},
        {"priority 9 ticks none and stores 0",
         [](TaskDefaults&) { GlobalSettings().CpuPerformance = 9; },
         [](TTaskDefaultsPage& page) {
             // No button stands for 9, so none is checked, and the copy back then finds no choice
             // and stores 0.
             for (QRadioButton* button : page.Panel(tdPerformance)->findChildren<QRadioButton*>())
                 EXPECT_FALSE(button->isChecked()) << button->objectName().toStdString();
         },
         [](const TGlobalSettings& s) { EXPECT_EQ(s.CpuPerformance, 0); }},
        {"battery mode S",
         [](TaskDefaults&) { GlobalSettings().PowerBatteryMode = "S"; },
         [](TTaskDefaultsPage& page) {
             EXPECT_TRUE(find<QAbstractButton>(page, "TaskPowerBatterySuspendRadioButton")->isChecked());
         },
         [](const TGlobalSettings& s) { EXPECT_EQ(s.PowerBatteryMode, "S"); }},
        {"an unknown measure and a value beyond the box",
         [](TaskDefaults&) {
             GlobalSettings().BandwidthMeasure = "Kbit";
             GlobalSettings().BandwidthValue = 70000;
         },
         [](TTaskDefaultsPage& page) {
             // An index of -1 means nothing is selected. The copy back then leaves the stored
             // measure as it was, so "Kbit" survives an OK.
             EXPECT_EQ(find<QComboBox>(page, "TaskBandwidthMeasureComboBox")->currentIndex(), -1);
             // The number box must show 70000 as it is. If it limited the value to a smaller
             // maximum, OK would store that maximum.
             EXPECT_EQ(find<QSpinBox>(page, "TaskBandwidthValueEdit")->value(), 70000);
         },
         [](const TGlobalSettings& s) {
             EXPECT_EQ(s.BandwidthMeasure, "Kbit");
             EXPECT_EQ(s.BandwidthValue, 70000);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row starts from fresh settings, a fresh phonebook and no language file. Without
        // this the missing phonebook or the "[keine]" caption of one row would carry over into the
        // next.
        GlobalSettings() = TGlobalSettings();
        useDialUp({"Office", "Home"});
        FreeLanguageFile();
        row.setup(*this);
        EXPECT_TRUE(Open([&](TTaskDefaultsPage& page, QDialog& dialog) {
            // A row may leave this function empty, and calling an empty std::function throws.
            if (row.shown) row.shown(page);
            ok(dialog);
        }));
        // Checked after Open() has returned, because CopyBack() runs only once the dialog is
        // closed.
        row.stored(GlobalSettings());
    }
}

// Checks that the controls under a tick box are enabled exactly while it is ticked, and that edit
// boxes take the face colour of a button while disabled.
TEST_F(TaskDefaults, EnablingFollowsTheGoverningTicks)
{
    Open([&](TTaskDefaultsPage& page, QDialog&) {
        struct Rule {
            const char* tick;
            std::vector<const char*> governed;
        };
        const Rule rules[] = {
            {"TaskRunBeforeCheckBox", {"TaskRunBeforeEdit", "TaskRunBeforeBrowseButton", "TaskRunWaitBeforeCheckBox"}},
            {"TaskRunAfterCheckBox", {"TaskRunAfterEdit", "TaskRunAfterBrowseButton", "TaskRunWaitAfterCheckBox"}},
            {"TaskBandwidthUseCheckBox",
             {"TaskBandwidthTransLabel", "TaskBandwidthValueEdit", "TaskBandwidthValueUpDown",
              "TaskBandwidthMeasureComboBox", "TaskBandwidthPerSecLabel"}},
            {"TaskLogEnabledCheckBox",
             {"TaskLogFileLabel", "TaskLogFileNameEdit", "TaskLogSizeLabel", "TaskLogMaxLogSizeEdit",
              "TaskLogSizeKbLabel", "TaskLogSizeTextLabel", "TaskLogIncludeLabel", "TaskLogSummaryCheckBox",
              "TaskLogConsoleCheckBox"}},
            {"EmailSMTPAuthCheckBox", {"EmailSMTPAuthUserEdit", "EmailSMTPAuthPasswordEdit"}},
        };
        for (const Rule& rule : rules) {
            auto* tick = find<QAbstractButton>(page, rule.tick);
            // Two clicks cover both states whatever the default is, and they leave the tick as it
            // was found.
            for (int i = 0; i < 2; ++i) {
                tick->click();
                for (const char* name : rule.governed) {
                    QWidget* control = page.findChild<QWidget*>(name);
                    // Names such as TaskBandwidthValueUpDown belong to no widget of their own. The
                    // spin box carries them in its UpDownName property, so the same box is checked
                    // under both names.
                    if (!control)  // a number box is found under its up-down's name too
                        for (QSpinBox* box : page.findChildren<QSpinBox*>())
                            if (box->property("UpDownName").toString() == name) control = box;
                    ASSERT_NE(control, nullptr) << name;
                    EXPECT_EQ(control->isEnabled(), tick->isChecked()) << rule.tick << " " << name;
                    if (qobject_cast<QLineEdit*>(control) || qobject_cast<QSpinBox*>(control)) {
                        // The box's own Base colour is compared with the application's Base when
                        // enabled and with the application's Button colour when disabled.
                        const QPalette::ColorRole face = tick->isChecked() ? QPalette::Base : QPalette::Button;
                        EXPECT_EQ(control->palette().color(QPalette::Base), QApplication::palette().color(face))
                            << name;
                    }
                }
            }
        }
        // The run programs' Browse uses the task dialog's chooser and quoting.
        chooser_->answers.push_back({"/opt/my tools/pre.sh"});
        // The loop above left this box unticked, so one click enables the Browse button that is
        // pressed next.
        find<QAbstractButton>(page, "TaskRunBeforeCheckBox")->click();
        find<QAbstractButton>(page, "TaskRunBeforeBrowseButton")->click();
        // The chosen path contains a space, so it comes back in quotes, which keeps it apart from
        // any arguments of the command line.
        EXPECT_EQ(find<QLineEdit>(page, "TaskRunBeforeEdit")->text(), "\"/opt/my tools/pre.sh\"");
    });
}

// ---- The default protection password ----

TEST_F(TaskDefaults, PasswordChangesOnlyWhenAskedAndConfirmed)
{
    // One case: the password stored beforehand, what the user does, whether the dialog ends with
    // OK, and a check that also gets the stored password text from before the dialog.
    struct Row {
        const char* what;
        const char* stored;  // nullptr: no password
        std::function<void(TTaskDefaultsPage&, QDialog&, TaskDefaults&)> act;
        bool accepted;
        std::function<void(const TGlobalSettings&, const std::string& storedBefore)> after;
    };
    auto type = [](TTaskDefaultsPage& page, const char* name, const char* text) {
        auto* box = find<QLineEdit>(page, name);
        box->clear();
        QTest::keyClicks(box, text);
    };
    auto changeEnabled = [](TTaskDefaultsPage& page) {
        return find<QAbstractButton>(page, "TaskPasswordChangeCheckBox")->isEnabled();
    };
    // Counts the enabled ones among the three boxes and their three labels. They have to change
    // together, so anything between 1 and 5 is a failure.
    auto boxesEnabled = [](TTaskDefaultsPage& page) {
        int enabled = 0;
        for (const char* name : {"TaskPasswordNewEdit", "TaskPasswordConfirmEdit", "TaskPasswordReminderEdit",
                                 "TaskPasswordNewLabel", "TaskPasswordConfirmLabel", "TaskPasswordReminderLabel"})
            enabled += find<QWidget>(page, name)->isEnabled() ? 1 : 0;
        EXPECT_TRUE(enabled == 0 || enabled == 6) << enabled;
        return enabled == 6;
    };
    // Compares the stored text and not just whether the old password still matches, so an OK that
    // sets the same password again with another stored form is noticed.
    auto unchanged = [](const TGlobalSettings& s, const std::string& before) {
        EXPECT_EQ(s.Password.storedText(), before);
        EXPECT_EQ(s.PasswordReminder, "old hint");
    };
    const Row rows[] = {
        {"no password: change at once, one typed character closes it", nullptr,
         [&](TTaskDefaultsPage& page, QDialog& dialog, TaskDefaults&) {
             EXPECT_TRUE(changeEnabled(page));
             EXPECT_FALSE(boxesEnabled(page));
             find<QAbstractButton>(page, "TaskPasswordChangeCheckBox")->click();
             EXPECT_TRUE(boxesEnabled(page));
             // With no password stored the empty entry is the matching one. Typing "x" makes it
             // wrong, which disables the change box and the six controls under it, and OK then
             // changes nothing.
             type(page, "TaskPasswordCurrentEdit", "x");
             EXPECT_FALSE(changeEnabled(page));
             EXPECT_FALSE(boxesEnabled(page));
             ok(dialog);
         },
         true, unchanged},
        {"wrong current password", "guard",
         [&](TTaskDefaultsPage& page, QDialog& dialog, TaskDefaults&) {
             EXPECT_FALSE(changeEnabled(page));
             // Differs from "guard" only in the case of its first letter. A wrong entry does not
             // block OK; it merely keeps the change box disabled.
             type(page, "TaskPasswordCurrentEdit", "Guard");
             EXPECT_FALSE(changeEnabled(page));
             ok(dialog);
         },
         true, unchanged},
        {"right current password, new one confirmed", "guard",
         [&](TTaskDefaultsPage& page, QDialog& dialog, TaskDefaults&) {
             type(page, "TaskPasswordCurrentEdit", "guard");
             EXPECT_TRUE(changeEnabled(page));
             find<QAbstractButton>(page, "TaskPasswordChangeCheckBox")->click();
             EXPECT_TRUE(boxesEnabled(page));
             type(page, "TaskPasswordNewEdit", "fresh");
             type(page, "TaskPasswordConfirmEdit", "fresh");
             type(page, "TaskPasswordReminderEdit", "new hint");
             ok(dialog);
         },
         true,
         [](const TGlobalSettings& s, const std::string&) {
             EXPECT_TRUE(s.Password.matches("fresh"));
             EXPECT_FALSE(s.Password.matches("guard"));
             EXPECT_EQ(s.PasswordReminder, "new hint");
         }},
        {"differing entries keep the dialog open; without the tick it closes unchanged", "guard",
         [&](TTaskDefaultsPage& page, QDialog& dialog, TaskDefaults& t) {
             // Starts on another node on purpose, so that it is the failed check that has to bring
             // up the password panel.
             page.SelectNode(tdLog);
             type(page, "TaskPasswordCurrentEdit", "guard");
             find<QAbstractButton>(page, "TaskPasswordChangeCheckBox")->click();
             type(page, "TaskPasswordNewEdit", "one");
             type(page, "TaskPasswordConfirmEdit", "two");
             type(page, "TaskPasswordReminderEdit", "new hint");
             ok(dialog);
             EXPECT_TRUE(dialog.isVisible());
             ASSERT_EQ(t.boxes_->shown.size(), 1u);
             EXPECT_EQ(t.boxes_->shown[0].caption, "Error");
             EXPECT_EQ(t.boxes_->shown[0].text,
                       "The two \"Tasks Protection\" passwords entries do not match. Please reenter passwords.");
             EXPECT_EQ(t.boxes_->shown[0].icon, MessageIcon::Error);
             // The failed check asked the host once to show the page and switched the panel. The
             // next two checks differ from each other because the tree's selection stays on tdLog.
             EXPECT_EQ(t.activations_, 1);
             EXPECT_EQ(page.ShownPanel(), tdPassword);
             EXPECT_EQ(page.SelectedNode(), tdLog);
             EXPECT_EQ(dialog.focusWidget(), find<QWidget>(page, "TaskPasswordNewEdit"));
             // Without the tick the differing entries no longer count, so the second OK closes the
             // dialog and leaves both password and reminder alone.
             find<QAbstractButton>(page, "TaskPasswordChangeCheckBox")->click();
             ok(dialog);
         },
         true, unchanged},
        {"an empty new password removes the protection", "guard",
         [&](TTaskDefaultsPage& page, QDialog& dialog, TaskDefaults&) {
             type(page, "TaskPasswordCurrentEdit", "guard");
             // Both new entries stay empty and therefore agree. Setting an empty password leaves
             // the defaults unprotected, and the reminder text is kept.
             find<QAbstractButton>(page, "TaskPasswordChangeCheckBox")->click();
             ok(dialog);
         },
         true,
         [](const TGlobalSettings& s, const std::string&) {
             EXPECT_FALSE(s.Password.isProtected());
             EXPECT_EQ(s.PasswordReminder, "old hint");
         }},
        {"the reminder changes only with the password", "guard",
         [&](TTaskDefaultsPage& page, QDialog& dialog, TaskDefaults&) {
             // setText() also works on a disabled box, where typed keys would be ignored. This
             // puts a new reminder into the box without the change tick, and OK must not store it.
             find<QLineEdit>(page, "TaskPasswordReminderEdit")->setText("sneaky");
             ok(dialog);
         },
         true, unchanged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GlobalSettings() = TGlobalSettings();
        if (row.stored) {
            // Rows without a stored password skip this, which leaves the default, unprotected
            // state.
            ASSERT_TRUE(GlobalSettings().Password.set(row.stored, Limits::minimum()));
        }
        GlobalSettings().PasswordReminder = "old hint";
        // Taken before the dialog opens, as the reference for the rows that expect no change.
        const std::string before = GlobalSettings().Password.storedText();
        // The recorded boxes and the activation count are kept by the fixture across rows, while
        // the row with differing entries expects exactly one of each.
        boxes_->shown.clear();
        activations_ = 0;
        EXPECT_EQ(Open([&](TTaskDefaultsPage& page, QDialog& dialog) { row.act(page, dialog, *this); }),
                  row.accepted);
        // Each row has to close the dialog itself through ok(); a forgotten OK would be cancelled
        // by Open() and show up here.
        EXPECT_FALSE(leftOpen_);
        row.after(GlobalSettings(), before);
    }
}

}  // namespace

namespace {

// ---- Alert defaults ----

void chooseKind(TTaskDefaultsPage& page, int row)
{
    // The rows are 0 for scheduled, 1 for manual and 2 for silent runs. Changing the index makes
    // the page write the kind on show and then load the chosen one.
    find<QComboBox>(page, "TaskEventsComboBox")->setCurrentIndex(row);
}

// Checks when alert edits reach GlobalSettings(): on leaving a kind and on OK, but not for the
// kind on show when the dialog is cancelled.
TEST_F(TaskDefaults, AlertKindsSwitchWithoutLosingEdits)
{
    const TGlobalSettings defaults;
    // Leaving a kind writes it; Cancel keeps what the switches wrote.
    EXPECT_FALSE(Open([&](TTaskDefaultsPage& page, QDialog&) {
        EXPECT_EQ(page.Events().ShownKind, 0);
        EXPECT_EQ(find<QLabel>(page, "TaskEventsStartLabel")->text(), "Task started");
        EXPECT_EQ(find<QWidget>(page, "TaskEventsFinishPanel"), &page.Events().Block(TAlertEvent::Finish));
        find<QAbstractButton>(page, "TaskEventsErrorCheckBoxBalloon")->click();
        chooseKind(page, 1);
        // The value has changed while the dialog is still open, so the switch itself wrote it. The
        // manual row checked next still has its tick, as each kind has values of its own.
        EXPECT_FALSE(GlobalSettings().EventsScheduledErrorBalloon);
        EXPECT_TRUE(find<QAbstractButton>(page, "TaskEventsErrorCheckBoxBalloon")->isChecked());
        find<QAbstractButton>(page, "TaskEventsWarningCheckBoxBalloon")->click();
        chooseKind(page, 0);
        // The tick is still off after the trip to the manual kind and back, so the rows are
        // reloaded from what the first switch stored.
        EXPECT_FALSE(find<QAbstractButton>(page, "TaskEventsErrorCheckBoxBalloon")->isChecked());
        find<QAbstractButton>(page, "TaskEventsFinishCheckBoxBalloon")->click();  // not written: Cancel
    }));
    EXPECT_FALSE(GlobalSettings().EventsScheduledErrorBalloon);
    EXPECT_FALSE(GlobalSettings().EventsManualWarningBalloon);
    EXPECT_TRUE(GlobalSettings().EventsScheduledFinishBalloon);

    // OK writes the kind on show.
    EXPECT_TRUE(Open([&](TTaskDefaultsPage& page, QDialog& dialog) {
        chooseKind(page, 2);
        find<QAbstractButton>(page, "TaskEventsFinishCheckBoxBalloon")->click();
        ok(dialog);
    }));
    EXPECT_TRUE(GlobalSettings().EventsSilentFinishBalloon);
    // Compared with untouched defaults, because storing the kind on show writes its other values
    // too and must leave them as they were.
    EXPECT_EQ(GlobalSettings().EventsSilentStartBalloon, defaults.EventsSilentStartBalloon);
}

// Goes through the rules of single alert rows in one dialog that is cancelled at the end, so
// whatever has changed afterwards was written while the dialog was open.
TEST_F(TaskDefaults, AlertRowsFollowTheirRules)
{
    GlobalSettings().EmailTo = "team@example.org";
    // The two kinds get opposite values, so the disabled box has to change its tick when the kind
    // changes.
    GlobalSettings().EventsScheduledDiskSpanDialog = false;
    GlobalSettings().EventsManualDiskSpanDialog = true;
    const std::string manualStartSound = GlobalSettings().EventsManualStartSoundFile;
    EXPECT_FALSE(Open([&](TTaskDefaultsPage& page, QDialog&) {
        // The recipient: the stored default fills an empty or blank box, not the panel's text.
        find<QLineEdit>(page, "EmailToEdit")->setText("panel@example.org");
        const std::pair<const char*, const char*> recipients[] = {
            {"", "team@example.org"}, {"   ", "team@example.org"}, {"me@example.org", "me@example.org"}};
        for (const auto& [before, after] : recipients) {
            auto* use = find<QAbstractButton>(page, "TaskEventsErrorEmailUseCheckBox");
            auto* box = find<QLineEdit>(page, "TaskEventsErrorEmailEdit");
            if (use->isChecked()) use->click();
            EXPECT_FALSE(box->isEnabled());
            box->setText(before);
            use->click();
            EXPECT_TRUE(box->isEnabled());
            EXPECT_EQ(box->text(), after) << '"' << before << '"';
        }
        // Silent rows have no sound file: Play hands the player nothing to play.
        chooseKind(page, 2);
        auto* sound = find<QAbstractButton>(page, "TaskEventsStartCheckBoxSound");
        EXPECT_FALSE(sound->isChecked());
        EXPECT_FALSE(find<QWidget>(page, "TaskEventsStartButtonPlay")->isEnabled());
        // Ticking the sound enables Play. The file name is empty, so the player records "play "
        // with nothing after the blank.
        sound->click();
        find<QAbstractButton>(page, "TaskEventsStartButtonPlay")->click();
        EXPECT_EQ(player_->calls, (std::vector<std::string>{"play "}));
        chooseKind(page, 0);
        // Drops the silent row's call, so the comparison further down sees only the later Play and
        // Stop.
        player_->calls.clear();

        // The disk-span dialog box shows its value and is never enabled.
        auto* diskSpan = find<QAbstractButton>(page, "TaskEventsDiskSpanCheckBoxDialog");
        EXPECT_FALSE(diskSpan->isEnabled());
        EXPECT_FALSE(diskSpan->isChecked());
        chooseKind(page, 1);
        EXPECT_FALSE(diskSpan->isEnabled());
        EXPECT_TRUE(diskSpan->isChecked());

        // Typed sound files: the error box lands at once, the start box does not.
        find<QLineEdit>(page, "TaskEventsErrorEditSound")->setText("/srv/sounds/err.wav");
        // The manual kind is on show, so both edits concern the manual values. The start file
        // would be written by a switch of kind or by OK, and this dialog has neither after this
        // point.
        find<QLineEdit>(page, "TaskEventsStartEditSound")->setText("/srv/sounds/start.wav");
        EXPECT_EQ(GlobalSettings().EventsManualErrorSoundFile, "/srv/sounds/err.wav");
        EXPECT_EQ(GlobalSettings().EventsManualStartSoundFile, manualStartSound);

        // Browse, chosen and cancelled; Play and Stop.
        chooser_->answers.push_back({"/srv/sounds/chosen.wav"});
        find<QAbstractButton>(page, "TaskEventsWarningButtonBrowse")->click();
        // Only one answer was queued, so the second request counts as cancelled and the box must
        // keep the file chosen first.
        find<QAbstractButton>(page, "TaskEventsWarningButtonBrowse")->click();
        ASSERT_EQ(chooser_->requests.size(), 2u);
        EXPECT_EQ(chooser_->requests[0].title, "Select sound file");
        EXPECT_EQ(find<QLineEdit>(page, "TaskEventsWarningEditSound")->text(), "/srv/sounds/chosen.wav");
        find<QAbstractButton>(page, "TaskEventsWarningButtonPlay")->click();
        find<QAbstractButton>(page, "TaskEventsStartButtonStop")->click();
        EXPECT_EQ(player_->calls, (std::vector<std::string>{"play /srv/sounds/chosen.wav", "stop"}));

    }));
    EXPECT_EQ(GlobalSettings().EventsManualErrorSoundFile, "/srv/sounds/err.wav");
    // Cancel does not take back the error file, which was written at once, but the start file was
    // never stored.
    EXPECT_EQ(GlobalSettings().EventsManualStartSoundFile, manualStartSound);
    EXPECT_EQ(GlobalSettings().EmailTo, "team@example.org");
}

// Checks that one wheel notch moves the alert rows by 2 pixels and that a larger turn moves them
// in proportion.
TEST_F(TaskDefaults, EachWheelStepScrollsTheRowsTwoPixels)
{
    Open([&](TTaskDefaultsPage& page, QDialog& dialog) {
        // Makes the dialog too low for the alert rows, since without a scroll range the bar could
        // not move.
        dialog.resize(700, 360);
        page.SelectNode(tdEvents);
        QApplication::processEvents();
        QScrollArea* scroll = page.Events().ScrollBox();
        QScrollBar* bar = scroll->verticalScrollBar();
        // The steps below reach position 8, so a smaller range would cut them off and hide a wrong
        // step size.
        ASSERT_GT(bar->maximum(), 10);
        auto wheel = [&](int delta) {
            const QPointF at(10, 10);
            QWheelEvent event(at, scroll->viewport()->mapToGlobal(at), {}, {0, delta}, Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(scroll->viewport(), &event);
        };
        wheel(-120);
        EXPECT_EQ(bar->value(), 2);
        // An angle of 120 is one notch, so -360 is three notches down: 2 + 3 * 2 = 8. The notch
        // back up then gives 6.
        wheel(-360);
        EXPECT_EQ(bar->value(), 8);
        wheel(120);
        EXPECT_EQ(bar->value(), 6);
    });
}

// ---- Test e-mails ----

using Delivered = fwtest::DeliveredMail;

// Sends a test e-mail from an alert row or from the e-mail panel and reads it back from a local
// SMTP server. The two buttons take server, sender and subject from different places, so each case
// gives the other place values that would fail.
TEST_F(TaskDefaults, TestEmailsReachTheServer)
{
    enum class From { Row, Panel };
    // One case: `from` picks the button, `sinkArgs` configures the server, `closedPort` stops it
    // before the attempt, and `sent` is the expected outcome.
    struct Row {
        const char* what;
        From from;
        QStringList sinkArgs;
        const char* user;  // typed on the panel with the password below; nullptr: no authentication
        const char* password;
        bool closedPort;
        bool sent;
    };
    const Row rows[] = {
        {"a row's test uses the stored server, not the typed one", From::Row, {}, nullptr, nullptr, false, true},
        {"the panel's test uses what the panel shows", From::Panel, {}, nullptr, nullptr, false, true},
        {"authentication", From::Panel, {"--user", "mailer", "--password", "s3cret"}, "mailer", "s3cret", false, true},
        {"a wrong password", From::Panel, {"--user", "mailer", "--password", "s3cret"}, "mailer", "wrong", false,
         false},
        {"a closed port", From::Panel, {}, nullptr, nullptr, true, false},
    };
    const std::string body =
        "If you see this text in your email client - \nthe test message from Vellumkeep delivered successfully!";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto sink = std::make_unique<fwtest::SmtpSink>(row.sinkArgs);
        // Read while the server is still running, because the closed-port case destroys it next
        // and then needs a port that nothing listens on.
        const int port = sink->port();
        ASSERT_NE(port, 0);
        if (row.closedPort) sink.reset();
        GlobalSettings() = TGlobalSettings();
        // The source that must not be used gets "unused.invalid", a name under a reserved domain
        // that does not resolve. For a row's test that is the typed server, for the panel's test
        // the stored one.
        GlobalSettings().EmailSmtpServer = row.from == From::Row ? "127.0.0.1" : "unused.invalid";
        GlobalSettings().EmailSmtpServerPort = port;
        GlobalSettings().EmailFrom = "defaults@example.org";
        GlobalSettings().EmailSubject = "Default subject";
        boxes_->shown.clear();
        Open([&](TTaskDefaultsPage& page, QDialog&) {
            auto type = [&](const char* name, const QString& text) {
                auto* box = find<QLineEdit>(page, name);
                box->clear();
                QTest::keyClicks(box, text);
            };
            page.SelectNode(tdEmail);
            if (row.from == From::Row) {
                type("EmailSMTPServerEdit", "unused.invalid");
                type("EmailFromEdit", "typed@example.org");
                // Ticking the row enables its address box and the test button beside it.
                find<QAbstractButton>(page, "TaskEventsErrorEmailUseCheckBox")->click();
                find<QLineEdit>(page, "TaskEventsErrorEmailEdit")->setText("ops@example.org");
                find<QAbstractButton>(page, "TaskEventsErrorEmailTestButton")->click();
                // Leaves the dialog open, so Open() cancels it. The sending is over by then and
                // its message box is already recorded.
                return;
            }
            type("EmailSMTPServerEdit", "127.0.0.1");
            auto* portBox = find<QSpinBox>(page, "EmailSMTPPortEdit");
            // Selects the number in the box, so that the typed digits replace it and are not added
            // to it.
            portBox->selectAll();
            QTest::keyClicks(portBox, QString::number(port));
            EXPECT_EQ(portBox->value(), port);
            if (row.user) {
                // The tick enables the user and password boxes, which would ignore the typed text
                // otherwise.
                find<QAbstractButton>(page, "EmailSMTPAuthCheckBox")->click();
                type("EmailSMTPAuthUserEdit", row.user);
                type("EmailSMTPAuthPasswordEdit", row.password);
            }
            type("EmailToEdit", "page-to@example.org");
            type("EmailFromEdit", "page@example.org");
            type("EmailSubjectEdit", "Page subject");
            find<QAbstractButton>(page, "EmailTestButton")->click();
        });
        ASSERT_EQ(boxes_->shown.size(), 1u);
        const auto& box = boxes_->shown[0];
        // The failing rows end here. There is no message to read, and in the closed-port case sink
        // is null.
        if (!row.sent) {
            EXPECT_EQ(box.caption, "Error");
            EXPECT_EQ(box.text, "Email can't be sent!");
            continue;
        }
        EXPECT_EQ(box.caption, "Information");
        EXPECT_EQ(box.icon, MessageIcon::Information);
        const auto got = sink->next();
        ASSERT_TRUE(got);
        const Delivered d = fwtest::readDelivered(*got);
        EXPECT_EQ(d.body, body);
        if (row.from == From::Row) {
            // Sender and subject come from the stored defaults although another sender was typed
            // on the panel. Only the recipient belongs to the row.
            EXPECT_EQ(d.from, "defaults@example.org");
            EXPECT_EQ(d.to, "ops@example.org");
            EXPECT_EQ(d.subject, "Default subject");
        } else {
            EXPECT_EQ(d.from, "page@example.org");
            EXPECT_EQ(d.to, "page-to@example.org");
            EXPECT_EQ(d.subject, "Page subject");
        }
    }
}

}  // namespace

namespace {

// Writes pictures of three panels for viewing and compares them with nothing. It is skipped unless
// FW_SHEET_SCREENSHOTS names a folder.
TEST_F(TaskDefaults, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const std::filesystem::path out(folder);
    // Sample values set before Open(), because the page reads the settings when it is filled.
    TGlobalSettings& s = GlobalSettings();
    s.EmailSmtpServer = "smtp.example.org";
    s.EmailSmtpServerPort = 587;
    s.EmailSmtpServerAuthUse = true;
    s.EmailSmtpServerAuthUser = "alice";
    s.EmailSmtpServerAuthPassword = "secret";
    s.EmailTo = "Alice Walker <alice@example.org>";
    s.EmailFrom = "Backup Server <backup@example.org>";
    s.EventsScheduledErrorEmailUse = true;
    s.EventsScheduledErrorEmail = "alice@example.org";
    ASSERT_TRUE(s.Password.set("guard", Limits::minimum()));
    s.PasswordReminder = "the usual";
    Open([&](TTaskDefaultsPage& page, QDialog& dialog) {
        auto shoot = [&](int node, const char* name) {
            page.SelectNode(node);
            // Handles several rounds of events, so that layout and painting set off by the change
            // of panel are done before the picture is taken.
            for (int i = 0; i < 5; ++i) QApplication::processEvents();
            EXPECT_TRUE(dialog.grab().save(QString::fromStdString((out / name).string())));
        };
        shoot(tdEvents, "PrefsForm-TaskDefaults-EventAlerts.png");
        // The stored password has to be entered first, since the change box stays disabled until
        // it matches. The keys go straight to the box, so its panel need not be on show yet.
        QTest::keyClicks(find<QLineEdit>(page, "TaskPasswordCurrentEdit"), "guard");
        find<QAbstractButton>(page, "TaskPasswordChangeCheckBox")->click();
        shoot(tdPassword, "PrefsForm-TaskDefaults-TaskPassword.png");
        shoot(tdEmail, "PrefsForm-TaskDefaults-Email.png");
    });
}

}  // namespace
