/*
 * Hosts one widget in a scroll area and fixes its minimum size when it is first visible, so a
 * smaller host scrolls rather than squeezes it.
 */
#include "platform/ui/widgets/DialogScrollView.h"

namespace platform::ui {

CDialogScrollView::CDialogScrollView(QWidget* parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("DialogScrollView"));
    setWidgetResizable(true);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void CDialogScrollView::SetClient(QWidget* client)
{
    firstSize_ = {};
    setWidget(client);
    if (isVisible()) fixFirstSize();
}

void CDialogScrollView::showEvent(QShowEvent* event)
{
    QScrollArea::showEvent(event);
    if (firstSize_.isEmpty()) fixFirstSize();
}

void CDialogScrollView::fixFirstSize()
{
    QWidget* client = widget();
    if (!client) return;
    // Takes the larger value in each dimension: a hint of 300x200 and a minimum of 320x150 give a
    // floor of 320x200.
    firstSize_ = client->sizeHint().expandedTo(client->minimumSizeHint());
    client->setMinimumSize(firstSize_);
}

}  // namespace platform::ui
