#pragma once

// The information pane about one found object that the data viewer shows
// beside the object's data: icon, name, status, identifiers, type, location,
// offset, sizes and times. The object comes as the explore view's handle and
// is read under its store's lock when the pane fills, so an object whose
// store has been cleared meanwhile fills nothing.
//
// CData_SectorsList_View is the plain list of the data viewer's sectors pane.

#include <QTreeWidget>
#include <QWidget>

#include <memory>
#include <vector>

#include "recovery/ui/explore/ExploreSeams.h"

class QLabel;
class QVBoxLayout;

namespace recovery {
class CLocalComputer;
}

namespace recovery::ui {

class QtMessageTarget;

// The 32 by 32 pictures of the information panes, by icon index: live and
// deleted files, folders in their states, drives.
std::vector<QPixmap> ObjectInformationImages();

struct ObjectFacts;

// The controls of the information pane (with the signature row: of the File
// Information dialog) in a layout of the widget, named by their identifiers
// and holding their template texts.
QVBoxLayout* BuildObjectInformationControls(QWidget& owner, bool withSignature);
// Writes the facts into those controls (the picture by its index).
void ShowObjectFacts(QWidget& owner, const ObjectFacts& facts, const std::vector<QPixmap>& images);

class CDataInfo_View final : public QWidget {
    Q_OBJECT
public:
    CDataInfo_View(CLocalComputer& computer, QWidget* parent = nullptr);

    // The object becomes the pane's; it fills at the posted 0x8141.
    void SetObject(FoundObjectHandle object);
    const FoundObjectHandle& Object() const { return object_; }
    // Forgets the object; the texts stay.
    void Clear() { object_ = {}; }

    QLabel* Control(int id) const;

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fill();

    CLocalComputer& computer_;
    std::shared_ptr<QtMessageTarget> self_;
    std::vector<QPixmap> images_;
    FoundObjectHandle object_;
};

class CData_SectorsList_View final : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;
};

}  // namespace recovery::ui
