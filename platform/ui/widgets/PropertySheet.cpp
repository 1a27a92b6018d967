/*
 * Runs a dialog of several pages, either as tabs or as a wizard, with the same page life cycle for
 * both. Pages are added first; initialize then activates the starting page, and later changes go
 * through SetActivePage, where the page being left and the page being entered can both refuse. A
 * page is initialized only when first activated, and created_ records this so that applying and
 * teardown pass over pages never visited. The buttons, accept and reject close through end, which
 * sets ended_; from then on there is no current page and the button handlers do nothing.
 */
#include "platform/ui/widgets/PropertySheet.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QResizeEvent>
#include <QTabBar>
#include <QVBoxLayout>

namespace platform::ui {
namespace {

// The number in decimal serves as the object name, which is how SheetControl finds a control
// again.
QString idName(int id)
{
    return QString::number(id);
}

QFrame* divider(QWidget* parent, int id)
{
    auto* line = new QFrame(parent);
    line->setObjectName(idName(id));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QPushButton* button(QWidget* parent, const QString& text, int id)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(idName(id));
    // Push buttons in a QDialog are auto-default, so the focused one would take over the Enter
    // key; in a wizard updateButtons picks the default instead.
    b->setAutoDefault(false);
    return b;
}

}  // namespace

PropertyPage::PropertyPage(QString title, unsigned flags) : title_(std::move(title)), flags_(flags)
{
    // A child hidden explicitly does not appear when its parent is shown, so a page waits for
    // SetActivePage.
    hide();
}

PropertyPage::~PropertyPage() = default;

void PropertyPage::SetHeader(QString title, QString subTitle)
{
    headerTitle_ = std::move(title);
    headerSubTitle_ = std::move(subTitle);
    // The header shows the current page's texts; another page's are picked up when it becomes
    // active.
    if (sheet_ && sheet_->GetCurrentPage() == this) sheet_->updateHeader();
}

void PropertyPage::SetModified(bool modified)
{
    // apply_ exists only in a tabbed sheet without PSH_NOAPPLYNOW; elsewhere the call has no
    // effect.
    if (sheet_ && sheet_->apply_) sheet_->apply_->setEnabled(modified);
}

void PropertyPage::HandleInit()
{
    OnInitDialog();
}

void PropertyPage::HandleDestroy()
{
    OnDestroyPage();
}

// The sheet's hook runs before the page's own, and the page's answer decides. The page must
// already belong to a sheet, since sheet_ is used unchecked.
bool PropertyPage::HandleSetActive()
{
    sheet_->OnPageSetActive(this);
    return OnSetActive();
}

PropertySheet::PropertySheet(QString title, int startPage, QWidget* parent, unsigned flags)
    : QDialog(parent), title_(std::move(title)), startPage_(startPage), flags_(flags)
{
    setWindowTitle(title_);
    if (flags_ & PSH_NOCONTEXTHELP) setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    buildControls();
}

PropertySheet::~PropertySheet() = default;

// Only the controls of the chosen form are made. The other methods tell the forms apart by testing
// pointers such as tabBar_, header_ and back_ for null, so a control added to one form needs the
// same test wherever both forms pass.
void PropertySheet::buildControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (IsWizard()) {
        // No side margins, so the header and the dividers reach the window's edges; the button row
        // gets its own 11 pixels at the end.
        layout->setContentsMargins(0, 0, 0, 11);
        header_ = new QWidget(this);
        header_->setObjectName("header");
        header_->setAutoFillBackground(true);
        header_->setBackgroundRole(QPalette::Base);
        auto* headerLayout = new QHBoxLayout(header_);
        auto* texts = new QVBoxLayout;
        headerTitle_ = new QLabel(header_);
        QFont bold = headerTitle_->font();
        bold.setBold(true);
        headerTitle_->setFont(bold);
        headerSubTitle_ = new QLabel(header_);
        headerSubTitle_->setIndent(16);
        texts->addWidget(headerTitle_);
        texts->addWidget(headerSubTitle_);
        headerLayout->addLayout(texts, 1);
        headerPicture_ = new QLabel(header_);
        headerLayout->addWidget(headerPicture_);
        const bool hasHeader = (flags_ & PSH_WIZARD97) && (flags_ & PSH_HEADER);
        header_->setVisible(hasHeader);
        layout->addWidget(header_);
        layout->addWidget(divider(this, kUpperDividerId));
        pageArea_ = new QWidget(this);
        layout->addWidget(pageArea_, 1);
        layout->addWidget(divider(this, kLowerDividerId));
        back_ = button(this, tr("< &Back"), kBackButtonId);
        next_ = button(this, tr("&Next >"), kNextButtonId);
        finish_ = button(this, tr("&Finish"), kFinishButtonId);
        cancel_ = button(this, tr("Cancel"), IDCANCEL);
        buttons->addWidget(back_);
        buttons->addWidget(next_);
        buttons->addWidget(finish_);
        buttons->addSpacing(8);
        buttons->addWidget(cancel_);
        connect(back_, &QPushButton::clicked, this, &PropertySheet::PressBack);
        connect(next_, &QPushButton::clicked, this, &PropertySheet::PressNext);
        connect(finish_, &QPushButton::clicked, this, &PropertySheet::PressFinish);
    } else {
        pageArea_ = new QWidget(this);
        pageArea_->setObjectName(idName(kTabControlId));
        tabBar_ = new QTabBar(pageArea_);
        auto* tabLayout = new QVBoxLayout(pageArea_);
        tabLayout->setContentsMargins(0, 0, 0, 0);
        tabLayout->setSpacing(0);
        tabLayout->addWidget(tabBar_);
        auto* frame = new QFrame(pageArea_);
        frame->setFrameShape(QFrame::StyledPanel);
        tabLayout->addWidget(frame, 1);
        layout->addWidget(pageArea_, 1);
        ok_ = button(this, tr("OK"), IDOK);
        cancel_ = button(this, tr("Cancel"), IDCANCEL);
        buttons->addWidget(ok_);
        buttons->addWidget(cancel_);
        if (!(flags_ & PSH_NOAPPLYNOW)) {
            apply_ = button(this, tr("&Apply"), kApplyButtonId);
            apply_->setEnabled(false);
            buttons->addWidget(apply_);
            connect(apply_, &QPushButton::clicked, this, &PropertySheet::PressApply);
        }
        connect(ok_, &QPushButton::clicked, this, &PropertySheet::PressOk);
        connect(tabBar_, &QTabBar::tabBarClicked, this, [this](int index) {
            if (index >= 0 && !SetActivePage(index)) tabBar_->setCurrentIndex(current_);
        });
    }
    connect(cancel_, &QPushButton::clicked, this, &PropertySheet::PressCancel);
    if (flags_ & PSH_HASHELP) {
        help_ = button(this, tr("&Help"), kHelpButtonId);
        buttons->addWidget(help_);
        connect(help_, &QPushButton::clicked, this, &PropertySheet::PressHelp);
        // The help key does what the button does, wherever the focus is in the sheet.
        auto* helpKey = new QAction(this);
        helpKey->setObjectName(kHelpKeyName);
        helpKey->setShortcut(QKeySequence::HelpContents);
        addAction(helpKey);
        connect(helpKey, &QAction::triggered, this, &PropertySheet::PressHelp);
    }
    if (IsWizard()) buttons->setContentsMargins(11, 0, 11, 0);
    layout->addLayout(buttons);
}

void PropertySheet::AddPage(PropertyPage* page)
{
    page->sheet_ = this;
    page->setParent(this);
    page->hide();
    pages_.push_back(page);
    if (tabBar_) {
        // The first tab added becomes current at once; blocking keeps that from being announced
        // before any page is active.
        const QSignalBlocker block(tabBar_);
        tabBar_->addTab(page->Title());
    }
}

PropertyPage* PropertySheet::Page(int index) const
{
    return index >= 0 && index < PageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

int PropertySheet::PageIndex(const PropertyPage* page) const
{
    for (int i = 0; i < PageCount(); ++i)
        if (pages_[static_cast<std::size_t>(i)] == page) return i;
    return -1;
}

// DoModal, Create and showEvent all call this, and the first call does the work. The flag is set
// before the hooks run, so a hook that shows the sheet does not start it twice.
void PropertySheet::initialize()
{
    if (initialized_) return;
    initialized_ = true;
    OnSheetInitialized();
    // Counted after OnSheetInitialized, so pages added there are included. A start outside the
    // range falls back to the first page: 5 with three pages gives 0.
    const int start = startPage_ >= 0 && startPage_ < PageCount() ? startPage_ : 0;
    if (PageCount() > 0) SetActivePage(start);
    updateButtons();
}

int PropertySheet::DoModal()
{
    modeless_ = false;
    initialize();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

bool PropertySheet::Create()
{
    modeless_ = true;
    initialize();
    show();
    return true;
}

void PropertySheet::showEvent(QShowEvent* event)
{
    initialize();
    QDialog::showEvent(event);
    // Pages are in no layout, so their geometry is set by hand here, on each resize and on
    // activation.
    if (PropertyPage* page = GetCurrentPage()) PlacePage(page);
}

PropertyPage* PropertySheet::GetCurrentPage() const
{
    return ended_ ? nullptr : Page(current_);
}

// Returns false, with the old page still current and visible, when the index is out of range, the
// sheet has ended or either page refuses. Activating the current page again skips OnKillActive but
// still runs HandleSetActive.
bool PropertySheet::SetActivePage(int index)
{
    PropertyPage* next = Page(index);
    if (!next || ended_) return false;
    PropertyPage* previous = GetCurrentPage();
    if (previous && previous != next && !previous->OnKillActive()) return false;
    if (!next->created_) {
        // Set before the call, so a page that activates itself while initializing is not
        // initialized again. It stays set even if the page then refuses activation, so that page
        // still takes part in applying and teardown.
        next->created_ = true;
        next->HandleInit();
    }
    const int before = current_;
    // Moved before the page is asked, so that GetCurrentPage, SetHeader and the button methods
    // already see the new page from inside its hook; a refusal puts the old index back.
    current_ = index;
    if (!next->HandleSetActive()) {
        current_ = before;
        return false;
    }
    if (previous && previous != next) previous->hide();
    if (tabBar_) {
        const QSignalBlocker block(tabBar_);
        tabBar_->setCurrentIndex(index);
    }
    updateHeader();
    // The header may have come or gone: settle the layout before placing.
    if (layout()) layout()->activate();
    PlacePage(next);
    next->show();
    next->raise();
    return true;
}

void PropertySheet::OnPageSetActive(PropertyPage* /*page*/) {}

bool PropertySheet::ShowsHeader(const PropertyPage* page) const
{
    return (flags_ & PSH_WIZARD97) && (flags_ & PSH_HEADER) && page && !(page->Flags() & PSP_HIDEHEADER);
}

void PropertySheet::updateHeader()
{
    // Only a wizard has a header.
    if (!header_) return;
    const PropertyPage* page = GetCurrentPage();
    header_->setVisible(ShowsHeader(page));
    if (page) {
        headerTitle_->setText(page->HeaderTitle());
        headerSubTitle_->setText(page->HeaderSubTitle());
    }
}

void PropertySheet::SetHeaderPixmap(const QPixmap& pixmap)
{
    if (headerPicture_) headerPicture_->setPixmap(pixmap);
}

void PropertySheet::SetTitle(const QString& title)
{
    title_ = title;
    setWindowTitle(title);
}

QRect PropertySheet::PageArea() const
{
    if (!tabBar_) return pageArea_->geometry();
    // Inside the tab control's frame, below the tabs.
    const QRect tabs = pageArea_->geometry();
    // The tab bar's geometry is relative to pageArea_ while pages are children of the sheet, so
    // the area's own top is added. With the area at 0,0 sized 400x300 and tabs 30 high, top is 30
    // and the page gets 4,34 sized 392x262, which leaves 4 pixels on each side within the frame.
    const int top = tabs.top() + tabBar_->geometry().bottom() + 1;
    return QRect(tabs.left() + 4, top + 4, tabs.width() - 8, tabs.bottom() - 4 - (top + 4) + 1);
}

void PropertySheet::PlacePage(PropertyPage* page)
{
    page->setGeometry(PageArea());
}

void PropertySheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (PropertyPage* page = GetCurrentPage()) PlacePage(page);
}

void PropertySheet::SetWizardButtons(unsigned buttons)
{
    wizardButtons_ = buttons;
    updateButtons();
}

void PropertySheet::updateButtons()
{
    if (!IsWizard()) return;
    // Next and Finish take turns in the row. PSWIZB_DISABLEDFINISH alone shows Finish greyed out,
    // and PSWIZB_FINISH shows it enabled; either one hides Next.
    const bool finish = wizardButtons_ & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
    back_->setEnabled(wizardButtons_ & PSWIZB_BACK);
    next_->setVisible(!finish);
    next_->setEnabled(wizardButtons_ & PSWIZB_NEXT);
    finish_->setVisible(finish);
    finish_->setEnabled(wizardButtons_ & PSWIZB_FINISH);
    QPushButton* byDefault = finish ? finish_ : next_;
    // The other two give up the default first, so that Enter belongs to just one of the three.
    back_->setDefault(false);
    (finish ? next_ : finish_)->setDefault(false);
    byDefault->setDefault(true);
}

// Carries out a page's answer to Back or Next. Stepping past either end is harmless: GoOn with -1
// on page 0 asks for page -1, which SetActivePage turns down.
void PropertySheet::goTo(const PageTurn& turn, int step)
{
    switch (turn.kind) {
    case PageTurn::Kind::Stay: return;
    case PageTurn::Kind::GoOn: SetActivePage(current_ + step); return;
    case PageTurn::Kind::ToPage: SetActivePage(turn.page); return;
    }
}

void PropertySheet::PressBack()
{
    // The enabled state is tested because this can also be called from code, where no real click
    // has filtered out a disabled button.
    if (PropertyPage* page = GetCurrentPage(); page && back_ && back_->isEnabled())
        goTo(page->OnWizardBack(), -1);
}

void PropertySheet::PressNext()
{
    if (PropertyPage* page = GetCurrentPage(); page && next_ && next_->isEnabled())
        goTo(page->OnWizardNext(), 1);
}

void PropertySheet::PressFinish()
{
    PropertyPage* page = GetCurrentPage();
    if (!page || !finish_ || !finish_->isEnabled()) return;
    // Unlike OK, Finish asks only the current page: neither OnKillActive nor OnApply is called on
    // this path.
    if (page->OnWizardFinish()) return;  // the page keeps the sheet open
    end(IDOK);
}

// Shared by OK and Apply. The current page must first agree through OnKillActive; then the created
// pages apply in index order until one refuses. With pages 0 and 2 created and 2 refusing, page 0
// has already applied, page 1 is skipped, page 2 is brought up and the result is false. The Apply
// button is disabled only when all of them succeed.
bool PropertySheet::applyCreatedPages()
{
    PropertyPage* page = GetCurrentPage();
    if (page && !page->OnKillActive()) return false;
    // Only pages that were made are asked.
    for (int i = 0; i < PageCount(); ++i) {
        PropertyPage* each = pages_[static_cast<std::size_t>(i)];
        if (!each->created_) continue;
        if (each->OnApply() != PSNRET_NOERROR) {
            SetActivePage(i);
            return false;
        }
    }
    if (apply_) apply_->setEnabled(false);
    return true;
}

void PropertySheet::PressOk()
{
    if (!ended_ && applyCreatedPages()) end(IDOK);
}

void PropertySheet::PressApply()
{
    if (!ended_) applyCreatedPages();
}

void PropertySheet::PressCancel()
{
    if (!ended_) end(IDCANCEL);
}

void PropertySheet::PressHelp()
{
    if (PropertyPage* page = GetCurrentPage()) page->OnHelp();
}

// QDialog calls this for Escape and for the window's close button, so those also go through end
// and the pages get their teardown.
void PropertySheet::reject()
{
    PressCancel();
}

void PropertySheet::accept()
{
    // The outcome still depends on the pages: a refusal leaves the sheet open even when accept was
    // called from code.
    if (IsWizard()) PressFinish();
    else PressOk();
}

void PropertySheet::end(int result)
{
    if (ended_) return;
    // Set before any hook or signal runs, so a handler that closes the sheet again returns at the
    // check above and no page is torn down twice.
    ended_ = true;
    for (PropertyPage* page : pages_) {
        if (page->created_) page->HandleDestroy();
    }
    emit sheetEnded(result);
    // The base version is called directly because accept and reject are overridden to lead back
    // here. It hides the dialog and, for a modal sheet, lets exec return in DoModal.
    QDialog::done(result == IDOK ? QDialog::Accepted : QDialog::Rejected);
    // By now the pages are torn down and the dialog result is set, so an override can read the
    // outcome but finds no current page.
    OnFinalMessage();
    // A modeless sheet's window goes when it ends.
    if (modeless_ && testAttribute(Qt::WA_DeleteOnClose)) deleteLater();
}

QWidget* PropertySheet::SheetControl(int id) const
{
    // The search stops at direct children, so a control inside a page with the same number as its
    // name is not mistaken for the sheet's own. An id the sheet did not create gives null.
    return findChild<QWidget*>(idName(id), Qt::FindDirectChildrenOnly);
}

}  // namespace platform::ui
