#pragma once

#include <QCloseEvent>
#include <QWidget>

#include <vector>

#include "recovery/ui/app/AppMessageEvent.h"

namespace fwtest {

// A mode window that records its application messages and close requests.
class FakeModeWindow : public QWidget {
public:
    explicit FakeModeWindow(int mode) : mode(mode) {}

    int mode;
    std::vector<recovery::AppMessage> received;
    int closeRequests = 0;
    int* closeCounter = nullptr;  // outlives the window, which is deleted on close

protected:
    bool event(QEvent* e) override
    {
        if (const auto* message = recovery::ui::AppMessageEvent::messageOf(e)) {
            received.push_back(*message);
            return true;
        }
        return QWidget::event(e);
    }
    void closeEvent(QCloseEvent* e) override
    {
        ++closeRequests;
        if (closeCounter) ++*closeCounter;
        QWidget::closeEvent(e);
    }
};

}  // namespace fwtest
