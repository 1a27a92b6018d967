/*
 * Sends one test message on a worker thread while the main thread spins a local event loop, then
 * reports the outcome in a message box. SendTestEmail prepares the text, hands the send to
 * RunWhileWaiting and reads back an optional: empty for a refused second run, otherwise the
 * answer. The wait is guarded by a busy flag, an override cursor and an application-wide event
 * filter, which are undone in reverse order before the box appears, so the box can take input.
 */
#include "backup/ui/taskprop/TestEmail.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QWidget>

#include <exception>
#include <thread>

#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace {

// Drops what the user does to any window while a send is under way; the
// events are not kept for later, so a click meanwhile never sends again.
class InputBlocker : public QObject {
public:
    // A filter on the application object sees main-thread events before their receivers do, so one
    // blocker covers every window.
    InputBlocker() { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::Close:
            return true;
        default:
            return false;
        }
    }
};

bool& waiting()
{
    static bool busy = false;  // main thread only
    return busy;
}

}  // namespace

std::string TestEmailBody()
{
    return GetLangString("If you see this text in your email client - \nthe test message from Vellumkeep delivered "
                         "successfully!",
                         "strEmailTest");
}

std::optional<bool> RunWhileWaiting(const std::function<bool()>& work)
{
    if (waiting()) return std::nullopt;
    waiting() = true;
    // Restores the cursor and the flag even when an exception leaves the function. It is declared
    // before the blocker, so the blocker is removed first.
    struct Done {
        ~Done()
        {
            QApplication::restoreOverrideCursor();
            waiting() = false;
        }
    } done;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    InputBlocker blocker;

    QEventLoop loop;
    bool answer = false;
    std::thread worker([&] {
        try {
            answer = work();
        } catch (const std::exception&) {
            answer = false;
        }
        // The loop lives until this queued call has ended it.
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // If the work ends before exec() starts, the queued quit waits in this thread's event queue
    // and ends the loop once it runs. The join then makes the worker's write to answer visible
    // here.
    loop.exec();
    worker.join();
    return answer;
}

std::optional<bool> SendTestEmail(const TTestEmail& mail, QWidget* owner)
{
    const std::string body = TestEmailBody();
    // The lambda can hold references because RunWhileWaiting joins the worker before it returns.
    const std::optional<bool> sent = RunWhileWaiting([&] {
        return SendEmail(mail.to, mail.from, mail.subject, mail.password, mail.user, mail.useAuthentication,
                         mail.server, mail.port, body);
    });
    if (!sent) return std::nullopt;
    const platform::ui::WindowHandle handle = platform::ui::windowHandle(owner ? owner->window() : nullptr);
    if (*sent)
        platform::ui::showMessage(GetLangString("Information", "strInformation"),
                                  GetLangString("It seems that email was successfully sent. Please check your "
                                                "mailbox using your foworite email client to !",
                                                "strEmailCheckMailbox"),
                                  platform::ui::MessageIcon::Information, platform::ui::MessageButtons::Ok, handle);
    else
        platform::ui::showMessage(GetLangString("Error", "strError"),
                                  GetLangString("Email can't be sent!", "strEmailCantSend"),
                                  platform::ui::MessageIcon::Error, platform::ui::MessageButtons::Ok, handle);
    return sent;
}
