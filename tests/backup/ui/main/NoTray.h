#pragma once

#include "backup/ui/main/Main.h"

namespace maintest {

// A tray icon that shows nothing.
class NoTray : public TrayIconService {
public:
    void SetVisible(bool) override {}
    bool IsVisible() const override { return false; }
    void SetIcon(const QIcon&) override {}
    void ShowBalloon(TBalloonIcon, const std::string&, const std::string&, int) override {}
};

}  // namespace maintest
