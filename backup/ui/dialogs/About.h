#pragma once

// TAboutForm: the program's name, version, description and web addresses.
// A click on an address opens it in the desktop's browser, with the query
// that tells where the visit came from.

#include <QDialog>
#include <string>

class QLabel;
class QPushButton;

// The program's page and the support page, with their scheme.
std::string AboutProgramPageAddress();
std::string AboutSupportPageAddress();
// Appended to an address a click opens.
inline constexpr char kAboutVisitQuery[] = "?event1=VellumkeepUE&event2=Application&event3=About";

class TAboutForm : public QDialog {
public:
    explicit TAboutForm(QWidget* parent = nullptr);

    QLabel* LabelProgramName() const { return labelProgramName_; }
    QLabel* LabelVersion() const { return labelVersion_; }
    QLabel* LabelProgramVersion() const { return labelProgramVersion_; }
    QLabel* LabelProgramDescription() const { return labelProgramDescription_; }
    QLabel* LabelBeforeWeb() const { return labelBeforeWeb_; }
    QLabel* LabelUrl() const { return labelUrl_; }
    QLabel* LabelBeforeSupport() const { return labelBeforeSupport_; }
    QLabel* LabelSupport() const { return labelSupport_; }
    QLabel* LabelCopyright() const { return labelCopyright_; }
    QLabel* LabelProtected() const { return labelProtected_; }
    QLabel* IconImageMedia() const { return iconImageMedia_; }
    QPushButton* ButtonOK() const { return buttonOK_; }
    QPushButton* ButtonHelp() const { return buttonHelp_; }

    void LabelUrlClick();
    void LabelSupportClick();
    void LabelUrlMouseMove();
    void LabelUrlMouseLeave();
    void LabelSupportMouseMove();
    void LabelSupportMouseLeave();
    void ButtonHelpClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();

    QLabel* labelProgramName_;
    QLabel* labelVersion_;
    QLabel* labelProgramVersion_;
    QLabel* labelProgramDescription_;
    QLabel* labelBeforeWeb_;
    QLabel* labelUrl_;
    QLabel* labelBeforeSupport_;
    QLabel* labelSupport_;
    QLabel* labelCopyright_;
    QLabel* labelProtected_;
    QLabel* iconImageMedia_;
    QPushButton* buttonOK_;
    QPushButton* buttonHelp_;
};

// Shows the About box modally, centred on the owner (on the screen while the
// owner is hidden).
void ShowAboutBox(QWidget* owner);
