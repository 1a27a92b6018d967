/*
 * Builds the whole alert dialog in the constructor, with the pictures and buttons hidden, then
 * lets Setup fill in the texts and show what one alert needs. A clicked button ends the dialog
 * with the answer AlertButtonResult gave for its letter, and the close box ends it with mrCancel.
 * ShowAlertDialog makes a fresh form for each alert, runs it modally and passes its position on to
 * the next one through AlertPosition. InstallAlertDialog hands that function to the alerter.
 */
#include "backup/runner/widgets/AlertsForm.h"

#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/runner/widgets/AlertPictures.h"

namespace {

constexpr int kTopPanelHeight = 52;
constexpr int kBottomPanelHeight = 36;
constexpr int kButtonTop = 8;
constexpr int kButtonHeight = 23;
constexpr int kPictureLeft = 13;
constexpr int kPictureTop = 10;
constexpr int kLabelLeft = 72;
constexpr int kMessageMargin = 8;
// With a margin on both sides the content is 416 wide in a 450 wide client, which leaves 34 beside
// it for a vertical scroll bar.
constexpr int kMessageWidth = 400;

// The letter is what callers put in Setup's buttons string; the ampersand in the caption marks the
// Alt shortcut.
struct ButtonInfo {
    char letter;
    const char* name;
    const char* caption;
};

// In the order the buttons sit on the panel.
constexpr ButtonInfo kButtons[] = {
    {'C', "ButtonContinue", "&Continue"}, {'I', "ButtonIgnore", "&Ignore"}, {'K', "ButtonSkip", "&Skip"},
    {'O', "ButtonOk", "&OK"},             {'R', "ButtonRetry", "&Retry"},   {'S', "ButtonStop", "&Stop"},
    {'Y', "ButtonYes", "&Yes"},
};

// Indexed by alert kind in buildTopPanel, so the order has to follow TAlertKind, with a name for
// every kind up to kLastAlertKind.
constexpr const char* kPictureNames[] = {"TopImageStart",  "TopImageFile",  "TopImageFolder",  "TopImageDiskSpan",
                                         "TopImageFinish", "TopImageError", "TopImageWarning"};

QLabel* boldLabel(QWidget* parent, const char* name, int top)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Plain text, so a task name that looks like markup is shown as typed.
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setGeometry(kLabelLeft, top, TAlertsForm::kClientWidth - kLabelLeft - kMessageMargin, 16);
    return label;
}

}  // namespace

// One object for the whole program, returned by reference so that ShowAlertDialog can write the
// new position back.
TAlertPosition& AlertPosition()
{
    static TAlertPosition position;
    return position;
}

TAlertsForm::TAlertsForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint)
{
    setObjectName("AlertsForm");
    setWindowTitle("Vellumkeep Alert");
    QFont font = this->font();
    font.setFamilies({"MS Sans Serif", font.family()});
    font.setPointSize(8);
    setFont(font);
    setFixedSize(kClientWidth, kClientHeight);

    buildTopPanel();
    buildMessageBox();
    buildBottomPanel();
    // Runs last, when the widgets of all three panels exist.
    TranslateForms(this);
}

void TAlertsForm::buildTopPanel()
{
    auto* top = new QWidget(this);
    top->setObjectName("TopPanel");
    top->setGeometry(0, 0, kClientWidth, kTopPanelHeight);
    // A child widget does not fill its background by default; without this the white palette would
    // not show.
    top->setAutoFillBackground(true);
    QPalette palette = top->palette();
    palette.setColor(QPalette::Window, Qt::white);
    top->setPalette(palette);

    auto* bevel = new QFrame(top);
    bevel->setObjectName("TopBevel");
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    bevel->setGeometry(0, kTopPanelHeight - 2, kClientWidth, 2);

    // The pictures lie stacked on the same spot, all hidden; Setup shows the one that fits.
    for (int kind = 0; kind <= kLastAlertKind; ++kind) {
        auto* picture = new QLabel(top);
        picture->setObjectName(kPictureNames[kind]);
        picture->setGeometry(kPictureLeft, kPictureTop, kAlertPictureSize, kAlertPictureSize);
        picture->setPixmap(AlertPicture(static_cast<TAlertKind>(kind)));
        picture->hide();
        pictures_[static_cast<std::size_t>(kind)] = picture;
    }
    topProjectLabel_ = boldLabel(top, "TopProjectLabel", 12);
    topActionLabel_ = boldLabel(top, "TopActionLabel", 28);
}

void TAlertsForm::buildMessageBox()
{
    messageScrollBox_ = new QScrollArea(this);
    messageScrollBox_->setObjectName("MessageScrollBox");
    messageScrollBox_->setFrameShape(QFrame::NoFrame);
    // The message gets the height the two panels leave, 160 - 52 - 36 = 72; a taller one scrolls.
    messageScrollBox_->setGeometry(0, kTopPanelHeight, kClientWidth,
                                   kClientHeight - kTopPanelHeight - kBottomPanelHeight);
    auto* content = new QWidget;
    messageLabel_ = new QLabel(content);
    messageLabel_->setObjectName("MessageLabel");
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setWordWrap(true);
    messageLabel_->move(kMessageMargin, kMessageMargin);
    // The scroll area takes ownership of the content, which has no parent until now. It does not
    // resize the content by itself, so Setup has to.
    messageScrollBox_->setWidget(content);
}

void TAlertsForm::buildBottomPanel()
{
    bottomPanel_ = new QWidget(this);
    bottomPanel_->setObjectName("BottomPanel");
    bottomPanel_->setGeometry(0, kClientHeight - kBottomPanelHeight, kClientWidth, kBottomPanelHeight);
    // buttons_ is a fixed array of 7, as many as kButtons has entries; a new button needs both to
    // grow.
    for (std::size_t i = 0; i < std::size(kButtons); ++i) {
        auto* button = new QPushButton(kButtons[i].caption, bottomPanel_);
        button->setObjectName(kButtons[i].name);
        // The left edge of 0 is provisional: it depends on how many buttons an alert shows, so
        // Setup moves them.
        button->setGeometry(0, kButtonTop, kAlertButtonWidth, kButtonHeight);
        button->hide();
        const int answer = AlertButtonResult(kButtons[i].letter);
        connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
        buttons_[i] = {kButtons[i].letter, button};
    }
}

QPushButton* TAlertsForm::ButtonFor(char letter) const
{
    for (const ButtonSlot& slot : buttons_)
        if (slot.letter == letter) return slot.button;
    return nullptr;
}

// The bound check keeps a kind without a picture from indexing past the array; Setup then shows
// none.
QLabel* TAlertsForm::PictureFor(TAlertKind kind) const
{
    return kind <= kLastAlertKind ? pictures_[kind] : nullptr;
}

void TAlertsForm::Setup(const std::string& taskName, TAlertKind kind, const std::string& buttons,
                        const std::string& message)
{
    topProjectLabel_->setText(QString::fromStdString(GetLangString("Task", "strTask") + ": " + taskName));
    topActionLabel_->setText(QString::fromStdString(AlertHeadline(kind)));

    messageLabel_->setText(QString::fromStdString(message));
    // The height follows from wrapping the text at 400. A text 100 high makes the content 416 x
    // 116.
    messageLabel_->resize(kMessageWidth, messageLabel_->heightForWidth(kMessageWidth));
    messageLabel_->parentWidget()->resize(kMessageMargin * 2 + kMessageWidth,
                                          kMessageMargin * 2 + messageLabel_->height());

    for (QLabel* picture : pictures_) picture->hide();
    if (QLabel* picture = PictureFor(kind)) picture->show();

    escapeButton_ = nullptr;
    const int count = static_cast<int>(buttons.size());
    QWidget* previous = nullptr;
    for (int i = 0; i < count; ++i) {
        QPushButton* button = ButtonFor(buttons[static_cast<std::size_t>(i)]);
        if (!button) continue;  // an unknown letter still takes its place
        button->move(AlertButtonLeft(bottomPanel_->width(), count, i), kButtonTop);
        button->show();
        // The buttons were created in kButtons order; this makes Tab follow the order of the
        // letters instead.
        if (previous) setTabOrder(previous, button);
        previous = button;
        // The first letter's button takes Enter and the focus. If that letter is unknown, no other
        // button is given them here.
        if (i == 0) {
            button->setDefault(true);
            button->setFocus();
        }
        // The leftmost button that may answer Esc wins.
        if (!escapeButton_ && AlertButtonAnswersEscape(buttons[static_cast<std::size_t>(i)])) escapeButton_ = button;
    }
}

// QDialog's own reject would end with 0; callers get mrCancel instead. Plain Esc does not come
// this way, as keyPressEvent takes it first.
void TAlertsForm::reject()
{
    done(mrCancel);
}

void TAlertsForm::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Only an OK or Stop button answers Esc; without one, Esc does nothing.
        if (escapeButton_) escapeButton_->click();
        event->accept();
        return;
    }
    // Other keys keep QDialog's handling, such as Enter pressing the default button.
    QDialog::keyPressEvent(event);
}

int ShowAlertDialog(const std::string& taskName, TAlertKind kind, const std::string& buttons,
                    const std::string& message)
{
    TAlertsForm form;
    form.Setup(taskName, kind, buttons, message);
    TAlertPosition& position = AlertPosition();
    if (position.AlertLeft == -1 || position.AlertTop == -1) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect frame = form.frameGeometry();
            // The available area leaves out task bars and the like.
            frame.moveCenter(screen->availableGeometry().center());
            form.move(frame.topLeft());
        }
    } else {
        form.move(position.AlertLeft, position.AlertTop);
    }
    const int result = form.exec();
    // The form is closed but still alive, so its position can be read, whichever way it was
    // answered. x() and y() include the window frame, as move() does, so the next dialog does not
    // drift.
    position = {form.x(), form.y()};
    return result;
}

// Registers the function, not a form, so no dialog exists until an alert needs one.
void InstallAlertDialog()
{
    Alerter().SetDialog(ShowAlertDialog);
}
