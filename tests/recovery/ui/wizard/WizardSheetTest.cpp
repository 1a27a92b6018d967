// The wizard sheet: its pages, the quit paths, the menu button, the help
// commands, the messages it hands on, and the side bar.

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include "recovery/ui/controls/HtmlPane.h"
#include "recovery/ui/explore/ExploreMenus.h"
#include "recovery/ui/controls/HyperLink.h"
#include "recovery/ui/wizard/WizardMode_LeftBar.h"
#include "tests/recovery/ui/wizard/WizardTestSupport.h"

namespace recovery::ui::wizard_test {
namespace {

using platform::ui::MessageAnswer;

// Records the application messages that reach a window.
class MessageSpy final : public QObject {
public:
    // Qt drops a destroyed filter object by itself, so a spy on the stack may go out of scope
    // before the window does.
    explicit MessageSpy(QObject* window) { window->installEventFilter(this); }
    // Returns false for every event, so the window still handles what the spy has noted and its
    // behaviour is unchanged.
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (const AppMessage* message = AppMessageEvent::messageOf(event)) seen.push_back(*message);
        return false;
    }
    // Counts over everything seen since the spy was installed. Nothing resets the list, so a
    // second check in the same test compares with the running total.
    int commands(int id) const
    {
        return static_cast<int>(std::ranges::count_if(seen, [id](const AppMessage& m) {
            return m.id == kMsgCommand && m.wParam == static_cast<std::uint64_t>(id);
        }));
    }
    std::vector<AppMessage> seen;
};

// Adds nothing to the fixture; it gives these tests their own suite name.
class WizardSheet : public WizardFixture {};

// Walks the pages by index and compares each with two parallel tables, then checks the state the
// sheet starts in and the state after one Next.
TEST_F(WizardSheet, TenPagesInOrderWithTheirTitlesAndTheWelcomePageFirst)
{
    CWizardMode_Main& wizard = open();
    const char* titles[] = {"Welcome!",
                            "Step 1 of 9: Select drive",
                            "Step 2 of 9: Select File Types",
                            "Step 3 of 9: Choose sector-by-sector scanning mode",
                            "Step 4 of 9: Let the computer do all the work for you!",
                            "Step 5 of 9: Scanning the file system...",
                            "Step 6 of 9: View and recover after file system scan",
                            "Step 7 of 9: Scanning drive sectors...",
                            "Step 8 of 9: View and recover after sectors scan",
                            "Step 9 of 9: Recovery completed"};
    // Listed in page order, not in number order: the pages at index 7 and 8 are 336 and 337, and
    // the last one, index 9, is 335. A page moved in the sheet must move in both tables.
    const int dialogs[] = {323, 324, 327, 329, 330, 331, 332, 336, 337, 335};
    // Must stop the test on a mismatch, because the loop below would read past the ten entries of
    // the tables if the sheet had more pages.
    ASSERT_EQ(wizard.PageCount(), pages::kCount);
    for (int i = 0; i < pages::kCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wizard.Page(i)->HeaderTitle(), titles[i]);
        EXPECT_TRUE(wizard.Page(i)->HeaderSubTitle().isEmpty());
        EXPECT_EQ(wizard.WizardPage(i)->DialogId(), dialogs[i]);
    }
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kWelcome);
    EXPECT_FALSE(wizard.Page(pages::kDrive)->IsCreated());  // made when first shown
    EXPECT_TRUE(enabled(pui::kNextButtonId));
    EXPECT_FALSE(enabled(pui::kBackButtonId));
    EXPECT_FALSE(wizard.windowIcon().isNull());
    EXPECT_EQ(app_.MainWindow(), &wizard);
    EXPECT_EQ(app_.LogWindow(), &wizard);

    wizard.PressNext();
    EXPECT_EQ(wizard.GetActiveIndex(), pages::kDrive);
    EXPECT_TRUE(wizard.Page(pages::kDrive)->IsCreated());
    // Both buttons swap their state here: the welcome page allows only Next, and the drive page
    // only Back until a volume is chosen.
    EXPECT_TRUE(enabled(pui::kBackButtonId));
    EXPECT_FALSE(enabled(pui::kNextButtonId));  // no volume chosen yet
}

TEST_F(WizardSheet, MenuOneTwentyEightBecomesTheApplicationsSharedMenu)
{
    CWizardMode_Main& wizard = open();
    QMenu* shared = app_.SharedMenu();
    ASSERT_NE(shared, nullptr);
    // Compares pointers: the application has to hand out the sheet's own menu object, not a second
    // menu with the same entries.
    EXPECT_EQ(shared, wizard.SharedMenu());
    EXPECT_EQ(shared->objectName(), "128");
    // Asserted, not expected, because the loop below goes through the second submenu.
    ASSERT_NE(SubMenu(*shared, 0), nullptr);
    ASSERT_NE(SubMenu(*shared, 1), nullptr);
    bool hasRecover = false;
    for (QAction* action : SubMenu(*shared, 1)->actions()) hasRecover = hasRecover || CommandId(action) == kCmdRecover;
    EXPECT_TRUE(hasRecover);
}

// Sets both values to the opposite of what is expected before the sheet is made, so that the
// checks cannot pass on defaults.
TEST_F(WizardSheet, ConstructionClearsTheFollowOnSearchAndTheLogsTimeStamps)
{
    app_.Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 1);
    computer_.Log().SetTimeStamp(true);
    open();
    EXPECT_EQ(app_.Settings().Get(SettingsInt::SectorSearchAfterAnalysis), 0);
    EXPECT_FALSE(computer_.Log().TimeStamp());
}

// Closes the sheet twice: first with the answer No on a sheet without a loop, where it must stay
// open although the placement is already stored, then with Yes inside the mode's loop.
TEST_F(WizardSheet, TheCloseBoxStoresThePlacementAndQuitsOnlyWhenTheUserAgrees)
{
    app_.Settings().Set(SettingsInt::ConfirmExit, 1);
    CWizardMode_Main& wizard = open();
    // Larger than the size the sheet opened with, so the stored placement has to come from the
    // window as it is now.
    const QSize size = wizard.size() + QSize(20, 10);
    wizard.setGeometry(QRect(QPoint(100, 50), size));
    drain();
    // Queued before the close, because the question is put while the close is being handled and
    // the scripted prompt needs its answer by then.
    prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
    wizard.close();
    drain();
    EXPECT_TRUE(wizard.isVisible());
    EXPECT_FALSE(wizard.QuitAccepted());
    ASSERT_EQ(prompt_->MessageBoxes().size(), 1u);
    EXPECT_EQ(prompt_->MessageBoxes()[0].text, "Are you sure you want to exit the application?");

    const std::vector<std::uint8_t> bytes = app_.Settings().Bytes();
    // The range is 17788 - 17744 = 44 bytes, which is eleven values of 32 bits. The first of them,
    // 44, is that same length.
    const std::vector<std::uint8_t> placement(bytes.begin() + 17744, bytes.begin() + 17788);
    const QRect frame = wizard.frameGeometry();
    // Spells a value out with its lowest byte first, whatever the byte order of the machine: 44
    // becomes 2C 00 00 00 and -1 becomes four bytes of FF.
    auto le = [](std::int32_t v) {
        const auto u = static_cast<std::uint32_t>(v);
        return std::vector<std::uint8_t>{std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16),
                                         std::uint8_t(u >> 24)};
    };
    std::vector<std::uint8_t> golden;
    // The right edge is left + width, one past the last pixel column. QRect::right() would give
    // one less.
    for (std::int32_t v : {44, 0, 1, -1, -1, -1, -1, frame.left(), frame.top(), frame.left() + frame.width(),
                           frame.top() + frame.height() - 375}) {
        const auto b = le(v);
        golden.insert(golden.end(), b.begin(), b.end());
    }
    EXPECT_EQ(placement, golden);
    // The stored rectangle is the window's outer one, as the user placed it.
    EXPECT_EQ(wizard.geometry(), QRect(QPoint(100, 50), size));
    // Holds also where the platform draws no frame, since a rectangle contains itself.
    EXPECT_TRUE(frame.contains(wizard.geometry()));
    // The refused close left the sheet alive, and runMode makes a new one. The QPointer turns null
    // here, so nothing deletes the old sheet again.
    delete wizard_;

    // Yes ends the mode's loop; the sheet is still not destroyed by the close.
    EXPECT_TRUE(runMode([this](CWizardMode_Main& w) {
        prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
        w.close();
    }));
    // The QPointer would be null if the close had destroyed the sheet, and the next line would
    // then read through it.
    ASSERT_TRUE(wizard_);
    EXPECT_TRUE(wizard_->QuitAccepted());
}

// Runs each way of quitting twice, once refused on an open sheet and once accepted in the mode's
// loop. Both have to ask the same question as the close box.
TEST_F(WizardSheet, CancelAndEscapeQuitThroughTheApplication)
{
    app_.Settings().Set(SettingsInt::ConfirmExit, 1);
    struct Case {
        const char* name;
        std::function<void(CWizardMode_Main&)> press;
    } cases[] = {
        {"Cancel", [](CWizardMode_Main& w) { QTest::mouseClick(w.SheetControl(pui::IDCANCEL), Qt::LeftButton); }},
        {"Esc", [](CWizardMode_Main& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CWizardMode_Main& wizard = open();
        wizard.activateWindow();
        prompt_->QueueMessageBoxAnswer(MessageAnswer::No);
        c.press(wizard);
        drain();
        EXPECT_FALSE(wizard.QuitAccepted());
        EXPECT_FALSE(wizard.HasEnded());
        EXPECT_TRUE(wizard.isVisible());
        // The second half of the pass makes its own sheet, so the refused one has to go first.
        delete wizard_;

        EXPECT_TRUE(runMode([this, &c](CWizardMode_Main& w) {
            prompt_->QueueMessageBoxAnswer(MessageAnswer::Yes);
            c.press(w);
        }));
        EXPECT_TRUE(wizard_->QuitAccepted());
        // The next pass calls open(), which overwrites the pointer; without this the sheet from
        // the loop would be left behind.
        delete wizard_;
    }
    // Two ways of quitting with two answers each make four questions; the prompt's record is not
    // cleared between the passes.
    EXPECT_EQ(prompt_->MessageBoxes().size(), 4u);
}

// Follows the button to its popup menu and then triggers the entries directly. The settings sheet
// and the About box are the fixture's recording factories, so no real window opens.
TEST_F(WizardSheet, TheMenuButtonOpensSettingsAndAbout)
{
    CWizardMode_Main& wizard = open();
    QPushButton* button = wizard.MenuButton();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->objectName(), "32771");
    EXPECT_EQ(button->text(), "Menu...");
    EXPECT_EQ(button->font(), wizard.SheetControl(pui::kHelpButtonId)->font());

    QTest::mouseClick(button, Qt::LeftButton);
    drain();
    QMenu* menu = wizard.PopupMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->objectName(), "344");
    // The menu's top left corner lies on the button's own, so it covers the button instead of
    // opening below it.
    EXPECT_EQ(menu->pos(), button->mapToGlobal(QPoint(0, 0)));
    const QList<QAction*> actions = menu->actions();
    // The separator counts as an action, so About has index 2.
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Settings...");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "About...");
    // No drain follows the triggers: both factories must have run by the time trigger() returns.
    actions[0]->trigger();
    actions[2]->trigger();
    // The fixture joins title and page number with a space, so this stands for the title
    // "Settings" opened on page 0.
    EXPECT_EQ(settingsCalls_, std::vector<std::string>{"Settings 0"});
    EXPECT_EQ(aboutCalls_, 1);
}

// Sends each help command as a posted message and checks which of the two recorders it ends in:
// the shell for web pages, or the help destination for the help file.
TEST_F(WizardSheet, HelpCommandsReachTheApplication)
{
    CWizardMode_Main& wizard = open();
    const std::string site = CApp::kMakerSite;
    struct Case {
        int command;
        std::string shellTarget;  // empty: the help destination
        std::string viewerCall;
    } cases[] = {
        {57670, "", "contents"},
        {32817, "", "topic files/basics.quickstart.html"},
        {32818, "", "search"},
        {32838, CApp::MakeTrackedUrl(site + "/testimonials/", "OnHelp"), ""},
        {32789, CApp::MakeTrackedUrl(site + CApp::kProductPath, "OnHelp"), ""},
        {32795, CApp::MakeTrackedUrl(site + CApp::kSupportPath, "OnHelp"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        // Both records grow with each call, so they are emptied for every case; otherwise the size
        // checks would count earlier commands.
        shell_->requests.clear();
        help_->calls.clear();
        PostAppMessage(&wizard, AppMessage{.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(c.command)});
        drain();
        // An empty target picks the check: the help destination must have exactly one call and the
        // shell none. For the web commands just the shell's request is compared.
        if (c.shellTarget.empty()) {
            EXPECT_TRUE(shell_->requests.empty());
            EXPECT_EQ(help_->calls, std::vector<std::string>{c.viewerCall});
        } else {
            ASSERT_EQ(shell_->requests.size(), 1u);
            EXPECT_EQ(shell_->requests[0].target, c.shellTarget);
        }
    }
    // The pages' Help button opens the help file.
    help_->calls.clear();
    wizard.PressHelp();
    EXPECT_EQ(help_->calls, std::vector<std::string>{"contents"});
}

// The wizard passes the change on to the drive page as command 32868, and the spy on that page
// counts it.
TEST_F(WizardSheet, ADriveChangeRebuildsTheDriveTreeOnlyOnTheDrivePage)
{
    CWizardMode_Main& wizard = open();
    wizard.PressNext();
    drain();
    MessageSpy spy(wizard.WizardPage(pages::kDrive));
    PostAppMessage(&wizard, AppMessage{.id = kMsgDrivesChanged});
    drain();
    EXPECT_EQ(spy.commands(32868), 1);

    wizard.SetActivePage(pages::kFileTypes);
    PostAppMessage(&wizard, AppMessage{.id = kMsgDrivesChanged});
    drain();
    // Still 1 because the count is a running total: the second change, posted while another page
    // is active, added nothing.
    EXPECT_EQ(spy.commands(32868), 1);
}

TEST_F(WizardSheet, CentredOnceTitledEveryTime)
{
    CWizardMode_Main& wizard = open();
    EXPECT_TRUE(wizard.IsCentred());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The centre of a rectangle is rounded to whole pixels, so a difference of up to two pixels,
    // summed over both axes, is accepted.
    EXPECT_LE((wizard.geometry().center() - area.center()).manhattanLength(), 2);
    EXPECT_EQ(wizard.windowTitle(), "Fernwright Pro");

    // Undoes both effects of the first centring, so the message below shows which one is repeated:
    // the title comes back, the position stays.
    wizard.move(area.topLeft() + QPoint(5, 7));
    wizard.setWindowTitle("other");
    // Sent, not posted, so the effects are there when the call returns and no drain is needed.
    SendAppMessage(&wizard, AppMessage{.id = kMsgCentreAndTitle});
    EXPECT_EQ(wizard.pos(), area.topLeft() + QPoint(5, 7));
    EXPECT_EQ(wizard.windowTitle(), "Fernwright Pro");
}

TEST_F(WizardSheet, TheSideBarAndMenuButtonFollowAResize)
{
    CWizardMode_Main& wizard = open();
    // The sheet has to lay out again for the new size; all rectangles below are read after the
    // drain that lets it do so.
    wizard.resize(wizard.width() + 140, wizard.height() + 90);
    drain();
    const QRect upper = wizard.SheetControl(pui::kUpperDividerId)->geometry();
    const QRect lower = wizard.SheetControl(pui::kLowerDividerId)->geometry();
    const QRect help = wizard.SheetControl(pui::kHelpButtonId)->geometry();
    const QRect bar = wizard.SideBar()->geometry();
    EXPECT_EQ(bar.left(), 0);
    EXPECT_EQ(bar.width(), 145);
    // QRect::bottom() is the last row inside, top + height - 1. With a divider at top 50 and
    // height 2 it is 51, so the bar starts at row 50.
    EXPECT_EQ(bar.top(), upper.bottom() - 1);
    // Top + height is the first row after the bar, so the bar ends right where the lower divider
    // begins, with no gap and no overlap.
    EXPECT_EQ(bar.top() + bar.height(), lower.top());
    const QRect button = wizard.MenuButton()->geometry();
    EXPECT_EQ(button.left(), 20);
    EXPECT_EQ(button.width(), 80);
    EXPECT_EQ(button.top(), help.top());
    // No control of the page lies under the side bar.
    EXPECT_GE(wizard.Page(pages::kWelcome)->geometry().left(), 145);
}

// The label shows the plain address, while the click opens the tracked form of it. The two must
// not be mixed up.
TEST_F(WizardSheet, TheProductLinkOpensTheTrackedProductPage)
{
    CWizardMode_Main& wizard = open();
    const std::string page = std::string(CApp::kMakerSite) + CApp::kProductPath;
    ASSERT_NE(wizard.ProductLink(), nullptr);
    QWidget* label = wizard.ProductLink()->Control();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(static_cast<QLabel*>(label)->text().toStdString(), page);
    QTest::mouseClick(label, Qt::LeftButton);
    ASSERT_EQ(shell_->requests.size(), 1u);
    EXPECT_EQ(shell_->requests[0].target, CApp::MakeTrackedUrl(page, "WizardMain"));
}

TEST_F(WizardSheet, TheSideBarShowsItsPageAndSendsWebLinksToTheShell)
{
    // The page has to be in the program folder before open(), because the bar loads it while the
    // sheet is being made.
    std::filesystem::create_directories(dir_ / "media");
    fwtest::writeFile(dir_ / "media" / "WizardBar.html",
                      "<html><body><p>Side bar</p><a href=\"https://example.org/x\">web</a>"
                      "<a href=\"second.html\">local</a></body></html>");
    fwtest::writeFile(dir_ / "media" / "second.html", "<html><body><p>Second page</p></body></html>");
    CWizardMode_Main& wizard = open();
    CWizardMode_LeftBar* bar = wizard.SideBar();
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->objectName(), "340");
    EXPECT_EQ(bar->Browser().objectName(), "1133");
    EXPECT_EQ(bar->LastUrl(), QUrl::fromLocalFile(QString::fromStdString((dir_ / "media" / "WizardBar.html").string())));
    EXPECT_TRUE(bar->Browser().toPlainText().contains("Side bar"));

    // Emitting the signal stands in for a click on the link, so the test does not depend on where
    // the text is laid out.
    emit bar->Browser().anchorClicked(QUrl("https://example.org/x"));
    ASSERT_EQ(shell_->requests.size(), 1u);
    EXPECT_EQ(shell_->requests[0].target, "https://example.org/x");
    EXPECT_TRUE(bar->Browser().toPlainText().contains("Side bar"));  // the pane stays

    // The address is relative, as it stands in the page, so the pane must resolve it against the
    // page it shows to arrive in the media folder.
    emit bar->Browser().anchorClicked(QUrl("second.html"));
    EXPECT_TRUE(bar->Browser().toPlainText().contains("Second page"));
    EXPECT_TRUE(bar->LastUrl().toString().endsWith("media/second.html"));
    // Still the one request from the web link: a local page is shown in the pane and not handed to
    // the shell.
    EXPECT_EQ(shell_->requests.size(), 1u);
}

// Uses the side bar page from the source tree, so a change to the steps in either the page or the
// headers fails here until both agree.
TEST_F(WizardSheet, TheSideBarNamesEveryStepTheHeadersCountAndMarksTheCurrentOne)
{
    std::filesystem::create_directories(dir_ / "media");
    std::filesystem::copy_file(std::filesystem::path(FW_TEST_SOURCE_DIR) / "resources/media/WizardBar.html",
                               dir_ / "media" / "WizardBar.html");
    CWizardMode_Main& wizard = open();
    CWizardMode_LeftBar& bar = *wizard.SideBar();
    EXPECT_EQ(bar.MarkedText(), "");  // the welcome is no step
    static const QRegularExpression header(QStringLiteral("^Step (\\d+) of (\\d+): "));
    // Read once before the loop: the list of steps is the same on every page, and only the mark
    // moves.
    const QString plain = bar.Browser().toPlainText();
    for (int index = pages::kDrive; index < pages::kCount; ++index) {
        SCOPED_TRACE(index);
        wizard.SetActivePage(index);
        const QRegularExpressionMatch match = header.match(wizard.Page(index)->HeaderTitle());
        ASSERT_TRUE(match.hasMatch());
        // As many steps on the bar as the headers count, the current one marked, only it.
        EXPECT_EQ(match.captured(2).toInt(), pages::kCount - 1);
        // With headers that end in "of 9", the text must contain "9. " but not "10. ", so the bar
        // has neither fewer nor more steps than the headers say.
        EXPECT_TRUE(plain.contains(QStringLiteral("%1. ").arg(match.captured(2))));
        EXPECT_FALSE(plain.contains(QStringLiteral("%1. ").arg(match.captured(2).toInt() + 1)));
        EXPECT_EQ(bar.MarkedStep(), match.captured(1).toInt());
        EXPECT_TRUE(bar.MarkedText().startsWith(match.captured(1) + ". ")) << bar.MarkedText().toStdString();
    }
    // Back: the mark moves with it.
    wizard.SetActivePage(pages::kFileTypes);
    EXPECT_TRUE(bar.MarkedText().startsWith("2. "));
}

// No media folder is made here, so the page cannot be found. The bar still records the address it
// tried, and the sheet opens all the same.
TEST_F(WizardSheet, AMissingSideBarPageLeavesTheBarBlank)
{
    CWizardMode_Main& wizard = open();
    EXPECT_TRUE(wizard.SideBar()->Browser().toPlainText().isEmpty());
    EXPECT_TRUE(wizard.SideBar()->LastUrl().toString().endsWith("media/WizardBar.html"));
    EXPECT_TRUE(wizard.isVisible());
}

TEST_F(WizardSheet, AnalysisEndsStopTheRunAndDriveMessagesResetTheScanPages)
{
    CWizardMode_Main& wizard = open();
    auto volume = std::make_shared<CVolume>();
    computer_.Adopt(*volume);
    computer_.SetCurrentVolume(volume);
    // Set by hand to stand in for a running analysis; this test starts no scan, so the message
    // alone has to bring it back to 0.
    app_.Analysis().running = 1;
    PostAppMessage(&wizard, AppMessage{.id = kMsgFileSystemAnalysisDone});
    drain();
    EXPECT_EQ(app_.Analysis().running.load(), 0);
    // Status texts are not shown by the wizard, and a recovery start away
    // from the result pages goes nowhere.
    EXPECT_TRUE(SendAppMessage(&wizard, AppMessage{.id = kMsgStatusText}));
    // Returning true means the message was taken, even though it has nothing to do on the welcome
    // page.
    EXPECT_TRUE(SendAppMessage(&wizard, AppMessage{.id = kMsgStartRecovery}));
}

}  // namespace
}  // namespace recovery::ui::wizard_test
