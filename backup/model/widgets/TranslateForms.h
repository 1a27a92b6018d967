#pragma once

// Replaces the English design-time texts of windows from the program-wide
// language file. Windows and their parts are matched by objectName: the
// section is the window's name up to its first "_", so that further
// instances ("AlertForm_2") share the texts of the first.

#include <QList>
#include <string>
#include <string_view>

class QObject;
class QWidget;

// Translates each window of the list; does nothing without a language file.
void TranslateForms(const QList<QWidget*>& windows);
void TranslateForms(QWidget* window);

// Sets the text property "Caption" or "Hint" of a component (a widget or an
// action) when the value is not blank; a component without that property,
// or another property name, is left alone.
void SetComponentStrProp(QObject* component, std::string_view property, const std::string& value);
