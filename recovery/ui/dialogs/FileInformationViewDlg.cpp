/*
 * Shows the facts of one found object in labels that start out empty. DoModal posts a fill message
 * to the dialog itself before running it; event recognises that message and calls Fill, which
 * reads the object and hands the facts and the images to the shared display code.
 */
#include "recovery/ui/dialogs/FileInformationViewDlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"
#include "recovery/ui/explore/DataInfoView.h"
#include "recovery/ui/explore/ObjectFacts.h"

namespace recovery::ui {

// Takes over the object handle but keeps only a reference to the computer, which must outlive the
// dialog.
CFileInformationViewDlg::CFileInformationViewDlg(CLocalComputer& computer, FoundObjectHandle object, QWidget* owner)
    : QDialog(owner), computer_(computer), object_(std::move(object)), self_(QtMessageTarget::For(this)),
      images_(ObjectInformationImages())
{
    setObjectName("348");
    setWindowTitle("File Information");
    setMinimumWidth(380);
    QVBoxLayout* layout = BuildObjectInformationControls(*this, true);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setObjectName("1");
    QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setObjectName("2");
    // Nothing here is edited, so OK stores nothing.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    TranslateRecoveryDialog("FileInformationViewDlg", this);
}

int CFileInformationViewDlg::DoModal(QWidget* owner)
{
    PlaceOverOwner(*this, owner);
    // Posted ahead of exec because exec blocks until the dialog closes; a post after it would come
    // too late.
    self_->Post({.id = kMsgFillFromObject});
    return exec();
}

// Gives null when no label carries the id.
QLabel* CFileInformationViewDlg::Control(int id) const
{
    return findChild<QLabel*>(QString::number(id));
}

// Consumes just the fill message. Everything else must reach QDialog, or the dialog would no
// longer paint or react to input.
bool CFileInformationViewDlg::event(QEvent* event)
{
    if (const AppMessage* message = AppMessageEvent::messageOf(event); message && message->id == kMsgFillFromObject) {
        Fill();
        return true;
    }
    return QDialog::event(event);
}

void CFileInformationViewDlg::Fill()
{
    const auto object = ReadFoundObject(object_);
    // Leaves before any control is touched, so they stay as they were built.
    if (!object) return;
    // The clusters are those of the volume whose store holds the object.
    const std::int64_t cluster = object_.volume->bytesPerCluster;
    ShowObjectFacts(*this, ObjectFacts::Of(*object, object_.volume.get(), cluster, &computer_.FileTypes(),
                                           ObjectFacts::TypeRule::Dialog),
                    images_);
}

}  // namespace recovery::ui
