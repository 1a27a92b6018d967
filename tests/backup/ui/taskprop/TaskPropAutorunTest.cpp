// The Autorun pages through EditTaskProperties, with a timer acting on the
// modal dialog: the overview's links, the internal schedule list over a
// scripted schedule editor, the SmartDetect drive list over a fake volume
// provider (its worker held back too), the SmartDetect test, the folder
// monitor and the system scheduler page over a fake and a file store.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <latch>
#include <map>
#include <mutex>

#include "backup/model/MSScheduler.h"
#include "backup/model/MainWindowServices.h"
#include "backup/model/SafeRegistry.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/TaskTypesVolumes.h"
#include "backup/ui/taskprop/TaskPropPages.h"
#include "backup/ui/taskprop/TaskPropStateRules.h"
#include "backup/ui/taskprop/TaskScheduleProp.h"
#include "platform/files/VolumeArrivalWatch.h"
#include "platform/registry/RegExport.h"
#include "platform/scheduler/FakeUserManager.h"
#include "platform/scheduler/FakeWorkItemDialog.h"
#include "platform/scheduler/FakeWorkItemStore.h"
#include "platform/scheduler/SystemdUserStore.h"
#include "tests/backup/ui/taskprop/TaskDialogHarness.h"
#include "tests/support/FakeBlockDevices.h"
#include "tests/support/TestEnvironment.h"

namespace {

using taskproptest::control;

namespace fs = std::filesystem;
using platform::ui::MessageAnswer;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;
using platform::ui::MessageRequest;
using taskproptest::TaskDialogHarness;
using taskproptest::ExportKey;

// The SmartDetect test compares these two texts with what the box recorder saw, so they must match
// the dialog's wording exactly. The prompt also serves as a key: the arrival is simulated only
// while the box with this text is showing.
constexpr const char* kTestPrompt =
    "SmartDetect: Please don't close this dialog and plug/insert removable disk to this computer.";
constexpr const char* kTestSuccess = "SmartDetect: Removable media arrival successfully detected!";

// Fills in a name, an ID, a source, a destination and one filter, which is enough for the tests
// that press OK to have the dialog accept the task. The ID matters beyond that: the scheduler
// tests expect a work item name that ends in it.
void makeValidAutorunTask(TTask& task)
{
    task.Name = "Documents";
    task.ID = "0A1B2C3D";
    task.SourceFolders.Add("/home/alice/Documents");
    task.DestLocal = "/srv/backup";
    task.Filters.Add();
}

// Builds the size text the drive list should show, using the separator of the machine running the
// test so that the expectation holds in any locale. A separator goes in wherever the count of
// digits left is a multiple of three: 1234567890 has ten digits, so it is split before indexes 1,
// 4 and 7, giving 1,234,567,890 with a comma. A lone "0" gets none.
std::string grouped(const char* digits)
{
    // Kept as a string because the separator can take several bytes in UTF-8, a narrow no-break
    // space for example.
    const std::string separator = QLocale::system().groupSeparator().toStdString();
    std::string out;
    const std::string text(digits);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i > 0 && (text.size() - i) % 3 == 0) out += separator;
        out += text[i];
    }
    return out;
}

// Shared ground for the Autorun tests: a volume provider fed from a mount table in memory, fake
// block devices and scripted sizes. The listing worker calls into this object, so what both
// threads touch is guarded by mutex_ or is atomic.
class TaskPropAutorun : public testing::Test {
protected:
    TaskPropAutorun()
    {
        ResetRememberedTaskPropPage();
        // Starts with the system scheduler switched off, so tests of the other pages see the same
        // button states on every machine. SchedulerPage switches it on after this constructor has
        // run.
        OverrideTaskSchedulerAvailable(false);
        devices_.addDisk("sdb", 8, 16, 15625000, true);
        // The link targets are relative to the folder holding the link: from disk/by-label,
        // ../../sdb climbs back to the fake dev folder. These two links are where the USB key's
        // row gets its label USBKEY and its serial, ABCD-1234 shown without the dash.
        std::filesystem::create_symlink("../../sdb", devices_.dev() / "disk" / "by-label" / "USBKEY");
        std::filesystem::create_directories(devices_.dev() / "disk" / "by-uuid");
        std::filesystem::create_symlink("../../sdb", devices_.dev() / "disk" / "by-uuid" / "ABCD-1234");
        platform::files::DeviceSources sources = devices_.sources();
        // The mount points in mounts_ need not exist on the machine running the test, so each is
        // reported as a folder.
        sources.isFolder = [](const fs::path&) { return true; };
        InstallVolumesProvider(std::make_shared<TVolumesProvider>(
            [this] {
                // The table is parsed afresh under the lock each time the provider asks, so a line
                // added by mount() shows up in the next listing.
                std::lock_guard lock(mutex_);
                return platform::files::MountTable::parse(mounts_);
            },
            sources, [this](const std::string& mountPoint) { return readSize(mountPoint); }));
    }
    ~TaskPropAutorun() override
    {
        // The provider's callbacks hold this object's address, so it is uninstalled before the
        // members go. The schedule editor, the SmartDetect test state and the remembered page are
        // process-wide too, and left alone they would leak into the next test.
        InstallVolumesProvider(nullptr);
        InstallScheduleItemEditor({});
        SmartDetectTest() = {};
        ResetRememberedTaskPropPage();
    }

    // Answers the provider's size question for one mount point. A mount point missing from sizes_
    // yields no value, which the list shows as size 0 and "No media"; that is how the CD-ROM row
    // gets its state.
    std::optional<std::int64_t> readSize(const std::string& mountPoint)
    {
        // The wait comes before the lock and before the count. If the mutex were held here, the
        // main thread would block in sizeReads() while the worker is parked, and a held read would
        // already be counted.
        if (hold_ && mountPoint == "/") {
            held_ = true;
            hold_->wait();
        }
        std::lock_guard lock(mutex_);
        // Counted before the lookup, so a volume without a size counts as well: one listing of the
        // three starting volumes adds 3.
        ++sizeReads_;
        const auto it = sizes_.find(mountPoint);
        if (it == sizes_.end()) return std::nullopt;
        return it->second;
    }
    int sizeReads()
    {
        std::lock_guard lock(mutex_);
        return sizeReads_;
    }
    // Appends to the raw table text, so the line must bring its own newline or the next one would
    // run into it.
    void mount(const std::string& line)
    {
        std::lock_guard lock(mutex_);
        mounts_ += line;
    }

    // Shows the page and waits for the listing its first showing starts.
    static void showAndWaitForDrives(TTaskPropertiesForm& form)
    {
        form.SelectPage(tpMediaDetect);
        // qWaitFor keeps the event loop turning, which rows handed over from the worker need in
        // order to reach the list. The limit is five seconds, so a stuck listing fails the test
        // instead of hanging it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.GetPage<TMediaDetectPage>().ListingDrives(); }, 5000));
    }
    // Flattens the first five columns to plain strings, so a whole listing can be compared at
    // once: mount point with any label, drive type, size, serial and state.
    static std::vector<std::vector<std::string>> rows(QTreeWidget* list)
    {
        std::vector<std::vector<std::string>> out;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            std::vector<std::string> texts;
            for (int c = 0; c < 5; ++c) texts.push_back(list->topLevelItem(i)->text(c).toStdString());
            out.push_back(texts);
        }
        return out;
    }

    fwtest::ScopedRegistry registry_;
    TaskDialogHarness harness_;
    fwtest::TempDir dir_;
    // Initialised from dir_, so it must stay declared after it. Members are destroyed in reverse,
    // so the folder also outlives the fake devices.
    fwtest::FakeBlockDevices devices_{dir_.path()};
    std::mutex mutex_;
    // Four mounts, of which the list shows three: the proc line is expected to be left out.
    std::string mounts_ = "/dev/sda1 / ext4 rw 0 0\n/dev/sdb /media/u/USBKEY vfat rw 0 0\n"
                          "/dev/sr0 /media/cdrom iso9660 ro 0 0\nproc /proc proc rw 0 0\n";
    std::map<std::string, std::int64_t> sizes_ = {{"/", 1234567890}, {"/media/u/USBKEY", 8000000000}};
    int sizeReads_ = 0;
    // Null means that reads run straight through. The latch belongs to the test that sets this,
    // and it must be set before the dialog starts a listing, because the pointer itself is read
    // without a lock.
    std::latch* hold_ = nullptr;
    // Set by the worker and polled by the main thread, hence atomic. It tells the test that the
    // worker has really reached the wait.
    std::atomic<bool> held_{false};
};

TEST_F(TaskPropAutorun, EachLinkShowsItsPageWithTheFocusOnIt)
{
    const std::pair<const char*, int> links[] = {
        {"AutoRunInternalSchedulerLabel", tpInternalSchedule}, {"AutoRunMediaDetectLabel", tpMediaDetect},
        {"AutoRunFolderMonitorLabel", tpFolderMonitor},       {"AutoRunHotKeyLabel", tpHotKey},
        {"AutoRunTaskSchedulerLabel", tpMSSchedule},
    };
    TTask task;
    makeValidAutorunTask(task);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        for (const auto& [name, page] : links) {
            SCOPED_TRACE(name);
            // Each click below leaves this page, so every round has to come back to it first.
            form.SelectPage(tpAutoRun);
            auto* label = control<QLabel>(form, name);
            EXPECT_TRUE(label->font().bold());
            // The hover events are sent straight to the label, so the result does not depend on
            // where the real pointer is. Underline comes and goes with the hover, while bold must
            // survive it.
            QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
            QApplication::sendEvent(label, &enter);
            EXPECT_TRUE(label->font().underline());
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(label, &leave);
            EXPECT_FALSE(label->font().underline());
            EXPECT_TRUE(label->font().bold());

            QTest::mouseClick(label, Qt::LeftButton);
            EXPECT_EQ(form.SelectedPageIndex(), page);
            EXPECT_EQ(form.PageControl()->currentIndex(), page);
            EXPECT_EQ(form.focusWidget(), &form.PageAt(page));
        }
    });
}

// Stands in for the schedule item dialog through the process-wide editor hook. Each call takes the
// next step from answers, which may change the item and returns whether the user accepted; with no
// step left the call counts as cancelled. The hook holds this object's address, so it must outlive
// the dialog under test, and the destructor takes the hook out again.
class ScriptedScheduleEditor {
public:
    ScriptedScheduleEditor()
    {
        InstallScheduleItemEditor([this](TTaskScheduleItem& item) {
            // Copied before the step runs, so edited shows the item as the page handed it over and
            // not as the step left it.
            edited.push_back(item);
            if (answers.empty()) return false;
            // Moved out before pop_front destroys the stored function, and taken off the queue
            // before it runs.
            auto step = std::move(answers.front());
            answers.pop_front();
            return step(item);
        });
    }
    ~ScriptedScheduleEditor() { InstallScheduleItemEditor({}); }
    std::deque<std::function<bool(TTaskScheduleItem&)>> answers;
    std::vector<TTaskScheduleItem> edited;
};

// Joins text and tick into one string per row, such as "Run every 3 hour(s). [x]", so that a
// mismatch in either shows in one comparison.
std::vector<std::string> listTexts(QListWidget* list)
{
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i)
        texts.push_back(list->item(i)->text().toStdString() + (list->item(i)->checkState() == Qt::Checked ? " [x]" : " [ ]"));
    return texts;
}

TEST_F(TaskPropAutorun, InternalScheduleListAddModifyRemove)
{
    ScriptedScheduleEditor editor;
    TTask task;
    makeValidAutorunTask(task);
    // The first item changes only its hours and the second only its tick, so the list below also
    // pins the defaults: a new item is enabled and runs every 2 hours.
    task.Schedule.Add().HourlyValue = 3;
    task.Schedule.Add().Enabled = false;
    auto hours = [](int n) { return [n](TTaskScheduleItem& item) { item.HourlyValue = n; return true; }; };
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        auto& page = form.GetPage<TInternalSchedulePage>();
        form.SelectPage(tpInternalSchedule);
        QListWidget* list = page.ListBox();
        auto* modify = control<QPushButton>(form, "InternalScheduleModifyButton");
        auto* remove = control<QPushButton>(form, "InternalScheduleRemoveButton");
        auto* add = control<QPushButton>(form, "InternalScheduleAddButton");
        EXPECT_EQ(listTexts(list),
                  (std::vector<std::string>{"Run every 3 hour(s). [x]", "Run every 2 hour(s). [ ]"}));
        EXPECT_FALSE(modify->isEnabled());
        EXPECT_FALSE(remove->isEnabled());

        // Add answered False: the new item is freed, the list unchanged.
        add->click();
        // ASSERT protects the indexing on the next line. It returns from this callback only; the
        // checks after Edit still run.
        ASSERT_EQ(editor.edited.size(), 1u);
        EXPECT_EQ(editor.edited[0].Kind, skHourly);
        EXPECT_EQ(task.Schedule.Count(), 2u);
        EXPECT_EQ(list->count(), 2);
        // Add answered True: appended.
        editor.answers.push_back(hours(9));
        add->click();
        ASSERT_EQ(task.Schedule.Count(), 3u);
        EXPECT_EQ(task.Schedule[2].HourlyValue, 9);
        EXPECT_EQ(list->item(2)->text(), "Run every 9 hour(s).");

        // Modify by double click on the row.
        list->setCurrentRow(0);
        EXPECT_TRUE(modify->isEnabled());
        EXPECT_TRUE(remove->isEnabled());
        editor.answers.push_back(hours(4));
        // The signal is emitted directly, without a real mouse event. The edit must change the
        // item in place: row 0 goes from 3 hours to 4 and keeps its position.
        emit list->itemDoubleClicked(list->item(0));
        EXPECT_EQ(task.Schedule[0].HourlyValue, 4);
        EXPECT_EQ(list->item(0)->text(), "Run every 4 hour(s).");

        // Remove answered No, then Yes.
        list->setCurrentRow(2);
        // One answer for each of the two clicks on Remove. The first click must leave all three
        // items, and the second takes out the one with 9 hours.
        harness_.boxes->answers = {MessageAnswer::No, MessageAnswer::Yes};
        remove->click();
        ASSERT_EQ(harness_.boxes->shown.size(), 1u);
        const MessageRequest& asked = harness_.boxes->shown[0];
        EXPECT_EQ(asked.caption, "Confirmation");
        EXPECT_EQ(asked.text, "Remove this Schedule (Run every 9 hour(s).) from the list?");
        EXPECT_EQ(asked.icon, MessageIcon::Question);
        EXPECT_EQ(asked.buttons, MessageButtons::YesNo);
        EXPECT_EQ(task.Schedule.Count(), 3u);
        remove->click();
        EXPECT_EQ(task.Schedule.Count(), 2u);
        EXPECT_EQ(listTexts(list),
                  (std::vector<std::string>{"Run every 4 hour(s). [x]", "Run every 2 hour(s). [ ]"}));
        // Removing a row leaves nothing selected, so the button goes off again until another row
        // is picked.
        EXPECT_FALSE(remove->isEnabled());
        for (int i = 0; i < list->count(); ++i) EXPECT_NE(page.RowItem(list->item(i)), nullptr);

        // A changed box sets its own row's item at once, whichever row is selected.
        list->setCurrentRow(0);
        list->item(1)->setCheckState(Qt::Checked);
        EXPECT_TRUE(task.Schedule[1].Enabled);
        list->item(0)->setCheckState(Qt::Unchecked);
        EXPECT_FALSE(task.Schedule[0].Enabled);

        // Either page's first label settles this page's buttons only.
        add->setEnabled(false);
        list->clearSelection();
        form.SelectPage(tpMSSchedule);
        QTest::mouseClick(control<QLabel>(form, "MSScheduleLabel1"), Qt::LeftButton);
        EXPECT_TRUE(add->isEnabled());
        EXPECT_FALSE(modify->isEnabled());
        EXPECT_FALSE(control<QPushButton>(form, "MSScheduleAddButton")->isEnabled());

        control<QCheckBox>(form, "InternalScheduleSkipMissedCheckBox")->setChecked(false);
        form.OkButton()->click();
    }));
    EXPECT_FALSE(task.ScheduleSkipMissed);
    EXPECT_EQ(task.Schedule.Count(), 2u);
    EXPECT_FALSE(task.Schedule[0].Enabled);
}

TEST_F(TaskPropAutorun, UntickingARowThenCancelLeavesTheItemEnabled)
{
    TTask task;
    makeValidAutorunTask(task);
    task.Schedule.Add();
    EXPECT_FALSE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        QListWidget* list = form.GetPage<TInternalSchedulePage>().ListBox();
        list->item(0)->setCheckState(Qt::Unchecked);
        // The tick writes through to the task while the dialog is still open, so Cancel has to put
        // the old value back. The check after Edit sees that it did.
        EXPECT_FALSE(task.Schedule[0].Enabled);
        form.reject();
    }));
    ASSERT_EQ(task.Schedule.Count(), 1u);
    EXPECT_TRUE(task.Schedule[0].Enabled);
}

TEST_F(TaskPropAutorun, DriveRowsAreListedOnceInMountPointOrder)
{
    TTask task;
    makeValidAutorunTask(task);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        auto& page = form.GetPage<TMediaDetectPage>();
        QTreeWidget* list = page.ListView();
        EXPECT_EQ(list->topLevelItemCount(), 0);  // not before the first showing
        EXPECT_EQ(sizeReads(), 0);
        showAndWaitForDrives(form);
        // Plain string order of the mount points puts /media/cdrom before /media/u. Volumes
        // without a by-uuid link show eight zeros as their serial, and only the USB key has a
        // label to add in brackets.
        EXPECT_EQ(rows(list), (std::vector<std::vector<std::string>>{
                                  {"/", "Fixed", grouped("1234567890"), "00000000", "Ready"},
                                  {"/media/cdrom", "CDROM", "0", "00000000", "No media"},
                                  {"/media/u/USBKEY (USBKEY)", "Removable", grouped("8000000000"), "ABCD1234", "Ready"},
                              }));
        EXPECT_EQ(sizeReads(), 3);
        EXPECT_TRUE(form.Control("MediaDetectListPanel")->isEnabled());
        EXPECT_EQ(form.cursor().shape(), Qt::ArrowCursor);

        // A second showing lists nothing again.
        form.SelectPage(tpGeneral);
        form.SelectPage(tpMediaDetect);
        QCoreApplication::processEvents();
        EXPECT_FALSE(page.ListingDrives());
        EXPECT_EQ(sizeReads(), 3);

        // A mount-table change, seen while another page shows, lists them
        // again once the timer fires; two changes restart the one timer.
        form.SelectPage(tpGeneral);
        mount("/dev/sdc1 /media/u/NEW ext4 rw 0 0\n");
        ASSERT_NE(page.MountWatch(), nullptr);
        // Runs the watch's check by hand, without waiting for a notification. The change must only
        // start the timer: the read count stays at 3 until the timer's handler is called.
        page.MountWatch()->check();
        QTimer* timer = page.DeviceArrivalTimer();
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 1000);
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_EQ(sizeReads(), 3);
        // Calling the handler directly saves the one-second wait. It must stop the timer itself,
        // or the pending shot would list the drives a second time.
        page.SmartDetectDeviceArrivalTimerTimer();
        EXPECT_FALSE(timer->isActive());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.ListingDrives(); }, 5000));
        // The new mount makes four volumes, so the count goes from 3 to 3 + 4 = 7. NEW sorts
        // before USBKEY, which puts it at index 2.
        EXPECT_EQ(sizeReads(), 7);
        EXPECT_EQ(list->topLevelItemCount(), 4);
        EXPECT_EQ(list->topLevelItem(2)->text(0).toStdString(), "/media/u/NEW");

        // A reload asked for while one runs follows it, and each fills the list once.
        page.MediaDetectReloadDrives();
        page.MediaDetectReloadDrives();
        // ListingDrives stays true until the second, queued listing is done as well. Two listings
        // of four volumes take the count from 7 to 15, and four rows instead of eight show that
        // each fill replaces the one before.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !page.ListingDrives(); }, 5000));
        EXPECT_EQ(sizeReads(), 15);
        EXPECT_EQ(list->topLevelItemCount(), 4);
    });
}

TEST_F(TaskPropAutorun, AddToSmartDetectCopiesTheRowsOwnIdentity)
{
    TTask task;
    makeValidAutorunTask(task);
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        auto& page = form.GetPage<TMediaDetectPage>();
        showAndWaitForDrives(form);
        QTreeWidget* list = page.ListView();
        auto* use = control<QCheckBox>(form, "MediaDetectUseCheckBox");
        auto* add = control<QPushButton>(form, "MediaDetectAddButton");
        auto* drive = control<QLineEdit>(form, "MediaDetectDriveEdit");
        auto* label = control<QLineEdit>(form, "MediaDetectVolumeLabelEdit");
        auto* serial = control<QLineEdit>(form, "MediaDetectVolumeSNEdit");
        list->setCurrentItem(list->topLevelItem(2));

        // Without the tick nothing changes, by the button or a double click.
        EXPECT_FALSE(add->isEnabled());
        // A disabled button sends no click, so the handler is called directly to show that it
        // checks the tick itself.
        page.MediaDetectAddButtonClick();
        emit list->itemDoubleClicked(list->topLevelItem(2), 0);
        EXPECT_EQ(drive->text(), "");
        EXPECT_EQ(label->text(), "");

        use->click();
        EXPECT_TRUE(add->isEnabled());
        add->click();
        // The row reads "/media/u/USBKEY (USBKEY)", but the edit gets the bare mount point and the
        // label goes to its own field.
        EXPECT_EQ(drive->text().toStdString(), "/media/u/USBKEY");
        EXPECT_EQ(label->text(), "USBKEY");
        EXPECT_EQ(serial->text(), "ABCD1234");

        // A double click (which selects its row first) on a drive without a
        // medium gives its mount point alone.
        list->setCurrentItem(list->topLevelItem(1));
        emit list->itemDoubleClicked(list->topLevelItem(1), 0);
        EXPECT_EQ(drive->text().toStdString(), "/media/cdrom");
        EXPECT_EQ(label->text(), "");
        EXPECT_EQ(serial->text(), "");
        form.OkButton()->click();
    }));
    EXPECT_TRUE(task.SmartDetectUse);
    EXPECT_EQ(task.SmartDetectDriveLetter, "/media/cdrom");
}

TEST_F(TaskPropAutorun, AHeldListingNeverFreezesTheDialogAndItsLateRowsAreDropped)
{
    std::latch release(1);
    // Set before the dialog opens, so the very first read, the one for "/", parks the worker.
    hold_ = &release;
    TTask task;
    makeValidAutorunTask(task);
    // Lives outside the callback, so the single-shot timer still has a valid target should it fire
    // late.
    bool answered = false;
    EXPECT_FALSE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        auto& page = form.GetPage<TMediaDetectPage>();
        form.SelectPage(tpMediaDetect);
        ASSERT_TRUE(QTest::qWaitFor([&] { return held_.load(); }, 5000));
        // The main thread runs on: a timer fires while the worker waits.
        QTimer::singleShot(0, [&] { answered = true; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, 5000));
        EXPECT_TRUE(page.ListingDrives());
        EXPECT_FALSE(page.ListView()->isEnabled());
        EXPECT_EQ(form.cursor().shape(), Qt::BusyCursor);
        page.MediaDetectReloadDrives();  // waits for the running listing
        // Still zero, because the parked read waits ahead of its count and the second reload has
        // not begun.
        EXPECT_EQ(sizeReads(), 0);

        // Cancel comes before the release, so the close is already requested when the worker
        // wakes. The other way round it could go on to read the next volumes. Without the release
        // the worker would wait for ever.
        control<QPushButton>(form, "CancelButton")->click();
        release.count_down();
    }));
    EXPECT_TRUE(harness_.opened);
    EXPECT_FALSE(harness_.leftOpen);
    QCoreApplication::processEvents();  // rows queued after the close go nowhere
    // The worker stopped after the volume it was reading.
    EXPECT_EQ(sizeReads(), 1);
}

TEST_F(TaskPropAutorun, SmartDetectTestReportsAMatchingArrivalOnceAndStartsNothing)
{
    struct Case {
        const char* what;
        const char* arriving;
        bool success;
    };
    const Case cases[] = {
        {"matching disk", "/media/u/USBKEY", true},
        {"another disk", "/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMainData data;
        auto owned = std::make_unique<TTask>();
        makeValidAutorunTask(*owned);
        // The arrival is delivered through data, so the task has to be owned by it. Add takes the
        // pointer and gives back the reference used from here on.
        TTask& task = data.Tasks.Add(std::move(owned));
        harness_.boxes->shown.clear();
        TSmartDetectTest duringBox;
        harness_.boxes->onShow = [&](const MessageRequest& request) {
            // The success message passes through this hook too. Returning early keeps it from
            // sending another arrival, and duringBox keeps the state as it was during the prompt.
            if (request.text != kTestPrompt) return;
            duringBox = SmartDetectTest();
            EXPECT_TRUE(task.SmartDetectUse);  // stored before the test
            data.MediaArrived(c.arriving);
        };
        harness_.Edit(task, [&](TTaskPropertiesForm& form) {
            auto& page = form.GetPage<TMediaDetectPage>();
            form.SelectPage(tpMediaDetect);
            control<QCheckBox>(form, "MediaDetectUseCheckBox")->click();
            control<QLineEdit>(form, "MediaDetectVolumeLabelEdit")->setText("USBKEY");
            // The click comes back only after the boxes have been answered, so duringBox and the
            // list of shown texts are already filled for the checks below.
            control<QPushButton>(form, "MediaDetectTestButton")->click();

            EXPECT_TRUE(duringBox.SmartDetectTestMode);
            EXPECT_EQ(duringBox.SmartDetectTestVolumeInfo, "USBKEY");
            EXPECT_EQ(duringBox.SmartDetectTestDriveLetter, "");
            std::vector<std::string> texts;
            for (const MessageRequest& shown : harness_.boxes->shown) texts.push_back(shown.text);
            const std::vector<std::string> expected =
                c.success ? std::vector<std::string>{kTestPrompt, kTestSuccess} : std::vector<std::string>{kTestPrompt};
            // Comparing the whole list catches a repeated success message as well as a missing
            // one. For the root volume just the prompt may appear, since it has no USBKEY label to
            // match.
            EXPECT_EQ(texts, expected);
            EXPECT_EQ(harness_.boxes->shown[0].icon, MessageIcon::None);
            EXPECT_FALSE(task.MediaTimer->Enabled());  // no run

            // Still on until the timer after the box fires.
            QTimer* timer = page.SmartDetectTestTimer();
            EXPECT_TRUE(timer->isActive());
            EXPECT_EQ(timer->interval(), 2000);
            EXPECT_TRUE(SmartDetectTest().SmartDetectTestMode);
            // Called by hand in place of the two-second wait. Until this runs the test mode stays
            // on, even though the boxes are gone.
            page.SmartDetectTestTimerTimer();
            EXPECT_FALSE(SmartDetectTest().SmartDetectTestMode);
            form.reject();
        });
        // The hook refers to locals of this loop pass, so it must be gone before they are.
        harness_.boxes->onShow = nullptr;
        EXPECT_FALSE(task.SmartDetectUse);  // Cancel restored it
    }

    // Closing the dialog before the timer fires ends the test too.
    TTask task;
    makeValidAutorunTask(task);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        form.SelectPage(tpMediaDetect);
        control<QCheckBox>(form, "MediaDetectUseCheckBox")->click();
        control<QPushButton>(form, "MediaDetectTestButton")->click();
        EXPECT_TRUE(SmartDetectTest().SmartDetectTestMode);
    });
    EXPECT_FALSE(SmartDetectTest().SmartDetectTestMode);
}

TEST_F(TaskPropAutorun, FolderMonitorLoadsAndStoresAndRuleNamesExist)
{
    // Pairs a control name with a pointer to the field it edits, so that one table drives the
    // setup, the check after loading and the check after OK.
    struct Box {
        const char* name;
        bool TTaskFoldersMonitor::*field;
    };
    const Box boxes[] = {
        {"FolderMonitorUseCheckBox", &TTaskFoldersMonitor::Use},
        {"FolderMonitorFileNameCheckBox", &TTaskFoldersMonitor::MonitorFileName},
        {"FolderMonitorFolderNameCheckBox", &TTaskFoldersMonitor::MonitorFolderName},
        {"FolderMonitorAttributesCheckBox", &TTaskFoldersMonitor::MonitorAttributes},
        {"FolderMonitorSizeCheckBox", &TTaskFoldersMonitor::MonitorSize},
        {"FolderMonitorLastWriteCheckBox", &TTaskFoldersMonitor::MonitorLastWrite},
        {"FolderMonitorSecurityCheckBox", &TTaskFoldersMonitor::MonitorSecurity},
        {"FolderMonitorDoWaitCheckBox", &TTaskFoldersMonitor::DoWait},
    };
    TTask task;
    makeValidAutorunTask(task);
    // Every other box on, to tell neighbours apart.
    for (std::size_t i = 0; i < std::size(boxes); ++i) (*task.FoldersMonitor).*boxes[i].field = i % 2 == 0;
    task.FoldersMonitor->WaitSeconds = 40000;  // beyond the up-down: kept
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        for (std::size_t i = 0; i < std::size(boxes); ++i) {
            auto* box = control<QCheckBox>(form, boxes[i].name);
            EXPECT_EQ(box->isChecked(), i % 2 == 0) << boxes[i].name;
            box->setChecked(!box->isChecked());
        }
        auto* seconds = control<QSpinBox>(form, "FolderMonitorWaitSecondsUpDown");
        EXPECT_EQ(seconds->value(), 40000);

        // Every control the enabling rules name on these pages is there.
        const TTaskPropStateResult rules = ComputeTaskPropState(TTaskPropStateInput{});
        int named = 0;
        for (const TTaskPropControlState& state : rules.controls) {
            if (!state.name.starts_with("MediaDetect") && !state.name.starts_with("FolderMonitor")) continue;
            ++named;
            EXPECT_NE(form.Control(state.name), nullptr) << state.name;
        }
        // Guards against a loop that passes because no name matched the prefixes.
        EXPECT_GT(named, 10);
        form.OkButton()->click();
    }));
    for (std::size_t i = 0; i < std::size(boxes); ++i)
        EXPECT_EQ((*task.FoldersMonitor).*boxes[i].field, i % 2 != 0) << boxes[i].name;
    EXPECT_EQ(task.FoldersMonitor->WaitSeconds, 40000);
}

TEST_F(TaskPropAutorun, StoresTheAutoRunKeyAsTheGoldenFile)
{
    ScriptedScheduleEditor editor;
    auto daily = [](TTaskScheduleItem& item) {
        // The whole item is replaced by one built from a fixed time, so nothing taken from the
        // clock reaches the exported text.
        item = TTaskScheduleItem(platform::encodeDateTime(2024, 3, 5, 14, 7, 9));
        item.Kind = skDaily;
        item.DailyUseStartTime = true;
        item.DailySundays = false;
        return true;
    };
    auto monthly = [](TTaskScheduleItem& item) {
        item = TTaskScheduleItem(platform::encodeDateTime(2024, 3, 5, 14, 7, 9));
        item.Kind = skMonthly;
        item.MonthlyKind = mkWhichDay;
        item.MonthlyWhichDayType = wwLast;
        item.MonthlyWhichDayWeek = wdFriday;
        item.Enabled = false;
        return true;
    };
    // Taken in order by the two clicks on Add: the daily item becomes the first entry of the
    // schedule and the monthly one the second.
    editor.answers = {daily, monthly};
    TTask task;
    makeValidAutorunTask(task);
    EXPECT_TRUE(harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        control<QPushButton>(form, "InternalScheduleAddButton")->click();
        control<QPushButton>(form, "InternalScheduleAddButton")->click();
        control<QCheckBox>(form, "InternalScheduleSkipMissedCheckBox")->setChecked(false);
        control<QCheckBox>(form, "MediaDetectUseCheckBox")->click();
        control<QLineEdit>(form, "MediaDetectDriveEdit")->setText("/media/u/USBKEY");
        control<QLineEdit>(form, "MediaDetectVolumeLabelEdit")->setText("USBKEY");
        control<QLineEdit>(form, "MediaDetectVolumeSNEdit")->setText("ABCD1234");
        control<QCheckBox>(form, "MediaDetectNoMediaNoRunCheckBox")->setChecked(true);
        control<QCheckBox>(form, "FolderMonitorUseCheckBox")->click();
        control<QCheckBox>(form, "FolderMonitorFileNameCheckBox")->setChecked(true);
        control<QCheckBox>(form, "FolderMonitorDoWaitCheckBox")->setChecked(true);
        control<QSpinBox>(form, "FolderMonitorWaitSecondsEdit")->setValue(15);
        form.OkButton()->click();
    }));
    const std::string key = std::string(kSectionTasks) + "\\AutoRunGolden";
    ASSERT_TRUE(task.SaveToRegistry(key));
    const std::string text = ExportKey(key + "\\AutoRun");
    // Written before the comparison, so the dump is there even when the comparison fails, and the
    // file named by the variable can be used to renew the golden one.
    if (const char* dump = std::getenv("FW_DUMP_GOLDEN")) std::ofstream(dump) << text;
    const char* source = std::getenv("FW_SOURCE_DIR");
    // Stops here when the variable is unset, because a path cannot be built from a null pointer.
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(text, fwtest::readFile(fs::path(source) / "tests/backup/ui/taskprop/golden/AutoRun.reg"));
}

// Adds an in-memory work item store and a scripted item dialog to the fixture and reports the
// scheduler as available. Both are installed process-wide, so the ones they replace are kept and
// put back at the end.
class SchedulerPage : public TaskPropAutorun {
protected:
    SchedulerPage()
        : previousStore_(InstallWorkItemStore(store_)),
          previousDialog_(platform::scheduler::installWorkItemDialog(dialog_))
    {
        OverrideTaskSchedulerAvailable(true);
    }
    ~SchedulerPage() override
    {
        InstallWorkItemStore(previousStore_);
        platform::scheduler::installWorkItemDialog(previousDialog_);
        OverrideTaskSchedulerAvailable(false);
    }
    static QString memoText(TTaskPropertiesForm& form)
    {
        return control<QPlainTextEdit>(form, "MSScheduleMemo")->toPlainText();
    }
    // Makes a dialog step that adds the given triggers to those the item already has and accepts.
    // The list is captured by value because the step runs later, when the button is clicked.
    static platform::scheduler::FakeWorkItemDialog::Step addTriggers(std::vector<platform::scheduler::TimerTrigger> t)
    {
        return [t](platform::scheduler::WorkItem& item) {
            item.triggers.insert(item.triggers.end(), t.begin(), t.end());
            return true;
        };
    }

    // store_ and dialog_ must stay declared before the two previous pointers: members are
    // initialised in declaration order, and those initialisers install these objects.
    std::shared_ptr<platform::scheduler::WorkItemStore> store_ = std::make_shared<platform::scheduler::FakeWorkItemStore>();
    std::shared_ptr<platform::scheduler::FakeWorkItemDialog> dialog_ =
        std::make_shared<platform::scheduler::FakeWorkItemDialog>();
    std::shared_ptr<platform::scheduler::WorkItemStore> previousStore_;
    std::shared_ptr<platform::scheduler::WorkItemDialog> previousDialog_;
};

TEST_F(SchedulerPage, UnavailableDisablesTheButtonsAndKeepsTheFormText)
{
    OverrideTaskSchedulerAvailable(false);
    TTask task;
    makeValidAutorunTask(task);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        EXPECT_EQ(form.GetPage<TMSSchedulePage>().SchedulerLink(), nullptr);
        EXPECT_FALSE(control<QPushButton>(form, "MSScheduleAddButton")->isEnabled());
        EXPECT_FALSE(control<QPushButton>(form, "MSScheduleRemoveButton")->isEnabled());
        // With no scheduler link the memo keeps the text it was designed with. "Not scheduled."
        // appears only when a link exists and has no work item to show.
        EXPECT_EQ(memoText(form), "No triggers set");
        EXPECT_TRUE(control<QPlainTextEdit>(form, "MSScheduleMemo")->isReadOnly());
        // One line says why the buttons are off.
        auto* why = control<QLabel>(form, "MSScheduleUnavailableLabel");
        // isHidden asks about the label's own flag, so it works although this page was never
        // selected; isVisible would also depend on the page around it.
        EXPECT_FALSE(why->isHidden());
        EXPECT_TRUE(why->text().contains("systemd user manager"));
    });
    OverrideTaskSchedulerAvailable(true);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        EXPECT_TRUE(control<QLabel>(form, "MSScheduleUnavailableLabel")->isHidden());
    });
}

TEST_F(SchedulerPage, AddShowsOneTriggerPerLineRemoveAndCancelKeepTheStore)
{
    TTask task;
    makeValidAutorunTask(task);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        EXPECT_EQ(memoText(form), "Not scheduled.");
        // Queued before the click, since the click is what opens the scripted dialog. The two
        // triggers must come out as two lines in the memo.
        dialog_->script.push_back(addTriggers({{"OnCalendar", "Mon,Fri *-*-* 09:00:00"}, {"OnStartupSec", "5min"}}));
        control<QPushButton>(form, "MSScheduleAddButton")->click();
        EXPECT_EQ(memoText(form).split('\n').size(), 2);
        control<QPushButton>(form, "MSScheduleRemoveButton")->click();
        EXPECT_EQ(memoText(form), "Not scheduled.");
        dialog_->script.push_back(addTriggers({{"OnCalendar", "daily"}}));
        control<QPushButton>(form, "MSScheduleAddButton")->click();
        EXPECT_EQ(memoText(form).split('\n').size(), 1);
        form.reject();
    });
    // The work item stays after Cancel, and the next opening shows it.
    std::vector<std::string> names;
    // A false result means the store was listed without an error. The one name left is from the
    // second Add, as Remove took the first item away.
    ASSERT_FALSE(store_->list(names));
    EXPECT_EQ(names, std::vector<std::string>{"vellumkeep-0A1B2C3D"});
    harness_.Edit(task, [&](TTaskPropertiesForm& form) { EXPECT_NE(memoText(form), "Not scheduled."); });
}

TEST_F(SchedulerPage, TheFileStoreShowsTheCalendarTrigger)
{
    fwtest::TempDir home;
    // Must be set before userUnitFolder() is called below, so that the unit files land in the
    // temporary folder and not in the user's own configuration.
    fwtest::ScopedEnvironmentVariable config("XDG_CONFIG_HOME", (home.path() / "config").string());
    auto manager = std::make_shared<platform::scheduler::FakeUserManager>();
    // Replaces the fixture's in-memory store for this test. The fixture's destructor still puts
    // back the store that was there before both.
    InstallWorkItemStore(std::make_shared<platform::scheduler::SystemdUserStore>(platform::scheduler::userUnitFolder(),
                                                                                kWorkItemPrefix, manager));
    TTask task;
    makeValidAutorunTask(task);
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        dialog_->script.push_back(addTriggers({{"OnCalendar", "Mon,Fri *-*-* 09:00:00"}}));
        control<QPushButton>(form, "MSScheduleAddButton")->click();
        EXPECT_EQ(memoText(form), "At Mon,Fri *-*-* 09:00:00");
    });
    EXPECT_TRUE(fs::exists(platform::scheduler::userUnitFolder() / "vellumkeep-0A1B2C3D.timer"));
}

}  // namespace

namespace {

// The pictures for the documentation; runs only when FW_SHEET_SCREENSHOTS names a folder.
TEST_F(SchedulerPage, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // An empty value counts as unset. Otherwise the pictures would be written to the current
    // folder.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const fs::path out(folder);
    auto save = [&](QWidget& widget, const char* name) {
        // Lets pending layout and show events run first, so the grabbed picture shows the settled
        // window.
        QCoreApplication::processEvents();
        EXPECT_TRUE(widget.grab().save(QString::fromStdString((out / name).string())));
    };
    const platform::TDateTime now = platform::encodeDateTime(2024, 3, 5, 14, 7, 9);
    TTask task;
    makeValidAutorunTask(task);
    task.Name = "Documents to NAS";
    TTaskScheduleItem daily(now);
    daily.Kind = skDaily;
    daily.DailyUseStartTime = true;
    daily.DailyStartTime = platform::encodeTime(21, 30, 0);
    daily.DailySaturdays = daily.DailySundays = false;
    TTaskScheduleItem monthly(now);
    monthly.Kind = skMonthly;
    monthly.MonthlyKind = mkWhichDay;
    monthly.MonthlyWhichDayType = wwLast;
    monthly.MonthlyWhichDayWeek = wdFriday;
    monthly.Enabled = false;
    // The task gets copies; daily and monthly themselves are opened in the schedule form further
    // down.
    task.Schedule.Add(std::make_unique<TTaskScheduleItem>(daily));
    task.Schedule.Add(std::make_unique<TTaskScheduleItem>(monthly));
    task.Schedule.Add(std::make_unique<TTaskScheduleItem>(now)).Kind = skAtProgramStartup;
    task.SmartDetectUse = true;
    task.SmartDetectVolumeInfo = "USBKEY";
    task.FoldersMonitor->Use = true;
    task.FoldersMonitor->MonitorFileName = task.FoldersMonitor->MonitorLastWrite = true;
    task.FoldersMonitor->DoWait = true;
    task.FoldersMonitor->WaitSeconds = 30;
    harness_.Edit(task, [&](TTaskPropertiesForm& form) {
        form.SelectPage(tpAutoRun);
        save(form, "TaskPropertiesForm-AutoRun.png");
        form.SelectPage(tpInternalSchedule);
        form.GetPage<TInternalSchedulePage>().ListBox()->setCurrentRow(0);
        save(form, "TaskPropertiesForm-InternalSchedule.png");
        showAndWaitForDrives(form);
        QTreeWidget* drives = form.GetPage<TMediaDetectPage>().ListView();
        // Row 2 is the USB key in mount point order, and it can be picked only once the listing
        // has finished.
        drives->setCurrentItem(drives->topLevelItem(2));
        save(form, "TaskPropertiesForm-MediaDetect.png");
        form.SelectPage(tpFolderMonitor);
        save(form, "TaskPropertiesForm-FolderMonitor.png");
        dialog_->script.push_back(addTriggers({{"OnCalendar", "Mon,Fri *-*-* 09:00:00"}, {"OnStartupSec", "5min"}}));
        form.SelectPage(tpMSSchedule);
        control<QPushButton>(form, "MSScheduleAddButton")->click();
        save(form, "TaskPropertiesForm-MSSchedule.png");
    });

    for (auto [item, name] : {std::pair{&daily, "ScheduleForm-Daily.png"}, std::pair{&monthly, "ScheduleForm-Monthly.png"}}) {
        TScheduleForm form(*item, nullptr);
        // The form's own timer is stopped and its handler called once by hand after loading, so
        // the controls are settled at a known moment before the picture is taken.
        form.Timer()->stop();
        form.LoadFromItem();
        form.TimerTimer();
        form.show();
        save(form, name);
    }
}

}  // namespace
