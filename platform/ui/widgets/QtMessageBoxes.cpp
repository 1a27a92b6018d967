/*
 * Shows a message request as a modal Qt box, translating icons and buttons on the way in and the
 * pressed button on the way out. show hands the request to the main thread, where showOnMainThread
 * builds the box, runs it and passes the result to fromQt. Nothing is kept between calls.
 */
#include "platform/ui/widgets/QtMessageBoxes.h"

#include <QApplication>
#include <QMessageBox>

#include "platform/core/MainThread.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace platform::ui {
namespace {

QMessageBox::Icon toQt(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::Information: return QMessageBox::Information;
    case MessageIcon::Warning: return QMessageBox::Warning;
    case MessageIcon::Error: return QMessageBox::Critical;
    case MessageIcon::Question: return QMessageBox::Question;
    case MessageIcon::None: break;
    }
    // Reached by None, and by a value outside the enumeration.
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons toQt(MessageButtons buttons)
{
    switch (buttons) {
    case MessageButtons::Ok: return QMessageBox::Ok;
    case MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MessageButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
    case MessageButtons::AbortRetryIgnore: return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    // Reached only by a value outside the enumeration; the box still gets a button to close it.
    return QMessageBox::Ok;
}

MessageAnswer fromQt(int button, MessageButtons buttons)
{
    switch (button) {
    case QMessageBox::Ok: return MessageAnswer::Ok;
    case QMessageBox::Cancel: return MessageAnswer::Cancel;
    case QMessageBox::Abort: return MessageAnswer::Abort;
    case QMessageBox::Retry: return MessageAnswer::Retry;
    case QMessageBox::Ignore: return MessageAnswer::Ignore;
    case QMessageBox::Yes: return MessageAnswer::Yes;
    case QMessageBox::No: return MessageAnswer::No;
    // A result that matches no listed button is treated as the box being dismissed.
    default: return dismissAnswer(buttons);
    }
}

MessageAnswer showOnMainThread(const MessageRequest& request)
{
    QWidget* owner = request.owner ? widgetOf(request.owner) : QApplication::activeWindow();
    QMessageBox box(toQt(request.icon), QString::fromStdString(request.caption),
                    QString::fromStdString(request.text), toQt(request.buttons), owner);
    box.setObjectName("MessageBox");
    // Escape or closing the window then comes back from exec as No, so a dismissed question is not
    // taken for consent.
    if (request.buttons == MessageButtons::YesNo) box.setEscapeButton(QMessageBox::No);
    return fromQt(box.exec(), request.buttons);
}

}  // namespace

MessageAnswer QtMessageBoxes::show(const MessageRequest& request)
{
    // Stands as the answer should the call below return without setting one.
    MessageAnswer answer = dismissAnswer(request.buttons);
    platform::runInMainThread([&] { answer = showOnMainThread(request); });
    return answer;
}

void QtMessageBoxes::beep()
{
    platform::runInMainThread([] { QApplication::beep(); });
}

}  // namespace platform::ui
