#pragma once

// Records the F1 key presses the application delivers and where they go, to
// check that a Help button presses F1 on the right control.

#include <QEvent>
#include <QKeyEvent>
#include <QObject>

#include <vector>

namespace fwtest {

class F1Recorder : public QObject {
public:
    std::vector<QObject*> targets;
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_F1)
            targets.push_back(watched);
        return false;
    }
};

}  // namespace fwtest
