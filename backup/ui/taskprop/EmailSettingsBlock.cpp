/*
 * Builds the grid of SMTP and message boxes and moves their contents to and from a plain value
 * struct. The constructor makes the widgets, SetValues fills them and Values reads them back;
 * TestMessage is built on Values, so a test uses what stands in the boxes, stored or not.
 * ApplyAuthentication sets the enabling of the user name and password boxes and is not called from
 * here, so the owner has to call it after loading and after a change of the tick.
 */
#include "backup/ui/taskprop/EmailSettingsBlock.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/taskprop/TaskPropPage.h"
#include "platform/core/QtText.h"

namespace {

// The buddy is given as a pointer, so a box has to be made before its label.
QLabel* label(QWidget* parent, const char* name, const char* text, QWidget* buddy = nullptr)
{
    auto* made = new QLabel(QString::fromUtf8(text), parent);
    made->setObjectName(QString::fromLatin1(name));
    if (buddy) made->setBuddy(buddy);
    return made;
}

QLabel* note(QWidget* parent, const char* name, const char* text)
{
    QLabel* made = label(parent, name, text);
    // The label's own palette is copied and one colour changed, so the rest of its look stays as
    // inherited.
    QPalette grey = made->palette();
    grey.setColor(QPalette::WindowText, Qt::gray);
    made->setPalette(grey);
    return made;
}

QLineEdit* edit(QWidget* parent, const char* name)
{
    auto* made = new QLineEdit(parent);
    made->setObjectName(QString::fromLatin1(name));
    return made;
}

}  // namespace

TEmailSettingsBlock::TEmailSettingsBlock(QWidget* parent) : QWidget(parent)
{
    setObjectName("EmailSettingsBlock");
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);

    server_ = edit(this, "EmailSMTPServerEdit");
    port_ = new QSpinBox(this);
    port_->setObjectName("EmailSMTPPortEdit");
    port_->setProperty(kUpDownNameProperty, QStringLiteral("EmailSMTPPortUpDown"));
    // The range is set before the value, because a spin box clamps a value to the range it has at
    // that moment.
    SetPortRange(port_, 0);
    port_->setValue(25);
    port_->setMinimumWidth(80);
    grid->addWidget(label(this, "EmailSMTPServerLabel", "SMTP Server:", server_), 0, 0);
    grid->addWidget(server_, 0, 1);
    grid->addWidget(label(this, "EmailSMTPPortLabel", "Port:", port_), 0, 2);
    grid->addWidget(port_, 0, 3);

    auth_ = new QCheckBox("Perform SMTP Authentication (RFC 2554)", this);
    auth_->setObjectName("EmailSMTPAuthCheckBox");
    grid->addWidget(auth_, 1, 0, 1, 4);
    user_ = edit(this, "EmailSMTPAuthUserEdit");
    password_ = edit(this, "EmailSMTPAuthPasswordEdit");
    MaskPasswordBox(password_);
    userLabel_ = label(this, "EmailSMTPAuthUserLabel", "User name:", user_);
    passwordLabel_ = label(this, "EmailSMTPAuthPasswordLabel", "Password:", password_);
    userLabel_->setIndent(18);
    passwordLabel_->setIndent(18);
    grid->addWidget(userLabel_, 2, 0);
    grid->addWidget(user_, 2, 1);
    grid->addWidget(passwordLabel_, 3, 0);
    grid->addWidget(password_, 3, 1);
    grid->setRowMinimumHeight(4, 8);

    // One message line: object names, caption and example text, and the address of the member that
    // receives the box. The loop below fills to_, from_ and subject_ through that address.
    struct Row {
        const char* label;
        const char* edit;
        const char* note;
        const char* caption;
        const char* example;
        QLineEdit** box;
    };
    const Row rows[] = {
        {"EmailToLabel", "EmailToEdit", "EmailToNoteLabel", "To:", "e.g. Alice Walker <alice@example.org>", &to_},
        {"EmailFromLabel", "EmailFromEdit", "EmailFromNoteLabel", "From:",
         "e.g. Backup Server <backup@example.org>", &from_},
        {"EmailSubjectLabel", "EmailSubjectEdit", "EmailSubjectNoteLabel", "Subject:",
         "e.g. Automatic Backup Notification", &subject_},
    };
    // Rows 0 to 4 are taken by the server, authentication and spacer rows. A message line uses two
    // rows, the box and its note, so the three start at 5, 7 and 9; the spacer is then row 11 and
    // the button row 12.
    int row = 5;
    for (const Row& r : rows) {
        *r.box = edit(this, r.edit);
        grid->addWidget(label(this, r.label, r.caption, *r.box), row, 0);
        grid->addWidget(*r.box, row, 1, 1, 3);
        grid->addWidget(note(this, r.note, r.example), row + 1, 1, 1, 3);
        row += 2;
    }
    grid->setRowMinimumHeight(row++, 8);
    test_ = new QPushButton("Send Test &Email", this);
    test_->setObjectName("EmailTestButton");
    // In a dialog an auto-default button can be pressed by Enter, which would send a test mail
    // from a text box.
    test_->setAutoDefault(false);
    grid->addWidget(test_, row, 1, Qt::AlignLeft);
}

TTaskPropEmailBoxes TEmailSettingsBlock::Values() const
{
    TTaskPropEmailBoxes v;
    v.server = server_->text().toStdString();
    v.port = port_->value();
    v.authUse = auth_->isChecked();
    v.user = user_->text().toStdString();
    v.password = password_->text().toStdString();
    v.to = to_->text().toStdString();
    v.from = from_->text().toStdString();
    v.subject = subject_->text().toStdString();
    return v;
}

void TEmailSettingsBlock::SetValues(const TTaskPropEmailBoxes& v)
{
    server_->setText(platform::toQString(v.server));
    // Goes through SetSpinValue, not setValue, which would clamp a port outside the range.
    SetSpinValue(port_, v.port);
    auth_->setChecked(v.authUse);
    user_->setText(platform::toQString(v.user));
    password_->setText(platform::toQString(v.password));
    to_->setText(platform::toQString(v.to));
    from_->setText(platform::toQString(v.from));
    subject_->setText(platform::toQString(v.subject));
}

TTestEmail TEmailSettingsBlock::TestMessage() const
{
    const TTaskPropEmailBoxes v = Values();
    // Filled by position, so this order has to match the field order of TTestEmail; several
    // neighbours are strings, and a swap among them would still compile.
    return {v.to, v.from, v.subject, v.password, v.user, v.authUse, v.server, v.port};
}

void TEmailSettingsBlock::ApplyAuthentication(bool allowed)
{
    // The tick counts only while the owner allows it. With allowed false the boxes are greyed and
    // the tick itself keeps its state for later.
    const bool on = allowed && auth_->isChecked();
    for (QWidget* control : std::initializer_list<QWidget*>{userLabel_, user_, passwordLabel_, password_})
        control->setEnabled(on);
    // The colour is painted as well as the enabling, so both have to change together here.
    const TControlPaint paint = on ? TControlPaint::Window : TControlPaint::ButtonFace;
    PaintControl(user_, paint);
    PaintControl(password_, paint);
}
