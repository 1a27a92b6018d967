// The help bridge: F1 and Help buttons open the keyword of the nearest
// widget, the Help menu's commands, and the help window on the program's own
// help folder.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QTreeView>

#include "backup/model/Settings.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/dialogs/About.h"
#include "backup/ui/dialogs/GroupProperties.h"
#include "backup/ui/dialogs/GroupsOrder.h"
#include "backup/ui/dialogs/HTMLHelpInterface.h"
#include "backup/ui/dialogs/Shutdown.h"
#include "backup/ui/dialogs/TaskSelect.h"
#include "backup/ui/dialogs/TaskShortcut.h"
#include "backup/ui/dialogs/htmlhelpapi.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "platform/core/ProgramFolder.h"
#include "platform/help/FakeHelpService.h"
#include "platform/help/widgets/HelpKeyword.h"
#include "platform/help/widgets/QtHelpService.h"
#include "platform/ui/FakeMessageBoxes.h"
#include "tests/backup/ui/main/NoTray.h"
#include "tests/support/ScreenshotSupport.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;
using platform::help::HelpCommand;

namespace {

// Every help topic the program's code names ("/files/....html"), read from
// its sources, so that a topic added without its page is caught.
std::set<std::string> TopicsNamedInTheCode()
{
    // A topic is one file name directly under /files/, so "/files/task.source.html" matches whole
    // while a path with a further slash does not.
    static const std::regex topic(R"(/files/[A-Za-z0-9._-]+\.html)");
    std::set<std::string> topics;
    // The iterator throws if the folder is missing, so a wrong FW_SOURCE_FOLDER fails the test and
    // cannot pass as an empty set.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(FW_SOURCE_FOLDER) / "backup")) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".h")) continue;
        const std::string text = fwtest::readFile(entry.path());
        // A default-constructed iterator marks the end of the matches. The set drops repeats, so a
        // topic named in several sources is checked once.
        for (std::sregex_iterator it(text.begin(), text.end(), topic), end; it != end; ++it) topics.insert(it->str());
    }
    return topics;
}

// Runs the real main window against a temporary program folder, with message boxes and help
// requests going to fakes that record them. Tests that need a real help window call
// useRealViewer() first. The constructor replaces process-wide state, and the destructor has to
// put each piece back for the tests that follow.
class HelpBridge : public testing::Test {
protected:
    HelpBridge()
    {
        // Settings are global to the process, so values left by an earlier test would otherwise
        // reach this form.
        GlobalSettings() = TGlobalSettings{};
        GlobalSettings().FirstStart = false;
        MainUnitInitialization();
        // A program folder holding the built help folder.
        fs::copy(FW_HELP_FOLDER, programDir / "help", fs::copy_options::recursive);
        platform::setProgramFolderOverride(programDir.path());
        // Each install call hands back what was installed before, which is kept for the destructor
        // to restore.
        previousBoxes = platform::ui::installMessageBoxes(boxes);
        previousViewer = platform::help::installHelpService(fake);
        HTMLHelpInterfaceUnitInitialization();
        form = std::make_unique<TVellumkeepMainForm>(std::make_unique<maintest::NoTray>());
        form->FormCreate();
        form->show();
        form->activateWindow();
        // Focus and F1 need an active window. A failure is recorded with EXPECT because ASSERT
        // returns from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    ~HelpBridge() override
    {
        // The form has to go while the fakes are still installed. Left to member destruction, it
        // would outlive this body and meet the restored services.
        form.reset();
        HTMLHelpInterfaceUnitFinalization();
        platform::help::installHelpService(previousViewer);
        platform::ui::installMessageBoxes(previousBoxes);
        platform::setProgramFolderOverride({});
        // During a test the help file path points into programDir, which is deleted with the
        // fixture. It is set back to the default only after the folder override has been lifted.
        SetApplicationHelpFile(DefaultHelpFile());
        GlobalSettings() = TGlobalSettings{};
    }

    std::string helpFile() const { return (programDir / "help/index.html").string(); }
    // The returned service is dropped on purpose: previousViewer already holds the one to restore,
    // and the fake stays alive through its own member.
    void useRealViewer() { platform::help::installHelpService(real); }
    // Presses F1 (with the modifiers) on the widget, which has the focus.
    void pressF1(QWidget* widget, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_F1, modifiers);
        // Runs whatever the key press left in the event queue, so that callers can check the
        // result at once.
        QCoreApplication::processEvents();
    }
    std::vector<std::string> shownTopics() const
    {
        std::vector<std::string> topics;
        for (const auto& request : fake->requests)
            topics.push_back(std::to_string(static_cast<int>(request.command)) + " " + request.fileText);
        return topics;
    }

    // Members are destroyed in reverse order, so the registry scope and the temporary folder
    // outlast the services and the form declared after them.
    fwtest::ScopedRegistry registry;
    fwtest::TempDir programDir;
    std::shared_ptr<platform::ui::FakeMessageBoxes> boxes = std::make_shared<platform::ui::FakeMessageBoxes>();
    std::shared_ptr<platform::help::FakeHelpService> fake = std::make_shared<platform::help::FakeHelpService>();
    std::shared_ptr<platform::help::QtHelpService> real = std::make_shared<platform::help::QtHelpService>();
    std::shared_ptr<platform::ui::MessageBoxes> previousBoxes;
    std::shared_ptr<platform::help::HelpService> previousViewer;
    std::unique_ptr<TVellumkeepMainForm> form;
};

// Goes through the lookup twice, first with the key itself and then with the Help buttons. Several
// windows are open together, so the topic must come from the widget that got the key and not from
// whichever window was opened last.
TEST_F(HelpBridge, F1OpensTheKeywordOfTheNearestWidget)
{
    EXPECT_EQ(ApplicationHelpFile(), helpFile());
    TTask task;
    TTaskPropertiesForm taskDialog(task, form.get());
    taskDialog.show();
    TAboutForm about(form.get());
    about.show();
    TTasksList tasks;
    TTaskSelectForm taskSelect(tasks, form.get());
    taskSelect.show();
    struct Case {
        const char* what;
        // A function and not a pointer, because the task dialog has to turn to the right page just
        // before its control takes the focus.
        std::function<QWidget*()> receiver;
        std::string topic;  // empty: nothing opens
        Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    };
    // The rows cover the fallback as well as direct hits. CompressUseCheckBox sits on a page with
    // no topic, so the search goes on to the dialog and ends at task.properties' single page,
    // /files/taskproperties.html.
    const Case cases[] = {
        {"task list", [&] { return form->TasksListView()->Details(); }, "/files/tasklist.html"},
        {"group tree", [&] { return form->GroupsTreeView(); }, "/files/taskgroups.html"},
        {"log view", [&] { return form->LogView(); }, "/files/logdisplay.html"},
        {"tips panel", [&] { return form->TipsPanel(); }, "/files/tooltips.html"},
        {"status bar", [&] { return form->StatusBar(); }, "/files/contents.html"},
        {"task dialog page with a topic",
         [&] {
             taskDialog.ShowPageAndFocus(tpSource, "SourceFolderEdit");
             return taskDialog.Control("SourceFolderEdit");
         },
         "/files/task.source.html"},
        {"task dialog page without one",
         [&] {
             taskDialog.ShowPageAndFocus(tpCompress, "CompressUseCheckBox");
             return taskDialog.Control("CompressUseCheckBox");
         },
         "/files/taskproperties.html"},
        {"About box", [&] { return about.ButtonOK(); }, "/files/about.html"},
        {"task selection: its owner's", [&] { return taskSelect.ListView(); }, "/files/contents.html"},
        {"Ctrl+F1", [&] { return form->TasksListView()->Details(); }, "", Qt::ControlModifier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the requests of the previous row would be compared too, and the Ctrl+F1
        // row could not show that nothing was opened.
        fake->requests.clear();
        QWidget* receiver = c.receiver();
        ASSERT_NE(receiver, nullptr);
        // Setting the focus takes effect only in the active window, and the rows jump between the
        // main window and three dialogs.
        receiver->window()->activateWindow();
        pressF1(receiver, c.modifiers);
        if (c.topic.empty()) {
            EXPECT_TRUE(fake->requests.empty());
        } else {
            // Comparing the whole vector also catches a second request, for instance if a parent
            // widget handled the same key again.
            EXPECT_EQ(shownTopics(), (std::vector<std::string>{"0 " + helpFile() + "::" + c.topic}));
        }
    }
    EXPECT_TRUE(boxes->shown.empty());

    // Help buttons post F1 to the focused control.
    const std::pair<std::function<void()>, std::string> buttons[] = {
        {[&] {
             // The topic depends on the focused control, so the dialog is brought forward and
             // SourceFolderEdit focused before the button acts.
             taskDialog.activateWindow();
             taskDialog.ShowPageAndFocus(tpSource, "SourceFolderEdit");
             taskDialog.HelpButtonClick();
         },
         "/files/task.source.html"},
        {[&] { about.ButtonHelp()->click(); }, "/files/about.html"},
        {[&] { taskSelect.ButtonHelp()->click(); }, "/files/contents.html"},
    };
    for (const auto& [press, topic] : buttons) {
        SCOPED_TRACE(topic);
        fake->requests.clear();
        press();
        // The posted key is still in the queue when press() returns; until the queue has run, no
        // request is recorded.
        QCoreApplication::processEvents();
        EXPECT_EQ(shownTopics(), (std::vector<std::string>{"0 " + helpFile() + "::" + topic}));
    }
}

// Triggers each command twice, once with a help window available and once without, then checks
// that the F1 shortcut of Contents does not take the key away from the context help.
TEST_F(HelpBridge, TheHelpMenuAsksForContentsIndexAndTheGuide)
{
    EXPECT_EQ(form->Action("actHelpContents")->shortcut(), QKeySequence(Qt::Key_F1));
    struct Case {
        const char* action;
        std::string request;
    };
    const Case cases[] = {
        {"actHelpContents", "1 " + helpFile()},
        {"actHelpSearchForHelpOn", "2 " + helpFile()},
        {"actHelpProgramGuide", "0 " + helpFile() + "::/files/quickstart.html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        fake->requests.clear();
        form->Action(c.action)->trigger();
        EXPECT_EQ(shownTopics(), std::vector<std::string>{c.request});
        EXPECT_TRUE(boxes->shown.empty());

        // No window: the error box with the help file.
        fake->window = nullptr;
        // With a null window the fake stands for a viewer that could not open, which is what
        // brings up the error box.
        form->Action(c.action)->trigger();
        // The fake's own address serves as a non-null handle, put back so that the next command
        // starts with a working viewer.
        fake->window = reinterpret_cast<platform::ui::WindowHandle>(fake.get());
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].caption, "Error");
        EXPECT_EQ(boxes->shown[0].text, "Can't open help file (" + helpFile() + ").");
        // Emptied for the next row, which expects no boxes after its first trigger.
        boxes->shown.clear();
    }

    // F1 in the main window goes to the bridge, not to the Contents command.
    fake->requests.clear();
    // The Contents command would have recorded "1" and the bare help file, so the "0" with a topic
    // tells the two apart.
    pressF1(form->TasksListView()->Details());
    EXPECT_EQ(shownTopics(), (std::vector<std::string>{"0 " + helpFile() + "::/files/tasklist.html"}));
}

TEST_F(HelpBridge, TheHelpWindowShowsEveryTopicOfTheHelpFolder)
{
    useRealViewer();
    const std::set<std::string> topics = TopicsNamedInTheCode();
    // A lower bound leaves room for new topics, while an empty scan, which would make the loop
    // below pass without checking a page, still fails.
    EXPECT_GE(topics.size(), 23u);  // the scan found the code
    EXPECT_TRUE(topics.contains("/files/initwizard.html"));
    for (const std::string& topic : topics) {
        SCOPED_TRACE(topic);
        // The leading slash has to go: appending "/files/x.html" to a path would replace
        // everything on its left and look in the root folder.
        const fs::path page = programDir / "help" / topic.substr(1);
        ASSERT_TRUE(fs::is_regular_file(page)) << "no page for a topic the program names";
        ShowHelpTopic(topic);
        ASSERT_NE(real->Window(), nullptr);
        // The window reports a resolved path, so the expected one is made canonical too; a
        // temporary folder reached through a symbolic link would differ otherwise.
        EXPECT_EQ(real->Window()->CurrentPage(), fs::canonical(page));
        // A title shows that the page was really loaded, beyond its path being set.
        EXPECT_FALSE(real->Window()->Browser()->documentTitle().isEmpty());
    }
    for (const HelpCommand command : {HelpCommand::DisplayToc, HelpCommand::DisplayIndex}) {
        ASSERT_NE(CallHtmlHelp(nullptr, helpFile(), command, 0), nullptr);
        EXPECT_FALSE(real->Window()->Browser()->documentTitle().isEmpty());
    }
    // DisplayIndex came last in the loop, so its page, keywords.html, is the one left on show.
    EXPECT_EQ(real->Window()->CurrentPage(), fs::canonical(programDir / "help/keywords.html"));
    EXPECT_TRUE(boxes->shown.empty());

    // Closing the bridge's help windows.
    HtmlHelpViewer()->SoftShutDown();
    EXPECT_EQ(real->Window(), nullptr);
}

// Covers two refusals, a page that does not exist and a path that climbs out of the folder, each
// asked for directly and through F1. Only the direct request reports the failure.
TEST_F(HelpBridge, ATopicOutsideTheHelpFolderShowsNothing)
{
    useRealViewer();
    for (const char* topic : {"/files/missing.html", "/files/../../x.html"}) {
        SCOPED_TRACE(topic);
        // From help, "/files/../../x.html" leads up to programDir/x.html. The file is created
        // there so that the refusal can't be put down to a missing page.
        fwtest::writeFile(programDir / "x.html", "<title>x</title>");
        boxes->shown.clear();
        ShowHelpTopic(topic);
        ASSERT_EQ(boxes->shown.size(), 1u);
        EXPECT_EQ(boxes->shown[0].text, "Can't open help file (" + helpFile() + ").");

        // Through F1 nothing at all.
        boxes->shown.clear();
        // Replaces the panel's own keyword, so F1 on it asks for the bad topic.
        platform::help::SetHelpKeyword(form->TipsPanel(), topic);
        pressF1(form->TipsPanel());
        EXPECT_TRUE(boxes->shown.empty());
        EXPECT_EQ(real->Window(), nullptr);
    }
}

TEST_F(HelpBridge, WithoutTheHelpFolderF1DoesNothingAndContentsReportsIt)
{
    useRealViewer();
    // Removed once the form is up, so the loss is met when help is asked for and not at start-up.
    fs::remove_all(programDir / "help");
    pressF1(form->TasksListView()->Details());
    EXPECT_TRUE(boxes->shown.empty());
    EXPECT_EQ(real->Window(), nullptr);

    form->Action("actHelpContents")->trigger();
    ASSERT_EQ(boxes->shown.size(), 1u);
    EXPECT_EQ(boxes->shown[0].text, "Can't open help file (" + programDir.path().string() + "/help/index.html).");
}

TEST_F(HelpBridge, AHelpWindowOpenedFromAModalDialogTakesClicks)
{
    useRealViewer();
    TTasksList tasks;
    bool clicked = false;
    // SelectTask() below blocks in its modal loop until the dialog closes. The steps are queued
    // beforehand and run from inside that loop.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<TTaskSelectForm*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->ButtonHelp()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return real->Window() && real->Window()->isVisible(); }));
        platform::help::HelpWindow* window = real->Window();
        EXPECT_EQ(window->CurrentPage(), fs::canonical(programDir / "help/files/contents.html"));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The toolbar makes its own button for the action, and a real click needs that button's
        // position, converted to window coordinates.
        QWidget* index = window->findChild<QToolBar*>("HelpToolBar")->widgetForAction(window->IndexAction());
        // Through the window system, which drops clicks on blocked windows.
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, index->mapTo(window, index->rect().center()));
        // If the modal dialog blocked the help window, the click would be lost, the page would
        // stay contents.html and the wait would end with false after two seconds.
        clicked = QTest::qWaitFor([&] { return window->CurrentPage().filename() == "keywords.html"; }, 2000);
        // Cancelling ends the modal loop, which lets SelectTask() return null.
        dialog->ButtonCancel()->click();
    });
    EXPECT_EQ(SelectTask(tasks, form.get()), nullptr);
    EXPECT_TRUE(clicked);
    EXPECT_TRUE(boxes->shown.empty());
}

// The small windows, the group dialogs and the help window for docs/screenshots.
TEST_F(HelpBridge, Screenshot)
{
    const char* folder = std::getenv("FW_SHEET_SCREENSHOTS");
    // Unset and empty are treated alike, so ordinary runs skip the test and write no pictures.
    if (!folder || !*folder) GTEST_SKIP() << "FW_SHEET_SCREENSHOTS names no folder";
    const QString out = QString::fromLocal8Bit(folder);
    {
        TAboutForm about(form.get());
        fwtest::shoot(about, out + "/AboutForm.png");
    }
    {
        TShutdownForm shutdown;
        fwtest::shoot(shutdown, out + "/ShutdownForm.png");
    }
    {
        TTasksList tasks;
        const std::pair<const char*, const char*> rows[] = {
            {"Documents", "Daily"}, {"Photos", "Weekly"}, {"Mail archive", "Daily"}};
        for (const auto& [name, group] : rows) {
            auto task = std::make_unique<TTask>();
            task->Name = name;
            task->BelongToGroup = group;
            // The list takes over the task, so the pointer is empty afterwards and all fields have
            // to be filled in before.
            tasks.Add(std::move(task));
        }
        TTaskSelectForm select(tasks, form.get());
        select.ListView()->setCurrentItem(select.ListView()->topLevelItem(1));
        fwtest::shoot(select, out + "/TaskSelectForm.png");
    }
    {
        TGroupsOrderForm order(form.get());
        for (const char* group : {"Daily", "Weekly", "Monthly", "Archive"}) order.GroupsListBox()->addItem(group);
        order.GroupsListBox()->setCurrentRow(2);
        fwtest::shoot(order, out + "/GroupsOrderForm.png");
    }
    {
        TShortcutForm shortcut(form.get());
        shortcut.EditShortcutName()->setText("Start Documents");
        fwtest::shoot(shortcut, out + "/ShortcutForm.png");
    }
    {
        TGroupPropForm name(form.get());
        name.NameEdit()->setText("Weekly");
        fwtest::shoot(name, out + "/GroupPropForm.png");
    }
    // The fake only records requests and has no window to photograph.
    useRealViewer();
    ShowHelpTopic("/files/tasklist.html");
    ASSERT_NE(real->Window(), nullptr);
    fwtest::shoot(*real->Window(), out + "/HelpWindow.png");
}

}  // namespace
