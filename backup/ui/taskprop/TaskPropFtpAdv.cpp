/*
 * Edits the proxy and retry settings of an FTP connection in a modal dialog with two tabs. The
 * constructor gives each control a fixed object name, and loading, storing and enabling all find
 * the controls again by that name, so a renamed control must be renamed in each of those places.
 * Toggling either proxy tick runs CheckState, which applies the list worked out by
 * FtpAdvControlStates. EditFtpAdvancedSettings ties it together: fill from the record, run the
 * dialog, write back only after OK.
 */
#include "backup/ui/taskprop/TaskPropFtpAdv.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "backup/model/TaskTypes.h"
#include "backup/model/widgets/TranslateForms.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/taskprop/TaskPropPage.h"

namespace {

// The Destination page's topic: the dialog has none of its own.
constexpr const char* kHelpKeyword = "/files/task.destination.html";

// The buddy has to exist already, which is why the callers create the input before its caption
// even though the caption stands first in the row.
QLabel* label(QWidget* parent, const char* name, const char* text, QWidget* buddy)
{
    auto* caption = new QLabel(QString::fromUtf8(text), parent);
    caption->setObjectName(QString::fromLatin1(name));
    caption->setBuddy(buddy);
    return caption;
}

QLineEdit* edit(QWidget* parent, const char* name)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QString::fromLatin1(name));
    return box;
}

// A number box with its up-down, 0 to 32767 unless a port.
QSpinBox* number(QWidget* parent, const char* editName, const char* upDownName)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(editName));
    // One spin box stands for two names: the edit's is its object name, the up-down's is kept only
    // as a property.
    box->setProperty(kUpDownNameProperty, QString::fromLatin1(upDownName));
    box->setRange(0, 32767);
    return box;
}

// Searches the whole tree below the form and returns null when no object has both this name and
// this type. Most callers use the result directly, so a name in this file must match the
// constructor's letter for letter.
template <class W>
W* child(const QObject& form, const char* name)
{
    return form.findChild<W*>(QString::fromLatin1(name));
}

}  // namespace

// Works on the two ticks alone and touches no widget. The login and password need both ticks: with
// (true, false) the first six entries are enabled and the last four are not, and with (false,
// true) all ten are off. The "Use proxy" tick is not in the list, so it can always be set again.
std::vector<TTaskPropControlState> FtpAdvControlStates(bool proxyUse, bool proxyAuthUse)
{
    std::vector<TTaskPropControlState> states;
    auto add = [&states](const char* name, bool enabled, bool painted) {
        TTaskPropControlState& s = states.emplace_back();
        s.name = name;
        s.enabled = enabled;
        // Only the text and number inputs change their background; for labels and the tick the
        // paint value is left as it was created.
        if (painted) s.paint = enabled ? TControlPaint::Window : TControlPaint::ButtonFace;
    };
    const bool auth = proxyUse && proxyAuthUse;
    add("ProxyAddressLabel", proxyUse, false);
    add("ProxyAddressEdit", proxyUse, true);
    add("ProxyPortLabel", proxyUse, false);
    add("ProxyPortEdit", proxyUse, true);
    add("ProxyPortUpDown", proxyUse, false);
    add("ProxyAuthUseCheckBox", proxyUse, false);
    add("ProxyAuthLoginLabel", auth, false);
    add("ProxyAuthLoginEdit", auth, true);
    add("ProxyAuthPasswordLabel", auth, false);
    add("ProxyAuthPasswordEdit", auth, true);
    return states;
}

TTaskFTPAdvForm::TTaskFTPAdvForm(QWidget* parent) : QDialog(parent)
{
    setObjectName("TaskFTPAdvForm");
    setWindowTitle("Advanced FTP Settings");
    setProperty(kHelpKeywordProperty, QString::fromLatin1(kHelpKeyword));
    setWindowFlags((windowFlags() | Qt::Dialog) & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    pages_ = new QTabWidget(this);
    pages_->setObjectName("FtpAdvPageControl");
    layout->addWidget(pages_);

    auto* proxy = new QWidget(pages_);
    proxy->setObjectName("ProxyTabSheet");
    auto* proxyLayout = new QGridLayout(proxy);
    auto* proxyUse = new QCheckBox("Use proxy", proxy);
    proxyUse->setObjectName("ProxyUseCheckBox");
    proxyLayout->addWidget(proxyUse, 0, 0, 1, 3);
    QLineEdit* address = edit(proxy, "ProxyAddressEdit");
    proxyLayout->addWidget(label(proxy, "ProxyAddressLabel", "Address:", address), 1, 0);
    proxyLayout->addWidget(address, 1, 1, 1, 2);
    QSpinBox* port = number(proxy, "ProxyPortEdit", "ProxyPortUpDown");
    // The port's own range goes in before the value, because a spin box clamps a value to the
    // range in force at that moment.
    SetPortRange(port, 0);
    port->setValue(21);
    proxyLayout->addWidget(label(proxy, "ProxyPortLabel", "Port:", port), 2, 0);
    proxyLayout->addWidget(port, 2, 1);
    auto* authUse = new QCheckBox("Authorize on proxy", proxy);
    authUse->setObjectName("ProxyAuthUseCheckBox");
    proxyLayout->addWidget(authUse, 3, 0, 1, 3);
    QLineEdit* login = edit(proxy, "ProxyAuthLoginEdit");
    proxyLayout->addWidget(label(proxy, "ProxyAuthLoginLabel", "Login:", login), 4, 0);
    proxyLayout->addWidget(login, 4, 1, 1, 2);
    QLineEdit* password = edit(proxy, "ProxyAuthPasswordEdit");
    MaskPasswordBox(password);
    proxyLayout->addWidget(label(proxy, "ProxyAuthPasswordLabel", "Password:", password), 5, 0);
    proxyLayout->addWidget(password, 5, 1, 1, 2);
    proxyLayout->setColumnStretch(2, 1);
    // Row 6 is empty and takes the spare height, which keeps the rows above it together at the
    // top.
    proxyLayout->setRowStretch(6, 1);
    pages_->addTab(proxy, "&Proxy");

    auto* options = new QWidget(pages_);
    options->setObjectName("FtpOptionsTabSheet");
    auto* optionsLayout = new QGridLayout(options);
    auto* optionsLabel = new QLabel("Options:", options);
    optionsLabel->setObjectName("FtpOptionsLabel");
    optionsLayout->addWidget(optionsLabel, 0, 0, 1, 2);
    // Each entry makes one number box and its caption. A new entry also needs a line in LoadFrom
    // and one in StoreTo, as those name the boxes one by one.
    const struct {
        const char* edit;
        const char* upDown;
        const char* label;
        const char* text;
    } numbers[] = {
        {"ReconnectRetriesEdit", "ReconnectRetriesUpDown", "ReconnectRetriesLabel", "Number of FTP reconnect retries"},
        {"PauseBeforeRetryEdit", "PauseBeforeRetryUpDown", "PauseBeforeRetryLabel", "Pause before each retry (s)"},
        {"TimeOutEdit", "TimeOutUpDown", "TimeOutLabel", "Time out (s)"},
    };
    int row = 1;
    for (const auto& n : numbers) {
        QSpinBox* box = number(options, n.edit, n.upDown);
        optionsLayout->addWidget(box, row, 0);
        optionsLayout->addWidget(label(options, n.label, n.text, box), row, 1);
        ++row;
    }
    optionsLayout->setColumnStretch(1, 1);
    // After the three entries row is 4, the first empty row, and it takes the spare height.
    optionsLayout->setRowStretch(row, 1);
    pages_->addTab(options, "&Options");

    AddOkCancelHelpButtons(*this, layout);
    // Setting a tick from the record runs the rules as a click does.
    for (QCheckBox* tick : {proxyUse, authUse}) connect(tick, &QCheckBox::toggled, this, [this] { CheckState(); });

    // The options tab is the one shown on opening, although the proxy tab was added first.
    pages_->setCurrentWidget(options);
    setMinimumWidth(380);
    // Has to come last: CheckState looks up both ticks by name and uses them without a null test.
    FormCreate();
}

void TTaskFTPAdvForm::FormCreate()
{
    TranslateForms(this);
    // Needed even though the ticks run the same rules. A check box emits toggled only on a change,
    // so loading a record with both ticks off would not trigger them, and the proxy controls would
    // stay enabled.
    CheckState();
}

void TTaskFTPAdvForm::CheckState()
{
    const bool proxyUse = child<QCheckBox>(*this, "ProxyUseCheckBox")->isChecked();
    const bool authUse = child<QCheckBox>(*this, "ProxyAuthUseCheckBox")->isChecked();
    for (const TTaskPropControlState& state : FtpAdvControlStates(proxyUse, authUse)) {
        auto* control = child<QWidget>(*this, state.name.c_str());
        // The list names ProxyPortUpDown, which is no widget of its own here but a property of the
        // spin box, so that lookup finds nothing and is passed over.
        if (!control) continue;
        // An entry that says nothing about enabling leaves the control enabled.
        control->setEnabled(state.enabled.value_or(true));
        PaintControl(control, state.paint);
    }
}

// Values go into disabled controls too, so a stored proxy address is there to see when the proxy
// is switched off. The rules run by the ticks change enabling and colour, never the values, and so
// the order of these lines does not affect the result.
void TTaskFTPAdvForm::LoadFrom(const TFtpServerConnection& ftp)
{
    child<QCheckBox>(*this, "ProxyUseCheckBox")->setChecked(ftp.ProxyUse);
    child<QLineEdit>(*this, "ProxyAddressEdit")->setText(QString::fromStdString(ftp.ProxyAddress));
    SetSpinValue(child<QSpinBox>(*this, "ProxyPortEdit"), ftp.ProxyPort);
    child<QCheckBox>(*this, "ProxyAuthUseCheckBox")->setChecked(ftp.ProxyAuthUse);
    child<QLineEdit>(*this, "ProxyAuthLoginEdit")->setText(QString::fromStdString(ftp.ProxyAuthLogin));
    child<QLineEdit>(*this, "ProxyAuthPasswordEdit")->setText(QString::fromStdString(ftp.ProxyAuthPassword));
    SetSpinValue(child<QSpinBox>(*this, "ReconnectRetriesEdit"), ftp.ReconnectRetries);
    SetSpinValue(child<QSpinBox>(*this, "PauseBeforeRetryEdit"), ftp.PauseBeforeRetry);
    SetSpinValue(child<QSpinBox>(*this, "TimeOutEdit"), ftp.TimeOut);
}

// Disabled controls are written back like the others, so turning the proxy off and on again keeps
// its address and login. Fields of the record that have no control here are left alone.
void TTaskFTPAdvForm::StoreTo(TFtpServerConnection& ftp) const
{
    ftp.ProxyUse = child<QCheckBox>(*this, "ProxyUseCheckBox")->isChecked();
    ftp.ProxyAddress = child<QLineEdit>(*this, "ProxyAddressEdit")->text().toStdString();
    ftp.ProxyPort = child<QSpinBox>(*this, "ProxyPortEdit")->value();
    ftp.ProxyAuthUse = child<QCheckBox>(*this, "ProxyAuthUseCheckBox")->isChecked();
    ftp.ProxyAuthLogin = child<QLineEdit>(*this, "ProxyAuthLoginEdit")->text().toStdString();
    ftp.ProxyAuthPassword = child<QLineEdit>(*this, "ProxyAuthPasswordEdit")->text().toStdString();
    ftp.ReconnectRetries = child<QSpinBox>(*this, "ReconnectRetriesEdit")->value();
    ftp.PauseBeforeRetry = child<QSpinBox>(*this, "PauseBeforeRetryEdit")->value();
    ftp.TimeOut = child<QSpinBox>(*this, "TimeOutEdit")->value();
}

bool EditFtpAdvancedSettings(TFtpServerConnection& ftp)
{
    // The form works on its own copies of the values, so closing it by any way other than OK
    // simply drops them.
    TTaskFTPAdvForm form(QApplication::activeModalWidget());
    form.LoadFrom(ftp);
    if (form.exec() != QDialog::Accepted) return false;
    form.StoreTo(ftp);
    return true;
}
