// The tray icon over a fake and the tips panel of the real window offscreen.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <deque>
#include <filesystem>

#include "backup/model/Settings.h"
#include "backup/model/SettingsKeys.h"
#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/MainUnit.h"
#include "backup/ui/main/TipsText.h"
#include "platform/registry/RegExport.h"
#include "platform/registry/RegistryDatabase.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/SystemTrayScope.h"
#include "tests/support/TestEnvironment.h"

namespace fs = std::filesystem;

namespace {

// Records what the form asks of its tray icon, so a test can read it back. ShowBalloon stores
// every call without looking at visible, so dropping a balloon while the icon is hidden has to
// happen before the call gets here.
class FakeTray : public TrayIconService {
public:
    void SetVisible(bool v) override { visible = v; }
    bool IsVisible() const override { return visible; }
    void SetIcon(const QIcon&) override {}
    void ShowBalloon(TBalloonIcon icon, const std::string& title, const std::string& text, int timeout) override
    {
        balloons.push_back({icon, title, text, timeout});
    }
    void SetToolTip(const std::string& text) override { hint = text; }
    void SetContextMenu(QMenu* m) override { menu = m; }

    struct Balloon {
        TBalloonIcon icon;
        std::string title, text;
        int timeout;
    };
    bool visible = false;
    std::string hint;
    // Borrowed: the fake never deletes the menu.
    QMenu* menu = nullptr;
    std::vector<Balloon> balloons;
};

// The main form over the fake tray. The exit question is answered from a queue and help topics are
// only noted, so a test runs without a dialog or a help viewer.
class TrayForm : public TVellumkeepMainForm {
public:
    TrayForm() : TVellumkeepMainForm(std::make_unique<FakeTray>()) {}
    // The cast holds because the constructor hands over a FakeTray and nothing else.
    FakeTray& tray() { return static_cast<FakeTray&>(TrayIcon()); }
    bool ConfirmExit() override
    {
        ++questions;
        // With no answer queued the reply is No, because taking from an empty deque is undefined.
        // An unexpected question thus leaves the form open and still shows in the count.
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void ShowHelpTopic(const std::string& topic) override { topics.push_back(topic); }
    std::deque<bool> answers;
    int questions = 0;
    std::vector<std::string> topics;
};

// Gives each test default settings, a registry of its own, a desktop with a tray and, on request,
// a form. Settings that matter at the start must be set before make(), which runs FormCreate.
class Tray : public testing::Test {
public:
    Tray()
    {
        // The settings are shared by the whole process, so each test resets and publishes them
        // before a form exists.
        GlobalSettings() = TGlobalSettings{};
        GlobalSettings().FirstStart = false;
        PublishSettings();
        MainUnitInitialization();
    }
    ~Tray() override
    {
        // The form must go before the settings it works with are reset. Left to member
        // destruction, it would go after them.
        form.reset();
        GlobalSettings() = TGlobalSettings{};
        PublishSettings();
    }
    TrayForm& make()
    {
        form = std::make_unique<TrayForm>();
        form->FormCreate();
        // A scheduler tick during a pumped event could change what a test is looking at.
        form->ScheduleTimer()->stop();
        return *form;
    }
    fwtest::ScopedRegistry registry;
    fwtest::SystemTrayScope desktop{true};
    std::unique_ptr<TrayForm> form;
};

}  // namespace

TEST_F(Tray, MenuShowHideActivationAndPauseAll)
{
    TrayForm& f = make();
    FakeTray& tray = f.tray();
    EXPECT_EQ(tray.hint, "Vellumkeep");
    EXPECT_TRUE(tray.visible);
    ASSERT_NE(tray.menu, nullptr);
    std::vector<std::string> items;
    // Separators are listed as "-", so the grouping of the menu is compared along with its texts.
    for (QAction* item : tray.menu->actions()) items.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"&Show", "&Hide", "-", "&Pause all Tasks", "-", "&Help Contents",
                                               "About Vellumkeep...", "-", "Exit"}));
    EXPECT_EQ(tray.menu->defaultAction(), f.Action("actOtherTrayShow"));

    f.Action("actOtherTrayShow")->trigger();
    EXPECT_TRUE(f.isVisible());
    f.Action("actOtherTrayHide")->trigger();
    EXPECT_FALSE(f.isVisible());
    f.showMinimized();
    tray.OnActivated();
    EXPECT_TRUE(f.isVisible());
    // A minimized window still counts as visible in Qt, so only this check proves that the click
    // restored it.
    EXPECT_FALSE(f.isMinimized());

    f.Action("actOtherTrayPauseAllTasks")->trigger();
    EXPECT_TRUE(GlobalSettings().Suspend);
    EXPECT_TRUE(f.Action("actOtherTrayPauseAllTasks")->isChecked());
    f.Action("actOtherTrayPauseAllTasks")->trigger();
    EXPECT_FALSE(GlobalSettings().Suspend);
    EXPECT_FALSE(f.Action("actOtherTrayPauseAllTasks")->isChecked());
}

TEST_F(Tray, ExitAskedNoKeepsRunningThenYesEnds)
{
    TrayForm& f = make();
    bool closed = false;
    f.OnClosed = [&] { closed = true; };
    f.show();
    // The first answer, No, leaves the window open with the exit request still set. The plain
    // close() that follows asks again, takes the Yes and ends the form.
    f.answers = {false, true};
    f.Action("actOtherTrayExit")->trigger();
    EXPECT_EQ(f.questions, 1);
    EXPECT_TRUE(f.FExitRequested);
    EXPECT_FALSE(closed);
    EXPECT_TRUE(f.isVisible());
    f.close();
    EXPECT_EQ(f.questions, 2);
    EXPECT_TRUE(closed);
}

TEST_F(Tray, StartMinimizedHidesAtTheFirstTickOnly)
{
    GlobalSettings().StartupRunMinimized = true;
    TrayForm& f = make();
    f.show();
    EXPECT_TRUE(f.TrayTimer()->isActive());
    // The handler is called directly, so the test does not depend on when the timer fires.
    f.TrayTimerTimer();
    EXPECT_FALSE(f.isVisible());
    EXPECT_FALSE(f.TrayTimer()->isActive());
    f.show();
    // A later tick must not hide a window that has been shown again, so the start hides it once
    // only.
    f.TrayTimerTimer();
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.TrayTimer()->isActive());
}

// A desktop without a tray (a bare window manager): the start that would
// hide to the tray leaves the window minimized, and the close that would
// hide it asks whether to exit, as the close of any program does.
TEST_F(Tray, WithoutATrayTheWindowStartsMinimizedAndItsCloseAsksToExit)
{
    // Overrides the fixture's tray and must stand before make(), so that the form starts on a
    // desktop without one.
    const fwtest::SystemTrayScope bareDesktop(false);
    GlobalSettings().StartupRunMinimized = true;
    GlobalSettings().StartupShutDownAtClose = false;
    TrayForm& f = make();
    f.show();
    f.TrayTimerTimer();
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMinimized());

    bool closed = false;
    f.OnClosed = [&] { closed = true; };
    f.answers = {false, true};
    // close() returns false when the question is answered No, and the window stays.
    EXPECT_FALSE(f.close());
    EXPECT_EQ(f.questions, 1);
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.close());
    EXPECT_EQ(f.questions, 2);
    EXPECT_TRUE(closed);
}

// A tray that goes away (its panel ends) while the window is hidden in it
// would leave no way back: the window comes back minimised, as at a start
// without a tray. While the tray is there, or the window shown, or before
// the start's own tick, the watch changes nothing.
TEST_F(Tray, TheWindowHiddenInATrayThatGoesComesBackMinimized)
{
    GlobalSettings().StartupRunMinimized = true;
    platform::ui::FakeSystemTray* tray = nullptr;
    {
        // The raw pointer is kept to switch the tray on and off later. The local shared_ptr ends
        // with this block, so the pointer relies on the installed one keeping the object alive.
        auto desktop = std::make_shared<platform::ui::FakeSystemTray>(true);
        tray = desktop.get();
        platform::ui::installSystemTray(desktop);
    }
    TrayForm& f = make();
    EXPECT_TRUE(f.TrayWatchTimer()->isActive());
    // With the timer stopped, the watch runs only where the test calls it, between known changes
    // of the tray.
    f.TrayWatchTimer()->stop();
    tray->present = false;
    f.TrayWatchTimerTimer();
    EXPECT_FALSE(f.isVisible()) << "not started yet";

    tray->present = true;
    f.show();
    f.TrayTimerTimer();
    ASSERT_FALSE(f.isVisible()) << "hidden in the tray";
    f.TrayWatchTimerTimer();
    EXPECT_FALSE(f.isVisible()) << "the tray is still there";

    tray->present = false;
    f.TrayWatchTimerTimer();
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.isMinimized());

    // Its tray back and a click on the icon: shown as it was.
    tray->present = true;
    // A returning tray alone does not restore the window; the click on its icon does.
    f.TrayWatchTimerTimer();
    EXPECT_TRUE(f.isMinimized());
    f.tray().OnActivated();
    EXPECT_TRUE(f.isVisible());
    EXPECT_FALSE(f.isMinimized());
}

TEST_F(Tray, BalloonsOnlyWhileTheIconIsVisible)
{
    TrayForm& f = make();
    f.ShowTrayBalloon(TBalloonIcon::Warning, "Vellumkeep", "Task finished.", 10000);
    GlobalSettings().StartupHideTrayIcon = true;
    // Carries the changed setting over to the icon. The next balloon must then not reach the fake,
    // so the count stays at 1.
    f.ApplyWindowSettings();
    f.ShowTrayBalloon(TBalloonIcon::Error, "Vellumkeep", "dropped", 10000);
    ASSERT_EQ(f.tray().balloons.size(), 1u);
    const FakeTray::Balloon& b = f.tray().balloons[0];
    EXPECT_EQ(b.icon, TBalloonIcon::Warning);
    EXPECT_EQ(b.title, "Vellumkeep");
    EXPECT_EQ(b.text, "Task finished.");
    EXPECT_EQ(b.timeout, 10000);
}

TEST(TipLines, TopicsAndPlainLines)
{
    struct Case {
        std::string line, topic, text;
    };
    // A leading path counts as a topic only if a blank and a text follow it. "/files/alone" has
    // neither, so the whole line is the text.
    const Case cases[] = {
        {"/files/taskgroups.html You can organize tasks.", "/files/taskgroups.html", "You can organize tasks."},
        {"/files/alone", "", "/files/alone"},
        {"", "", ""},
        {"Plain tip.", "", "Plain tip."},
    };
    for (const Case& c : cases) {
        const TTipLine tip = ParseTipLine(c.line);
        EXPECT_EQ(tip.topic, c.topic) << c.line;
        EXPECT_EQ(tip.text, c.text) << c.line;
    }
    const QStringList lines = QString::fromUtf8(kTipsText).split(u'\n');
    // Forty lines mean tip numbers 0 to 39, and the wrapping test uses those limits. Adding or
    // removing a tip changes the numbers in both tests.
    ASSERT_EQ(lines.size(), 40);
    int topics = 0;
    for (const QString& line : lines) {
        EXPECT_TRUE(line.contains("Vellumkeep") || line.startsWith("Last Tip")) << line.toStdString();
        // A double click on a task starts it (the task list's rule), whatever a tip says of it.
        if (line.contains("Double-click a task")) {
            EXPECT_TRUE(line.contains("to start it")) << line.toStdString();
        }
        const TTipLine tip = ParseTipLine(line.toStdString());
        if (tip.topic.empty()) continue;
        ++topics;
        // The leading slash is cut off because joining a path with an absolute one would drop the
        // help folder.
        EXPECT_TRUE(fs::is_regular_file(fs::path(FW_HELP_FOLDER) / tip.topic.substr(1)))
            << tip.topic;
    }
    // A topic that lost its blank would pass as plain text without failing any check above; the
    // count catches it.
    EXPECT_EQ(topics, 25);
    EXPECT_TRUE(lines.front().startsWith("/files/contents.html "));
    EXPECT_EQ(lines.back(), "Last Tip: You have seen all the tips. You can now read them again from the beginning.");
}

TEST_F(Tray, TipsUpdateWrapAndMoreHelp)
{
    TrayForm& f = make();
    struct Case {
        int stored, shown;
    };
    const QStringList lines = f.TipsMemo()->toPlainText().split(u'\n');
    // A stored number outside 0 to 39 falls back to 0, and the corrected number is written back to
    // the settings. So 40, one past the end, becomes 0, while 39 stays.
    for (const Case c : {Case{-1, 0}, Case{0, 0}, Case{39, 39}, Case{40, 0}, Case{1000, 0}}) {
        GlobalSettings().LastTip = c.stored;
        f.UpdateTips();
        EXPECT_EQ(GlobalSettings().LastTip, c.shown) << c.stored;
        EXPECT_EQ(f.TipsRichEdit()->toPlainText().toStdString(),
                  ParseTipLine(lines[c.shown].toStdString()).text);
    }
    GlobalSettings().LastTip = 39;
    f.UpdateTips();
    EXPECT_FALSE(f.Action("actOtherTipsMoreHelp")->isEnabled());  // the last tip has no topic
    f.Action("actOtherTipsNext")->trigger();  // 0
    EXPECT_EQ(GlobalSettings().LastTip, 0);
    EXPECT_TRUE(f.Action("actOtherTipsMoreHelp")->isEnabled());
    f.Action("actOtherTipsMoreHelp")->trigger();
    EXPECT_EQ(f.topics, std::vector<std::string>{"/files/contents.html"});
    // Going back from 0 wraps to the last tip, 39, just as going on from 39 wrapped to 0.
    f.Action("actOtherTipsPrev")->trigger();
    EXPECT_EQ(GlobalSettings().LastTip, 39);
    // An activation moves on, and the position is saved.
    f.FormActivate();
    EXPECT_EQ(GlobalSettings().LastTip, 0);
    // The second activation moves from 0 to 1, the value looked for in the export below.
    f.FormActivate();
    f.SaveAllSettings();
    // Reads the value back from the registry and not from the settings in memory, so it proves
    // that saving wrote it. A failed export gives an empty text and fails the search.
    const std::string exported =
        platform::registry::exportRegText(*platform::registry::Database::openDefault(),
                                          platform::registry::Hive::CurrentUser, std::string(kSectionMain))
            .value_or("");
    EXPECT_NE(exported.find("\"LastTip\"=dword:00000001"), std::string::npos) << exported;

    // A memo line without its topic's blank and an empty line.
    f.TipsMemo()->setPlainText("/nospace\n\n/files/a.html Text");
    // Tip 1 is now the empty line, which must show as an empty text without a topic. Going back
    // reaches tip 0, so the tips are read from the memo's present content.
    GlobalSettings().LastTip = 1;
    f.UpdateTips();
    EXPECT_EQ(f.TipsRichEdit()->toPlainText(), "");
    EXPECT_FALSE(f.Action("actOtherTipsMoreHelp")->isEnabled());
    f.Action("actOtherTipsPrev")->trigger();
    EXPECT_EQ(f.TipsRichEdit()->toPlainText(), "/nospace");
    f.Action("actOtherTipsHide")->trigger();
    // This test never shows the form, so isVisible() would be false in any case. isHidden() is
    // true only because the panel itself was hidden.
    EXPECT_TRUE(f.TipsPanel()->isHidden());
}

TEST_F(Tray, TheRealTrayWhereNoTrayExists)
{
    // The offscreen platform has no notification area, as a bare X server.
    TVellumkeepMainForm real;  // the system tray implementation
    // make() builds the form with the fake, so the steps it takes are repeated here for the real
    // tray.
    real.FormCreate();
    real.ScheduleTimer()->stop();
    // There is nowhere to show the balloon, so the call only has to return. The show and hide
    // actions must still work on the window itself.
    real.ShowTrayBalloon(TBalloonIcon::Info, "Vellumkeep", "no tray to show it", 10000);
    real.Action("actOtherTrayShow")->trigger();
    EXPECT_TRUE(real.isVisible());
    real.Action("actOtherTrayHide")->trigger();
    EXPECT_FALSE(real.isVisible());
}
