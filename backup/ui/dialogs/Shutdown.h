#pragma once

// TShutdownForm: the question asked before the program ends, with the
// choice of never asking again.

#include <QDialog>
#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;

class TShutdownForm : public QDialog {
public:
    explicit TShutdownForm(QWidget* parent = nullptr);

    QLabel* Label1() const { return label1_; }
    QLabel* Label2() const { return label2_; }
    QLabel* Image() const { return image_; }
    QPushButton* OkButton() const { return okButton_; }
    QPushButton* CancelButton() const { return cancelButton_; }
    QCheckBox* DontShowAgainCheckBox() const { return dontShowAgain_; }

private:
    QLabel* label1_;
    QLabel* label2_;
    QLabel* image_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QCheckBox* dontShowAgain_;
};

// True when the program may end. Asks only while "StartupConfirmShutdown"
// is on; Yes with the box ticked turns the question off for the future.
// `exec` shows the form modally and gives its result (tests replace it).
bool ConfirmExit(const std::function<int(TShutdownForm&)>& exec = {});
