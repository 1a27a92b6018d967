#pragma once

// Every dialog of both programs opens over the window it belongs to, centred
// on it and kept above it (its transient parent), and whole on the screen it
// opens on: no larger than the screen's free area, its frame (title bar,
// close button) included, and moved onto it. A dialog whose content needs more than that
// gets it scrolled (tabs that overflow scroll, pages sit in scroll areas),
// so the size it is given never cuts a control off.

#include <QMargins>
#include <QRect>
#include <QSize>

class QScrollArea;
class QWidget;

namespace platform::ui {

// The window's place on the area: its size no larger than the area less the
// frame, and moved as little as keeps the frame inside the area. An empty
// area changes nothing.
QRect FitFrameToArea(QRect geometry, QMargins frame, QRect area);

// The place of a window of the size whose frame is centred on the rectangle.
QRect CentreFrameOver(QSize size, QMargins frame, QRect over);

// The free area of the screen the window opens on (that of the window it
// belongs to, else its own, else the primary screen).
QRect ScreenAreaFor(const QWidget* window);

// Fits the top-level window to the free area of its screen.
void FitToScreen(QWidget* window);

// From now on every dialog of the application is placed as it is shown:
// given the window it opens over as its transient parent where it has no
// parent, centred on that window (or on the screen) unless shown before or
// moved by its code, and fitted to the screen. Once per program; the
// programs call it where they install their windows' services.
void InstallDialogPlacement();

// The page inside a scroll area without a frame of its own, to put where
// the page went: it keeps its layout and is scrolled where the dialog has
// less room than it needs.
QScrollArea* ScrollablePage(QWidget* page);

}  // namespace platform::ui
