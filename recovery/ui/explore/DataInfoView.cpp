/*
 * Shows the facts of one found object in a column of labelled rows. The controls are found by
 * their number as object name, so the numbers in the row tables and in ShowObjectFacts have to
 * agree. SetObject stores the handle and posts a message; event() answers it with fill(), which
 * reads the object, turns it into texts and writes them into the labels. Showing the pane posts
 * the same message and so fills it anew.
 */
#include "recovery/ui/explore/DataInfoView.h"

#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include <array>

#include "recovery/engine/LocalComputer.h"
#include "recovery/engine/volume/Volume.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/explore/LabelledRows.h"
#include "recovery/ui/explore/ObjectFacts.h"

namespace recovery::ui {
namespace {

// The position in this table is the picture index that ShowObjectFacts takes from facts.icon:
// index 2 is ICON_204. A new order here would change the picture of each moved index.
constexpr std::array<int, 12> kImageIcons = {201, 202, 204, 203, 207, 208, 206, 205, 274, 275, 223, 225};
constexpr int kIconControl = 1107;

constexpr std::array<LabelledField, 3> kStateRows = {{
    {1097, "Status:", "unknown"},
    {1094, "Id:", "-1"},
    {1095, "Parent Id:", "-1"},
}};
constexpr std::array<LabelledField, 5> kPlaceRows = {{
    {1104, "Type:", "unknown"},
    {1103, "Location:", "unknown"},
    {1096, "Offset:", "0"},
    {1102, "Size:", "0"},
    {1101, "Size on disk:", "0"},
}};
constexpr LabelledField kSignatureRow = {1258, "Signature:", ""};
constexpr std::array<LabelledField, 3> kTimeRows = {{
    {1098, "Created time:", "00.00.0000 00:00:00", false},
    {1099, "Modified time:", "00.00.0000 00:00:00", false},
    {1100, "Accessed time:", "00.00.0000 00:00:00", false},
}};

// A number without a label is skipped, which lets ShowObjectFacts write the signature, 1258, to a
// pane built without that row.
void setText(QWidget& owner, int id, const std::string& text)
{
    if (auto* label = owner.findChild<QLabel*>(QString::number(id))) label->setText(QString::fromStdString(text));
}

}  // namespace

std::vector<QPixmap> ObjectInformationImages()
{
    std::vector<QPixmap> images;
    for (const int icon : kImageIcons) {
        QPixmap picture(QStringLiteral(":/icons/explore/large/ICON_%1.png").arg(icon));
        // A picture that fails to load gets a white square instead of being left out, so the
        // indexes of those after it do not shift.
        if (picture.isNull()) {
            picture = QPixmap(32, 32);
            picture.fill(Qt::white);
        }
        images.push_back(picture);
    }
    return images;
}

QVBoxLayout* BuildObjectInformationControls(QWidget& owner, bool withSignature)
{
    auto* layout = new QVBoxLayout(&owner);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(&owner);
    icon->setObjectName(QString::number(kIconControl));
    icon->setFixedSize(32, 32);
    const auto images = ObjectInformationImages();
    icon->setPixmap(images.front());
    auto* name = new QLabel("unknown", &owner);
    name->setObjectName("1105");
    name->setTextFormat(Qt::PlainText);  // names come from the disk
    // An ignored width hint keeps a long name from widening the pane.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(icon);
    top->addSpacing(12);
    top->addWidget(name, 1);
    layout->addLayout(top);
    AddRule(owner, *layout, 1225);
    AddLabelledRows(owner, *layout, kStateRows);
    AddRule(owner, *layout, 1226);
    AddLabelledRows(owner, *layout, kPlaceRows);
    if (withSignature) AddLabelledRows(owner, *layout, std::span(&kSignatureRow, 1));
    AddRule(owner, *layout, 1227);
    AddLabelledRows(owner, *layout, kTimeRows);
    layout->addStretch(1);
    return layout;
}

void ShowObjectFacts(QWidget& owner, const ObjectFacts& facts, const std::vector<QPixmap>& images)
{
    // An index outside the pictures, such as -1, leaves the picture shown before.
    if (auto* icon = owner.findChild<QLabel*>(QString::number(kIconControl));
        icon && facts.icon >= 0 && static_cast<std::size_t>(facts.icon) < images.size())
        icon->setPixmap(images[static_cast<std::size_t>(facts.icon)]);
    setText(owner, 1097, facts.status);
    setText(owner, 1094, facts.id);
    setText(owner, 1095, facts.parentId);
    setText(owner, 1105, facts.name);
    setText(owner, 1258, facts.signature);
    setText(owner, 1104, facts.type);
    setText(owner, 1103, facts.location);
    setText(owner, 1096, facts.offset);
    setText(owner, 1102, facts.size);
    setText(owner, 1101, facts.sizeOnDisk);
    setText(owner, 1098, facts.created);
    setText(owner, 1099, facts.modified);
    setText(owner, 1100, facts.accessed);
}

CDataInfo_View::CDataInfo_View(CLocalComputer& computer, QWidget* parent)
    : QWidget(parent), computer_(computer), self_(QtMessageTarget::For(this)), images_(ObjectInformationImages())
{
    setObjectName("109");
    BuildObjectInformationControls(*this, false);
}

QLabel* CDataInfo_View::Control(int id) const
{
    return findChild<QLabel*>(QString::number(id));
}

void CDataInfo_View::SetObject(FoundObjectHandle object)
{
    // The fill runs when the message is delivered and reads object_ at that time, so after two
    // quick calls both fills show the second object.
    object_ = std::move(object);
    self_->Post({.id = kMsgFillFromObject});
}

bool CDataInfo_View::event(QEvent* event)
{
    if (const AppMessage* message = AppMessageEvent::messageOf(event); message && message->id == kMsgFillFromObject) {
        fill();
        return true;
    }
    return QWidget::event(event);
}

void CDataInfo_View::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    self_->Post({.id = kMsgFillFromObject});
}

void CDataInfo_View::keyPressEvent(QKeyEvent* event)
{
    // A pane is not a dialog: Esc closes nothing around it.
    if (event->key() == Qt::Key_Escape) {
        // An ignored key event would go on to the parent widget.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void CDataInfo_View::fill()
{
    const auto object = ReadFoundObject(object_);
    // The earlier texts stay when the object can no longer be read.
    if (!object) return;
    const auto current = computer_.CurrentVolume();
    // The cluster size is that of the computer's current volume, 0 when there is none, while the
    // object's own volume is passed separately.
    const std::int64_t cluster = current ? current->bytesPerCluster : 0;
    ShowObjectFacts(*this, ObjectFacts::Of(*object, object_.volume.get(), cluster, &computer_.FileTypes(),
                                           ObjectFacts::TypeRule::Pane),
                    images_);
}

}  // namespace recovery::ui
