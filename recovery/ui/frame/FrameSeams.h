#pragma once

// What the main frame takes from windows built elsewhere: its two bottom
// panes and two dialogs. Each one's code sets its entry here; an empty entry
// gives a placeholder pane, or a dialog that changes nothing.

#include <functional>
#include <memory>

class QString;
class QWidget;

namespace platform::ui {
class CPaneContainer;
}

namespace recovery {
class CLocalComputer;
class CVolume;
}  // namespace recovery

namespace recovery::ui {

struct FramePaneFactories {
    // The legend pane (CLegend_Pane) and the data viewer pane
    // (CHexViewer_Pane), children of `parent`, titled `title`.
    using Factory = std::function<platform::ui::CPaneContainer*(CLocalComputer& computer, QWidget* parent,
                                                                const QString& title)>;
    Factory legend;
    Factory dataViewer;
};
FramePaneFactories& RegisteredFramePanes();

struct FrameDialogs {
    // The filters sheet (CFiltersView) titled `title` on its first page, modal over `owner`.
    std::function<void(QWidget* owner, const QString& title)> filters;
    // CVolumeVirtualDlg for the volume, modal over `owner`.
    std::function<void(QWidget* owner, const std::shared_ptr<CVolume>& volume)> virtualDrive;
};
FrameDialogs& RegisteredFrameDialogs();

}  // namespace recovery::ui
