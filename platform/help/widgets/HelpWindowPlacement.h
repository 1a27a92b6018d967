#pragma once

// Where the help window goes when it first shows: beside the window it was
// asked from, on the right where the screen has room, else on the side with
// more room, moved in over the caller only as far as it must; with no caller
// in the middle of the screen. Always whole inside the screen's free area,
// the window manager's frame included, so that its title bar can be reached.

#include <QMargins>
#include <QRect>
#include <QSize>

namespace platform::help {

// `caller` is the asking window's frame on the screen (null: none),
// `available` the screen's free area, `size` the window's own size without
// the frame and `frame` the frame's margins. Returns the frame's rectangle,
// shrunk where the screen is smaller.
QRect helpWindowFrame(const QRect& caller, const QRect& available, const QSize& size, const QMargins& frame);

}  // namespace platform::help
