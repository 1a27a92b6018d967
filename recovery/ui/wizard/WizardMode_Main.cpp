/*
 * Runs the ten-page wizard sheet as the program's main window. The constructor adds the pages, and
 * OnSheetInitialized adds the side bar, menu button and product link around them. Posted messages
 * enter through event(), whose map leads to handlers that pass the work on to a scan, result or
 * drive page. Button, menu, Esc and posted commands all meet in OnCommand. An accepted quit sets
 * quitAccepted_, and the callback from MakeModeWindow reads it after the loop to decide whether
 * FinishAfterQuit runs.
 */
#include "recovery/ui/wizard/WizardMode_Main.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/recovery/Recovery.h"
#include "recovery/ui/controls/HyperLink.h"
#include "recovery/ui/explore/ExploreMenus.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/wizard/WizardMode_LeftBar.h"
#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {
namespace {

namespace pui = platform::ui;

constexpr int kPageMargin = 11;
constexpr int kStartWidth = 760;
constexpr int kStartHeight = 540;
constexpr int kMenuStringId = 169;

// Our own header picture: a drive with a magnifying glass.
QPixmap headerPicture()
{
    QPixmap pixmap(49, 49);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 70, 120), 1.5));
    painter.setBrush(QColor(170, 190, 220));
    painter.drawRoundedRect(QRectF(3, 18, 34, 20), 3, 3);
    painter.setBrush(QColor(90, 200, 90));
    painter.drawEllipse(QRectF(29, 31, 4, 4));
    // The lens is partly transparent, so the drive drawn before it shows through.
    painter.setBrush(QColor(255, 255, 255, 170));
    painter.setPen(QPen(QColor(30, 30, 30), 3));
    painter.drawEllipse(QRectF(22, 6, 18, 18));
    // The lens has its centre at (31, 15) and a radius of 9, so its lower right rim lies near
    // (37.4, 21.4), where the handle starts.
    painter.drawLine(QPointF(37, 22), QPointF(45, 31));
    return pixmap;
}

// Draws a green disc with a white tick, made of two strokes that meet at (15, 21).
QIcon programIcon()
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 70, 120), 1.5));
    painter.setBrush(QColor(60, 130, 60));
    painter.drawEllipse(QRectF(3, 3, 26, 26));
    painter.setPen(QPen(Qt::white, 3));
    painter.drawLine(QPointF(11, 16), QPointF(15, 21));
    painter.drawLine(QPointF(15, 21), QPointF(22, 10));
    return QIcon(pixmap);
}

// Gives null when the page at the index is of another type. DrivePage and ScanPage dereference the
// result unchecked, so they rely on the order in which the constructor adds the pages.
template <class Page>
Page* pageAs(const pui::PropertySheet& sheet, int index)
{
    return dynamic_cast<Page*>(sheet.Page(index));
}

}  // namespace

CWizardMode_Main::CWizardMode_Main(QWidget* parent)
    : CResizablePropertySheetImpl(QString(), 0, parent, true, true,
                                  pui::PSH_WIZARD97 | pui::PSH_HEADER | pui::PSH_USEICONID | pui::PSH_HASHELP)
{
    setObjectName("WizardMode_Main");
    // The order of these calls fixes the page indexes and must match wizard_pages:
    // CWizardMode_Step5, for example, is added sixth and so gets index 5, kFileSystemScan.
    // MarkStep also receives these indexes as step numbers.
    AddPage(new CWizardMode_Step0);
    AddPage(new CWizardMode_Step1);
    AddPage(new CWizardMode_Step2);
    AddPage(new CWizardMode_Step3);
    AddPage(new CWizardMode_Step4);
    AddPage(new CWizardMode_Step5);
    AddPage(new CWizardMode_Step6);
    AddPage(new CWizardMode_Step7);
    AddPage(new CWizardMode_Step8);
    AddPage(new CWizardMode_Finish);
    SetHeaderPixmap(headerPicture());
    setWindowIcon(programIcon());
    resize(kStartWidth, kStartHeight);

    // The sector search does not follow the file-system scan on its own, and
    // the wizard's log lines carry no time.
    if (CApp* app = CApp::Current()) app->Settings().Set(SettingsInt::SectorSearchAfterAnalysis, 0);
    if (CLocalComputer* computer = CLocalComputer::Current()) computer->Log().SetTimeStamp(false);
}

CWizardMode_Main::~CWizardMode_Main() = default;

ModeWindow CWizardMode_Main::MakeModeWindow(CApp& app, int)
{
    auto* wizard = new CWizardMode_Main;
    wizard->Create();
    // The callback runs after the loop, when the sheet may already be deleted. The QPointer is
    // null in that case, where a plain pointer would dangle.
    QPointer<CWizardMode_Main> watched(wizard);
    ModeWindow mode{wizard, nullptr, {}};
    // The application is captured by reference, so it must outlive this callback.
    mode.afterLoop = [&app, watched] {
        CLocalComputer* computer = CLocalComputer::Current();
        if (watched && watched->QuitAccepted() && computer) FinishAfterQuit(app, *computer);
    };
    return mode;
}

CWizardPage* CWizardMode_Main::WizardPage(int index) const
{
    return pageAs<CWizardPage>(*this, index);
}

CWizardMode_Step1& CWizardMode_Main::DrivePage() const
{
    return *pageAs<CWizardMode_Step1>(*this, wizard_pages::kDrive);
}

CWizardScanPage& CWizardMode_Main::ScanPage(int index) const
{
    // An index other than kSectorScan gives the file-system scan page.
    return *pageAs<CWizardScanPage>(*this, index == wizard_pages::kSectorScan ? wizard_pages::kSectorScan : wizard_pages::kFileSystemScan);
}

void CWizardMode_Main::OnSheetInitialized()
{
    CResizablePropertySheetImpl::OnSheetInitialized();
    CApp* app = CApp::Current();

    sideBar_ = new CWizardMode_LeftBar(this);
    sideBar_->setGeometry(sideBarRect());
    sideBar_->show();

    if (CLocalComputer* computer = CLocalComputer::Current()) computer->Volumes().RescanInThread();

    if (app) {
        app->LogWindow(this);
        app->SetMainWindow(this);
    }

    const std::string productPage = std::string(CApp::kMakerSite) + CApp::kProductPath;
    productLink_ = std::make_unique<CHyperLink>();
    productLabel_ = productLink_->Create(this, "ProductLink", QString::fromStdString(productPage),
                                         QString::fromStdString(CApp::MakeTrackedUrl(productPage, "WizardMain")));

    menuButton_ = new QPushButton(QString::fromStdString(GetTranslatedString(kMenuStringId)), this);
    menuButton_->setObjectName(QString::number(wizard_commands::kMenu));
    if (QWidget* help = SheetControl(pui::kHelpButtonId)) menuButton_->setFont(help->font());
    menuButton_->setFocusPolicy(Qt::StrongFocus);
    connect(menuButton_, &QPushButton::clicked, this, [this] { OnCommand(wizard_commands::kMenu); });
    menuButton_->show();

    // Cancel quits the program instead of ending the sheet.
    if (QWidget* cancel = SheetControl(pui::IDCANCEL)) {
        // Removes the connections from this button to the sheet. Without this, a click would run
        // the sheet's earlier handler as well as the new one.
        disconnect(cancel, nullptr, this, nullptr);
        connect(static_cast<QPushButton*>(cancel), &QPushButton::clicked, this,
                [this] { OnCommand(wizard_commands::kCancel); });
    }

    if (app) {
        app->Languages().TranslateDialog("Wizard.Main", this);
        app->Languages().WriteStringTable();
        // Menu 128, from which the explorer views take their context menus.
        sharedMenu_ = new QMenu(this);
        sharedMenu_->setObjectName("128");
        AddPopups(*sharedMenu_, MainMenuPopups());
        app->SetSharedMenu(sharedMenu_);
    }
    // Placed last because the bar, button and link must exist first; layoutSideBar skips those
    // that are still null.
    layoutSideBar();
}

// The strip between the two dividers, or a null rectangle while one of them is missing.
// QRect::bottom() is the last row inside the rectangle: an upper divider at 60 with height 2 has
// bottom 61, so the bar starts at 60, and with the lower divider at 480 it is 420 high.
QRect CWizardMode_Main::sideBarRect() const
{
    const QWidget* upper = SheetControl(pui::kUpperDividerId);
    const QWidget* lower = SheetControl(pui::kLowerDividerId);
    if (!upper || !lower) return {};
    const int top = upper->geometry().bottom() - 1;
    return QRect(0, top, kSideBarRight, lower->geometry().top() - top);
}

void CWizardMode_Main::layoutSideBar()
{
    if (sideBar_) sideBar_->setGeometry(sideBarRect());
    const QWidget* help = SheetControl(pui::kHelpButtonId);
    if (menuButton_ && help) {
        // Takes its row and height from the Help button, so both stay in line when the sheet is
        // resized. Its span of 20 to 100 lies within the side bar's width of 145.
        menuButton_->setGeometry(kMenuButtonLeft, help->geometry().top(), kMenuButtonRight - kMenuButtonLeft,
                                 help->geometry().height());
    }
    const QWidget* upper = SheetControl(pui::kUpperDividerId);
    if (productLabel_ && upper) {
        // In the header band, under the page's title.
        const QSize size = productLabel_->sizeHint();
        // Leaves 8 pixels between link and divider: with the divider at 60 and a label 16 high,
        // the link starts at 36 and ends at 52.
        productLabel_->setGeometry(kPageMargin + 2, upper->geometry().top() - size.height() - 8, size.width(),
                                   size.height());
        productLabel_->raise();
    }
}

void CWizardMode_Main::OnSheetLayout()
{
    // Only posts a message; onLayout does the work later. The bar and button take their places
    // from other controls, whose geometry is then read after the current call has returned.
    PostAppMessage(this, AppMessage{.id = kMsgSideBarLayout});
}

void CWizardMode_Main::PlacePage(pui::PropertyPage* page)
{
    // The page area starts right of the side bar.
    QRect area = PageRect(page);
    const int left = kSideBarRight + kPageMargin;
    // Moving the left edge keeps the right one, so the page gets narrower instead of sliding out
    // of the sheet. An area that starts at 11 is cut to start at 156; one that already starts
    // further right is kept.
    if (area.left() < left) area.setLeft(left);
    page->setGeometry(area);
}

void CWizardMode_Main::OnPageSetActive(pui::PropertyPage* page)
{
    const int index = PageIndex(page);
    // Activating the shown page again must not overwrite where the user came from. Going from 4 to
    // 5 stores 4, and a second activation of 5 leaves it at 4.
    if (index != shownIndex_) {
        arrivedFrom_ = shownIndex_;
        shownIndex_ = index;
    }
    // The headers count the pages after the welcome as steps 1 to 9.
    if (sideBar_) sideBar_->MarkStep(index);
    // Called last, so whatever the base class triggers already sees the new ArrivedFrom value.
    CResizablePropertySheetImpl::OnPageSetActive(page);
}

// Keeps the running totals as a baseline, since they are not reset here. With 12 files recovered
// at the choice and 20 later, the difference of 8 belongs to the chosen drive. Without a computer
// object the old baseline stays.
void CWizardMode_Main::NoteDriveChosen()
{
    if (CLocalComputer* computer = CLocalComputer::Current()) {
        recoveredAtDriveChoice_ = computer->Recovery().RecoveredTotal();
        notRecoveredAtDriveChoice_ = computer->Recovery().NotRecoveredTotal();
        abortedAtDriveChoice_ = computer->Recovery().AbortedTotal();
        damagedAtDriveChoice_ = computer->Recovery().DamagedTotal();
    }
}

bool CWizardMode_Main::event(QEvent* event)
{
    // Built once, at the first event, and shared by later calls. The entries are member functions
    // or lambdas without captures, so the map is not tied to one window; the dispatcher is given
    // the window each time.
    static const MessageMap map = [] {
        MessageMap m;
        // Status texts count as handled, though the sheet does nothing with them.
        m.On(kMsgStatusText, [](QObject&, const AppMessage&) { return true; });
        m.On(kMsgFileSystemAnalysisDone, &CWizardMode_Main::onAnalysisDone);
        m.On(kMsgSectorAnalysisDone, &CWizardMode_Main::onAnalysisDone);
        m.On(kMsgStartRecovery, &CWizardMode_Main::onStartRecovery);
        m.On(kMsgRefreshTitle, [](QObject&, const AppMessage&) {
            if (CApp* app = CApp::Current()) app->UpdateTitle();
            return true;
        });
        m.On(kMsgCentreAndTitle, &CWizardMode_Main::onCentreAndTitle);
        m.On(kMsgSideBarLayout, &CWizardMode_Main::onLayout);
        m.On(kMsgDrivesChanged, &CWizardMode_Main::onDrivesChanged);
        m.On(kMsgClear, &CWizardMode_Main::onClear);
        m.On(kMsgCommand, &CWizardMode_Main::onCommandMessage);
        return m;
    }();
    if (DispatchAppMessage(*this, event, map)) return true;
    return CResizablePropertySheetImpl::event(event);
}

// Serves both kinds of scan. The analysis is stopped before the page is told, and the message id
// alone decides which page that is.
bool CWizardMode_Main::onAnalysisDone(const AppMessage& message)
{
    if (CLocalComputer* computer = CLocalComputer::Current()) computer->StopAnalysis(computer->CurrentVolume(), false);
    ScanPage(message.id == kMsgSectorAnalysisDone ? wizard_pages::kSectorScan : wizard_pages::kFileSystemScan).OnAnalysisDone();
    return true;
}

bool CWizardMode_Main::onStartRecovery(const AppMessage& message)
{
    const int active = GetActiveIndex();
    // Recovery starts from the explorer view of a result page. On other pages the request is
    // consumed without effect.
    if (active != wizard_pages::kFileSystemResults && active != wizard_pages::kSectorResults) return true;
    if (CVolumeExploreView* view = WizardPage(active)->ExploreView()) PostAppMessage(view, message);
    return true;
}

bool CWizardMode_Main::onCentreAndTitle(const AppMessage&)
{
    // Centring happens once. Later messages only renew the title, so a window the user has moved
    // stays where it is.
    if (!centred_) {
        centred_ = true;
        const QScreen* screen = parentWidget() ? parentWidget()->screen() : QGuiApplication::primaryScreen();
        const QRect area = parentWidget() ? parentWidget()->frameGeometry() : screen ? screen->availableGeometry()
                                                                                      : QRect();
        // A 760 by 540 window on a free area of 1920 by 1080 at the origin goes to (579, 269), as
        // QRect::center() gives (959, 539). Without a parent or screen the area is invalid and the
        // position is left alone.
        if (area.isValid()) move(area.center() - QPoint(width() / 2, height() / 2));
    }
    if (CApp* app = CApp::Current()) SetTitle(QString::fromStdString(app->BuildTitle()));
    return true;
}

bool CWizardMode_Main::onLayout(const AppMessage&)
{
    layoutSideBar();
    return true;
}

bool CWizardMode_Main::onDrivesChanged(const AppMessage&)
{
    // The tree is refreshed only while the drive page is active; on other pages the message is
    // dropped here.
    if (GetActiveIndex() == wizard_pages::kDrive) {
        PostAppMessage(WizardPage(wizard_pages::kDrive),
                       AppMessage{.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(explore_commands::kRefreshTree)});
    }
    return true;
}

bool CWizardMode_Main::onClear(const AppMessage&)
{
    ResetScanPages();
    return true;
}

void CWizardMode_Main::ResetScanPages()
{
    ScanPage(wizard_pages::kFileSystemScan).ResetProgress();
    ScanPage(wizard_pages::kSectorScan).ResetProgress();
}

bool CWizardMode_Main::onCommandMessage(const AppMessage& message)
{
    OnCommand(static_cast<int>(message.wParam));
    return true;
}

void CWizardMode_Main::OnCommand(int id)
{
    CApp* app = CApp::Current();
    switch (id) {
    case wizard_commands::kCancel: quit(); return;
    case wizard_commands::kMenu: showMenu(); return;
    case wizard_commands::kSettings:
        if (app) app->ShowSettings(id);
        return;
    case wizard_commands::kAbout:
        if (app) app->ShowAbout();
        return;
    default:
        // Only ids listed in kHelp reach the application; unknown commands are ignored.
        if (app && std::ranges::find(wizard_commands::kHelp, id) != wizard_commands::kHelp.end()) app->OnHelpCommand(id);
        return;
    }
}

void CWizardMode_Main::quit()
{
    CApp* app = CApp::Current();
    // A refused quit leaves the flag false, so the sheet goes on and the work after the loop is
    // not triggered.
    if (app && app->QuitApplication() != 0) quitAccepted_ = true;
}

void CWizardMode_Main::showMenu()
{
    // The popup deletes itself on closing, which makes popup_ null and this delete harmless. If
    // one is still there, it goes first, so no second popup is left behind.
    delete popup_;
    popup_ = new QMenu(this);
    popup_->setObjectName("344");
    popup_->setAttribute(Qt::WA_DeleteOnClose);
    const auto add = [this](const char* text, int id) {
        QAction* action = popup_->addAction(tr(text));
        SetCommandId(action, id);
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };
    add("Settings...", wizard_commands::kSettings);
    popup_->addSeparator();
    add("About...", wizard_commands::kAbout);
    // Unlike exec(), popup() returns at once, so the menu has to live on the heap beyond this
    // function.
    popup_->popup(menuButton_ ? menuButton_->mapToGlobal(QPoint(0, 0)) : mapToGlobal(QPoint(0, 0)));
}

void CWizardMode_Main::closeEvent(QCloseEvent* event)
{
    // The close box quits the program; the sheet itself stays.
    event->ignore();
    // Saved before the quit is asked for, so the placement is stored even when the quit is
    // refused.
    SaveWindowPlacement();
    quit();
}

// Takes the same way as the Cancel button. The base class is not called, so Esc alone does not end
// the sheet.
void CWizardMode_Main::reject()
{
    // Esc.
    OnCommand(wizard_commands::kCancel);
}

WindowPlacement CWizardMode_Main::PlacementOf(const QWidget& window)
{
    WindowPlacement placement;
    placement.flags = 0;
    // The values follow the Win32 show commands: 1 normal, 2 minimized, 3 maximized. Minimized is
    // tested first and wins when both states are set.
    placement.showCommand = window.isMinimized() ? 2 : window.isMaximized() ? 3 : 1;
    placement.minX = placement.minY = -1;
    placement.maxX = placement.maxY = -1;
    // For a minimized or maximized window this is the position it returns to, not the one it has
    // now.
    const QRect normal = window.isMinimized() || window.isMaximized() ? window.normalGeometry()
                                                                      : window.frameGeometry();
    placement.left = normal.left();
    placement.top = normal.top();
    // Left plus width is one past the last column, unlike QRect::right(). A normal frame of 760 by
    // 540 at (100, 80) gives right 860 and bottom 80 + 540 - 375 = 245.
    placement.right = normal.left() + normal.width();
    placement.bottom = normal.top() + normal.height() - kPlacementBottomCut;
    return placement;
}

void CWizardMode_Main::SaveWindowPlacement()
{
    if (CApp* app = CApp::Current()) app->Settings().SetWindowPlacement(PlacementOf(*this));
}

void FinishAfterQuit(CApp& app, CLocalComputer& computer)
{
    if (app.Settings().Get(SettingsInt::EndProcessOnQuit) != 0) return;
    // The engine's thread must not outlive the program under its volume and store.
    if (const auto volume = computer.CurrentVolume()) {
        if (app.Analysis().running.load() != 0) computer.StopAnalysis(volume, true);
        app.Analysis().running = 0;
        // Joined even when no scan was marked as running, since a finished thread may still be
        // waiting for its join.
        volume->JoinAnalysisThreads();
    }
    // Comes after the join, so the analysis threads have ended by then. It also runs when no
    // volume is current.
    computer.TryOpenRecovery().DeleteTempFiles();
}

}  // namespace recovery::ui
