#include "recovery/ui/wizard/WizardPage.h"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include <stdexcept>

#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/VolumeExploreView.h"
#include "recovery/ui/wizard/WizardMode_Main.h"

namespace recovery::ui {

CWizardPage::CWizardPage(int dialogId, int titleId, std::string section)
    : CResizablePropertyPageImpl(QString()), dialogId_(dialogId), section_(std::move(section))
{
    setObjectName(QString::number(dialogId));
    SetHeader(QString::fromStdString(GetTranslatedString(titleId)), QString());
}

CWizardMode_Main* CWizardPage::Wizard() const
{
    return qobject_cast<CWizardMode_Main*>(Sheet());
}

CLocalComputer& CWizardPage::Computer()
{
    CLocalComputer* computer = CLocalComputer::Current();
    if (!computer) throw std::logic_error("the wizard runs without a computer model");
    return *computer;
}

void CWizardPage::OnInitDialog()
{
    if (Sheet()) SendAppMessage(Sheet(), AppMessage{.id = kMsgCentreAndTitle});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    BuildControls(*layout);
    LoadData();
    if (CApp* app = CApp::Current()) app->Languages().TranslateDialog(section_, this);
    AfterInit();
}

void CWizardPage::OnHelp()
{
    if (CApp* app = CApp::Current()) app->OnHelpCommand(0);
}

QLabel* CWizardPage::AddText(QVBoxLayout& layout, int id, const QString& text)
{
    auto* label = new QLabel(text, this);
    if (id > 0) label->setObjectName(QString::number(id));
    label->setWordWrap(true);
    layout.addWidget(label);
    return label;
}

QLabel* CWizardPage::AddHint(QVBoxLayout& layout)
{
    layout.addStretch(1);
    return AddText(layout, 1182, "Click Next to continue...");
}

CVolumeExploreView* CWizardPage::EmbedExploreView(QFrame& frame)
{
    auto* view = new CVolumeExploreView(Computer(), &frame, this);
    view->SetSplitterPosition(kTreeWidth);
    auto* inset = new QVBoxLayout(&frame);
    inset->setContentsMargins(1, 1, 2, 2);
    inset->addWidget(view);
    return view;
}

}  // namespace recovery::ui
