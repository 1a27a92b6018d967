#pragma once

// The tray icon seen from the windows that change it (the main window, the
// preferences dialog).

#include <QIcon>
#include <functional>
#include <string>

#include "backup/model/MainWindowServices.h"

class QMenu;

// The tray icon as the window uses it; a fake stands in for tests.
class TrayIconService {
public:
    virtual ~TrayIconService() = default;
    virtual void SetVisible(bool visible) = 0;
    virtual bool IsVisible() const = 0;
    virtual void SetIcon(const QIcon& icon) = 0;
    virtual void ShowBalloon(TBalloonIcon icon, const std::string& title, const std::string& text, int timeoutMs) = 0;
    virtual void SetToolTip(const std::string& /*hint*/) {}
    virtual void SetContextMenu(QMenu* /*menu*/) {}
    // A double click, or the only activation a tray reports; set by the window.
    std::function<void()> OnActivated;
};
