#pragma once

// A static text that reads and acts as a web link: underlined, the hand
// cursor over it, and a click opens its target through the shell. It shows
// one address and may open another (a tracked form of it).

#include <QString>

#include "recovery/ui/controls/Label.h"

class QLabel;
class QWidget;

namespace recovery::ui {

class CHyperLink final : public CLabel {
    Q_OBJECT
public:
    // Takes over an existing control; false without one.
    bool Attach(QWidget* control, const QString& text, const QString& target);
    // Makes a visible label named `objectName` inside `parent` and takes it over.
    QLabel* Create(QWidget* parent, const QString& objectName, const QString& text, const QString& target);

    QString Target() const { return target_; }

private:
    QString target_;
};

}  // namespace recovery::ui
