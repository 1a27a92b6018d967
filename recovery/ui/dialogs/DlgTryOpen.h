#pragma once

// "Warning!": told before a found file is opened with the program that
// handles its type; the warning can be switched off here.

#include <QDialog>

class QCheckBox;

namespace recovery {
class CApp;
}

namespace recovery::ui {

class CDlgTryOpen final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kOk = 1;
    static constexpr int kCancel = 2;

    explicit CDlgTryOpen(recovery::CApp& app, QWidget* owner = nullptr);

    // kOk or kCancel; either way the check box is stored.
    int DoModal(QWidget* owner);
    bool Accepted() const { return accepted_; }

    void OnOK();
    void OnCancel();

protected:
    void reject() override { OnCancel(); }

private:
    void storeCheckBox();

    recovery::CApp& app_;
    QCheckBox* dontShow_ = nullptr;
    bool accepted_ = false;
};

}  // namespace recovery::ui
