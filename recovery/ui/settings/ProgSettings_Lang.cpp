/*
 * Offers the interface languages in a combo box and switches as soon as the user picks one. No
 * field is bound to the exchange, so the inherited Store writes nothing and OK can't overwrite the
 * chosen index with an older copy.
 */
#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

#include "recovery/ui/settings/ProgSettingsPages.h"

namespace recovery::ui {

CProgSettings_Lang::CProgSettings_Lang()
    : CProgSettingsPage(287, "Interface Language", "ProgrammSettings.Languages", 302, kIconControl)
{
}

void CProgSettings_Lang::BuildControls(QVBoxLayout& layout)
{
    AddText(layout, -1, "Language:");
    languages_ = new QComboBox(this);
    languages_->setObjectName("1045");
    languages_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    layout.addWidget(languages_, 0, Qt::AlignLeft);
    layout.addSpacing(12);
    AddText(layout, -1,
            "NOTE: After you change the interface language, the program must be restarted for the change to take "
            "effect.");
    AddText(layout, -1, "Press F1 to get more information about localization of your copy of the program.");
    layout.addStretch(1);
}

void CProgSettings_Lang::AfterLoad()
{
    if (CApp* app = CApp::Current()) {
        // The list is filled before the index is set, since an index selects nothing in an empty
        // combo box. Connecting after both keeps these two calls from counting as a user's choice.
        app->Languages().FillLanguageCombo(languages_);
        languages_->setCurrentIndex(Block().Get(SettingsInt::LanguageIndex));
    }
    // Only a change the user makes from now on switches the language.
    connect(languages_, &QComboBox::currentIndexChanged, this, &CProgSettings_Lang::onSelectionChange);
}

void CProgSettings_Lang::onSelectionChange(int index)
{
    CApp* app = CApp::Current();
    // A combo box reports -1 when nothing is selected, which is no language to store.
    if (!app || index < 0) return;
    // At once, and neither OK nor Cancel undoes it.
    Block().Set(SettingsInt::LanguageIndex, index);
    app->Languages().SelectLanguage(index);
}

}  // namespace recovery::ui
