#pragma once

// The base of every property sheet, wizard and page of the recovery program:
// sheets that can grow (never below their first size) and place their
// current page by the program's own rules after every resize and every page
// change, and pages that can fill the whole wizard ("IsExterior") and
// dispatch the program's messages through their class's message map.

#include <QPointer>

#include "platform/ui/widgets/PropertySheet.h"
#include "recovery/ui/app/App.h"
#include "recovery/ui/app/MessageMap.h"

namespace recovery::ui {

// The page's dynamic property while it exists as a window.
inline constexpr const char* kExteriorProperty = "IsExterior";

class CResizablePropertyPageImpl : public platform::ui::PropertyPage {
    Q_OBJECT
public:
    // An exterior page hides the wizard's header and fills its area. The
    // composited flag is kept; Qt always paints double-buffered. `extraFlags`
    // adds page flags (PSP_HASHELP).
    explicit CResizablePropertyPageImpl(QString title, bool exterior = false, bool composited = false,
                                        unsigned extraFlags = 0);

    bool IsExterior() const { return exterior_; }
    bool IsComposited() const { return composited_; }

    bool IsMsgHandled() const { return msgHandled_; }
    void SetMsgHandled(bool handled) { msgHandled_ = handled; }
    // Dispatches through the page's message map with its own handled flag;
    // the flag of a dispatch in progress is restored afterwards.
    bool ProcessWindowMessage(const AppMessage& message);

protected:
    // The page class's map (chain a derived map to this one's).
    virtual const MessageMap& PageMessageMap() const;

    bool event(QEvent* event) override;
    void HandleInit() override;
    void HandleDestroy() override;

private:
    bool exterior_;
    bool composited_;
    bool msgHandled_ = true;
};

class CResizablePropertySheetImpl : public platform::ui::PropertySheet {
    Q_OBJECT
public:
    // `extraFlags` adds PSH_WIZARD97 and PSH_HEADER for a wizard with a header picture, PSH_HASHELP...
    CResizablePropertySheetImpl(QString title, int startPage, QWidget* parent, bool resizable, bool wizard,
                                unsigned extraFlags = 0);

    bool IsResizable() const { return resizable_; }
    // Whether the sheet is registered with the application's mode loops.
    bool IsRegistered() const { return !app_.isNull(); }

    // Where a page goes: by the dividers (wizard) or the tab control and
    // the page's tab (tabbed), in the sheet's coordinates.
    QRect PageRect(const platform::ui::PropertyPage* page) const;

protected:
    // After the page is placed on a resize; the wizard sheet lays out its side bar here.
    virtual void OnSheetLayout() {}

    void OnSheetInitialized() override;
    void OnFinalMessage() override;
    void PlacePage(platform::ui::PropertyPage* page) override;
    void OnPageSetActive(platform::ui::PropertyPage* page) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool resizable_;
    bool sizeFixed_ = false;
    QPointer<CApp> app_;
};

}  // namespace recovery::ui
