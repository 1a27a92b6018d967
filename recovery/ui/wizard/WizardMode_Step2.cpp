/*
 * Edits what the search looks for: a tree of file types and an optional file name mask. The mask
 * and its check box go to the computer's filter on a click and again on Next, while the tree's
 * checks are exchanged once when the page is built and once on Next.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {

CWizardMode_Step2::CWizardMode_Step2() : CWizardPage(327, 145, "Wizard.Step2") {}

CWizardMode_Step2::~CWizardMode_Step2() = default;

void CWizardMode_Step2::BuildControls(QVBoxLayout& layout)
{
    AddText(layout, -1, "File types that should be searched for and recovered:");
    treeControl_ = new QTreeWidget(this);
    treeControl_->setObjectName("1042");
    treeControl_->setMinimumHeight(160);
    layout.addWidget(treeControl_, 1);
    AddText(layout, 1215, "Additional search for any files by their names (you can also use wildcards):");
    maskOn_ = new QCheckBox("File name (report*.doc;*.txt;*.wri ...):", this);
    maskOn_->setObjectName("1217");
    layout.addWidget(maskOn_);
    mask_ = new QLineEdit(this);
    mask_->setObjectName("316");
    mask_->setMaxLength(kMaskLength);
    layout.addWidget(mask_);
    AddText(layout, 1182, "Click Next to continue...");

    tree_ = std::make_unique<CSearchFileTypeTreeView>(Computer().FileTypes());
    tree_->Init(treeControl_);
    tree_->ExchangeChecks(0);
    // The clicked signal, unlike toggled, is not sent by setChecked. Otherwise LoadData's first
    // line could store the still empty edit field over the mask it is about to read.
    connect(maskOn_, &QCheckBox::clicked, this, &CWizardMode_Step2::onClick);
    connect(tree_->ContextMenu(), &QMenu::triggered, this, &CWizardMode_Step2::onClick);
}

void CWizardMode_Step2::LoadData()
{
    const FilterSettings& filter = Computer().Filter();
    maskOn_->setChecked(filter.MaskOn());
    mask_->setText(QString::fromStdString(filter.Mask()));
    mask_->setEnabled(maskOn_->isChecked());
}

void CWizardMode_Step2::storeFilter()
{
    FilterSettings& filter = Computer().Filter();
    filter.SetMaskOn(maskOn_->isChecked());
    // The text is stored even with the box unticked, so switching the mask off does not lose it.
    filter.SetMask(mask_->text().toStdString());
}

void CWizardMode_Step2::onClick()
{
    storeFilter();
    mask_->setEnabled(maskOn_->isChecked());
}

bool CWizardMode_Step2::OnSetActive()
{
    // "Select" on the drive page comes here without Next: the page offers its own.
    if (Sheet()) Sheet()->SetWizardButtons(platform::ui::PSWIZB_BACK | platform::ui::PSWIZB_NEXT);
    return true;
}

platform::ui::PageTurn CWizardMode_Step2::OnWizardNext()
{
    // The edit field has no signal connected here, so text typed since the last click is stored
    // only now.
    storeFilter();
    tree_->ExchangeChecks(1);
    return platform::ui::PageTurn::GoOn();
}

}  // namespace recovery::ui
