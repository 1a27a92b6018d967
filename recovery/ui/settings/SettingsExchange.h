#pragma once

// A settings page's own copy of the settings-block fields it edits, and the
// controls that show them. The page loads the copy from the block when it
// is made; its controls store into the copy; only OK writes the copy back,
// so Cancel leaves the block as it was.

#include <QPointer>

#include <cstdint>
#include <string>
#include <vector>

#include "recovery/engine/common/ProgramSettingsBlock.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;

namespace recovery::ui {

class SettingsExchange {
public:
    // A check box stands for 0 or 1; a spin box holds the number; an edit the text.
    void Bind(QCheckBox* box, SettingsInt field);
    void Bind(QSpinBox* spin, SettingsInt field);
    void Bind(QLineEdit* edit, SettingsText field);
    // A field in the copy without a control of its own.
    void Track(SettingsInt field);

    // The block's fields into the copy, then the copy into the controls.
    void Load(const ProgramSettingsBlock& block);
    void ToControls();
    // The controls into the copy.
    void FromControls();
    // The copy into the block.
    void Apply(ProgramSettingsBlock& block) const;

    // A tracked or bound field of the copy.
    std::int32_t& Value(SettingsInt field);
    std::string& Text(SettingsText field);

private:
    struct IntField {
        SettingsInt field;
        QPointer<QCheckBox> box;
        QPointer<QSpinBox> spin;
        std::int32_t value = 0;
    };
    struct TextField {
        SettingsText field;
        QPointer<QLineEdit> edit;
        std::string value;
    };
    IntField& intField(SettingsInt field);
    TextField& textField(SettingsText field);

    std::vector<IntField> ints_;
    std::vector<TextField> texts_;
};

}  // namespace recovery::ui
