/*
 * Builds a framed pane from nested box layouts: an outer one holds the title bar and the client
 * area, and the vertical style turns both the outer layout and the bar. The constructor makes the
 * fixed parts, and SetClient later swaps the one widget in the client area. Closing is only
 * requested: the button emits a signal, and nothing here hides or deletes the pane.
 */
#include "platform/ui/widgets/PaneContainer.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QToolButton>

namespace platform::ui {

namespace {

// A label that draws its text bottom to top, for a title down the left side.
class VerticalTitle final : public QLabel {
public:
    using QLabel::QLabel;
    // A label measured at 80x16 needs 16x80 once its text is turned.
    QSize sizeHint() const override { return QLabel::sizeHint().transposed(); }
    QSize minimumSizeHint() const override { return QLabel::minimumSizeHint().transposed(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // With the origin at the bottom left and a turn of -90 degrees, x runs up the widget and y
        // runs to the right, so the text rectangle is height() wide and width() high.
        painter.translate(0, height());
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, height(), width()), Qt::AlignVCenter | Qt::AlignLeft, QString(" ") + text());
    }
};

}  // namespace

CPaneContainer::CPaneContainer(const QString& title, unsigned style, QWidget* parent) : QFrame(parent), style_(style)
{
    setObjectName(QStringLiteral("PaneContainer"));
    setFrameStyle((style & kPaneFlatBorder) ? QFrame::Box | QFrame::Plain : QFrame::StyledPanel | QFrame::Sunken);
    setLineWidth(1);

    const bool vertical = (style & kPaneVertical) != 0;
    auto* outer = new QBoxLayout(vertical ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom, this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->setSpacing(0);

    auto* bar = new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    bar->setContentsMargins(2, 2, 2, 2);
    if (vertical)
        title_ = new VerticalTitle(title, this);
    else
        title_ = new QLabel(title, this);
    title_->setObjectName(QStringLiteral("PaneTitle"));
    if (!(style & kPaneNoCloseButton)) {
        close_ = new QToolButton(this);
        close_->setObjectName(QStringLiteral("PaneClose"));
        close_->setAutoRaise(true);
        close_->setIcon(this->style()->standardIcon(QStyle::SP_TitleBarCloseButton));
        close_->setToolTip(tr("Close"));
        connect(close_, &QToolButton::clicked, this, [this] { emit commandSent(kPaneCloseCommand, this); });
        bar->addWidget(close_);
    }
    // Inserted at 0 to stand before the close button added above; its stretch of 1 pushes that
    // button to the far end.
    bar->insertWidget(0, title_, 1);
    outer->addLayout(bar);

    layout_ = new QBoxLayout(QBoxLayout::TopToBottom);
    layout_->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(layout_, 1);
}

void CPaneContainer::SetTitle(const QString& title)
{
    title_->setText(title);
}

QString CPaneContainer::Title() const
{
    return title_->text();
}

void CPaneContainer::SetClient(QWidget* client)
{
    if (client_ == client) return;
    // client_ is a QPointer, so a client deleted elsewhere reads as null here and is not touched.
    if (client_) layout_->removeWidget(client_);
    client_ = client;
    if (client) {
        client->setParent(this);
        layout_->addWidget(client);
        client->show();
    }
}

}  // namespace platform::ui
