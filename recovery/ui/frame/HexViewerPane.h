#pragma once

// The data viewer below the drive explorer: an object's information, its
// bytes and its data runs side by side, in two splitters. Nothing hands it
// an object yet, so its three panes stay empty.

#include <QSplitter>

#include "platform/ui/widgets/PaneContainer.h"

namespace recovery {
class CHexEditorCtrl2;
class CLocalComputer;
}  // namespace recovery

namespace recovery::ui {

class CDataInfo_View;
class CData_SectorsList_View;

class CHexViewer_Pane final : public platform::ui::CPaneContainer {
    Q_OBJECT
public:
    static constexpr const char* kRunListTitle = "Data run list";

    CHexViewer_Pane(CLocalComputer& computer, QWidget* parent, const QString& title);

    QSplitter* OuterSplitter() const { return outer_; }
    QSplitter* InnerSplitter() const { return inner_; }
    platform::ui::CPaneContainer* InfoPane() const { return infoPane_; }
    platform::ui::CPaneContainer* HexPane() const { return hexPane_; }
    platform::ui::CPaneContainer* RunListPane() const { return runListPane_; }
    CDataInfo_View* InfoView() const { return info_; }
    CHexEditorCtrl2* HexView() const { return hex_; }
    CData_SectorsList_View* RunList() const { return runList_; }

    // 0x806E: information a quarter, hex view a half, run list a quarter.
    void LayoutPanes();
    // A pane's close: the other side of its splitter shows alone.
    void OnPaneClose(platform::ui::CPaneContainer* pane);

protected:
    bool event(QEvent* event) override;

private:
    platform::ui::CPaneContainer* addPane(QSplitter* splitter, const QString& title, unsigned style,
                                          QWidget* client, const char* name);

    QSplitter* outer_;
    QSplitter* inner_;
    platform::ui::CPaneContainer* infoPane_ = nullptr;
    platform::ui::CPaneContainer* hexPane_ = nullptr;
    platform::ui::CPaneContainer* runListPane_ = nullptr;
    CDataInfo_View* info_ = nullptr;
    CHexEditorCtrl2* hex_ = nullptr;
    CData_SectorsList_View* runList_ = nullptr;
};

// Puts the legend and the data viewer behind the main frame's bottom-pane seams.
void RegisterFramePanes();

}  // namespace recovery::ui
