/*
 * Lays out the retry count and the pause between retries, and binds both to the settings block
 * through the base page's load and store cycle.
 */
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "recovery/ui/settings/ProgSettingsPages.h"

namespace recovery::ui {

CProgSettings_DriveAccess::CProgSettings_DriveAccess()
    : CProgSettingsPage(290, "Drive Access", "ProgrammSettings.DriveAccess", 354)
{
}

void CProgSettings_DriveAccess::BuildControls(QVBoxLayout& layout)
{
    AddText(layout, -1, "Retry attempts:");
    // Zero is allowed for both numbers. The shared maximum of 1000000 means, for the pause in
    // milliseconds, 1000 seconds.
    QSpinBox* retries = MakeSpin(1146, 0, kMaximum);
    auto* retriesRow = new QHBoxLayout;
    retriesRow->addWidget(retries);
    retriesRow->addStretch(1);
    layout.addLayout(retriesRow);
    AddText(layout, -1, "Increase if your medium is physically damaged.");
    layout.addSpacing(12);
    AddText(layout, -1, "Pause between retry attempts:");
    QSpinBox* pause = MakeSpin(1118, 0, kMaximum);
    auto* pauseRow = new QHBoxLayout;
    pauseRow->addWidget(pause);
    // Made directly because AddText would put the unit on a line of its own below the spin box.
    pauseRow->addWidget(new QLabel("ms.", this));
    pauseRow->addStretch(1);
    layout.addLayout(pauseRow);
    AddText(layout, -1, "Use a pause between retries for old/unstable reading devices.");
    layout.addStretch(1);
    Exchange().Bind(retries, SettingsInt::ReadRetries);
    Exchange().Bind(pause, SettingsInt::RetryPauseMs);
}

}  // namespace recovery::ui
