/*
 * Builds the welcome page with its introduction, a small table of support, homepage and version,
 * and the sheet's buttons for a first page. BuildControls names each label by its number, and
 * AfterInit looks the labels up by these names to fill in the version and links. BuildControls
 * must therefore run first, and the numbers in both must agree.
 */
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "recovery/ui/controls/HyperLink.h"
#include "recovery/ui/wizard/WizardMode_Main.h"
#include "recovery/ui/wizard/WizardModePages.h"

namespace recovery::ui {

CWizardMode_Step0::CWizardMode_Step0() : CWizardPage(323, 142, "Wizard.Step0") {}

void CWizardMode_Step0::BuildControls(QVBoxLayout& layout)
{
    layout.setSpacing(8);
    AddText(layout, 1198,
            "This wizard finds files that were deleted, or lost when a drive or memory card was formatted or "
            "damaged, and copies them to a safe place.");
    AddText(layout, 1199,
            "First choose the drive to search, then the kinds of files you want back and how thoroughly the "
            "drive should be scanned.");
    AddText(layout, 1200,
            "The wizard reads the drive's file system first; a sector-by-sector scan then finds files that the "
            "file system no longer knows about.");
    AddText(layout, 1201,
            "Recovered files are written to a folder you choose. That folder must lie on another drive than the "
            "one you recover from.");
    AddText(layout, 1202, "Nothing is ever written to the drive being searched.");

    auto* grid = new QGridLayout;
    // The value column takes the spare width, so the captions stay narrow.
    grid->setColumnStretch(1, 1);
    const auto addRow = [this, grid](int row, int labelId, const char* text, QWidget* value) {
        auto* label = new QLabel(text, this);
        label->setObjectName(QString::number(labelId));
        grid->addWidget(label, row, 0);
        grid->addWidget(value, row, 1);
    };
    auto makeLabel = [this](int id) {
        // The page is the parent from the start, so findChild finds the label even before the grid
        // joins the page's layout.
        auto* label = new QLabel(this);
        label->setObjectName(QString::number(id));
        return label;
    };
    addRow(0, 1207, "Support:", makeLabel(1203));
    addRow(1, 1208, "Homepage:", makeLabel(1204));
    addRow(2, 1209, "Version:", makeLabel(1092));
    // Stays visible when AfterInit gets no version text from the program file.
    findChild<QLabel*>("1092")->setText("5.0");
    layout.addLayout(grid);
    AddHint(layout);
}

void CWizardMode_Step0::AfterInit()
{
    if (auto text = FormatVersionText(ProgramFileVersion(), QString::fromStdString(GetTranslatedString(216)))) {
        findChild<QLabel*>("1092")->setText(*text);
    }
    const QString site = CApp::kMakerSite;
    // Kept in a member because the link object must live on after this call; a local one would be
    // destroyed at its end.
    support_ = std::make_unique<CHyperLink>();
    support_->Attach(findChild<QLabel*>("1203"), site + CApp::kSupportPath,
                     QString::fromStdString(CApp::MakeTrackedUrl(site.toStdString() + CApp::kSupportPath, "Welcome")));
    product_ = std::make_unique<CHyperLink>();
    product_->Attach(findChild<QLabel*>("1204"), site + CApp::kProductPath,
                     QString::fromStdString(CApp::MakeTrackedUrl(site.toStdString() + CApp::kProductPath, "Welcome")));
}

bool CWizardMode_Step0::OnSetActive()
{
    // As the first page it has nothing to go back to, so only Next is enabled. Without a sheet
    // there are no buttons to set.
    if (Sheet()) Sheet()->SetWizardButtons(platform::ui::PSWIZB_NEXT);
    return true;
}

}  // namespace recovery::ui
