/*
 * Lays out the type tree above OK and Cancel and leaves the work on the flags to the tree view.
 * The constructor must fill the tree before it loads the boxes, and accept() stores them before
 * the dialog closes.
 */
#include "recovery/ui/widgets/FileTypesDlg.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "recovery/ui/widgets/FileTypeTreeView.h"

namespace recovery {

CFileTypesDlg::CFileTypesDlg(CFileTypeDB& types, QWidget* owner)
    : QDialog(owner), tree_(new QTreeWidget), view_(std::make_unique<CObjectInformationTreeView>(types))
{
    setObjectName(QString::number(kDialogId));
    setWindowTitle(QStringLiteral("File Types"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    tree_->setObjectName(QString::number(kTreeId));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFileTypesDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CFileTypesDlg::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_, 1);
    layout->addWidget(buttons);
    resize(380, 460);

    view_->Init(tree_);
    view_->ExchangeChecks(0);
}

// Defined here because the view's class is incomplete in the header, and unique_ptr needs the full
// type to delete it.
CFileTypesDlg::~CFileTypesDlg() = default;

void CFileTypesDlg::accept()
{
    view_->ExchangeChecks(1);
    QDialog::accept();
}

void CFileTypesDlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centres at the first show alone, so a dialog the user has moved stays put when shown again.
    if (centred_ || !parentWidget()) return;
    centred_ = true;
    const QRect owner = parentWidget()->window()->frameGeometry();
    // For a 380 by 460 dialog, rect().center() is (189, 229); an owner centred at (800, 500) puts
    // it at (611, 271).
    move(owner.center() - rect().center());
}

}  // namespace recovery
