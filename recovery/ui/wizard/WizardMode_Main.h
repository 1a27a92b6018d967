#pragma once

// The recovery program's main mode (32840): a modeless wizard sheet with a
// side bar, a "Menu..." button and a link to the product page. While it
// runs it is the program's main and log window: engine threads post their
// completion messages to it and it hands them to its pages.

#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

#include <array>

#include "recovery/ui/app/App.h"
#include "recovery/ui/controls/HyperLink.h"
#include "recovery/ui/controls/ResizablePropertySheet.h"
#include "recovery/ui/wizard/WizardMode_LeftBar.h"


namespace recovery {
class CLocalComputer;
struct WindowPlacement;
}  // namespace recovery

namespace recovery::ui {

class CWizardMode_Step1;
class CWizardScanPage;
class CWizardPage;

// Page indexes in the order the sheet shows them.
namespace wizard_pages {
inline constexpr int kWelcome = 0;
inline constexpr int kDrive = 1;
inline constexpr int kFileTypes = 2;
inline constexpr int kScanMode = 3;
inline constexpr int kDestination = 4;
inline constexpr int kFileSystemScan = 5;
inline constexpr int kFileSystemResults = 6;
inline constexpr int kSectorScan = 7;
inline constexpr int kSectorResults = 8;
inline constexpr int kFinish = 9;
inline constexpr int kCount = 10;
}  // namespace wizard_pages

// Commands the sheet handles.
namespace wizard_commands {
inline constexpr int kCancel = 2;
inline constexpr int kMenu = 32771;
inline constexpr int kSettings = 32792;
inline constexpr int kAbout = 57664;
inline constexpr std::array<int, 6> kHelp{57670, 32817, 32818, 32838, 32789, 32795};
}  // namespace wizard_commands

class CWizardMode_Main final : public CResizablePropertySheetImpl {
    Q_OBJECT
public:
    static constexpr int kSideBarRight = 145;
    static constexpr int kMenuButtonLeft = 20;
    static constexpr int kMenuButtonRight = 100;
    // Taken off the bottom of the stored normal position.
    static constexpr int kPlacementBottomCut = 375;

    explicit CWizardMode_Main(QWidget* parent = nullptr);
    ~CWizardMode_Main() override;

    // The factory of mode 32840: the sheet, shown, and after its loop has
    // ended on a quit, the end of a running scan and the temporary files' question.
    static ModeWindow MakeModeWindow(CApp& app, int mode);

    CWizardPage* WizardPage(int index) const;
    CWizardMode_Step1& DrivePage() const;
    CWizardScanPage& ScanPage(int index) const;  // kFileSystemScan or kSectorScan
    CWizardMode_LeftBar* SideBar() const { return sideBar_; }
    QPushButton* MenuButton() const { return menuButton_; }
    CHyperLink* ProductLink() const { return productLink_.get(); }
    // Menu 128 as the application's shared menu.
    QMenu* SharedMenu() const { return sharedMenu_; }
    // The open popup of the menu button, if any.
    QMenu* PopupMenu() const { return popup_; }
    bool IsCentred() const { return centred_; }
    // A quit was asked for and accepted.
    bool QuitAccepted() const { return quitAccepted_; }

    void SaveWindowPlacement();
    // What SaveWindowPlacement stores for the window.
    static WindowPlacement PlacementOf(const QWidget& window);

    // The index of the page shown before the current one (-1: none).
    int ArrivedFrom() const { return arrivedFrom_; }
    // The process's recovered total when the user last chose a drive: what
    // the finish page counts from.
    std::int32_t RecoveredAtDriveChoice() const { return recoveredAtDriveChoice_; }
    std::size_t NotRecoveredAtDriveChoice() const { return notRecoveredAtDriveChoice_; }
    std::int32_t AbortedAtDriveChoice() const { return abortedAtDriveChoice_; }
    std::size_t DamagedAtDriveChoice() const { return damagedAtDriveChoice_; }
    void NoteDriveChosen();

    // WM_COMMAND of the sheet, as a direct call.
    void OnCommand(int id);
    // Both scan pages start again.
    void ResetScanPages();

protected:
    void OnSheetInitialized() override;
    void OnSheetLayout() override;
    void PlacePage(platform::ui::PropertyPage* page) override;
    void OnPageSetActive(platform::ui::PropertyPage* page) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    bool onAnalysisDone(const AppMessage& message);
    bool onStartRecovery(const AppMessage& message);
    bool onCentreAndTitle(const AppMessage& message);
    bool onLayout(const AppMessage& message);
    bool onDrivesChanged(const AppMessage& message);
    bool onClear(const AppMessage& message);
    bool onCommandMessage(const AppMessage& message);
    void quit();
    void showMenu();
    void layoutSideBar();
    QRect sideBarRect() const;

    QPointer<CWizardMode_LeftBar> sideBar_;
    QPointer<QPushButton> menuButton_;
    QPointer<QLabel> productLabel_;
    std::unique_ptr<CHyperLink> productLink_;
    QPointer<QMenu> popup_;
    QPointer<QMenu> sharedMenu_;
    bool centred_ = false;
    bool quitAccepted_ = false;
    int shownIndex_ = -1;
    int arrivedFrom_ = -1;
    std::int32_t recoveredAtDriveChoice_ = 0;
    std::size_t notRecoveredAtDriveChoice_ = 0;
    std::int32_t abortedAtDriveChoice_ = 0;
    std::size_t damagedAtDriveChoice_ = 0;
};

// After the wizard's loop ended on a quit: a scan still running is stopped
// without a question and its thread joined, then the files "Try to open"
// made are offered for deletion. Nothing when the program ends at once.
void FinishAfterQuit(CApp& app, CLocalComputer& computer);

}  // namespace recovery::ui
