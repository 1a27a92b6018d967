#pragma once

// The help window: one top-level window with the pages in a QTextBrowser and
// Contents, Index, Back and Forward, reused and raised for every request.
// Links to pages of the help folder stay in it; other addresses go to the
// desktop through platform::shell. Opened while a modal dialog runs, the
// window belongs to that dialog for as long as it runs, so the dialog does
// not block it.

#include <QPointer>
#include <QWidget>
#include <filesystem>

#include "platform/help/HelpService.h"

class QAction;
class QTextBrowser;
class QUrl;

namespace platform::help {

class HelpWindow : public QWidget {
public:
    HelpWindow();

    // Shows the page of the help folder whose start page is `helpFile`; the
    // first time beside `caller` (null: the active window).
    void ShowPage(const std::filesystem::path& helpFile, const HelpPage& page, QWidget* caller = nullptr);

    QTextBrowser* Browser() const { return browser_; }
    QAction* ContentsAction() const { return contents_; }
    QAction* IndexAction() const { return index_; }
    QAction* BackAction() const { return back_; }
    QAction* ForwardAction() const { return forward_; }
    // The page shown (canonical), empty before the first.
    std::filesystem::path CurrentPage() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void openLink(const QUrl& link);
    void showFolderPage(const char* name);
    // Belongs to the running modal dialog, or to nobody once none runs.
    void followModalDialog();
    // Becomes a window of its own again (or of `owner`), where it was.
    void reparent(QWidget* owner);
    void placeBeside(QWidget* caller);

    QTextBrowser* browser_;
    QAction* contents_;
    QAction* index_;
    QAction* back_;
    QAction* forward_;
    std::filesystem::path helpFile_;
    std::filesystem::path folder_;
    QPointer<QWidget> modalOwner_;
    // Placed once; afterwards it stays where the user leaves it.
    bool placed_ = false;
};

class QtHelpService final : public HelpService {
public:
    QtHelpService() = default;
    ~QtHelpService() override;
    QtHelpService(const QtHelpService&) = delete;
    QtHelpService& operator=(const QtHelpService&) = delete;

    ui::WindowHandle request(ui::WindowHandle owner, const std::string& fileText, HelpCommand command,
                             std::uintptr_t data) override;

    // The window, once a request has made it (null after close-all).
    HelpWindow* Window() const { return window_; }

private:
    // Deleted by the viewer, or with a modal dialog it belonged to.
    QPointer<HelpWindow> window_;
};

}  // namespace platform::help
