/*
 * Sizes and places pages inside a sheet, and routes application messages to a page's map. A page
 * marks itself with a dynamic property while it is a window; the sheet reads that mark in
 * PageRect, which also measures the dividers or the tab. Page changes call PlacePage, and the size
 * at the first show becomes the sheet's limit.
 */
#include "recovery/ui/controls/ResizablePropertySheet.h"

#include <QLayout>
#include <QTabBar>


namespace recovery::ui {
namespace {

constexpr int kWizardMargin = 11;
constexpr int kTabMargin = 4;

bool isExterior(const platform::ui::PropertyPage* page)
{
    return page && page->property(kExteriorProperty).toInt() == 1;
}

}  // namespace

CResizablePropertyPageImpl::CResizablePropertyPageImpl(QString title, bool exterior, bool composited,
                                                       unsigned extraFlags)
    : PropertyPage(std::move(title), (exterior ? platform::ui::PSP_HIDEHEADER : 0u) | extraFlags),
      exterior_(exterior),
      composited_(composited)
{
}

const MessageMap& CResizablePropertyPageImpl::PageMessageMap() const
{
    static const MessageMap empty;
    return empty;
}

bool CResizablePropertyPageImpl::ProcessWindowMessage(const AppMessage& message)
{
    const bool outer = msgHandled_;
    // A handler may clear the flag to decline the message, so it starts true and is read after the
    // dispatch; the old value returns for a handler that is still running around this one.
    msgHandled_ = true;
    const bool handled = PageMessageMap().Dispatch(*this, message) && msgHandled_;
    msgHandled_ = outer;
    return handled;
}

bool CResizablePropertyPageImpl::event(QEvent* event)
{
    if (const AppMessage* message = AppMessageEvent::messageOf(event)) return ProcessWindowMessage(*message);
    return PropertyPage::event(event);
}

void CResizablePropertyPageImpl::HandleInit()
{
    // Set from here to HandleDestroy; the sheet reads the property because it knows its pages only
    // by their base type.
    if (exterior_) setProperty(kExteriorProperty, 1);
    PropertyPage::HandleInit();
    // The page's layout keeps its controls in place; it never shrinks below
    // what it needed when it was made.
    if (layout()) setMinimumSize(layout()->minimumSize());
}

void CResizablePropertyPageImpl::HandleDestroy()
{
    setProperty(kExteriorProperty, QVariant());
    PropertyPage::HandleDestroy();
}

CResizablePropertySheetImpl::CResizablePropertySheetImpl(QString title, int startPage, QWidget* parent,
                                                         bool resizable, bool wizard, unsigned extraFlags)
    : PropertySheet(std::move(title), startPage, parent, (wizard ? platform::ui::PSH_WIZARD : 0u) | extraFlags),
      resizable_(resizable)
{
}

void CResizablePropertySheetImpl::OnSheetInitialized()
{
    app_ = CApp::Current();
}

void CResizablePropertySheetImpl::OnFinalMessage()
{
    // An ended modeless sheet ends the running mode loop, as the quit message
    // its message filter posted did; a modal one only returns.
    if (IsModeless() && app_) app_->PostQuit();
    app_ = nullptr;
}

QRect CResizablePropertySheetImpl::PageRect(const platform::ui::PropertyPage* page) const
{
    const QRect client = rect();
    if (IsWizard()) {
        const QWidget* upper = SheetControl(platform::ui::kUpperDividerId);
        const QWidget* lower = SheetControl(platform::ui::kLowerDividerId);
        if (!upper || !lower) return PageArea();
        // In a 500-wide wizard with dividers at 60 and 350, an exterior page gets 500 by 350 from
        // the corner, and an interior one starts at 11, 71 and measures 478 by 268.
        const int lowerTop = lower->geometry().top();
        if (isExterior(page)) return QRect(0, 0, client.width(), lowerTop);
        const int top = upper->geometry().top() + kWizardMargin;
        return QRect(kWizardMargin, top, client.width() - 2 * kWizardMargin, lowerTop - kWizardMargin - top);
    }
    const QWidget* tabs = SheetControl(platform::ui::kTabControlId);
    if (!tabs || !TabBar()) return PageArea();
    const QRect tab = tabs->geometry();
    // A page that is not found (index below zero) is measured by the first tab.
    const int index = std::max(PageIndex(page), 0);
    const QRect item = TabBar()->tabRect(index).translated(TabBar()->pos());
    const int top = tab.top() + item.top() + item.height() + kTabMargin;
    return QRect(tab.left() + kTabMargin, top, tab.width() - 2 * kTabMargin,
                 tab.top() + tab.height() - kTabMargin - top);
}

void CResizablePropertySheetImpl::PlacePage(platform::ui::PropertyPage* page)
{
    page->setGeometry(PageRect(page));
}

void CResizablePropertySheetImpl::OnPageSetActive(platform::ui::PropertyPage* page)
{
    // Exterior and interior pages have different rectangles, so a page change needs placing even
    // when the sheet keeps its size.
    PlacePage(page);
}

void CResizablePropertySheetImpl::showEvent(QShowEvent* event)
{
    PropertySheet::showEvent(event);
    // Only the first show sets the limit; a later one would otherwise raise the minimum to a size
    // the user had grown the sheet to.
    if (sizeFixed_) return;
    sizeFixed_ = true;
    if (resizable_) setMinimumSize(size());
    else setFixedSize(size());
}

void CResizablePropertySheetImpl::resizeEvent(QResizeEvent* event)
{
    PropertySheet::resizeEvent(event);
    OnSheetLayout();
}

}  // namespace recovery::ui
