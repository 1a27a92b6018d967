#include "platform/help/widgets/HelpWindowPlacement.h"

#include <algorithm>

namespace platform::help {

QRect helpWindowFrame(const QRect& caller, const QRect& available, const QSize& size, const QMargins& frame)
{
    const QSize whole = size.grownBy(frame).boundedTo(available.size());
    QRect placed(QPoint(), whole);
    if (caller.isNull()) {
        placed.moveCenter(available.center());
    } else {
        // The side with more room; where it is too narrow the window moves in
        // over the caller only as far as it must.
        const int roomRight = available.right() - caller.right();
        const int roomLeft = caller.left() - available.left();
        if (roomRight >= whole.width() || roomRight >= roomLeft)
            placed.moveTopLeft({caller.right() + 1, caller.top()});
        else
            placed.moveTopRight({caller.left() - 1, caller.top()});
    }
    placed.moveLeft(std::clamp(placed.left(), available.left(), available.right() - whole.width() + 1));
    placed.moveTop(std::clamp(placed.top(), available.top(), available.bottom() - whole.height() + 1));
    return placed;
}

}  // namespace platform::help
