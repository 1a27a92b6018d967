// The scan, result and finish pages: plain pages with their titles, which
// the scan and result steps fill.

#include <QVBoxLayout>

#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {

void CWizardScanPage::BuildControls(QVBoxLayout& layout)
{
    layout.addStretch(1);
}

void CWizardResultPage::BuildControls(QVBoxLayout& layout)
{
    layout.addStretch(1);
}

CWizardMode_Step5::CWizardMode_Step5() : CWizardScanPage(331, 148, "Wizard.Step5") {}
CWizardMode_Step6::CWizardMode_Step6() : CWizardResultPage(332, 149, "Wizard.Step6") {}
CWizardMode_Step7::CWizardMode_Step7() : CWizardScanPage(336, 150, "Wizard.Step7") {}
CWizardMode_Step8::CWizardMode_Step8() : CWizardResultPage(337, 151, "Wizard.Step8") {}
CWizardMode_Finish::CWizardMode_Finish() : CWizardPage(335, 152, "Wizard.Finish") {}

void CWizardMode_Finish::BuildControls(QVBoxLayout& layout)
{
    layout.addStretch(1);
}

}  // namespace recovery::ui
