/*
 * Runs sheets of sample pages, as wizards and with tabs, and checks page placement, button flow,
 * the order of page notifications and how modal and modeless sheets end. SamplePage writes
 * notifications to a shared log and answers from its public fields, so a test sets the fields,
 * presses a button through the sheet and compares the log. SampleSheet can add its placing of
 * pages to the same log. Further down, DispatchingPage tests the handled flag of the message map,
 * and SheetLoops runs sheets inside a CApp's mode loops.
 */
#include "recovery/ui/controls/ResizablePropertySheet.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QLineEdit>
#include <QTabBar>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/core/ProgramFolder.h"
#include "recovery/ui/app/App.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TestEnvironment.h"

namespace {

namespace pui = platform::ui;
using recovery::ui::CResizablePropertyPageImpl;
using recovery::ui::CResizablePropertySheetImpl;
using Log = std::vector<std::string>;

// A page that logs its notifications and answers as it is told.
class SamplePage : public CResizablePropertyPageImpl {
public:
    // The base is initialised before the members, so it reads the name parameter before that is
    // moved away; afterwards only this->name holds the text. The log is borrowed and must outlive
    // the page.
    SamplePage(std::string name, Log* log, bool exterior = false)
        : CResizablePropertyPageImpl(QString::fromStdString(name), exterior), name(std::move(name)), log(log)
    {
        SetHeader(QString::fromStdString(this->name + " title"), "What this step does");
    }

    std::string name;
    Log* log;
    bool refuseKill = false;
    pui::PageTurn next = pui::PageTurn::GoOn();
    // True from OnWizardFinish keeps the sheet open; it doesn't report success.
    bool keepOpen = false;
    int apply = pui::PSNRET_NOERROR;
    bool exteriorAtInit = false;

    void OnInitDialog() override
    {
        log->push_back("init " + name);
        exteriorAtInit = property(recovery::ui::kExteriorProperty).toInt() == 1;
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel("Name:", this));
        layout->addWidget(new QLineEdit(this));
        layout->addStretch(1);
    }
    void OnDestroyPage() override
    {
        // Adds a mark if the exterior property still exists here. The wizard test expects none, so
        // the property has to be removed before this call.
        log->push_back("destroy " + name + (property(recovery::ui::kExteriorProperty).isValid() ? " exterior" : ""));
    }
    bool OnSetActive() override
    {
        log->push_back("active " + name);
        return true;
    }
    bool OnKillActive() override
    {
        log->push_back("kill " + name);
        return !refuseKill;
    }
    pui::PageTurn OnWizardNext() override { return next; }
    bool OnWizardFinish() override { return keepOpen; }
    int OnApply() override
    {
        log->push_back("apply " + name);
        return apply;
    }
    void OnHelp() override { log->push_back("help " + name); }
};

class SampleSheet : public CResizablePropertySheetImpl {
public:
    using CResizablePropertySheetImpl::CResizablePropertySheetImpl;
    int layouts = 0;
    Log* placements = nullptr;

protected:
    void OnSheetLayout() override { ++layouts; }
    void PlacePage(pui::PropertyPage* page) override
    {
        // Wizard sets placements and Tabbed leaves it null, so the logs of tabbed sheets carry no
        // place entries.
        if (placements) placements->push_back("place " + page->Title().toStdString());
        CResizablePropertySheetImpl::PlacePage(page);
    }
};

// Three pages, the first of them exterior, on a sheet that the test opens with Create(). The
// destructor's body deletes the sheet while the log that the pages write to is still alive.
struct Wizard {
    explicit Wizard(bool resizable = true)
        : sheet(new SampleSheet("Wizard", 0, nullptr, resizable, true, pui::PSH_WIZARD97 | pui::PSH_HEADER))
    {
        sheet->placements = &log;
        sheet->AddPage(exterior = new SamplePage("welcome", &log, true));
        sheet->AddPage(middle = new SamplePage("middle", &log));
        sheet->AddPage(last = new SamplePage("last", &log));
        sheet->resize(500, 380);
    }
    ~Wizard() { delete sheet; }
    Log log;
    SampleSheet* sheet;
    SamplePage* exterior;
    SamplePage* middle;
    SamplePage* last;
};

QRect divider(const pui::PropertySheet& sheet, int id)
{
    return sheet.SheetControl(id)->geometry();
}

// An exterior page fills the sheet from its top to the lower divider and hides the header band. An
// interior page keeps 11 pixels from both dividers and both sides: with a width of 500 and
// dividers at 60 and 300 it gets x 11, y 71, width 478 and height 300 - 11 - 71 = 218.
void expectWizardPlacement(const Wizard& w)
{
    const QRect upper = divider(*w.sheet, pui::kUpperDividerId);
    const QRect lower = divider(*w.sheet, pui::kLowerDividerId);
    const int width = w.sheet->width();
    if (w.sheet->GetCurrentPage() == w.exterior) {
        EXPECT_EQ(w.exterior->geometry(), QRect(0, 0, width, lower.top()));
        EXPECT_FALSE(w.sheet->HeaderBand()->isVisible());
    } else {
        const QWidget* page = w.sheet->GetCurrentPage();
        EXPECT_EQ(page->geometry(), QRect(11, upper.top() + 11, width - 22, lower.top() - 11 - (upper.top() + 11)));
        EXPECT_TRUE(w.sheet->HeaderBand()->isVisible());
    }
}

TEST(ResizableWizard, PlacesExteriorAndInteriorPagesByTheDividersAlsoAfterResizes)
{
    Wizard w;
    ASSERT_TRUE(w.sheet->Create());
    ASSERT_EQ(w.sheet->GetCurrentPage(), w.exterior);
    expectWizardPlacement(w);

    w.log.clear();
    // This is the page's first activation, so its initialisation comes between the old page's kill
    // and the placing. The page is placed once more after its handler.
    ASSERT_TRUE(w.sheet->SetActivePage(1));
    expectWizardPlacement(w);
    // The sheet places the page before the page's own handler runs.
    EXPECT_EQ(w.log, (Log{"kill welcome", "init middle", "place middle", "active middle", "place middle"}));
    w.sheet->placements = nullptr;

    const int layoutsBefore = w.sheet->layouts;
    w.sheet->resize(700, 520);
    expectWizardPlacement(w);
    EXPECT_GT(w.sheet->layouts, layoutsBefore);
    w.sheet->SetActivePage(0);
    expectWizardPlacement(w);
    w.sheet->resize(600, 450);
    expectWizardPlacement(w);
}

TEST(ResizableWizard, FixedOrNeverBelowItsFirstSize)
{
    Wizard fixed(false);
    fixed.sheet->Create();
    const QSize first = fixed.sheet->size();
    EXPECT_EQ(fixed.sheet->minimumSize(), first);
    EXPECT_EQ(fixed.sheet->maximumSize(), first);

    Wizard resizable(true);
    resizable.sheet->Create();
    EXPECT_EQ(resizable.sheet->minimumSize(), resizable.sheet->size());
    // Qt clamps the resize to the minimum size, so asking for 100 by 100 can't shrink the sheet
    // below its first size.
    resizable.sheet->resize(100, 100);
    EXPECT_GE(resizable.sheet->width(), resizable.sheet->minimumWidth());
    resizable.sheet->resize(900, 700);
    EXPECT_EQ(resizable.sheet->size(), QSize(900, 700));
}

TEST(ResizableWizard, TheFlowFollowsThePagesAndTheButtonStates)
{
    Wizard w;
    w.sheet->Create();
    w.sheet->SetWizardButtons(pui::PSWIZB_NEXT);
    w.sheet->PressBack();  // disabled: nothing happens
    EXPECT_EQ(w.sheet->GetActiveIndex(), 0);
    w.exterior->next = pui::PageTurn::Stay();
    w.sheet->PressNext();
    EXPECT_EQ(w.sheet->GetActiveIndex(), 0);
    // To() takes a page index, so the middle page is skipped and not even created.
    w.exterior->next = pui::PageTurn::To(2);
    w.sheet->PressNext();
    EXPECT_EQ(w.sheet->GetActiveIndex(), 2);
    EXPECT_FALSE(w.middle->IsCreated());

    w.sheet->SetWizardButtons(0);  // nothing enabled
    w.sheet->PressNext();
    w.sheet->PressBack();
    w.sheet->PressFinish();
    EXPECT_EQ(w.sheet->GetActiveIndex(), 2);
    EXPECT_FALSE(w.sheet->SheetControl(pui::kNextButtonId)->isEnabled());
    EXPECT_FALSE(w.sheet->SheetControl(pui::kBackButtonId)->isEnabled());

    w.sheet->SetWizardButtons(pui::PSWIZB_BACK | pui::PSWIZB_FINISH);
    // isVisibleTo looks at the button's own hidden state, whether or not the sheet is on screen.
    // With Finish set in place of Next, Next is hidden.
    EXPECT_FALSE(w.sheet->SheetControl(pui::kNextButtonId)->isVisibleTo(w.sheet));
    EXPECT_TRUE(w.sheet->SheetControl(pui::kFinishButtonId)->isEnabled());
    w.last->keepOpen = true;
    w.sheet->PressFinish();
    EXPECT_FALSE(w.sheet->HasEnded());

    w.last->refuseKill = true;  // a refused kill-active keeps the page
    EXPECT_FALSE(w.sheet->SetActivePage(1));
    EXPECT_EQ(w.sheet->GetActiveIndex(), 2);
    w.last->refuseKill = false;
    // Back goes to the preceding page in the order of adding, not to the one visited before: page
    // 0 led here, yet index 1 becomes active. This creates the middle page.
    w.sheet->PressBack();
    EXPECT_EQ(w.sheet->GetActiveIndex(), 1);

    // "IsExterior" exists from the page's initialisation to its destruction.
    EXPECT_TRUE(w.exterior->exteriorAtInit);
    EXPECT_FALSE(w.middle->exteriorAtInit);
    EXPECT_EQ(w.exterior->property(recovery::ui::kExteriorProperty).toInt(), 1);
    w.log.clear();
    w.middle->keepOpen = false;
    // Finishing logs no kill for the active page. The three pages, all created by now, are
    // destroyed in the order they were added.
    w.sheet->PressFinish();
    EXPECT_TRUE(w.sheet->HasEnded());
    EXPECT_EQ(w.sheet->GetCurrentPage(), nullptr);
    EXPECT_EQ(w.sheet->GetActiveIndex(), -1);
    EXPECT_EQ(w.log, (Log{"destroy welcome", "destroy middle", "destroy last"}));
    EXPECT_FALSE(w.exterior->property(recovery::ui::kExteriorProperty).isValid());
}

struct Tabbed {
    Tabbed()
    {
        sheet = new SampleSheet("Settings", 0, nullptr, true, false, pui::PSH_HASHELP);
        for (const char* name : {"Common", "Confirmations", "Logging"}) {
            pages.push_back(new SamplePage(name, &log));
            sheet->AddPage(pages.back());
        }
        sheet->resize(420, 320);
    }
    ~Tabbed() { delete sheet; }
    // The page lies 4 pixels inside the tab control and 4 below the active tab. With the control
    // at (7, 7), 400 by 270, and a tab 24 high at its top, top is 7 + 0 + 24 + 4 = 35, the width
    // 392 and the height 7 + 270 - 4 - 35 = 238.
    void expectPlacement() const
    {
        const QRect tab = sheet->SheetControl(pui::kTabControlId)->geometry();
        const int index = sheet->GetActiveIndex();
        // tabRect counts from the tab bar, so the bar's own position is added before the tab
        // control's.
        const QRect item = sheet->TabBar()->tabRect(index).translated(sheet->TabBar()->pos());
        const int top = tab.top() + item.top() + item.height() + 4;
        EXPECT_EQ(sheet->GetCurrentPage()->geometry(),
                  QRect(tab.left() + 4, top, tab.width() - 8, tab.top() + tab.height() - 4 - top));
        EXPECT_GT(sheet->GetCurrentPage()->height(), 100);
    }
    Log log;
    SampleSheet* sheet;
    std::vector<SamplePage*> pages;
};

TEST(ResizableTabbedSheet, KeepsThePageInsideTheTabControlAndAppliesMadePagesOnly)
{
    Tabbed t;
    t.sheet->Create();
    t.expectPlacement();
    t.sheet->resize(640, 480);
    t.expectPlacement();
    ASSERT_TRUE(t.sheet->SetActivePage(1));
    t.expectPlacement();
    EXPECT_FALSE(t.pages[2]->IsCreated());

    // An invalid page keeps the sheet open on itself.
    t.sheet->SetActivePage(0);
    t.pages[1]->apply = pui::PSNRET_INVALID;
    t.log.clear();
    // OK first asks the active page to give way, then applies the created pages in order. The
    // switch to the refusing page causes the second kill. Common is applied again at the next OK,
    // though it succeeded here.
    t.sheet->PressOk();
    EXPECT_FALSE(t.sheet->HasEnded());
    EXPECT_EQ(t.sheet->GetActiveIndex(), 1);
    EXPECT_EQ(t.log, (Log{"kill Common", "apply Common", "apply Confirmations", "kill Common", "active Confirmations"}));

    t.pages[1]->apply = pui::PSNRET_NOERROR;
    t.log.clear();
    // Logging appears in neither log: a page that was never opened gets no apply and no destroy.
    t.sheet->PressOk();
    EXPECT_TRUE(t.sheet->HasEnded());
    EXPECT_EQ(t.log, (Log{"kill Confirmations", "apply Common", "apply Confirmations", "destroy Common",
                          "destroy Confirmations"}));
}

TEST(ResizableTabbedSheet, ApplyStaysOpenAndIsLeftOutOnRequest)
{
    Tabbed t;
    t.sheet->Create();
    ASSERT_NE(t.sheet->SheetControl(pui::kApplyButtonId), nullptr);
    ASSERT_NE(t.sheet->SheetControl(pui::kHelpButtonId), nullptr);
    t.pages[0]->SetModified();
    EXPECT_TRUE(t.sheet->SheetControl(pui::kApplyButtonId)->isEnabled());
    t.sheet->PressApply();
    EXPECT_FALSE(t.sheet->HasEnded());
    EXPECT_FALSE(t.sheet->SheetControl(pui::kApplyButtonId)->isEnabled());

    SampleSheet plain("Plain", 0, nullptr, true, false, pui::PSH_NOAPPLYNOW);
    EXPECT_EQ(plain.SheetControl(pui::kApplyButtonId), nullptr);
    EXPECT_EQ(plain.SheetControl(pui::kHelpButtonId), nullptr);
}

TEST(ResizableTabbedSheet, TheHelpKeyDoesWhatHelpDoesWhereverTheFocusIs)
{
    Tabbed t;
    t.sheet->Create();
    // Keyboard focus, and with it focusWidget(), needs an active window, so the test waits for
    // one.
    t.sheet->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(t.sheet));
    // The key goes to a field inside the page, so it has to work from a child widget and not just
    // from the sheet itself.
    t.pages[0]->findChild<QLineEdit*>()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
    static_cast<QPushButton*>(t.sheet->SheetControl(pui::kHelpButtonId))->click();
    EXPECT_EQ(std::count(t.log.begin(), t.log.end(), "help Common"), 2);
    EXPECT_FALSE(t.sheet->HasEnded());

    // Without a Help button the key does nothing either.
    SampleSheet plain("Plain", 0, nullptr, true, false, pui::PSH_NOAPPLYNOW);
    EXPECT_EQ(plain.findChild<QAction*>(pui::kHelpKeyName), nullptr);
}

// Handlers of a page class; one of them dispatches another message inside.
class DispatchingPage : public CResizablePropertyPageImpl {
public:
    DispatchingPage() : CResizablePropertyPageImpl("Dispatch") {}
    std::vector<bool> outerFlags;

protected:
    // The map is built once, on first use, and shared by all instances, which works because it
    // holds member functions and no object.
    const recovery::ui::MessageMap& PageMessageMap() const override
    {
        static const recovery::ui::MessageMap map = [] {
            recovery::ui::MessageMap m;
            m.On(recovery::ui::kMsgFillFromObject, &DispatchingPage::onFill);
            m.On(recovery::ui::kMsgRefreshTitle, &DispatchingPage::onRefresh);
            return m;
        }();
        return map;
    }

private:
    bool onFill(const recovery::AppMessage&)
    {
        // The inner handler clears the handled flag, so this dispatch gives false. The flag read
        // next must be the outer message's own, still true, so a dispatch has to restore what it
        // found.
        const bool inner = ProcessWindowMessage({recovery::ui::kMsgRefreshTitle, 0, 0, {}, nullptr});
        outerFlags.push_back(inner);
        outerFlags.push_back(IsMsgHandled());
        return true;
    }
    bool onRefresh(const recovery::AppMessage&)
    {
        // The cleared flag outweighs the true returned below: the sender gets false.
        SetMsgHandled(false);  // leaves it to the default handling
        return true;
    }
};

TEST(ResizablePage, ANestedDispatchKeepsTheOuterHandledFlag)
{
    DispatchingPage page;
    EXPECT_TRUE(recovery::ui::SendAppMessage(&page, {recovery::ui::kMsgFillFromObject, 0, 0, {}, nullptr}));
    EXPECT_EQ(page.outerFlags, (std::vector<bool>{false, true}));
    EXPECT_FALSE(recovery::ui::SendAppMessage(&page, {recovery::ui::kMsgRefreshTitle, 0, 0, {}, nullptr}));
    // The flag is true again once no dispatch is running, even after a message that was left
    // unhandled.
    EXPECT_TRUE(page.IsMsgHandled());
}

class SheetLoops : public testing::Test {
protected:
    SheetLoops() { platform::setProgramFolderOverride(dir.path()); }
    ~SheetLoops() override { platform::setProgramFolderOverride({}); }
    fwtest::ScopedRegistry registry;
    fwtest::TempDir dir;
    recovery::ui::CApp app;
    Log log;
};

TEST_F(SheetLoops, AnEndedModelessSheetEndsOnlyItsOwnModeLoop)
{
    QPointer<SampleSheet> inner;
    const auto wizard = [&](recovery::ui::CApp&, int) {
        auto* sheet = new SampleSheet("Wizard", 0, nullptr, true, true);
        sheet->AddPage(new SamplePage("only", &log));
        sheet->SetWizardButtons(pui::PSWIZB_FINISH);
        sheet->Create();
        inner = sheet;
        return recovery::ui::ModeWindow{sheet, nullptr};
    };
    const auto frame = [&](recovery::ui::CApp&, int) { return recovery::ui::ModeWindow{new QWidget, nullptr}; };
    app.SetModeFactories({wizard, wizard, frame});

    int loopsAfterInner = -1;
    QTimer::singleShot(0, &app, [&] {
        // The main frame's loop runs; a wizard opened from it runs a loop inside.
        QTimer::singleShot(0, &app, [&] {
            ASSERT_TRUE(inner);
            EXPECT_TRUE(inner->IsRegistered());
            EXPECT_EQ(app.RunningModeLoops(), 2);
            inner->PressFinish();
        });
        // SwitchMode blocks until the wizard's loop ends, so the timer above must be queued first;
        // it fires inside that loop.
        app.SwitchMode(recovery::ui::kModeWizard);
        loopsAfterInner = app.RunningModeLoops();

        // A modal sheet ends no loop.
        SampleSheet modal("Modal", 0, nullptr, true, true);
        modal.AddPage(new SamplePage("modal", &log));
        modal.SetWizardButtons(pui::PSWIZB_FINISH);
        // Queued beforehand for the same reason: DoModal returns only when the sheet has ended.
        QTimer::singleShot(0, &modal, [&] { modal.PressFinish(); });
        EXPECT_EQ(modal.DoModal(), pui::IDOK);
        EXPECT_EQ(app.RunningModeLoops(), 1);
        // The delay gives a quit sent by mistake time to reach the outer loop, whose count must
        // still be 1.
        QTimer::singleShot(50, &app, [&] {
            EXPECT_EQ(app.RunningModeLoops(), 1);
            if (app.MainWindow()) app.MainWindow()->close();
            app.PostQuit();
        });
    });
    EXPECT_EQ(app.SwitchMode(recovery::ui::kModeDataViewer1), -1);
    EXPECT_EQ(loopsAfterInner, 1);
    // The sheet may be deleted in a later pass of the event loop, so the test waits instead of
    // checking at once.
    EXPECT_TRUE(fwtest::waitFor([&] { return inner.isNull(); }));  // the ended modeless sheet is gone
}

}  // namespace
