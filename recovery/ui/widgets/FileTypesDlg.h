#pragma once

// "File Types" (dialog 105): the tree of groups and types whose check boxes
// are the object filter's pass flags. OK stores the boxes into the flags and
// saves the database; Cancel stores nothing.

#include <QDialog>

#include <memory>

class QTreeWidget;
class QPushButton;

namespace recovery {

class CFileTypeDB;
class CObjectInformationTreeView;

class CFileTypesDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDialogId = 105;
    static constexpr int kTreeId = 1042;

    CFileTypesDlg(CFileTypeDB& types, QWidget* owner);
    ~CFileTypesDlg() override;

    QTreeWidget* Tree() const { return tree_; }
    CObjectInformationTreeView& TreeView() const { return *view_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QTreeWidget* tree_;
    std::unique_ptr<CObjectInformationTreeView> view_;
    QPushButton* ok_;
    QPushButton* cancel_;
    bool centred_ = false;
};

}  // namespace recovery
