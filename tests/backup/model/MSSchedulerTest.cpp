// A task's work item over a temporary XDG_CONFIG_HOME, with a recording user
// manager, a scripted property dialog and message boxes that record beeps.

#include <gtest/gtest.h>

#include <filesystem>

#include "backup/model/MSScheduler.h"
#include "platform/core/ProgramFolder.h"
#include "platform/scheduler/FakeUserManager.h"
#include "platform/scheduler/FakeWorkItemDialog.h"
#include "platform/scheduler/FakeWorkItemStore.h"
#include "platform/scheduler/SystemdUserStore.h"
#include "platform/scheduler/UnitFile.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/support/SystemdAnalyze.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::scheduler;

namespace {

constexpr const char* kId = "0A1B2C3D";

// Lists everything below the folder except directories, as sorted relative paths, so that results
// compare independently of directory order. Symbolic links to files are included. A missing folder
// gives an empty list, because the error code ends the loop, and an empty subfolder left behind
// does not show.
std::vector<std::string> entriesUnder(const fs::path& folder)
{
    std::vector<std::string> entries;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory()) entries.push_back(it->path().lexically_relative(folder).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Builds a scripted dialog answer that appends the triggers to those the item already has and
// returns true, which stands for OK. The lambda holds its own copy, so it can run long after this
// call.
FakeWorkItemDialog::Step addTriggers(std::vector<TimerTrigger> triggers)
{
    return [triggers](WorkItem& item) {
        item.triggers.insert(item.triggers.end(), triggers.begin(), triggers.end());
        return true;
    };
}

// Members are initialised in the order they are declared, and that order matters: config_ needs
// home_, and store_ needs both the redirected configuration folder and manager_. Destruction runs
// the other way round, so the temporary folders go last.
class MSSchedulerTest : public ::testing::Test {
protected:
    MSSchedulerTest()
        : config_("XDG_CONFIG_HOME", (home_ / "config").string()),
          program_(home_ / "Vellum keep 100% $HOME" / "vellum keep"),
          store_(std::make_shared<SystemdUserStore>(userUnitFolder(), kWorkItemPrefix, manager_))
    {
        fs::create_directories(program_.parent_path());
        // The link gives the oddly named program path a real executable behind it, which
        // systemd-analyze looks for when it verifies the service.
        fs::create_symlink("/bin/true", program_);
        platform::setProgramFileOverride(program_);
        // The fakes are installed for the whole process, so the previous objects are kept and the
        // destructor puts them back.
        previousBoxes_ = platform::ui::installMessageBoxes(boxes_);
        previousDialog_ = installWorkItemDialog(dialog_);
    }
    ~MSSchedulerTest() override
    {
        installWorkItemDialog(previousDialog_);
        platform::ui::installMessageBoxes(previousBoxes_);
        platform::setProgramFileOverride({});
    }

    fs::path units() const { return userUnitFolder(); }

    // Has systemd itself judge the written timer and service together, as a check that does not
    // depend on this program's own parser.
    fwtest::AnalyzeResult verify(const std::string& name) const
    {
        return fwtest::systemdAnalyze({"verify", "--user", (units() / (name + ".timer")).string(),
                                       (units() / (name + ".service")).string()},
                                      runtime_.path());
    }

    fwtest::TempDir home_;
    fwtest::TempDir runtime_;
    fwtest::ScopedEnvironmentVariable config_;
    fs::path program_;
    std::shared_ptr<FakeUserManager> manager_ = std::make_shared<FakeUserManager>();
    std::shared_ptr<SystemdUserStore> store_;
    std::shared_ptr<FakeWorkItemDialog> dialog_ = std::make_shared<FakeWorkItemDialog>();
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes_ = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<WorkItemDialog> previousDialog_;
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes_;
};

}  // namespace

TEST_F(MSSchedulerTest, NewWorkItemIsTwoUnitsNamedByTheIdentifier)
{
    TTaskSchedulerControl control("Nightly", kId, store_);
    EXPECT_EQ(control.WorkItemName, "");
    EXPECT_EQ(control.GetTriggersText(), "Not scheduled.");

    // The script must be filled before the call, as the dialog takes its answer while
    // AddOrEditWorkItem runs.
    dialog_->script.push_back(addTriggers({{"OnCalendar", "Mon,Fri *-*-* 09:00:00"}, {"OnStartupSec", "5min"}}));
    control.AddOrEditWorkItem();
    EXPECT_EQ(control.WorkItemName, "vellumkeep-0A1B2C3D");
    ASSERT_EQ(dialog_->shown.size(), 1u);
    EXPECT_EQ(dialog_->shown[0].description, "Vellumkeep (Nightly, ID 0A1B2C3D)");

    const std::string folder = program_.parent_path().string();
    std::string escapedFolder;
    // A percent sign starts a specifier in unit files and has to be doubled: "100% $HOME" is
    // written as "100%% $HOME". The dollar sign in the program path stays single.
    for (const char c : folder) escapedFolder += c == '%' ? std::string("%%") : std::string(1, c);
    // ExecStart is split at blanks, so the program and each argument are quoted, whereas
    // WorkingDirectory takes the rest of its line and needs no quotes.
    EXPECT_EQ(fwtest::readFile(units() / "vellumkeep-0A1B2C3D.service"),
              "[Unit]\n"
              "Description=Vellumkeep (Nightly, ID 0A1B2C3D)\n"
              "\n"
              "[Service]\n"
              "Type=oneshot\n"
              "WorkingDirectory=" + escapedFolder + "/\n"
              "ExecStart=\"" + escapedFolder + "/vellum keep\" \"/RunTaskById=0A1B2C3D\" \"/ExitWhenIdle\"\n");
    EXPECT_EQ(fwtest::readFile(units() / "vellumkeep-0A1B2C3D.timer"),
              "[Unit]\n"
              "Description=Vellumkeep (Nightly, ID 0A1B2C3D)\n"
              "\n"
              "[Timer]\n"
              "OnCalendar=Mon,Fri *-*-* 09:00:00\n"
              "OnStartupSec=5min\n"
              "\n"
              "[Install]\n"
              "WantedBy=timers.target\n");
    // The link in timers.target.wants is what enables the timer. Its target is relative, and no
    // "enable" call appears among the manager's calls below.
    EXPECT_EQ(fs::read_symlink(units() / "timers.target.wants" / "vellumkeep-0A1B2C3D.timer"),
              "../vellumkeep-0A1B2C3D.timer");
    // The reload has to come first, because systemd can only restart the timer from the new files
    // once it has read them.
    EXPECT_EQ(manager_->calls,
              (std::vector<std::vector<std::string>>{{"daemon-reload"}, {"restart", "vellumkeep-0A1B2C3D.timer"}}));

    // Two triggers, two lines, each ended by a carriage return.
    EXPECT_EQ(control.GetTriggersText(), "At Mon,Fri *-*-* 09:00:00\r5min after log-on\r");
    // A new control finds it again by the identifier.
    EXPECT_EQ(TTaskSchedulerControl("Renamed", kId, store_).WorkItemName, "vellumkeep-0A1B2C3D");

    // The program path with blanks, "%" and "$" is the one file systemd starts.
    const fwtest::AnalyzeResult result = verify(control.WorkItemName);
    // The exit code alone is not enough here: the output must be empty too, so that a mere warning
    // also fails the test.
    EXPECT_EQ(result.code, 0) << result.output;
    EXPECT_EQ(result.output, "");
}

TEST_F(MSSchedulerTest, CancelledNewItemIsSavedWithoutTriggers)
{
    TTaskSchedulerControl control("Nightly", kId, store_);
    control.AddOrEditWorkItem();  // the dialog answers Cancel
    EXPECT_EQ(control.WorkItemName, "vellumkeep-0A1B2C3D");
    EXPECT_EQ(control.GetTriggersText(), "No triggers set.");
    // Cancel on a new item still leaves both unit files. With no trigger there is no link in
    // timers.target.wants, so nothing is enabled until the edit below adds one.
    EXPECT_EQ(entriesUnder(units()), (std::vector<std::string>{"vellumkeep-0A1B2C3D.service", "vellumkeep-0A1B2C3D.timer"}));

    // The next click edits it; OK saves what the dialog changed.
    dialog_->script.push_back(addTriggers({{"OnCalendar", "*-*-15 06:30:00"}}));
    control.AddOrEditWorkItem();
    // The cancelled dialog counts as shown, so the edit is the second entry, and it is no longer
    // marked as new.
    ASSERT_EQ(dialog_->shown.size(), 2u);
    EXPECT_FALSE(dialog_->shown[1].isNew);
    EXPECT_EQ(control.GetTriggersText(), "At *-*-15 06:30:00\r");
    EXPECT_TRUE(fs::is_symlink(units() / "timers.target.wants" / "vellumkeep-0A1B2C3D.timer"));
    EXPECT_EQ(boxes_->beeps, 0);
}

TEST_F(MSSchedulerTest, RemovedItemLeavesNoFileAndIsNotScheduled)
{
    TTaskSchedulerControl control("Nightly", kId, store_);
    dialog_->script.push_back(addTriggers({{"OnCalendar", "*-*-* 12:00:00"}}));
    control.AddOrEditWorkItem();
    ASSERT_EQ(control.WorkItemName, "vellumkeep-0A1B2C3D");
    // Forgets the calls made while adding, so that the comparison below sees the removal alone.
    manager_->calls.clear();

    control.RemoveWorkItem();
    EXPECT_EQ(control.WorkItemName, "");
    EXPECT_EQ(control.GetTriggersText(), "Not scheduled.");
    // This covers the link in timers.target.wants as well as the two unit files.
    EXPECT_TRUE(entriesUnder(units()).empty());
    // The timer is stopped by name before the reload makes systemd forget it.
    EXPECT_EQ(manager_->calls,
              (std::vector<std::vector<std::string>>{{"stop", "vellumkeep-0A1B2C3D.timer"}, {"daemon-reload"}}));
    EXPECT_EQ(boxes_->beeps, 0);
}

TEST_F(MSSchedulerTest, TwoNamesHoldingTheIdentifierLinkToTheLastInByteOrder)
{
    fs::create_directories(units());
    // Three names hold the identifier, and "old" wins because "o" sorts after "0". The last two
    // names would sort later still, but one has the identifier in lower case and the other lacks
    // it, so the match is case-sensitive and checked before the order.
    for (const char* name : {"vellumkeep-0A1B2C3D", "vellumkeep-old-0A1B2C3D", "vellumkeep-0A1B2C3D-copy",
                             "vellumkeep-zz-0a1b2c3d", "vellumkeep-other"})
        fwtest::writeFile(units() / (std::string(name) + ".timer"), "[Timer]\nOnCalendar=daily\n");
    EXPECT_EQ(TTaskSchedulerControl("Nightly", kId, store_).WorkItemName, "vellumkeep-old-0A1B2C3D");
}

TEST_F(MSSchedulerTest, TaskNameChangesNoFileNameAndAddsNoLine)
{
    // The line break could otherwise start a directive of its own, and the dots and slashes could
    // lead a file name out of the unit folder. The name only ends up in the description, while the
    // files are named by the identifier.
    const std::string hostile = "../../x\nExecStart=/bin/false %n $HOME \"q\" 'a' \\";
    TTaskSchedulerControl control(hostile, kId, store_);
    dialog_->script.push_back(addTriggers({{"OnCalendar", "*-*-* 12:00:00"}}));
    control.AddOrEditWorkItem();
    EXPECT_EQ(control.WorkItemName, "vellumkeep-0A1B2C3D");
    EXPECT_EQ(entriesUnder(units()), (std::vector<std::string>{"timers.target.wants/vellumkeep-0A1B2C3D.timer",
                                                               "vellumkeep-0A1B2C3D.service", "vellumkeep-0A1B2C3D.timer"}));
    const std::string service = fwtest::readFile(units() / "vellumkeep-0A1B2C3D.service");
    const std::vector<UnitLine> lines = parseUnitFile(service);
    // The four lines are Description, Type, WorkingDirectory and ExecStart, as section headers are
    // not counted. A fifth would mean that the task name had broken out of its line.
    ASSERT_EQ(lines.size(), 4u) << service;
    // The line break has become a blank and "%n" is written as "%%n"; quotes, dollar sign and
    // backslash stay. The backslash does not continue the line, since the identifier follows it.
    EXPECT_EQ(lines[0].value, "Vellumkeep (../../x ExecStart=/bin/false %%n $HOME \"q\" 'a' \\, ID 0A1B2C3D)");
    // Description, OnCalendar and WantedBy.
    EXPECT_EQ(parseUnitFile(fwtest::readFile(units() / "vellumkeep-0A1B2C3D.timer")).size(), 3u);

    WorkItem item;
    // open returns an error code, so false means success. Reading turns "%%" back into "%", but
    // the blank that replaced the line break remains.
    ASSERT_FALSE(store_->open(control.WorkItemName, item));
    EXPECT_EQ(item.description, "Vellumkeep (../../x ExecStart=/bin/false %n $HOME \"q\" 'a' \\, ID 0A1B2C3D)");
    const fwtest::AnalyzeResult result = verify(control.WorkItemName);
    EXPECT_EQ(result.code, 0) << result.output;
}

TEST_F(MSSchedulerTest, FailedAddBeepsAndLeavesNoWorkItem)
{
    struct Case {
        const char* what;
        std::string id;
        fs::path program;
    };
    // The folder name holds both kinds of quotes.
    const fs::path quoted = home_ / "it's \"here\"" / "vellumkeep";
    fs::create_directories(quoted.parent_path());
    const std::vector<Case> cases = {
        {"identifier with a path in it", "12/../34", program_},
        {"identifier with a blank", "12 34", program_},
        {"program path systemd refuses", kId, quoted},
    };
    int beeps = 0;
    for (const Case& c : cases) {
        platform::setProgramFileOverride(c.program);
        TTaskSchedulerControl control("Nightly", c.id, store_);
        control.AddOrEditWorkItem();
        // The counter runs on across the cases, so each failure must add exactly one beep.
        EXPECT_EQ(boxes_->beeps, ++beeps) << c.what;
        EXPECT_EQ(control.WorkItemName, "") << c.what;
        EXPECT_EQ(control.GetTriggersText(), "Not scheduled.") << c.what;
    }
    // Checked once after the loop, as none of the three failures may leave even one of the two
    // files.
    EXPECT_TRUE(entriesUnder(units()).empty());

    // A file where the unit folder should be.
    platform::setProgramFileOverride(program_);
    // With a plain file in place of "systemd", the unit folder below it cannot be created, so the
    // save fails on the file system and not on the identifier or the path.
    fs::remove_all(home_ / "config" / "systemd");
    fwtest::writeFile(home_ / "config" / "systemd", "a file");
    TTaskSchedulerControl blocked("Nightly", kId, store_);
    blocked.AddOrEditWorkItem();
    EXPECT_EQ(boxes_->beeps, ++beeps);
    EXPECT_EQ(blocked.WorkItemName, "");
    EXPECT_EQ(blocked.GetTriggersText(), "Not scheduled.");
}

TEST(MSSchedulerFake, FailedFirstSaveAndFailedDeleteKeepThePageTrue)
{
    auto boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    const auto previousBoxes = platform::ui::installMessageBoxes(boxes);
    auto store = std::make_shared<FakeWorkItemStore>();

    // The error stays set in the fake store until it is cleared below. The failed save must leave
    // the control without a name, otherwise the page would show a work item that does not exist.
    store->saveError = std::make_error_code(std::errc::no_space_on_device);
    TTaskSchedulerControl control("Nightly", kId, store);
    control.AddOrEditWorkItem();
    EXPECT_EQ(boxes->beeps, 1);
    EXPECT_EQ(control.WorkItemName, "");
    EXPECT_EQ(control.GetTriggersText(), "Not scheduled.");

    store->saveError.clear();
    // The same control can try again after a failure, and starts over with a new item.
    control.AddOrEditWorkItem();
    ASSERT_EQ(control.WorkItemName, "vellumkeep-0A1B2C3D");
    store->removeError = std::make_error_code(std::errc::permission_denied);
    // When the removal fails, the control keeps its link to the item, so the page goes on showing
    // it and the user can try again.
    control.RemoveWorkItem();
    EXPECT_EQ(boxes->beeps, 2);
    EXPECT_EQ(control.WorkItemName, "vellumkeep-0A1B2C3D");  // the timer still fires
    EXPECT_EQ(control.GetTriggersText(), "No triggers set.");

    platform::ui::installMessageBoxes(previousBoxes);
}

TEST_F(MSSchedulerTest, ItemDeletedOutsideShowsTheSystemTextAndNoDialog)
{
    TTaskSchedulerControl control("Nightly", kId, store_);
    control.AddOrEditWorkItem();
    ASSERT_EQ(control.WorkItemName, "vellumkeep-0A1B2C3D");
    // Only the timer file goes, and the control still holds the name it found earlier. The next
    // click is therefore an edit, whose opening fails before any dialog appears.
    fs::remove(units() / "vellumkeep-0A1B2C3D.timer");

    control.AddOrEditWorkItem();
    ASSERT_EQ(boxes_->shown.size(), 1u);
    // Unlike a failed save or removal, which only beeps, this failure shows the system's own
    // message for a missing file.
    EXPECT_EQ(boxes_->shown[0].text, std::make_error_code(std::errc::no_such_file_or_directory).message());
    EXPECT_EQ(boxes_->shown[0].icon, platform::ui::MessageIcon::Error);
    EXPECT_EQ(dialog_->shown.size(), 1u);  // only the first, new one
    // The control remains linked to the name, so the text is not "Not scheduled." even though the
    // timer file is gone.
    EXPECT_EQ(control.GetTriggersText(), "No triggers set.");
}

TEST_F(MSSchedulerTest, CancelOnAnExistingItemSavesNothing)
{
    auto store = std::make_shared<FakeWorkItemStore>();
    WorkItem item;
    item.name = "vellumkeep-0A1B2C3D";
    item.triggers = {{"OnCalendar", "daily"}};
    // The item goes straight into the fake's map, so the save counter stays at 0. It must be there
    // before the control is built, which looks for the identifier on construction.
    store->items[item.name] = item;
    TTaskSchedulerControl control("Nightly", kId, store);
    ASSERT_EQ(control.WorkItemName, item.name);

    // The step changes the item and then returns false for Cancel. Clearing the triggers makes a
    // wrongly kept edit visible, as the text would then read "No triggers set."
    dialog_->script.push_back([](WorkItem& edited) {
        edited.triggers.clear();
        return false;
    });
    control.AddOrEditWorkItem();
    EXPECT_EQ(store->saves, 0);
    EXPECT_EQ(control.GetTriggersText(), "At daily\r");
}
