#pragma once

// Small helpers of the file-type forms: controls are named by their
// identifiers, text fields carry their limit.

#include <QLineEdit>
#include <QString>

namespace recovery::form_controls {

template <class Control>
Control* named(Control* control, int id)
{
    control->setObjectName(QString::number(id));
    return control;
}

inline QLineEdit* lineEdit(int id, int limit)
{
    auto* edit = named(new QLineEdit, id);
    edit->setMaxLength(limit);
    return edit;
}

}  // namespace recovery::form_controls
