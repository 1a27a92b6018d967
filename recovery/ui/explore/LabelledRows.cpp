/*
 * Lays out label and value pairs in a two-column grid, and sunken lines to part groups of them,
 * with the owner as the parent of every widget made.
 */
#include "recovery/ui/explore/LabelledRows.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace recovery::ui {

void AddLabelledRows(QWidget& owner, QVBoxLayout& layout, std::span<const LabelledField> rows)
{
    auto* grid = new QGridLayout;
    grid->setColumnMinimumWidth(0, 90);
    grid->setColumnStretch(1, 1);
    int row = 0;
    for (const LabelledField& field : rows) {
        grid->addWidget(new QLabel(field.label, &owner), row, 0);
        auto* value = new QLabel(field.text, &owner);
        value->setObjectName(QString::number(field.id));
        // Plain text keeps a value that holds something like "<b>" from being drawn as markup.
        value->setTextFormat(Qt::PlainText);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        if (field.stretches) {
            // Ignoring the width hint lets a long value be clipped to its column instead of
            // widening the whole window.
            value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            grid->addWidget(value, row, 1);
        } else {
            grid->addWidget(value, row, 1, Qt::AlignLeft);
        }
        ++row;
    }
    layout.addLayout(grid);
}

QFrame* AddRule(QWidget& owner, QVBoxLayout& layout, int id)
{
    auto* line = new QFrame(&owner);
    if (id > 0) line->setObjectName(QString::number(id));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout.addWidget(line);
    return line;
}

}  // namespace recovery::ui
