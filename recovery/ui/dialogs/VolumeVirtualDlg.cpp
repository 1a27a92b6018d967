/*
 * Lets the user mark a percentage range of a drive on a slider and adds the marked bytes as a
 * found volume under that drive. The constructor builds the controls and then fills the fields for
 * the whole volume; slider movements arrive in event() as messages and go to OnRangeChanged, which
 * rewrites the start and size texts. OnOK takes the offsets from the slider's percentages and the
 * volume's size, not from those rounded texts. An empty range or a refused addition leaves the
 * dialog open, so kOk means that the volume was added.
 */
#include "recovery/ui/dialogs/VolumeVirtualDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/dialogs/RangeCtrl.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"
#include "recovery/ui/frame/FrameSeams.h"

namespace recovery::ui {
namespace {

constexpr std::uint64_t kSectorBytes = 512;

QLineEdit* numberEdit(const char* id, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(id);
    // QLineEdit does not take ownership of its validator, so the edit is made the parent and frees
    // it.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit));
    return edit;
}

QComboBox* unitBox(const char* id, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(id);
    box->addItems({"Gb", "Mb", "Kb"});
    box->setCurrentIndex(0);
    return box;
}

QPushButton* button(const QString& text, const char* id, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(id);
    return b;
}

// The byte at `percent` of the volume, rounded down to a sector.
std::uint64_t offsetAt(std::uint64_t size, int percent)
{
    // In two parts, so that no size overflows.
    const auto p = static_cast<std::uint64_t>(percent);
    // The second term restores what dividing the size by 100 drops, so 100 percent gives the exact
    // size. For 1,000,050 bytes at 33 percent: 10,000 * 33 + 50 * 33 / 100 = 330,016, which the
    // sector rounding lowers to 644 * 512 = 329,728.
    const std::uint64_t bytes = size / 100 * p + size % 100 * p / 100;
    return bytes / kSectorBytes * kSectorBytes;
}

}  // namespace

// Drops the rest below a tenth: 500,107,862,016 bytes give 5001, which TenthsText writes as 500.1.
std::int64_t TenthsOfGigabyte(std::uint64_t bytes)
{
    return static_cast<std::int64_t>(bytes / 1000 / 1000 / 100);
}

// Expects a count of zero or more, since the remainder of a negative one would carry its own minus
// sign.
QString TenthsText(std::int64_t tenths)
{
    return QString("%1.%2").arg(tenths / 10).arg(tenths % 10);
}

CVolumeVirtualDlg::CVolumeVirtualDlg(CLocalComputer& computer, std::shared_ptr<CVolume> volume, QWidget* owner)
    : QDialog(owner), computer_(computer), volume_(std::move(volume))
{
    setObjectName("278");
    setWindowTitle("Create Virtual Drive");
    // No close box: Esc and Cancel end it.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* layout = new QVBoxLayout(this);
    auto* fields = new QGridLayout;
    startEdit_ = numberEdit("1106", this);
    sizeEdit_ = numberEdit("1070", this);
    startUnit_ = unitBox("1045", this);
    sizeUnit_ = unitBox("1046", this);
    fields->addWidget(new QLabel("Start from:", this), 0, 0);
    fields->addWidget(startEdit_, 0, 1);
    fields->addWidget(startUnit_, 0, 2);
    fields->addWidget(new QLabel("Size:", this), 1, 0);
    fields->addWidget(sizeEdit_, 1, 1);
    fields->addWidget(sizeUnit_, 1, 2);
    fields->setColumnStretch(1, 1);
    layout->addLayout(fields);

    auto* slider = new QHBoxLayout;
    slider->addWidget(new QLabel("0 GB", this));
    range_ = new CRangeCtrl(this);
    range_->SetReceiver(this);
    slider->addWidget(range_);
    sizeLabel_ = new QLabel(this);
    sizeLabel_->setObjectName("1111");
    sizeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    sizeLabel_->setMinimumWidth(fontMetrics().horizontalAdvance("0000.0 GB"));
    slider->addWidget(sizeLabel_);
    layout->addLayout(slider);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = button("OK", "1", this);
    ok->setDefault(true);
    auto* cancel = button("Cancel", "2", this);
    auto* help = button("Help", "9", this);
    for (QPushButton* b : {ok, cancel, help}) buttons->addWidget(b);
    layout->addLayout(buttons);

    connect(ok, &QPushButton::clicked, this, &CVolumeVirtualDlg::OnOK);
    connect(cancel, &QPushButton::clicked, this, &CVolumeVirtualDlg::OnCancel);
    connect(help, &QPushButton::clicked, this, &CVolumeVirtualDlg::OnHelp);
    // Needs the edits and the size label, so it runs after they are made.
    OnInitDialog();
    TranslateRecoveryDialog("VolumeVirtualDlg", this);
}

void CVolumeVirtualDlg::OnInitDialog()
{
    if (!volume_) return;
    const std::int64_t t = TenthsOfGigabyte(volume_->size.load());
    updating_ = true;
    startEdit_->setText("0.0");
    sizeEdit_->setText(TenthsText(t));
    sizeLabel_->setText(TenthsText(t) + " GB");
    updating_ = false;
}

void CVolumeVirtualDlg::OnRangeChanged(int low, int high)
{
    if (updating_ || !volume_) return;
    updating_ = true;
    // Whole tenths first, then per percent: a drive under 10 GB still shows its part.
    const std::int64_t t = TenthsOfGigabyte(volume_->size.load());
    // With t = 50 (5 GB), low 10 and high 50 give a start of 5 tenths, 0.5, and a size of 20
    // tenths, 2.0. The 64-bit t makes both products 64-bit.
    startEdit_->setText(TenthsText(low * t / 100));
    sizeEdit_->setText(TenthsText((high - low) * t / 100));
    updating_ = false;
}

bool CVolumeVirtualDlg::event(QEvent* event)
{
    if (const AppMessage* message = AppMessageEvent::messageOf(event); message && message->id == kMsgRangeChanged) {
        OnRangeChanged(static_cast<int>(message->wParam), static_cast<int>(message->lParam));
        return true;
    }
    return QDialog::event(event);
}

std::uint64_t CVolumeVirtualDlg::StartOffset() const
{
    return volume_ ? offsetAt(volume_->size.load(), range_->Track().Low()) : 0;
}

std::uint64_t CVolumeVirtualDlg::EndOffset() const
{
    return volume_ ? offsetAt(volume_->size.load(), range_->Track().High()) : 0;
}

void CVolumeVirtualDlg::OnOK()
{
    const std::uint64_t start = StartOffset();
    const std::uint64_t end = EndOffset();
    // The ends can meet although the slider's do not: in a 10,000-byte volume 1 and 2 percent,
    // bytes 100 and 200, both round down to 0. Without a volume both offsets are 0 as well.
    if (!volume_ || end <= start) {
        QApplication::beep();
        return;
    }
    FoundObject find;
    find.parentId = volume_->root.id;
    // Counted from the start of volume_, whose root object becomes the parent.
    find.offset = static_cast<std::int64_t>(start);
    find.size = static_cast<std::int64_t>(end - start);
    if (!computer_.AddFoundVolume(find)) {
        QApplication::beep();
        return;
    }
    done(kOk);
}

void CVolumeVirtualDlg::OnCancel()
{
    // QDialog emits rejected() for 0 and accepted() for 1, so this result of 2 emits finished()
    // alone; Esc takes the same path through reject().
    done(kCancel);
}

void CVolumeVirtualDlg::OnHelp()
{
    // The command is posted to the parent and the dialog stays open; without a parent nothing
    // happens.
    if (QWidget* owner = parentWidget())
        PostAppMessage(owner, {.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(kHelpContentsCommand)});
}

int CVolumeVirtualDlg::DoModal(QWidget* owner)
{
    PlaceOverOwner(*this, owner);
    return exec();
}

void CVolumeVirtualDlg::ShowFor(QWidget* owner, const std::shared_ptr<CVolume>& volume)
{
    CLocalComputer* computer = CLocalComputer::Current();
    if (!computer || !volume) return;
    CVolumeVirtualDlg dialog(*computer, volume);
    dialog.DoModal(owner);
}

void RegisterVirtualDriveDialog()
{
    RegisteredFrameDialogs().virtualDrive = &CVolumeVirtualDlg::ShowFor;
}

}  // namespace recovery::ui
