#pragma once

// Acts on the Advanced FTP Settings dialog once it is open (from a zero
// timer inside its modal loop); a dialog that `act` leaves open is cancelled.

#include <QApplication>
#include <QTimer>

#include <functional>

#include "backup/ui/taskprop/TaskPropFtpAdv.h"

namespace taskproptest {

inline void OnFtpAdvDialog(std::function<void(TTaskFTPAdvForm&)> act, bool* opened = nullptr)
{
    QTimer::singleShot(0, qApp, [act = std::move(act), opened] {
        auto* form = dynamic_cast<TTaskFTPAdvForm*>(QApplication::activeModalWidget());
        if (opened) *opened = form != nullptr;
        if (!form) return;
        act(*form);
        if (form->isVisible()) form->reject();
    });
}

}  // namespace taskproptest
