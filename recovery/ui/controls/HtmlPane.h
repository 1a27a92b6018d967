#pragma once

// A small pane that shows one of the program's own HTML pages (the wizard's
// side bar, the start page, the legend). Pages inside the program folder are
// followed in the pane; web and mail addresses open through the shell
// instead. A page that cannot be read leaves the pane blank.

#include <QTextBrowser>
#include <QUrl>

#include <functional>

namespace recovery::ui {

class CHtmlPane : public QTextBrowser {
    Q_OBJECT
public:
    explicit CHtmlPane(QWidget* parent = nullptr);

    // Shows the page; false (and a blank pane) when a local page is missing.
    bool Navigate(const QUrl& url);
    // The last page the pane navigated to (kept also when it was missing).
    QUrl LastUrl() const { return lastUrl_; }

    static bool IsWebOrMail(const QUrl& url);

    // Sees every clicked link first; true when it took care of the link
    // (the program's own "help:" links, for one).
    void SetLinkHandler(std::function<bool(const QUrl&)> handler) { linkHandler_ = std::move(handler); }

private:
    void onAnchor(const QUrl& url);

    QUrl lastUrl_;
    std::function<bool(const QUrl&)> linkHandler_;
};

}  // namespace recovery::ui
