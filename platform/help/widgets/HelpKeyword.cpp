/*
 * Attaches help keywords to widgets and turns a plain F1 into a handler call with the nearest
 * keyword. The keyword sits in a widget property and is looked up along the parent chain when the
 * key arrives. The filter's constructor only stores the handler; installing the filter is left to
 * its creator.
 */
#include "platform/help/widgets/HelpKeyword.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QVariant>
#include <QWidget>

namespace platform::help {

namespace {

bool isPlainF1(const QEvent* event)
{
    // The cast relies on eventFilter having let through key events only.
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_F1 && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

void SetHelpKeyword(QWidget* widget, std::string_view keyword)
{
    widget->setProperty(kHelpKeywordProperty, QString::fromUtf8(keyword.data(), static_cast<int>(keyword.size())));
}

std::string HelpKeywordOf(const QWidget* widget)
{
    for (; widget; widget = widget->parentWidget()) {
        // An empty keyword counts as none, so the search goes on to the parent.
        const QString keyword = widget->property(kHelpKeywordProperty).toString();
        if (!keyword.isEmpty()) return keyword.toStdString();
    }
    return {};
}

void PostHelpKey(QWidget* window)
{
    QWidget* target = window->focusWidget();
    if (!target) target = window;
    // Allocated with new because postEvent takes ownership of the event.
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier));
}

HelpKeyFilter::HelpKeyFilter(Handler handler, QObject* parent) : QObject(parent), handler_(std::move(handler)) {}

bool HelpKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type != QEvent::KeyPress && type != QEvent::ShortcutOverride) || !watched->isWidgetType() ||
        !isPlainF1(event))
        return false;
    if (type == QEvent::ShortcutOverride) {
        // Accepted, the key comes as a key press instead of firing a shortcut.
        event->accept();
        return true;
    }
    const std::string keyword = HelpKeywordOf(static_cast<QWidget*>(watched));
    if (!keyword.empty() && handler_) handler_(keyword);
    // Consumed even when no keyword was found.
    return true;
}

}  // namespace platform::help
