// The program from its own body (ProgramMain), composed as a user starts
// it: every service its parts install in place, and the main roads through
// the real windows by mouse and keyboard (Qt's file dialog and message
// boxes included).

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QTreeWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <fstream>
#include <mutex>
#include <source_location>
#include <sqlite3.h>
#include <thread>
#include <type_traits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "backup/crypt/CryptFile.h"
#include "backup/model/MSScheduler.h"
#include "backup/model/MainWindowServices.h"
#include "backup/model/Settings.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskRunnerLinks.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/model/TaskTypesScheduler.h"
#include "backup/runner/log/TaskAlerts.h"
#include "backup/ui/dialogs/HTMLHelpInterface.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/ProgramComposition.h"
#include "backup/ui/main/ProgramMain.h"
#include "backup/ui/main/SingleInstance.h"
#include "backup/ui/main/WindowLayout.h"
#include "backup/ui/taskprop/ObjectPassword.h"
#include "platform/core/LocaleText.h"
#include "platform/registry/RegistryDatabase.h"
#include "platform/registry/RegistryKey.h"
#include "platform/services/ServiceSlots.h"
#include "platform/ui/SystemTray.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/FaultyMount.h"
#include "tests/support/FtpServer.h"
#include "tests/support/ProgramTraces.h"
#include "tests/support/RegistryFaults.h"
#include "tests/support/Requirements.h"
#include "tests/support/TestEnvironment.h"
#include "tests/support/TestProcess.h"
#include "tests/support/Waits.h"

namespace fs = std::filesystem;

namespace {

// The caller's line names the button that is missing.
void clickButton(QAbstractButton* button, std::source_location where = std::source_location::current())
{
    ASSERT_NE(button, nullptr) << "the button of line " << where.line();
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

template <class Dialog = QDialog>
Dialog* modalNamed(const QString& name)
{
    auto* modal = qobject_cast<Dialog*>(QApplication::activeModalWidget());
    return modal && (name.isEmpty() || modal->objectName() == name) ? modal : nullptr;
}

// Runs `act` on the modal dialog named `name` (any name: empty) once it
// shows, from a timer, as a user acting in it.
template <class Dialog = QDialog>
void whenModal(const QString& name, std::type_identity_t<std::function<void(Dialog&)>> act)
{
    auto* timer = new QTimer(qApp);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, [timer, name, act] {
        Dialog* dialog = modalNamed<Dialog>(name);
        if (!dialog || !dialog->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(*dialog);
    });
    timer->start();
}

// Qt's own file dialog: the folder selected in it, then accepted.
void chooseInFileDialog(const fs::path& path, bool* chosen)
{
    whenModal<QFileDialog>({}, [path, chosen](QFileDialog& dialog) {
        dialog.selectFile(QString::fromStdString(path.string()));
        static_cast<QDialog&>(dialog).accept();
        *chosen = true;
    });
}

void clickPage(QWidget& form, const QString& caption)
{
    auto* navigator = form.findChild<QTreeWidget*>("NavigatorTree");
    ASSERT_NE(navigator, nullptr);
    const auto items = navigator->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_FALSE(items.isEmpty()) << caption.toStdString();
    navigator->scrollToItem(items.front());
    QTest::mouseClick(navigator->viewport(), Qt::LeftButton, {}, navigator->visualItemRect(items.front()).center());
}

QAbstractButton* toolButton(TVellumkeepMainForm& form, const QString& name)
{
    auto* button = form.findChild<QToolButton*>(name);
    return button && button->isVisible() ? button : nullptr;
}

class VellumkeepProgram : public testing::Test {
protected:
    VellumkeepProgram()
    {
        ::chmod(runtime_.path().c_str(), 0700);
        fs::create_directories(source_ / "inner");
        fwtest::writeFile(source_ / "a.txt", "alpha");
        fwtest::writeFile(source_ / "inner" / "b.txt", "beta");
        fs::create_directories(destination_);
        // The first-start wizard is another road. Its user closed the program
        // once, which stored the window's layout beside the settings (a
        // settings key without it reads as a window without its bars).
        LoadSettings();
        GlobalSettings().FirstStart = false;
        SaveSettings();
        TMainLayout layout;
        layout.GroupsPanelWidth = 160;
        layout.LogPanelHeight = 120;
        layout.GroupsPanelVisible = layout.ToolbarVisible = layout.LogPanelVisible = layout.TipsPanelVisible =
            layout.StatusBarVisible = true;
        SaveMainLayout(layout);
    }

    int run(const std::function<void(TVellumkeepMainForm&)>& drive)
    {
        TProgramOptions options;
        options.runStopGraceMs = 20000;
        options.started = [drive](TVellumkeepMainForm& form) {
            // A step that waits for a window that never comes ends the run.
            auto* watchdog = new QTimer(&form);
            watchdog->setSingleShot(true);
            QObject::connect(watchdog, &QTimer::timeout, [] {
                QWidget* modal = QApplication::activeModalWidget();
                std::string named = "none";
                if (modal) named = modal->metaObject()->className() + std::string(" ") + modal->objectName().toStdString();
                if (auto* box = qobject_cast<QMessageBox*>(modal)) named += ": " + box->text().toStdString();
                ADD_FAILURE() << "stuck; the modal window is " << named;
                QCoreApplication::exit(1);
            });
            watchdog->start(60000);
            drive(form);
            QCoreApplication::exit(0);
        };
        char name[] = "Vellumkeep";
        char* argv[] = {name, nullptr};
        return ProgramMain(1, argv, options);
    }

    // The end signals' handlers, names and locale the program sets.
    fwtest::ProgramTraces traces_;
    // Settings, tasks and logs of the test's own: the real program started
    // beside this one shares them.
    fwtest::ScopedRegistry registry_;
    fwtest::TempDir runtime_;
    fwtest::TempDir files_;
    fwtest::ScopedEnvironmentVariable runtimeVariable_{"XDG_RUNTIME_DIR", runtime_.path().string()};
    fwtest::ScopedEnvironmentVariable stateVariable_{"XDG_STATE_HOME", (files_ / "state").string()};
    fs::path source_ = files_ / "source";
    fs::path destination_ = files_ / "destination";
};

// Whether the slot that `install` fills (returning what it replaces) holds
// something; what it holds is put back at once.
template <class Install>
bool holdsOne(Install install)
{
    auto held = install(nullptr);
    const bool any = static_cast<bool>(held);
    install(std::move(held));
    return any;
}

TEST_F(VellumkeepProgram, EveryServiceThePartsInstallIsInPlace)
{
    std::vector<std::string> missing = {"not run"};
    EXPECT_EQ(run([&](TVellumkeepMainForm&) {
                  missing = platform::services::slotsHoldingStandIns(true, UnusedPlatformServices());
                  const std::pair<const char*, bool> installed[] = {
                      {"password prompt", holdsOne(InstallObjectPasswordPrompt)},
                      {"alert dialog", holdsOne([](AlertDialogFunction dialog) {
                           return Alerter().SetDialog(std::move(dialog));
                       })},
                      {"task log", holdsOne(SetTaskLogSinkFactory)},
                      {"task start", holdsOne(InstallTaskRunServices)},
                      {"scheduled start", holdsOne(InstallScheduledStart)},
                      {"run finisher", holdsOne(InstallTaskRunFinisher)},
                      {"hot keys", MainHotKeyRegistrar() != nullptr},
                      {"help key", HtmlHelpViewer() && HtmlHelpViewer()->Registered()},
                      {"bring to front", MainData() && MainData()->BringToFront},
                  };
                  for (const auto& [name, present] : installed)
                      if (!present) missing.emplace_back(name);
              }),
              0);
    EXPECT_EQ(missing, std::vector<std::string>{});
}

TEST_F(VellumkeepProgram, ANewTaskIsMadeWithThePickersAndRunAtOnceAndATimerFromItsPage)
{
    bool composed = false;
    bool ran = false;
    bool timerMade = false;
    const int rc = run([&](TVellumkeepMainForm& form) {
        composed = platform::services::slotsHoldingStandIns(true, UnusedPlatformServices()).empty();
        EXPECT_EQ(platform::services::slotsHoldingStandIns(true, UnusedPlatformServices()), std::vector<std::string>{});

        // New Task: the folders by their Browse buttons, OK, then "run it now?" Yes.
        bool sourceChosen = false;
        bool destinationChosen = false;
        bool asked = false;
        whenModal("TaskPropertiesForm", [&](QDialog& dialog) {
            clickPage(dialog, "Source");
            chooseInFileDialog(source_, &sourceChosen);
            clickButton(dialog.findChild<QPushButton*>("SourceFolderBrowseButton"));
            EXPECT_TRUE(sourceChosen);
            clickPage(dialog, "Destination");
            chooseInFileDialog(destination_, &destinationChosen);
            clickButton(dialog.findChild<QPushButton*>("DestLocalFolderButton"));
            EXPECT_TRUE(destinationChosen);
            whenModal<QMessageBox>({}, [&](QMessageBox& box) {
                // Only the question; a warning here means OK refused the task.
                ASSERT_TRUE(box.text().contains("run it right now")) << box.text().toStdString();
                asked = true;
                clickButton(box.button(QMessageBox::Yes));
            });
            clickButton(dialog.findChild<QPushButton*>("OkButton"));
        });
        clickButton(toolButton(form, "ToolbarTbTaskNew"));
        EXPECT_TRUE(sourceChosen);
        EXPECT_TRUE(destinationChosen);
        EXPECT_TRUE(asked);
        ran = fwtest::waitFor([&] { return fs::exists(destination_ / "inner" / "b.txt") && fs::exists(destination_ / "a.txt"); },
                              30000);
        // A running task's properties are refused; the run ends first.
        EXPECT_TRUE(fwtest::waitFor([] { return MainData()->Tasks.Count() == 1 && !MainData()->Tasks[0].Running; }));

        // The task's systemd timer page: Add, a daily trigger, OK.
        OverrideTaskSchedulerAvailable(true);
        whenModal("TaskPropertiesForm", [&](QDialog& dialog) {
            clickPage(dialog, "systemd Timer");
            whenModal("WorkItemPropertiesDialog", [&](QDialog& properties) {
                whenModal("TriggerEditDialog", [&](QDialog& trigger) {
                    auto* kind = trigger.findChild<QComboBox*>("KindBox");
                    ASSERT_NE(kind, nullptr);
                    kind->setFocus();
                    QTest::keyClick(kind, Qt::Key_Home);
                    QTest::keyClick(kind, Qt::Key_Down);
                    EXPECT_EQ(kind->currentText(), "Daily");
                    clickButton(trigger.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
                });
                clickButton(properties.findChild<QPushButton*>("AddButton"));
                clickButton(properties.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
            });
            clickButton(dialog.findChild<QPushButton*>("MSScheduleAddButton"));
            clickButton(dialog.findChild<QPushButton*>("OkButton"));
        });
        ASSERT_EQ(MainData()->Tasks.Count(), 1u);
        EXPECT_EQ(MainData()->Tasks[0].DestLocal, destination_.string());
        EXPECT_EQ(MainData()->Tasks[0].SourceFolders.Count(), 1u);
        // The new task is the one selected; its properties from the tool bar.
        auto* tasks = form.findChild<QTreeView*>("TasksListViewDetails");
        ASSERT_NE(tasks, nullptr);
        ASSERT_EQ(tasks->model()->rowCount(), 1);
        QTest::mouseClick(tasks->viewport(), Qt::LeftButton, {}, tasks->visualRect(tasks->model()->index(0, 0)).center());
        clickButton(toolButton(form, "ToolbarTbTaskProperties"));
        OverrideTaskSchedulerAvailable(false);
        const fs::path units = fs::path(std::getenv("XDG_CONFIG_HOME")) / "systemd" / "user";
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(units, error))
            if (entry.path().extension() == ".timer") timerMade = fwtest::readFile(entry.path()).find("OnCalendar") != std::string::npos;
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(composed);
    EXPECT_TRUE(ran);
    EXPECT_EQ(fwtest::readFile(destination_ / "a.txt"), "alpha");
    EXPECT_TRUE(timerMade);
}

// A column border dragged on the task list's header, then Task > Exit from
// the menu: the next start shows the width the user left.
TEST_F(VellumkeepProgram, AColumnWidthDraggedOnTheHeaderComesBackAfterExitAndANewStart)
{
    LoadSettings();
    GlobalSettings().StartupConfirmShutdown = false;
    SaveSettings();
    constexpr int kSource = 4;
    int dragged = 0;
    EXPECT_EQ(run([&](TVellumkeepMainForm& form) {
                  auto* tasks = form.findChild<QTreeView*>("TasksListViewDetails");
                  ASSERT_NE(tasks, nullptr);
                  QHeaderView* header = tasks->header();
                  const int before = header->sectionSize(kSource);
                  const QPoint border(header->sectionViewportPosition(kSource) + before - 1, header->height() / 2);
                  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, border);
                  for (int step = 1; step <= 3; ++step) QTest::mouseMove(header->viewport(), border + QPoint(20 * step, 0));
                  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, border + QPoint(60, 0));
                  dragged = header->sectionSize(kSource);
                  EXPECT_EQ(dragged, before + 60);

                  // Task > Exit, by mouse.
                  auto* bar = form.findChild<QMenuBar*>();
                  auto* menu = form.findChild<QMenu*>("MainMenuTask");
                  ASSERT_TRUE(bar && menu);
                  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
                  ASSERT_TRUE(fwtest::waitFor([&] { return menu->isVisible(); }));
                  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(form.Action("actTaskExit")).center());
                  EXPECT_FALSE(form.isVisible());
              }),
              0);
    LoadSettings();
    EXPECT_EQ(GlobalSettings().ViewSizeSource, dragged);

    int shown = 0;
    EXPECT_EQ(run([&](TVellumkeepMainForm& form) {
                  shown = form.findChild<QTreeView*>("TasksListViewDetails")->header()->sectionSize(kSource);
              }),
              0);
    EXPECT_EQ(shown, dragged);
}

// ---- The shared default log across starts ----

// A task logging to the default log (no size limit) that copies
// <folder>/<name>-source; with a program to run before that cannot be run,
// its runs end with an error.
std::string saveDefaultLogTask(const fs::path& folder, const std::string& name, const std::string& before = {})
{
    fs::create_directories(folder / (name + "-source"));
    fwtest::writeFile(folder / (name + "-source") / "a.txt", "alpha");
    TTask task;
    task.Name = name;
    task.SourceFolders.Add((folder / (name + "-source")).string());
    task.DestLocal = (folder / (name + "-target")).string();
    task.Filters.Add();
    if (!before.empty()) {
        task.RunProgramsUseDefault = false;
        task.Before = true;
        task.BeforeProgramName = before;
    }
    task.SaveToRegistry(std::string(kSectionTasks) + "\\" + task.ID);
    return task.ID;
}

// What a timer unit starts: the real program runs the task and ends when
// idle (short ticks), with the run's outcome; `before` is a command it is
// started through. startRunning leaves it running, for a test that acts
// while it runs.
std::unique_ptr<fwtest::TestProcess> startRunning(const std::vector<std::string>& ids,
                                                  std::vector<std::string> before = {})
{
    before.push_back(FW_VELLUMKEEP_PROGRAM);
    for (const std::string& id : ids) before.push_back("/RunTaskById=" + id);
    before.push_back("/ExitWhenIdle");
    return std::make_unique<fwtest::TestProcess>(
        before, fwtest::TestProcess::Options{{{"FW_SCHEDULE_TICK_MS", "10"}, {"ASAN_OPTIONS", "detect_leaks=0"}}, true});
}

int outcomeOf(fwtest::TestProcess& program)
{
    return program.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs)).value_or(-2);
}

int startToRun(const std::vector<std::string>& ids, std::vector<std::string> before = {})
{
    return outcomeOf(*startRunning(ids, std::move(before)));
}

int startToRun(const std::string& id, std::vector<std::string> before = {})
{
    return startToRun(std::vector<std::string>{id}, std::move(before));
}

// The lines of the last run of `name` in a log text, as written.
std::string lastRunOf(const std::string& log, const std::string& name)
{
    const std::string head = name + " - ";
    std::string run;
    for (std::size_t at = 0; at < log.size();) {
        const std::size_t end = std::min(log.find('\n', at), log.size() - 1) + 1;
        const std::string line = log.substr(at, end - at);
        at = end;
        if (!line.starts_with(head)) continue;
        if (line.find(": Task started.") != std::string::npos) run.clear();
        run += line;
    }
    return run;
}

// The log view's rows in the file's form, "name - date time: text" a row
// (the file leaves the time out at midnight, and so does this where `file`
// does).
std::string shownAsFile(const std::string& name, const QAbstractItemModel& rows, const std::string& file)
{
    const std::string midnight = platform::formatLocalTime(0);
    std::string shown;
    for (int row = 0; row < rows.rowCount(); ++row) {
        const auto cell = [&](int column) { return rows.index(row, column).data().toString().toStdString(); };
        std::string line = name + " - " + cell(2) + " " + cell(3) + ": " + cell(4) + "\r\n";
        if (cell(3) == midnight && file.find(line) == std::string::npos)
            line = name + " - " + cell(2) + ": " + cell(4) + "\r\n";
        shown += line;
    }
    return shown;
}

// What the log panel shows once the task's row is clicked.
std::string logViewOf(TVellumkeepMainForm& form, const std::string& name, const std::string& file)
{
    auto* tasks = form.findChild<QTreeView*>("TasksListViewDetails");
    auto* view = form.findChild<QTreeView*>("LogView");
    if (!tasks || !view) return "no window";
    const QModelIndexList found = tasks->model()->match(tasks->model()->index(0, 0), Qt::DisplayRole,
                                                        QString::fromStdString(name), 1, Qt::MatchExactly);
    if (found.isEmpty()) return "no row for " + name;
    QTest::mouseClick(tasks->viewport(), Qt::LeftButton, {}, tasks->visualRect(found.front()).center());
    return shownAsFile(name, *view->model(), file);
}

// Several tasks share the default log (no size limit), which each start
// sets aside once, at its first line (one earlier generation). A task's
// failed run, aborted or ended with errors, stays in it through the starts
// that run other tasks, and a start's log view shows it for that task,
// until a newer run of the task takes its place. The starts are the real
// program's, as timer units make them; the log view is the program's own,
// composed as main composes it.
TEST_F(VellumkeepProgram, AFailedRunInTheDefaultLogOutlastsOtherTasksStartsAndIsInTheLogView)
{
    const fs::path log = files_ / "state" / "vellumkeep" / "Vellumkeep.log";
    const std::string broken = saveDefaultLogTask(files_.path(), "Broken");
    const std::string erring = saveDefaultLogTask(files_.path(), "Erring", (files_ / "no-such-program").string());
    const std::string daily = saveDefaultLogTask(files_.path(), "Daily");
    fs::remove_all(files_ / "Broken-source");  // cannot be read: the run stops

    // The night's failures, each in a start of its own, then two starts
    // that run another task.
    EXPECT_EQ(startToRun(broken), 1);
    const std::string aborted = lastRunOf(fwtest::readFile(log), "Broken");
    ASSERT_NE(aborted.find(": Task ABORTED!"), std::string::npos) << fwtest::readFile(log);
    EXPECT_EQ(startToRun(erring), 1);
    const std::string erred = lastRunOf(fwtest::readFile(log), "Erring");
    ASSERT_NE(erred.find(": ERROR: "), std::string::npos) << fwtest::readFile(log);
    ASSERT_NE(erred.find(": Task finished."), std::string::npos) << erred;
    for (int start = 0; start < 2; ++start) EXPECT_EQ(startToRun(daily), 0);
    // The failed runs lead the file as they were written; of the other
    // task only the last start's run is left.
    const std::string dailyRun = lastRunOf(fwtest::readFile(log), "Daily");
    EXPECT_NE(dailyRun.find(": Task finished."), std::string::npos) << fwtest::readFile(log);
    EXPECT_EQ(fwtest::readFile(log), aborted + erred + dailyRun);

    // The next start's log view: each failed run for its task, nothing for
    // the task whose last run went well; a start that runs nothing leaves
    // the file as it is.
    std::map<std::string, std::string> shown;
    const auto look = [&] {
        shown.clear();
        EXPECT_EQ(run([&](TVellumkeepMainForm& form) {
                      const std::string file = fwtest::readFile(log);
                      for (const char* name : {"Broken", "Daily", "Erring"}) shown[name] = logViewOf(form, name, file);
                  }),
                  0);
    };
    look();
    EXPECT_EQ(shown["Broken"], aborted);
    EXPECT_EQ(shown["Daily"], "");
    EXPECT_EQ(shown["Erring"], erred);
    EXPECT_EQ(fwtest::readFile(log), aborted + erred + dailyRun);

    // A newer run of the failed task that goes well: the record stays until
    // the next start sets the file aside, which leaves it out; the other
    // task's failure stays.
    fs::create_directories(files_ / "Broken-source");
    fwtest::writeFile(files_ / "Broken-source" / "a.txt", "alpha");
    EXPECT_EQ(startToRun(broken), 0);
    const std::string mended = lastRunOf(fwtest::readFile(log), "Broken");
    EXPECT_NE(mended.find(": Task finished."), std::string::npos) << fwtest::readFile(log);
    EXPECT_EQ(fwtest::readFile(log), aborted + erred + mended);
    EXPECT_EQ(startToRun(daily), 0);
    EXPECT_EQ(fwtest::readFile(log), erred + lastRunOf(fwtest::readFile(log), "Daily"));
    look();
    EXPECT_EQ(shown["Broken"], "");
    EXPECT_EQ(shown["Erring"], erred);
}

// A file a run was asked to store and left out is an error of the run: a
// line naming it, counted in the summary's errors, and the program's own
// start for a timer unit ends with a failing status. One row a road.
TEST_F(VellumkeepProgram, AFileLeftOutIsAnErrorAndTheStartEndsWithAFailingStatus)
{
    const std::string longName = std::string(252, 'n');  // no room for an ending
    struct Row {
        const char* name;
        std::function<void(TTask&)> set;
        std::string leftOut;                        // the source file's name
        std::function<void(const fs::path&)> block;  // makes the destination refuse it
        bool unreadable;                             // the source file may not be read
    };
    const Row rows[] = {
        {"Encrypted",
         [](TTask& t) {
             t.CryptUse = true;
             t.CryptType = DefaultExternalEncryptors()[0].Name;
             t.CryptPassword = "pass word";
         },
         longName, {}, false},
        {"EncryptedZipEach",
         [](TTask& t) {
             t.CryptUse = t.CompressUse = t.CompressSeparate = true;
             t.CryptType = DefaultExternalEncryptors()[0].Name;
             t.CryptPassword = "pass word";
             t.CompressType = "BUILTIN";
         },
         std::string(248, 'n') + ".txt", {}, false},
        {"Refused", [](TTask&) {}, "b.txt",
         [](const fs::path& target) {
             fs::create_directories(target / "b.txt");
             fwtest::writeFile(target / "b.txt" / "in the way", "x");
         },
         false},
        {"Unreadable", [](TTask&) {}, "b.txt", {}, true},
        {"UnreadableEncrypted",
         [](TTask& t) {
             t.CryptUse = true;
             t.CryptType = DefaultExternalEncryptors()[0].Name;
             t.CryptPassword = "pass word";
         },
         "b.txt", {}, true},
    };
    // Root reads any file; started without the rights that let it, it
    // reads one as its owner would.
    const std::vector<std::string> withoutOverride = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search",
                                                      "--"};
    const fs::path log = files_ / "state" / "vellumkeep" / "Vellumkeep.log";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path source = files_ / (std::string(row.name) + "-source");
        const fs::path target = files_ / (std::string(row.name) + "-target");
        fs::create_directories(source);
        fwtest::writeFile(source / "a.txt", "alpha");
        fwtest::writeFile(source / row.leftOut, "left out");
        if (row.unreadable) fs::permissions(source / row.leftOut, fs::perms::none);
        if (row.block) row.block(target);
        TTask task;
        task.Name = row.name;
        task.SourceFolders.Add(source.string());
        task.DestLocal = target.string();
        task.Filters.Add();
        row.set(task);
        task.SaveToRegistry(std::string(kSectionTasks) + "\\" + task.ID);

        EXPECT_EQ(startToRun(task.ID, row.unreadable ? withoutOverride : std::vector<std::string>{}), 1);
        const std::string lines = lastRunOf(fwtest::readFile(log), row.name);
        std::size_t named = 0;
        for (std::size_t at = lines.find(": ERROR: "); at != std::string::npos; at = lines.find(": ERROR: ", at + 1))
            named += lines.substr(at, lines.find('\n', at) - at).find(row.leftOut) != std::string::npos;
        EXPECT_GE(named, 1u) << lines;
        EXPECT_NE(lines.find(" bytes, "), std::string::npos) << lines;
        EXPECT_EQ(lines.find(" bytes, 0 errors, "), std::string::npos) << lines;
        EXPECT_NE(lines.find(": Task finished."), std::string::npos) << lines;
    }
}

// A synchronise run that cannot judge its pair (another run holds it, or
// an index there is damaged) ends with one error line saying why, carries
// nothing, and the start for a timer unit ends with a failing status.
TEST_F(VellumkeepProgram, ASynchroniseRunThatCannotJudgeItsPairEndsWithAFailingStatus)
{
    const fs::path log = files_ / "state" / "vellumkeep" / "Vellumkeep.log";
    TTask task;
    task.Name = "Pair";
    task.TaskAction = taSynchronize;
    task.SourceFolders.Add(source_.string());
    task.DestLocal = destination_.string();
    task.Filters.Add();
    task.SaveToRegistry(std::string(kSectionTasks) + "\\" + task.ID);
    ASSERT_EQ(startToRun(task.ID), 0) << fwtest::readFile(log);
    fwtest::writeFile(source_ / "new.txt", "new");
    const fs::path index = destination_ / task.GetIndexFileName();

    struct Row {
        const char* name;
        std::function<std::function<void()>()> block;  // gives what undoes it
        const char* said;
    };
    const Row rows[] = {
        {"another run holds the pair",
         [&] {
             const fs::path lock = destination_ / task.GetIndexLockName();
             const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
             return std::function<void()>([fd, lock] {
                 ::close(fd);
                 fs::remove(lock);
             });
         },
         "Another run of this task is synchronising"},
        {"a damaged index",
         [&] {
             const std::string bytes = fwtest::readFile(index);
             fwtest::writeFile(index, bytes.substr(0, 24));  // cut short inside its first record
             return std::function<void()>([index, bytes] { fwtest::writeFile(index, bytes); });
         },
         "is damaged"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::function<void()> undo = row.block();
        EXPECT_EQ(startToRun(task.ID), 1);
        undo();
        const std::string lines = lastRunOf(fwtest::readFile(log), "Pair");
        std::vector<std::string> errors;
        for (std::size_t at = lines.find(": ERROR: "); at != std::string::npos; at = lines.find(": ERROR: ", at + 1))
            errors.push_back(lines.substr(at, lines.find('\n', at) - at));
        ASSERT_EQ(errors.size(), 1u) << lines;
        EXPECT_NE(errors[0].find(row.said), std::string::npos) << errors[0];
        EXPECT_FALSE(fs::exists(destination_ / "new.txt")) << lines;
    }
    EXPECT_EQ(startToRun(task.ID), 0) << lastRunOf(fwtest::readFile(log), "Pair");
    EXPECT_EQ(fwtest::readFile(destination_ / "new.txt"), "new");
}

// A database error met under a window (here one a timer's handler meets)
// is told in a box and the program goes on; an end whose last save fails
// tells it and ends with status 1.
TEST_F(VellumkeepProgram, ADatabaseErrorUnderAWindowIsToldAndAFailedLastSaveEndsTheProgramWithStatusOne)
{
    LoadSettings();
    GlobalSettings().StartupConfirmShutdown = false;
    SaveSettings();
    std::string told;
    std::string lastTold;
    const int rc = run([&](TVellumkeepMainForm& form) {
        whenModal<QMessageBox>({}, [&](QMessageBox& box) {
            told = box.text().toStdString();
            clickButton(box.button(QMessageBox::Ok));
        });
        QTimer::singleShot(0, &form, [] {
            throw platform::registry::DatabaseError(SQLITE_CORRUPT, "registry database here: database disk image is malformed");
        });
        ASSERT_TRUE(fwtest::waitFor([&] { return !told.empty(); }));
        EXPECT_NE(told.find("malformed"), std::string::npos) << told;
        EXPECT_TRUE(form.isVisible());

        // A setting cannot be written any more; Task > Exit.
        fwtest::RegistryFaults faults(registry_.databasePath());
        faults.failValueWrites("CurrentGroup");
        whenModal<QMessageBox>({}, [&](QMessageBox& box) {
            lastTold = box.text().toStdString();
            clickButton(box.button(QMessageBox::Ok));
        });
        form.Action("actTaskExit")->trigger();
        EXPECT_FALSE(form.isVisible());
        EXPECT_NE(lastTold.find("not saved"), std::string::npos) << lastTold;
    });
    EXPECT_EQ(rc, 1);
}

// ---- The settings database beside other writers ----

namespace {

// A file's place in the lock tables: "MAJ:MIN:INODE" as the kernel prints it.
std::string lockTableId(const fs::path& file)
{
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) return "missing " + file.string();
    char id[64];
    std::snprintf(id, sizeof id, "%02x:%02x:%llu", major(status.st_dev), minor(status.st_dev),
                  static_cast<unsigned long long>(status.st_ino));
    return id;
}

bool linesHold(std::istream& lines, const std::string& prefix, const std::string& id)
{
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(prefix) && line.find(" " + id + " ") != std::string::npos) return true;
    return false;
}

// Whether this process (the program) holds a lock on the file: /proc/locks
// lists one on it, and one of the process's descriptors owns it.
bool programHoldsLock(const fs::path& file)
{
    const std::string id = lockTableId(file);
    std::ifstream table("/proc/locks");
    if (!linesHold(table, "", id)) return false;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fdinfo", error)) {
        std::ifstream info(entry.path());
        if (linesHold(info, "lock:", id)) return true;
    }
    return false;
}

std::string integrityOf(const fs::path& database)
{
    sqlite3* db = nullptr;
    std::string verdict = "cannot open";
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* check = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
            sqlite3_step(check) == SQLITE_ROW)
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(check, 0));
        else
            verdict = sqlite3_errmsg(db);
        sqlite3_finalize(check);
    }
    sqlite3_close(db);
    return verdict;
}

}  // namespace

// A user who backs up the folder that holds the settings, and looks into it
// with a file dialog, while fwreg imports tasks and exports the settings
// without pause: the program keeps its locks on the database through every
// read of the folder, so fwreg never takes the file for its own; every task
// imported stays beside the user's edit, and the file is whole.
TEST_F(VellumkeepProgram, ReadingTheSettingsFolderKeepsTheProgramsLocksWhileFwregWrites)
{
    const fs::path database = registry_.databasePath();
    const fs::path settingsFolder = database.parent_path();
    std::string backupId;
    {
        TTask own;
        own.Name = "Own";
        own.SourceFolders.Add(source_.string());
        own.DestLocal = destination_.string();
        own.Filters.Add();
        own.SaveToRegistry(std::string(kSectionTasks) + "\\" + own.ID);
        TTask backup;
        backup.Name = "Settings backup";
        backup.SourceFolders.Add(settingsFolder.string());
        fs::create_directories(files_ / "settings-copy");
        backup.DestLocal = (files_ / "settings-copy").string();
        backup.Filters.Add();
        backup.SaveToRegistry(std::string(kSectionTasks) + "\\" + backup.ID);
        backupId = backup.ID;
    }

    std::atomic<bool> stop{false};
    std::atomic<int> imported{0};
    std::string failure;  // the writer's, read once it is joined
    std::thread writer([&] {
        const fwtest::TestProcess::Options options{{{"FW_REGISTRY_DB", database.string()}}, false};
        for (int i = 0; !stop; ++i) {
            const std::string id = "IMP" + std::to_string(i);
            const fs::path file = files_ / (id + ".reg");
            fwtest::writeFile(file, "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Fern Wright\\Vellumkeep\\1.0\\Tasks\\" +
                                        id + "]\r\n\"Name\"=\"Imported " + std::to_string(i) + "\"\r\n\"ID\"=\"" + id +
                                        "\"\r\n");
            fwtest::TestProcess import({FWREG_PATH, "import", file.string()}, options);
            const auto importCode = import.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs));
            fwtest::TestProcess exporter({FWREG_PATH, "export", "HKCU\\Software", (files_ / "out.reg").string()},
                                         options);
            const auto exportCode = exporter.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs));
            if (importCode != 0 || exportCode != 0) {
                failure = "round " + std::to_string(i) + ": " + import.takeErrors() + exporter.takeErrors();
                break;
            }
            imported = i + 1;
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& writer;
        ~Join()
        {
            stop = true;
            if (writer.joinable()) writer.join();
        }
    } join{stop, writer};

    // After each read of the folder: the locks on the database and its
    // shared memory are the program's still, and fwreg has gone on writing.
    std::vector<std::string> lost;
    const auto locksKept = [&](const std::string& after) {
        for (const fs::path& file : {database, fs::path(database.string() + "-shm")})
            if (!programHoldsLock(file)) lost.push_back(file.filename().string() + " after " + after);
        const int before = imported;
        EXPECT_TRUE(fwtest::waitFor([&] { return imported >= before + 2 || !failure.empty(); })) << after;
    };
    const int rc = run([&](TVellumkeepMainForm& form) {
        locksKept("the start");

        // The backup of the settings folder, started from the tool bar.
        auto* tasks = form.findChild<QTreeView*>("TasksListViewDetails");
        ASSERT_NE(tasks, nullptr);
        const QModelIndexList row = tasks->model()->match(tasks->model()->index(0, 0), Qt::DisplayRole,
                                                          "Settings backup", 1, Qt::MatchExactly);
        ASSERT_EQ(row.size(), 1);
        QTest::mouseClick(tasks->viewport(), Qt::LeftButton, {}, tasks->visualRect(row.front()).center());
        clickButton(toolButton(form, "ToolbarTbTaskStart"));
        ASSERT_TRUE(fwtest::waitFor([&] {
            const TTask* task = MainData()->FindTaskByID(backupId);
            return task && !task->Running && fs::exists(files_ / "settings-copy" / database.filename());
        }, 30000));
        locksKept("the backup");

        // Each file of the folder as a file dialog tells its type, from its bytes.
        QMimeDatabase types;
        for (const auto& entry : fs::directory_iterator(settingsFolder))
            types.mimeTypeForFile(QString::fromStdString(entry.path().string()), QMimeDatabase::MatchContent);
        locksKept("the types");

        // The user renames the own task in its properties.
        const QModelIndexList ownRow = tasks->model()->match(tasks->model()->index(0, 0), Qt::DisplayRole, "Own", 1,
                                                             Qt::MatchExactly);
        ASSERT_EQ(ownRow.size(), 1);
        QTest::mouseClick(tasks->viewport(), Qt::LeftButton, {}, tasks->visualRect(ownRow.front()).center());
        whenModal("TaskPropertiesForm", [&](QDialog& dialog) {
            auto* name = dialog.findChild<QLineEdit*>("GeneralNameEdit");
            ASSERT_NE(name, nullptr);
            name->selectAll();
            QTest::keyClicks(name, "Renamed");
            clickButton(dialog.findChild<QPushButton*>("OkButton"));
        });
        clickButton(toolButton(form, "ToolbarTbTaskProperties"));
        locksKept("the save");

        form.HandleCommandLineMessage(single_instance::HandOverText({"Vellumkeep", "/EXITNOW"}));
    });
    EXPECT_EQ(rc, 0);
    stop = true;
    writer.join();
    EXPECT_EQ(failure, "");
    EXPECT_EQ(lost, std::vector<std::string>{});

    platform::registry::Database::resetDefault();
    EXPECT_EQ(integrityOf(database), "ok");
    const auto stored = std::make_shared<platform::registry::Database>(database, platform::registry::Access::ReadOnly);
    platform::registry::RegistryKey taskKeys(stored);
    ASSERT_TRUE(taskKeys.openKeyReadOnly(kSectionTasks));
    std::vector<std::string> names;
    for (const std::string& id : taskKeys.getKeyNames()) {
        platform::registry::RegistryKey task(stored);
        ASSERT_TRUE(task.openKeyReadOnly(std::string(kSectionTasks) + "\\" + id));
        names.push_back(task.readString("Name").value_or("(no name) " + id));
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"Renamed", "Settings backup"};
    for (int i = 0; i < imported; ++i) expected.push_back("Imported " + std::to_string(i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
}

}  // namespace

// ---- What a run leaves out, told through the program's own start ----

namespace {

// Root reads any file; started without the rights that let it, the program
// reads one as its owner would.
const std::vector<std::string> kWithoutReadOverride = {"setpriv", "--bounding-set", "-dac_override,-dac_read_search",
                                                       "--"};

std::vector<std::string> errorLinesOf(const std::string& run)
{
    std::vector<std::string> errors;
    for (std::size_t at = run.find(": ERROR: "); at != std::string::npos; at = run.find(": ERROR: ", at + 1))
        errors.push_back(run.substr(at, run.find('\n', at) - at));
    return errors;
}

// An entry of an archive as unzip gives it back.
std::string unzipped(const fs::path& archive, const std::string& name)
{
    fwtest::TestProcess unzip({"unzip", "-p", archive.string(), name});
    if (unzip.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs)).value_or(-1) != 0) return "(no entry)";
    return unzip.takeOutput();
}

// Whether unzip and Python's zipfile read every entry of the archive whole.
bool readWhole(const fs::path& archive)
{
    for (const std::vector<std::string>& check :
         {std::vector<std::string>{"unzip", "-tqq", archive.string()},
          std::vector<std::string>{"/usr/bin/python3", "-c",
                                   "import sys, zipfile; sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
                                   archive.string()}}) {
        fwtest::TestProcess reader(check);
        if (reader.waitForExit(std::chrono::milliseconds(fwtest::kLostEventMs)).value_or(-1) != 0) return false;
    }
    return true;
}

}  // namespace

// A run of one archive that cannot read a file it stored before keeps that
// earlier copy in the archive it makes, says so in the one error line of
// the file (with the reason), and ends with a failing status: locally, on
// an FTP server and encrypted.
TEST_F(VellumkeepProgram, OneArchiveKeepsTheEarlierCopyOfAFileItCannotReadNow)
{
    fwtest::FtpServer server;
    ASSERT_NE(server.port(), 0);
    const std::string password = "pass word";
    struct Row {
        std::string name;
        bool ftp;
        bool encrypted;
        fs::path source;
        fs::path stored;  // the archive
    };
    std::vector<Row> rows = {{"OneArchive", false, false, {}, {}},
                             {"OneArchiveFtp", true, false, {}, {}},
                             {"OneArchiveEncrypted", false, true, {}, {}}};
    std::vector<std::string> ids;
    for (Row& row : rows) {
        row.source = files_ / (row.name + "-source");
        const fs::path target = files_ / (row.name + "-target");
        fs::create_directories(row.source);
        fwtest::writeFile(row.source / "a.txt", "alpha");
        fwtest::writeFile(row.source / "b.txt", "bravo");
        fwtest::writeFile(row.source / "c.txt", "charlie");
        TTask task;
        task.Name = row.name;
        task.SourceFolders.Add(row.source.string());
        task.DestLocal = target.string();
        task.Filters.Add();
        task.CompressUse = true;
        task.CompressType = "BUILTIN";
        task.CompressFilename = "Run.zip";
        if (row.ftp) {
            task.DestType = dstFtp;
            task.FtpServer.Address = "127.0.0.1";
            task.FtpServer.Port = server.port();
            task.FtpServer.Login = fwtest::FtpServer::kUser;
            task.FtpServer.Password = fwtest::FtpServer::kPassword;
            task.FtpServer.Folder = "/" + row.name;
            task.FtpServer.PassiveMode = true;
        }
        if (row.encrypted) {
            task.CryptUse = true;
            task.CryptType = DefaultExternalEncryptors()[0].Name;
            task.CryptPassword = password;
        }
        task.SaveToRegistry(std::string(kSectionTasks) + "\\" + task.ID);
        ids.push_back(task.ID);
        row.stored = row.ftp         ? server.root() / row.name / "Run.zip"
                     : row.encrypted ? target / ("Run." + task.GetEncryptorExtension())
                                     : target / "Run.zip";
    }
    const auto archive = [&](const Row& row) {
        if (!row.encrypted) return row.stored;
        const fs::path opened = files_ / (row.name + "-opened.zip");
        fs::remove(opened);
        EXPECT_TRUE(vkcrypt::decryptFile(row.stored.string(), opened.string(), password));
        return opened;
    };
    const fs::path log = files_ / "state" / "vellumkeep" / "Vellumkeep.log";

    // One start runs the three tasks, as a timer unit's start may.
    ASSERT_EQ(startToRun(ids), 0) << fwtest::readFile(log);
    for (const Row& row : rows) ASSERT_EQ(unzipped(archive(row), "b.txt"), "bravo") << row.name;

    for (const Row& row : rows) {
        fwtest::writeFile(row.source / "c.txt", "charlie, edited");
        fs::permissions(row.source / "b.txt", fs::perms::none);
    }
    EXPECT_EQ(startToRun(ids, kWithoutReadOverride), 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string lines = lastRunOf(fwtest::readFile(log), row.name);
        const std::vector<std::string> errors = errorLinesOf(lines);
        ASSERT_EQ(errors.size(), 1u) << lines;
        EXPECT_NE(errors[0].find("\"" + (row.source / "b.txt").string() + "\" was not stored: "
                                 + std::generic_category().message(EACCES)
                                 + "; the archive keeps its copy from an earlier run."),
                  std::string::npos)
            << lines;
        const fs::path now = archive(row);
        EXPECT_TRUE(readWhole(now));
        EXPECT_EQ(unzipped(now, "a.txt"), "alpha");
        EXPECT_EQ(unzipped(now, "b.txt"), "bravo");
        EXPECT_EQ(unzipped(now, "c.txt"), "charlie, edited");
        fs::permissions(row.source / "b.txt", fs::perms::owner_read | fs::perms::owner_write);
    }
}

// A destination root that cannot be made ends the run at once: one error
// line naming it and the reason (not one per file), the count of files not
// stored, a failing status, and the sources of a move and everything else
// untouched.
TEST_F(VellumkeepProgram, ADestinationThatCannotBeMadeIsToldOnceAndEndsTheRun)
{
    const fs::path source = files_ / "Blocked-source";
    for (int i = 0; i < 40; ++i) {
        const fs::path folder = source / ("sub" + std::to_string(i % 4));
        fs::create_directories(folder);
        fwtest::writeFile(folder / (std::to_string(i) + ".txt"), "x");
    }
    fwtest::writeFile(files_ / "not-a-folder", "a file where a folder of the path goes");
    const fs::path target = files_ / "not-a-folder" / "destination";
    TTask task;
    task.Name = "Blocked";
    task.TaskAction = taMove;
    task.SourceFolders.Add(source.string());
    task.DestLocal = target.string();
    task.Filters.Add();
    task.SaveToRegistry(std::string(kSectionTasks) + "\\" + task.ID);

    const fs::path log = files_ / "state" / "vellumkeep" / "Vellumkeep.log";
    EXPECT_EQ(startToRun(task.ID), 1);
    const std::string lines = lastRunOf(fwtest::readFile(log), "Blocked");
    const std::vector<std::string> errors = errorLinesOf(lines);
    ASSERT_EQ(errors.size(), 1u) << lines;
    EXPECT_NE(errors[0].find("\"" + target.string()), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(std::generic_category().message(ENOTDIR)), std::string::npos) << errors[0];
    EXPECT_NE(lines.find("Log summary: 0 folders; 0 files, 0 bytes, 1 errors"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Files not stored: 40."), std::string::npos) << lines;
    std::size_t left = 0;
    for (const auto& entry : fs::recursive_directory_iterator(source)) left += entry.is_regular_file();
    EXPECT_EQ(left, 40u);
    EXPECT_EQ(fwtest::readFile(files_ / "not-a-folder"), "a file where a folder of the path goes");
}

// A source folder whose entries can be listed but not looked at, for a
// program without the rights that read any file: mode 644, or its rights
// taken away while the run lists it (the listing held until they are). Each
// file it holds is an error naming it, counted among the files not stored;
// a move deletes none of them; the start ends with a failing status.
TEST_F(VellumkeepProgram, AFolderThatCannotBeEnteredIsNamedFileByFileAndFailsTheStart)
{
    const fs::path backing = files_ / "entered-backing";
    fs::create_directories(backing);
    fwtest::FaultyMount mount(backing, files_ / "entered", {.modesChecked = true});
    if (!mount.mounted()) FW_SKIP_OR_FAIL() << mount.why();
    enum class Rights { Listable, GoneWhileListed };
    struct Row {
        std::string name;
        Rights rights;
        TTaskAction action;
    };
    const Row rows[] = {{"ListableCopy", Rights::Listable, taBackup},
                        {"ListableMove", Rights::Listable, taMove},
                        {"GoneWhileListedMove", Rights::GoneWhileListed, taMove}};
    const std::vector<std::string> held = {"f1.txt", "f2.txt", "f3.txt", "f4.txt", "f5.txt"};
    const fs::path log = files_ / "state" / "vellumkeep" / "Vellumkeep.log";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path sub = backing / row.name / "sub";  // as the test reaches it
        const fs::path seen = mount.root() / row.name;    // as the run does
        const fs::path target = files_ / (row.name + "-target");
        fs::create_directories(sub);
        fwtest::writeFile(backing / row.name / "a.txt", "a");
        for (const std::string& name : held) fwtest::writeFile(sub / name, name);
        TTask task;
        task.Name = row.name;
        task.TaskAction = row.action;
        task.SourceFolders.Add(seen.string());
        task.DestLocal = target.string();
        task.Filters.Add();
        task.SaveToRegistry(std::string(kSectionTasks) + "\\" + task.ID);

        int status = -2;
        if (row.rights == Rights::Listable) {
            fs::permissions(sub, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
                                     | fs::perms::others_read);
            status = startToRun(task.ID, kWithoutReadOverride);
        } else {
            const std::size_t before = mount.held().size();
            mount.setRules("hold /" + row.name + "/sub\n");
            const auto program = startRunning({task.ID}, kWithoutReadOverride);
            EXPECT_TRUE(fwtest::pollUntil([&] { return mount.held().size() > before; })) << "never listed";
            fs::permissions(sub, fs::perms::none);
            mount.setRules("");
            status = outcomeOf(*program);
        }
        fs::permissions(sub, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
                                 | fs::perms::others_read | fs::perms::others_exec);

        EXPECT_EQ(status, 1);
        const std::string lines = lastRunOf(fwtest::readFile(log), row.name);
        const std::vector<std::string> errors = errorLinesOf(lines);
        for (const std::string& name : held) {
            const std::string path = "\"" + (seen / "sub" / name).string() + "\"";
            EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                    [&](const std::string& line) { return line.find(path) != std::string::npos; }),
                      1)
                << name << "\n" << lines;
            EXPECT_EQ(fwtest::readFile(sub / name), name) << "its source stays";
            EXPECT_FALSE(fs::exists(target / "sub" / name));
        }
        EXPECT_NE(lines.find("Files not stored: 5."), std::string::npos) << lines;
        EXPECT_EQ(fwtest::readFile(target / "a.txt"), "a");
        EXPECT_EQ(fs::exists(backing / row.name / "a.txt"), row.action != taMove);
    }
}

// The destination folder renamed away while a run stores into it (the run
// held at a source file's read meanwhile): told once, a failing status, no
// file of a move lost (each is in its source or in the folder the run
// opened, under its new name), and nothing made again under the old name.
TEST_F(VellumkeepProgram, ADestinationRenamedAwayMidRunIsToldOnceAndFailsTheStart)
{
    const fs::path backing = files_ / "renamed-backing";
    fs::create_directories(backing);
    fwtest::FaultyMount mount(backing, files_ / "renamed");
    if (!mount.mounted()) FW_SKIP_OR_FAIL() << mount.why();
    struct Row {
        std::string name;
        std::function<void(TTask&)> set;
    };
    const Row rows[] = {
        {"RenamedCopy", [](TTask&) {}},
        {"RenamedMove", [](TTask& t) { t.TaskAction = taMove; }},
        {"RenamedZipEach",
         [](TTask& t) {
             t.CompressUse = t.CompressSeparate = true;
             t.CompressType = "BUILTIN";
         }},
    };
    std::vector<std::string> names = {"a.txt", "b.txt"};
    for (int i = 0; i < 20; ++i) names.push_back("later" + std::to_string(i) + ".txt");
    const fs::path log = files_ / "state" / "vellumkeep" / "Vellumkeep.log";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path source = backing / row.name;
        const fs::path target = files_ / (row.name + "-target");
        const fs::path moved = files_ / (row.name + "-moved");
        fs::create_directories(source);
        fs::create_directories(target);
        for (const std::string& name : names) fwtest::writeFile(source / name, name);
        TTask task;
        task.Name = row.name;
        task.SourceFolders.Add((mount.root() / row.name).string());
        task.DestLocal = target.string();
        task.Filters.Add();
        row.set(task);
        task.SaveToRegistry(std::string(kSectionTasks) + "\\" + task.ID);

        const std::size_t before = mount.held().size();
        mount.setRules("hold /" + row.name + "/b.txt\n");
        const auto program = startRunning({task.ID});
        EXPECT_TRUE(fwtest::pollUntil([&] { return mount.held().size() > before; })) << "b.txt never read";
        fs::rename(target, moved);
        mount.setRules("");
        EXPECT_EQ(outcomeOf(*program), 1);

        const std::string lines = lastRunOf(fwtest::readFile(log), row.name);
        const std::vector<std::string> errors = errorLinesOf(lines);
        EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                                [&](const std::string& line) {
                                    return line.find("\"" + target.string()) != std::string::npos
                                           && line.find("is no longer the folder the run opened") != std::string::npos;
                                }),
                  1)
            << lines;
        if (fs::exists(target)) {
            std::string made;
            for (const auto& entry : fs::recursive_directory_iterator(target)) made += " " + entry.path().string();
            ADD_FAILURE() << "made again under its old name:" << made << "\n" << lines;
        }
        std::vector<std::string> stored;
        for (const auto& entry : fs::directory_iterator(moved)) stored.push_back(entry.path().filename().string());
        for (const std::string& name : names) {
            const bool inMoved = std::any_of(stored.begin(), stored.end(),
                                             [&](const std::string& file) { return file.starts_with(name); });
            EXPECT_TRUE(fs::exists(source / name) || inMoved) << name << " is lost\n" << lines;
        }
    }
}

// The program as composed for a desktop: a tray that goes away while the
// window is hidden in it brings the window back minimised, and once a tray
// is back, the first activation of its icon shows the window as it was.
TEST_F(VellumkeepProgram, TheWindowHiddenInATrayThatGoesComesBackAndItsIconRestoresIt)
{
    LoadSettings();
    GlobalSettings().StartupRunMinimized = true;
    SaveSettings();
    auto desktop = std::make_shared<platform::ui::FakeSystemTray>(true);
    struct Composed {
        std::shared_ptr<platform::ui::SystemTray> tray;
        ~Composed() { platform::ui::installSystemTray(tray); }
    };
    EXPECT_EQ(run([&](TVellumkeepMainForm& form) {
                  // In place of the composition's own, before the start's tick.
                  const Composed composed{platform::ui::installSystemTray(desktop)};
                  ASSERT_TRUE(fwtest::waitFor([&] { return !form.TrayTimer()->isActive() && form.isHidden(); }))
                      << "not hidden in the tray";
                  form.TrayWatchTimer()->setInterval(10);
                  desktop->present = false;
                  EXPECT_TRUE(fwtest::waitFor([&] { return form.isVisible() && form.isMinimized(); }))
                      << "lost with its tray";
                  desktop->present = true;
                  form.TrayIcon().OnActivated();
                  EXPECT_TRUE(fwtest::waitFor([&] { return form.isVisible() && !form.isMinimized(); }));
              }),
              0);
}
