/*
 * Shows the splash-screen option and the update interval, where a check box and a spin box share
 * one stored number. Loading derives the box from the number's sign; storing turns a cleared box
 * into -1.
 */
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "recovery/ui/settings/ProgSettingsPages.h"

namespace recovery::ui {
namespace {

constexpr int kMaxIntervalDays = 32767;

}  // namespace

CProgSettings_Common::CProgSettings_Common()
    : CProgSettingsPage(291, "Common Settings", "ProgrammSettings.Common", 352)
{
}

void CProgSettings_Common::BuildControls(QVBoxLayout& layout)
{
    Exchange().Bind(AddCheck(layout, 1112, "Show Splash screen at startup"), SettingsInt::ShowSplash);
    auto* row = new QHBoxLayout;
    autoCheck_ = new QCheckBox("Autocheck for updates and new versions every:", this);
    autoCheck_->setObjectName("1158");
    row->addWidget(autoCheck_);
    // -1 shows an interval that is off.
    QSpinBox* interval = MakeSpin(316, -1, kMaxIntervalDays);
    row->addWidget(interval);
    row->addWidget(new QLabel("days", this));
    row->addStretch(1);
    layout.addLayout(row);
    layout.addStretch(1);
    Exchange().Bind(interval, SettingsInt::UpdateCheckIntervalDays);
}

void CProgSettings_Common::AfterLoad()
{
    // The box isn't bound, so it is set by hand: -1 clears it, while 0 or 7 ticks it.
    autoCheck_->setChecked(Exchange().Value(SettingsInt::UpdateCheckIntervalDays) >= 0);
}

bool CProgSettings_Common::Store()
{
    Exchange().FromControls();
    // Must follow FromControls, which would otherwise put the spin box's number back. With 7 shown
    // and the box cleared, -1 is stored.
    if (!autoCheck_->isChecked()) Exchange().Value(SettingsInt::UpdateCheckIntervalDays) = -1;
    Exchange().Apply(Block());
    return true;
}

}  // namespace recovery::ui
