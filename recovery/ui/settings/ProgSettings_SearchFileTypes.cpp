/*
 * Shows the searchable file types in a tree and hands the check marks to a view object rather than
 * the settings exchange. The view exists just when there is a current computer, so building and
 * storing both allow for its absence.
 */
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "recovery/engine/LocalComputer.h"
#include "recovery/ui/widgets/FileTypeTreeView.h"
#include "recovery/ui/settings/ProgSettingsPages.h"

namespace recovery::ui {

CProgSettings_SearchFileTypes::CProgSettings_SearchFileTypes()
    : CProgSettingsPage(351, "File Types", "ProgrammSettings.SearchFileTypes", 355)
{
}

CProgSettings_SearchFileTypes::~CProgSettings_SearchFileTypes() = default;

void CProgSettings_SearchFileTypes::BuildControls(QVBoxLayout& layout)
{
    AddText(layout, -1,
            "Below are the supported file types, you can select those you want the program to look for. In order to "
            "reduce the number of false positives, it is better to uncheck the extensions that are unlikely to have "
            "ever been on your computer. ");
    auto* tree = new QTreeWidget(this);
    tree->setObjectName("1042");
    layout.addWidget(tree, 1);
    AddText(layout, -1,
            "Search results can be further filtered with View -> Filters\u2026 so that only the files you need will "
            "be shown.");
    if (CLocalComputer* computer = CLocalComputer::Current()) {
        // Init comes before the first exchange, so the view has its widget by then. Mode 0 is used
        // on building the page, mode 1 on OK.
        tree_ = std::make_unique<CSearchFileTypeTreeView>(computer->FileTypes());
        tree_->Init(tree);
        tree_->ExchangeChecks(0);
    }
}

bool CProgSettings_SearchFileTypes::Store()
{
    // Nothing is bound to the exchange, so the base Store isn't needed. Without a view, OK still
    // succeeds.
    if (tree_) tree_->ExchangeChecks(1);
    return true;
}

}  // namespace recovery::ui
