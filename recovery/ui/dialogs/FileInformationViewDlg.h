#pragma once

// "File Information": everything the program knows of one found file or
// folder, read when the dialog opens. The object comes as the explore
// view's handle and is read under its store's lock; an object whose store
// has been cleared since fills nothing.

#include <QDialog>

#include <memory>
#include <vector>

#include "recovery/ui/explore/ExploreSeams.h"

class QLabel;

namespace recovery {
class CLocalComputer;
}

namespace recovery::ui {

class QtMessageTarget;

class CFileInformationViewDlg final : public QDialog {
    Q_OBJECT
public:
    CFileInformationViewDlg(CLocalComputer& computer, FoundObjectHandle object, QWidget* owner = nullptr);

    // Places the dialog over its owner, posts the fill (0x8141) and runs it.
    int DoModal(QWidget* owner);
    QLabel* Control(int id) const;
    // Fills the controls from the object (the posted 0x8141).
    void Fill();

protected:
    bool event(QEvent* event) override;

private:
    CLocalComputer& computer_;
    FoundObjectHandle object_;
    std::shared_ptr<QtMessageTarget> self_;
    std::vector<QPixmap> images_;
};

}  // namespace recovery::ui
