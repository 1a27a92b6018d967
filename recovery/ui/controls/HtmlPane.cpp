/*
 * Shows local pages and sorts the clicks on their links. A clicked link goes first to the
 * installed handler, then by its scheme to the shell or back into Navigate; a link that fits none
 * of these does nothing.
 */
#include "recovery/ui/controls/HtmlPane.h"

#include <QFileInfo>

#include "platform/shell/Shell.h"

namespace recovery::ui {

CHtmlPane::CHtmlPane(QWidget* parent) : QTextBrowser(parent)
{
    // Links are decided here: the pane never leaves the program's pages.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    connect(this, &QTextBrowser::anchorClicked, this, &CHtmlPane::onAnchor);
}

bool CHtmlPane::IsWebOrMail(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "ftp";
}

bool CHtmlPane::Navigate(const QUrl& url)
{
    lastUrl_ = url;
    // Only local files are tested for existence; other addresses go to setSource and count as
    // shown.
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isFile()) {
        clear();
        return false;
    }
    setSource(url);
    return true;
}

void CHtmlPane::onAnchor(const QUrl& url)
{
    // Relative links become full addresses here, since the handler and the scheme test need them.
    const QUrl target = source().resolved(url);
    if (linkHandler_ && linkHandler_(target)) return;
    if (IsWebOrMail(target)) {
        platform::shell::currentShell()->open(target.toString().toStdString());  // failures are not reported
        return;
    }
    if (target.isLocalFile()) Navigate(target);
}

}  // namespace recovery::ui
