/*
 * Sets up a label as a blue, underlined link, by taking over an existing control or making one,
 * and leaves painting and clicks to the base class.
 */
#include "recovery/ui/controls/HyperLink.h"

#include <QLabel>

namespace recovery::ui {

bool CHyperLink::Attach(QWidget* control, const QString& text, const QString& target)
{
    // This comes first: it copies the control's font, which the underline is then added to, and
    // SetText needs a control to write to.
    if (!SubclassWindow(control)) return false;
    // One line from the left; a centred label would paint as a picture caption.
    if (auto* label = qobject_cast<QLabel*>(control)) label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    target_ = target;
    SetText(text);
    SetTextColor(QColor(0, 0, 255));
    SetFontUnderline(true);
    SetLink(true, false);
    SetLinkTarget(target);
    SetLinkCursor();
    return true;
}

QLabel* CHyperLink::Create(QWidget* parent, const QString& objectName, const QString& text, const QString& target)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(objectName);
    Attach(label, text, target);
    label->show();
    return label;
}

}  // namespace recovery::ui
