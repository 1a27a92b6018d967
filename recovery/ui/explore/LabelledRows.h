#pragma once

// Rows of a static label and a value text, as the information panes and
// dialogs show facts: the value controls are named by their identifiers and
// start with their template texts.

#include <span>

class QFrame;
class QVBoxLayout;
class QWidget;

namespace recovery::ui {

struct LabelledField {
    int id;
    const char* label;
    const char* text;
    bool stretches = true;  // false: the value keeps its own width
};

// Appends the rows, as one grid, to the layout of the widget.
void AddLabelledRows(QWidget& owner, QVBoxLayout& layout, std::span<const LabelledField> rows);
// A separating rule, named by its identifier when it has one (above 0).
QFrame* AddRule(QWidget& owner, QVBoxLayout& layout, int id);

}  // namespace recovery::ui
