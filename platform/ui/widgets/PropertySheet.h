#pragma once

// Property sheets and wizards as the recovery program's windows expect them:
// a dialog with pages in order, each made when first shown, modal or
// modeless, in tabbed or wizard form, running the page notifications as
// virtual functions. The sheet owns the page flow and the button states
// (what a page's Next decides, what SetWizardButtons allows), and leaves the
// placing of pages to a virtual function, so a derived sheet can place them
// by its own rules; that is why this is not QWizard or QTabWidget.

#include <QDialog>
#include <QPixmap>
#include <QPointer>
#include <QString>

#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QTabBar;

namespace platform::ui {

// Sheet flags.
inline constexpr unsigned PSH_USEICONID = 0x00000004;
inline constexpr unsigned PSH_WIZARD = 0x00000020;
inline constexpr unsigned PSH_NOAPPLYNOW = 0x00000080;
inline constexpr unsigned PSH_HASHELP = 0x00000200;
inline constexpr unsigned PSH_HEADER = 0x00080000;
inline constexpr unsigned PSH_WIZARD97 = 0x01000000;
inline constexpr unsigned PSH_NOCONTEXTHELP = 0x02000000;
// Page flags.
inline constexpr unsigned PSP_HASHELP = 0x00000020;
inline constexpr unsigned PSP_HIDEHEADER = 0x00000800;
// Wizard buttons.
inline constexpr unsigned PSWIZB_BACK = 0x1;
inline constexpr unsigned PSWIZB_NEXT = 0x2;
inline constexpr unsigned PSWIZB_FINISH = 0x4;
inline constexpr unsigned PSWIZB_DISABLEDFINISH = 0x8;
// Results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int PSNRET_NOERROR = 0;
inline constexpr int PSNRET_INVALID = 1;
// Control identifiers of the sheet's own controls (their object names).
inline constexpr int kTabControlId = 0x3020;
inline constexpr int kApplyButtonId = 0x3021;
inline constexpr int kBackButtonId = 0x3023;
inline constexpr int kNextButtonId = 0x3024;
inline constexpr int kFinishButtonId = 0x3025;
inline constexpr int kLowerDividerId = 0x3026;  // above the buttons
inline constexpr int kUpperDividerId = 0x3027;  // below the header
inline constexpr int kHelpButtonId = 9;
// The sheet's action for the help key (F1), beside a Help button.
inline constexpr const char* kHelpKeyName = "helpKey";

class PropertySheet;

// Where a wizard page's Back or Next goes.
struct PageTurn {
    enum class Kind { Stay, GoOn, ToPage };
    Kind kind = Kind::GoOn;
    int page = 0;
    static PageTurn Stay() { return {Kind::Stay, 0}; }
    static PageTurn GoOn() { return {Kind::GoOn, 0}; }
    static PageTurn To(int page) { return {Kind::ToPage, page}; }
};

class PropertyPage : public QWidget {
    Q_OBJECT
public:
    explicit PropertyPage(QString title, unsigned flags = 0);
    ~PropertyPage() override;

    QString Title() const { return title_; }
    unsigned Flags() const { return flags_; }
    void SetHeader(QString title, QString subTitle);
    QString HeaderTitle() const { return headerTitle_; }
    QString HeaderSubTitle() const { return headerSubTitle_; }
    PropertySheet* Sheet() const { return sheet_; }
    bool IsCreated() const { return created_; }
    // PSM_CHANGED: enables Apply.
    void SetModified(bool modified = true);

    // The page notifications. The defaults accept everything.
    virtual void OnInitDialog() {}      // the page is made (first shown)
    virtual void OnDestroyPage() {}     // the sheet has ended
    virtual bool OnSetActive() { return true; }   // false: not shown
    virtual bool OnKillActive() { return true; }  // false: the page stays
    virtual PageTurn OnWizardBack() { return PageTurn::GoOn(); }
    virtual PageTurn OnWizardNext() { return PageTurn::GoOn(); }
    virtual bool OnWizardFinish() { return false; }  // true keeps the sheet open
    virtual int OnApply() { return PSNRET_NOERROR; }  // PSNRET_INVALID keeps the sheet open here
    virtual void OnHelp() {}

protected:
    // What the sheet calls; derived page classes may wrap the notifications.
    virtual void HandleInit();
    virtual void HandleDestroy();
    virtual bool HandleSetActive();

private:
    friend class PropertySheet;
    QString title_;
    QString headerTitle_;
    QString headerSubTitle_;
    unsigned flags_;
    PropertySheet* sheet_ = nullptr;
    bool created_ = false;
};

class PropertySheet : public QDialog {
    Q_OBJECT
public:
    PropertySheet(QString title, int startPage, QWidget* parent, unsigned flags);
    ~PropertySheet() override;

    // The sheet takes the page.
    void AddPage(PropertyPage* page);
    int PageCount() const { return static_cast<int>(pages_.size()); }
    PropertyPage* Page(int index) const;
    int PageIndex(const PropertyPage* page) const;

    // Modal: IDOK or IDCANCEL. Modeless: shown at once; ends by itself.
    int DoModal();
    bool Create();
    bool IsModeless() const { return modeless_; }
    bool HasEnded() const { return ended_; }

    bool IsWizard() const { return (flags_ & (PSH_WIZARD | PSH_WIZARD97)) != 0; }
    unsigned Flags() const { return flags_; }
    void SetWizardButtons(unsigned buttons);  // PSM_SETWIZBUTTONS
    bool SetActivePage(int index);            // PSM_SETCURSEL
    PropertyPage* GetCurrentPage() const;     // PSM_GETCURRENTPAGEHWND; null once ended
    int GetActiveIndex() const { return ended_ ? -1 : current_; }  // TCM_GETCURSEL
    void SetTitle(const QString& title);      // PSM_SETTITLE
    void SetHeaderPixmap(const QPixmap& pixmap);

    // The buttons a user presses, as functions.
    void PressBack();
    void PressNext();
    void PressFinish();
    void PressOk();
    void PressApply();
    void PressCancel();
    void PressHelp();

    // The sheet's own controls, found by identifier (null when the form has none).
    QWidget* SheetControl(int id) const;
    QTabBar* TabBar() const { return tabBar_; }
    QWidget* HeaderBand() const { return header_; }

signals:
    void sheetEnded(int result);

protected:
    // Runs once the sheet's controls exist, before the first page shows.
    virtual void OnSheetInitialized() {}
    // Runs after the sheet ended and its pages were destroyed.
    virtual void OnFinalMessage() {}
    // Puts the current page into place; the default fills the page area.
    virtual void PlacePage(PropertyPage* page);
    // A page becomes active, before its own handler runs.
    virtual void OnPageSetActive(PropertyPage* page);
    // Whether the header band shows above this page.
    virtual bool ShowsHeader(const PropertyPage* page) const;

    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void reject() override;
    void accept() override;

    // The area the layout leaves for pages, in the sheet's coordinates.
    QRect PageArea() const;

private:
    friend class PropertyPage;
    void buildControls();
    void initialize();
    bool applyCreatedPages();
    void end(int result);
    void updateButtons();
    void updateHeader();
    void goTo(const PageTurn& turn, int step);

    QString title_;
    int startPage_;
    unsigned flags_;
    std::vector<PropertyPage*> pages_;
    int current_ = -1;
    bool initialized_ = false;
    bool modeless_ = false;
    bool ended_ = false;
    unsigned wizardButtons_ = PSWIZB_BACK | PSWIZB_NEXT;

    QWidget* header_ = nullptr;
    QLabel* headerTitle_ = nullptr;
    QLabel* headerSubTitle_ = nullptr;
    QLabel* headerPicture_ = nullptr;
    QWidget* pageArea_ = nullptr;  // a placeholder in the layout, or the tab control
    QTabBar* tabBar_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
    QPushButton* help_ = nullptr;
};

}  // namespace platform::ui
