// Work items as unit files in a temporary folder, with a recording user
// manager; systemd-analyze checks what we wrote.

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "platform/scheduler/FakeUserManager.h"
#include "platform/scheduler/SystemdUserStore.h"
#include "tests/support/SystemdAnalyze.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using namespace platform::scheduler;

namespace {

using Calls = std::vector<std::vector<std::string>>;

// Saves, opens, lists and removes work items in a temporary unit folder and compares the files,
// the links and the calls the recording manager received. An item starts with add(), which only
// prepares it; save() then writes a service and a timer and tells the manager. The store's calls
// return an error code, so EXPECT_FALSE means success. Tests that check the calls after a setup
// with saved() first clear the record, since a save adds to it.
class SystemdUserStoreTest : public ::testing::Test {
protected:
    SystemdUserStoreTest() : folder_(config_.path() / "systemd" / "user"), store_(folder_, "vk-", manager_) {}

    // A saved item with a command and the given triggers.
    WorkItem saved(const std::string& name, std::vector<TimerTrigger> triggers,
                   const std::string& program = "/opt/vk/vellumkeep")
    {
        // EXPECT and not ASSERT throughout, because ASSERT returns without a value and this
        // function returns the item.
        WorkItem item;
        EXPECT_FALSE(store_.add(name, item));
        item.description = "Vellumkeep (Nightly, ID " + name + ")";
        item.setCommand(program, {"/RunTaskById=" + name, "/ExitWhenIdle"}, fs::path(program).parent_path().string());
        item.triggers = std::move(triggers);
        EXPECT_FALSE(store_.save(item));
        return item;
    }

    std::vector<std::string> folderEntries() const
    {
        std::vector<std::string> entries;
        // The iterator throws on a folder that does not exist. The fixture does not create
        // folder_, so a test may call this only after add() or something else has made it.
        for (const auto& entry : fs::recursive_directory_iterator(folder_))
            entries.push_back(entry.path().lexically_relative(folder_).string());
        // The order of a directory walk is unspecified; sorting makes the lists comparable.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // The order of these members matters: folder_ is built from config_, and store_ takes both
    // folder_ and manager_, so it must come last.
    fwtest::TempDir config_;
    fs::path folder_;
    std::shared_ptr<FakeUserManager> manager_ = std::make_shared<FakeUserManager>();
    SystemdUserStore store_;
};

}  // namespace

TEST_F(SystemdUserStoreTest, NewItemIsTwoUnitsAndTheWantsLinkOnlyOnceSaved)
{
    WorkItem item;
    ASSERT_FALSE(store_.add("vk-A1", item));
    EXPECT_TRUE(item.isNew);
    EXPECT_TRUE(folderEntries().empty());  // nothing before the save
    item.description = "Vellumkeep (50% done, ID A1)";
    item.setCommand("/opt/vk/vellumkeep", {"/RunTaskById=A1", "/ExitWhenIdle"}, "/opt/vk");
    item.triggers = {{"OnCalendar", "*-*-* 09:00:00"}};
    ASSERT_FALSE(store_.save(item));
    EXPECT_FALSE(item.isNew);

    // "%" begins a specifier in unit files, so "50%" is written as "50%%". The working folder gets
    // a closing slash.
    EXPECT_EQ(fwtest::readFile(folder_ / "vk-A1.service"),
              "[Unit]\n"
              "Description=Vellumkeep (50%% done, ID A1)\n"
              "\n"
              "[Service]\n"
              "Type=oneshot\n"
              "WorkingDirectory=/opt/vk/\n"
              "ExecStart=\"/opt/vk/vellumkeep\" \"/RunTaskById=A1\" \"/ExitWhenIdle\"\n");
    EXPECT_EQ(fwtest::readFile(folder_ / "vk-A1.timer"),
              "[Unit]\n"
              "Description=Vellumkeep (50%% done, ID A1)\n"
              "\n"
              "[Timer]\n"
              "OnCalendar=*-*-* 09:00:00\n"
              "\n"
              "[Install]\n"
              "WantedBy=timers.target\n");
    // The link is relative to timers.target.wants, so one step up leads to the timer beside the
    // service.
    EXPECT_EQ(fs::read_symlink(folder_ / "timers.target.wants" / "vk-A1.timer"), "../vk-A1.timer");
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"timers.target.wants", "timers.target.wants/vk-A1.timer",
                                                         "vk-A1.service", "vk-A1.timer"}));
    // The reload comes first, as the manager must know the new timer before it can restart it. The
    // store makes the wants link itself, so no "enable" is called.
    EXPECT_EQ(manager_->calls, (Calls{{"daemon-reload"}, {"restart", "vk-A1.timer"}}));
}

TEST_F(SystemdUserStoreTest, OpenReadsBackWhatWasSavedAndAnEditKeepsTheService)
{
    saved("vk-B2", {{"OnCalendar", "Mon *-*-* 08:00:00"}});
    // A hand-edited timer: a line that is no trigger, and a trigger we do not write.
    fwtest::writeFile(folder_ / "vk-B2.timer",
                      "[Unit]\nDescription=Vellumkeep (100%% sure, ID vk-B2)\n[Timer]\nPersistent=true\n"
                      "OnCalendar=Mon *-*-* 08:00:00\nOnBootSec=5min\n");
    const std::string service = fwtest::readFile(folder_ / "vk-B2.service");

    WorkItem item;
    ASSERT_FALSE(store_.open("vk-B2", item));
    EXPECT_FALSE(item.isNew);
    EXPECT_EQ(item.description, "Vellumkeep (100% sure, ID vk-B2)");
    EXPECT_EQ(item.commandText, R"("/opt/vk/vellumkeep" "/RunTaskById=vk-B2" "/ExitWhenIdle")");
    // Persistent is not offered as a trigger, yet the save below must keep its line in the timer.
    EXPECT_EQ(item.triggers, (std::vector<TimerTrigger>{{"OnCalendar", "Mon *-*-* 08:00:00"}, {"OnBootSec", "5min"}}));

    // Drops the calendar trigger and leaves OnBootSec, a key the dialog does not write but the
    // store has to carry along.
    item.triggers.erase(item.triggers.begin());
    manager_->calls.clear();
    ASSERT_FALSE(store_.save(item));
    EXPECT_EQ(fwtest::readFile(folder_ / "vk-B2.service"), service);
    // The timer is written anew: blank lines between the sections and the [Install] part that the
    // hand-edited file lacked.
    EXPECT_EQ(fwtest::readFile(folder_ / "vk-B2.timer"),
              "[Unit]\nDescription=Vellumkeep (100%% sure, ID vk-B2)\n\n[Timer]\nPersistent=true\nOnBootSec=5min\n\n"
              "[Install]\nWantedBy=timers.target\n");

    // Without triggers the timer would not load: it is stopped and not enabled.
    item.triggers.clear();
    ASSERT_FALSE(store_.save(item));
    EXPECT_FALSE(fs::is_symlink(folder_ / "timers.target.wants" / "vk-B2.timer"));
    // Two saves, two reloads: the first restarts the timer with its one trigger left, the second
    // stops it.
    EXPECT_EQ(manager_->calls,
              (Calls{{"daemon-reload"}, {"restart", "vk-B2.timer"}, {"daemon-reload"}, {"stop", "vk-B2.timer"}}));
    ASSERT_FALSE(store_.open("vk-B2", item));
    EXPECT_TRUE(item.triggers.empty());
}

TEST_F(SystemdUserStoreTest, ListsOwnTimerFilesAndLinksInByteOrder)
{
    // An item without triggers still gets its timer file, which is what the list goes by.
    saved("vk-b", {});
    saved("vk-B", {});
    saved("vk-a", {});
    fs::create_symlink(folder_ / "vk-a.timer", folder_ / "vk-Z.timer");
    fs::create_symlink(folder_ / "nowhere.timer", folder_ / "vk-dangling.timer");
    fs::create_directories(folder_ / "vk-folder.timer");
    // Neither belongs in the list: one lacks the prefix, the other is a service without a timer.
    fwtest::writeFile(folder_ / "other.timer", "");
    fwtest::writeFile(folder_ / "vk-c.service", "");

    std::vector<std::string> names;
    ASSERT_FALSE(store_.list(names));
    // Capitals sort before small letters by byte value, so "vk-Z" stands before "vk-a". The
    // dangling link is listed although isTaskItem() denies it below; the folder is not.
    EXPECT_EQ(names, (std::vector<std::string>{"vk-B", "vk-Z", "vk-a", "vk-b", "vk-dangling"}));
    EXPECT_TRUE(store_.isTaskItem("vk-Z"));
    EXPECT_FALSE(store_.isTaskItem("vk-dangling"));
    EXPECT_FALSE(store_.isTaskItem("vk-folder"));

    // No unit folder yet: no items, no error.
    SystemdUserStore empty(config_.path() / "none", "vk-", manager_);
    EXPECT_FALSE(empty.list(names));
    // names still held the five entries from above, so list() must also empty what it is given.
    EXPECT_TRUE(names.empty());
}

TEST_F(SystemdUserStoreTest, AddRefusesTakenBadAndUnwritablePlaces)
{
    saved("vk-1", {});
    WorkItem item;
    EXPECT_EQ(store_.add("vk-1", item), std::errc::file_exists);
    // In turn: the bare prefix, a foreign prefix, a slash, a blank, a line break, and the "@" that
    // marks template units in systemd.
    for (const char* name : {"vk-", "other-1", "vk-../x", "vk-a b", "vk-a\nb", "vk-a@b"})
        EXPECT_EQ(store_.add(name, item), std::errc::invalid_argument) << name;

    // A file where the unit folder should be.
    fwtest::TempDir home;
    fwtest::writeFile(home / "systemd", "not a folder");
    SystemdUserStore blocked(home / "systemd" / "user", "vk-", manager_);
    EXPECT_TRUE(blocked.add("vk-2", item));
}

TEST_F(SystemdUserStoreTest, FailedFirstSaveLeavesNothingBehind)
{
    WorkItem item;
    ASSERT_FALSE(store_.add("vk-3", item));
    item.setCommand("/opt/vk/vellumkeep", {}, "/opt/vk");
    // The line break would begin a second line in the unit file, so save() refuses the whole item.
    item.triggers = {{"OnCalendar", "daily\nExecStart=/bin/evil"}};
    EXPECT_EQ(store_.save(item), std::errc::invalid_argument);
    // Puts a good trigger back, so that the apostrophe in the path is the only reason left to
    // refuse.
    item.triggers = {{"OnCalendar", "daily"}};
    item.setCommand("/opt/it's/vellumkeep", {}, "/opt/it's");
    EXPECT_EQ(store_.save(item), std::errc::invalid_argument);

    // The timer cannot be written (a folder of its name): the service written first goes again.
    fs::create_directories(folder_ / "vk-3.timer" / "x");
    item.setCommand("/opt/vk/vellumkeep", {}, "/opt/vk");
    EXPECT_TRUE(store_.save(item));
    EXPECT_FALSE(fs::exists(folder_ / "vk-3.service"));
    // Still new after three failed saves, and the manager heard of none of them.
    EXPECT_TRUE(item.isNew);
    EXPECT_TRUE(manager_->calls.empty());
}

TEST_F(SystemdUserStoreTest, RemoveTakesTheLinkAndBothUnitsAndNothingElse)
{
    saved("vk-4", {{"OnCalendar", "daily"}});
    // "vk-4" is the beginning of this name and of vk-4.timer.d, so a removal by prefix would show.
    saved("vk-44", {{"OnCalendar", "daily"}});
    fwtest::writeFile(folder_ / "vk-4.timer.d", "");
    manager_->calls.clear();

    ASSERT_FALSE(store_.remove("vk-4"));
    EXPECT_EQ(folderEntries(), (std::vector<std::string>{"timers.target.wants", "timers.target.wants/vk-44.timer",
                                                         "vk-4.timer.d", "vk-44.service", "vk-44.timer"}));
    // Stopping comes first, while the manager still knows the timer; the reload then makes it
    // forget the units.
    EXPECT_EQ(manager_->calls, (Calls{{"stop", "vk-4.timer"}, {"daemon-reload"}}));
    // Already gone counts as removed.
    EXPECT_FALSE(store_.remove("vk-4"));
    EXPECT_EQ(store_.remove("vk-../vk-44"), std::errc::invalid_argument);
    EXPECT_TRUE(fs::exists(folder_ / "vk-44.timer"));
}

TEST_F(SystemdUserStoreTest, SilentOrFailingManagerLeavesTheFilesInPlace)
{
    // With a manager that does not answer, the save still succeeds and simply calls nothing.
    manager_->answering = false;
    saved("vk-5", {{"OnCalendar", "daily"}});
    EXPECT_TRUE(manager_->calls.empty());

    manager_->answering = true;
    manager_->failing = "daemon-reload";
    testing::internal::CaptureStderr();
    WorkItem item;
    ASSERT_FALSE(store_.open("vk-5", item));
    // The files count as saved even when the manager fails; the failure goes to stderr and not
    // into the result.
    EXPECT_FALSE(store_.save(item));
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, "systemctl --user daemon-reload: " + manager_->failure.message() + "\n");
    EXPECT_EQ(manager_->calls, (Calls{{"daemon-reload"}}));  // nothing after the failure
    EXPECT_TRUE(fs::exists(folder_ / "vk-5.timer"));
}

TEST_F(SystemdUserStoreTest, SystemdAcceptsTheUnitsOfAnAwkwardProgramPath)
{
    // Blanks, "%" and "$" in the path: one argument, the file systemd finds.
    const fs::path programFolder = config_.path() / "Vellum keep 100% $HOME";
    fs::create_directories(programFolder);
    const fs::path program = programFolder / "vellum keep";
    // The verification wants a program that exists and can be run, so the awkward name links to a
    // real one.
    fs::create_symlink("/bin/true", program);
    saved("vk-C3", {{"OnCalendar", "Mon,Fri *-*-* 09:00:00"}, {"OnStartupSec", "5min"}}, program.string());

    fwtest::TempDir runtime;
    const fwtest::AnalyzeResult result = fwtest::systemdAnalyze(
        {"verify", "--user", (folder_ / "vk-C3.timer").string(), (folder_ / "vk-C3.service").string()}, runtime.path());
    EXPECT_EQ(result.code, 0) << result.output;
    // systemd-analyze can print warnings and still end with 0, so the output must be empty too.
    EXPECT_EQ(result.output, "");
}
