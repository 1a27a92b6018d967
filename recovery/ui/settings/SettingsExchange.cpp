/*
 * Keeps one entry per settings field, holding its value and the controls bound to it. Values go
 * from block to copy to controls on loading, and back the same way when stored. Callers may adjust
 * the copy between FromControls and Apply; running FromControls again overwrites such changes for
 * bound fields.
 */
#include "recovery/ui/settings/SettingsExchange.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include <algorithm>

namespace recovery::ui {

SettingsExchange::IntField& SettingsExchange::intField(SettingsInt field)
{
    const auto it = std::find_if(ints_.begin(), ints_.end(), [field](const IntField& f) { return f.field == field; });
    if (it != ints_.end()) return *it;
    // An unknown field is appended with value 0, so asking for one counts as tracking it.
    return ints_.emplace_back(IntField{field, {}, {}, 0});
}

SettingsExchange::TextField& SettingsExchange::textField(SettingsText field)
{
    const auto it =
        std::find_if(texts_.begin(), texts_.end(), [field](const TextField& f) { return f.field == field; });
    if (it != texts_.end()) return *it;
    return texts_.emplace_back(TextField{field, {}, {}});
}

void SettingsExchange::Bind(QCheckBox* box, SettingsInt field)
{
    intField(field).box = box;
}

void SettingsExchange::Bind(QSpinBox* spin, SettingsInt field)
{
    // Binding again replaces the earlier spin box. The pointer only observes: the widget stays
    // owned by its parent.
    intField(field).spin = spin;
}

void SettingsExchange::Bind(QLineEdit* edit, SettingsText field)
{
    textField(field).edit = edit;
}

void SettingsExchange::Track(SettingsInt field)
{
    intField(field);
}

void SettingsExchange::Load(const ProgramSettingsBlock& block)
{
    for (IntField& f : ints_) f.value = block.Get(f.field);
    for (TextField& f : texts_) f.value = block.GetText(f.field);
    ToControls();
}

void SettingsExchange::ToControls()
{
    for (const IntField& f : ints_) {
        if (f.box) f.box->setChecked(f.value != 0);
        // The spin box clamps to its range while the copy keeps the loaded number until
        // FromControls reads it back.
        if (f.spin) f.spin->setValue(f.value);
    }
    for (const TextField& f : texts_) {
        if (f.edit) f.edit->setText(QString::fromStdString(f.value));
    }
}

void SettingsExchange::FromControls()
{
    for (IntField& f : ints_) {
        // A loaded 5 ticks the box and is read back as 1. If the control has been deleted, the
        // QPointer is null and the value stays.
        if (f.box) f.value = f.box->isChecked() ? 1 : 0;
        // An edit being typed into holds the last number it showed.
        if (f.spin) f.value = f.spin->value();
    }
    for (TextField& f : texts_) {
        if (f.edit) f.value = f.edit->text().toStdString();
    }
}

// Writes all held fields, changed or not, including those without a control.
void SettingsExchange::Apply(ProgramSettingsBlock& block) const
{
    for (const IntField& f : ints_) block.Set(f.field, f.value);
    for (const TextField& f : texts_) block.SetText(f.field, f.value);
}

// Use it for bound or tracked fields: one first named after Load reads 0, and Apply would write
// that 0 to the block. The reference points into a vector and may dangle once another new field is
// added.
std::int32_t& SettingsExchange::Value(SettingsInt field)
{
    return intField(field).value;
}

std::string& SettingsExchange::Text(SettingsText field)
{
    return textField(field).value;
}

}  // namespace recovery::ui
