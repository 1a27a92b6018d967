/*
 * Shows help pages in one reusable window and carries out requests on it. QtHelpService::request
 * resolves the command to a page, makes the window if there is none and calls ShowPage, which
 * remembers the folder, adopts a running modal dialog as owner, loads the page and places the
 * window. Later navigation by link or button is checked against the folder of the latest request.
 * The service holds the window through a QPointer because Qt deletes a window along with the
 * dialog that owns it.
 */
#include "platform/help/widgets/QtHelpService.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QTextBrowser>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/help/widgets/HelpWindowPlacement.h"
#include "platform/shell/Shell.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace platform::help {

namespace {

QUrl urlOf(const HelpPage& page)
{
    QUrl url = QUrl::fromLocalFile(QString::fromStdString(page.file.string()));
    if (!page.fragment.empty()) url.setFragment(QString::fromStdString(page.fragment));
    return url;
}

// The margins the window manager adds around a shown window.
QMargins frameMarginsOf(const QWidget& window)
{
    const QRect frame = window.frameGeometry();
    const QRect inside = window.geometry();
    return {inside.left() - frame.left(), inside.top() - frame.top(), frame.right() - inside.right(),
            frame.bottom() - inside.bottom()};
}

}  // namespace

HelpWindow::HelpWindow() : QWidget(nullptr, Qt::Window), browser_(new QTextBrowser(this))
{
    setObjectName("HelpWindow");
    setWindowTitle("Help");
    browser_->setObjectName("HelpBrowser");
    // The browser still reports clicks through anchorClicked but does not navigate by itself, so
    // each clicked link passes through openLink and its folder check.
    browser_->setOpenLinks(false);
    auto* bar = new QToolBar(this);
    bar->setObjectName("HelpToolBar");
    bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    contents_ = bar->addAction("Contents");
    contents_->setObjectName("HelpContents");
    index_ = bar->addAction("Index");
    index_->setObjectName("HelpIndex");
    bar->addSeparator();
    back_ = bar->addAction("Back");
    back_->setObjectName("HelpBack");
    // Back and Forward start disabled and follow the browser's history signals connected below.
    back_->setEnabled(false);
    forward_ = bar->addAction("Forward");
    forward_->setObjectName("HelpForward");
    forward_->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(browser_, 1);
    resize(760, 560);

    // A null name stands for the start page of the help file.
    connect(contents_, &QAction::triggered, this, [this] { showFolderPage(nullptr); });
    connect(index_, &QAction::triggered, this, [this] { showFolderPage(kHelpIndexPage); });
    connect(back_, &QAction::triggered, browser_, &QTextBrowser::backward);
    connect(forward_, &QAction::triggered, browser_, &QTextBrowser::forward);
    connect(browser_, &QTextBrowser::backwardAvailable, back_, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::forwardAvailable, forward_, &QAction::setEnabled);
    connect(browser_, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) { openLink(link); });
    connect(browser_, &QTextBrowser::sourceChanged, this, [this] {
        const QString title = browser_->documentTitle();
        setWindowTitle(title.isEmpty() ? QStringLiteral("Help") : title);
    });
}

void HelpWindow::ShowPage(const std::filesystem::path& helpFile, const HelpPage& page, QWidget* caller)
{
    helpFile_ = helpFile;
    folder_ = helpFile.parent_path();
    // Done before show(), because changing the parent hides the window.
    followModalDialog();
    browser_->setSource(urlOf(page));
    // `placed_` stays false when no screen was found, so the next request tries again.
    if (!placed_) placeBeside(caller);
    show();
    raise();
    activateWindow();
}

std::filesystem::path HelpWindow::CurrentPage() const
{
    const QUrl source = browser_->source();
    // Before the first page the source is an empty URL, which is not a local file.
    return source.isLocalFile() ? std::filesystem::path(source.toLocalFile().toStdString()) : std::filesystem::path();
}

void HelpWindow::showFolderPage(const char* name)
{
    std::optional<HelpPage> page;
    if (name) {
        // Both branches check the disk again, since the file may have gone since the request; the
        // current page then stays.
        page = topicPage(folder_, name);
    } else if (const auto file = readablePageInside(folder_, helpFile_)) {
        page = HelpPage{*file, {}};
    }
    if (page) browser_->setSource(urlOf(*page));
}

void HelpWindow::openLink(const QUrl& link)
{
    // Relative links count from the page shown: on "/h/files/a.html", "b.html#x" becomes
    // "/h/files/b.html#x", and a bare "#x" stays on the same page.
    const QUrl target = browser_->source().resolved(link);
    if (target.isLocalFile()) {
        // Pages of the help folder only; a link leading out shows nothing.
        if (const auto file = readablePageInside(folder_, target.toLocalFile().toStdString()))
            browser_->setSource(urlOf({*file, target.fragment().toStdString()}));
        return;
    }
    shell::currentShell()->open(target.toString().toStdString());
}

void HelpWindow::placeBeside(QWidget* caller)
{
    if (!caller) caller = QApplication::activeModalWidget();
    if (!caller) caller = QApplication::activeWindow();
    // Without a visible window to stand beside, the help window is centred on the primary screen.
    if (caller == this || (caller && !caller->isVisible())) caller = nullptr;
    QScreen* screen = caller ? caller->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    // Not shown yet, the window's own frame is unknown: the caller's frame,
    // drawn by the same window manager, stands for it.
    const QMargins frame = caller ? frameMarginsOf(*caller->window()) : QMargins();
    const QRect placed = helpWindowFrame(caller ? caller->window()->frameGeometry() : QRect(),
                                         screen->availableGeometry(), size(), frame);
    // The placed rectangle includes the frame, so the margins come off again. With margins of 4,
    // 30, 4 and 4, a window of 760 by 560 is placed as 768 by 594 and gets its 760 by 560 back,
    // unless the screen was smaller.
    resize(placed.size().shrunkBy(frame));
    // A window's position is its frame's.
    move(placed.topLeft());
    placed_ = true;
}

void HelpWindow::followModalDialog()
{
    QWidget* modal = QApplication::activeModalWidget();
    // With neither a dialog nor an owner both sides are null, so this also covers the ordinary
    // case and avoids a needless reparent.
    if (modal == this || modal == parentWidget()) return;
    if (modalOwner_) modalOwner_->removeEventFilter(this);
    modalOwner_ = modal;
    reparent(modal);
    // Watched so that eventFilter can detach the window when the dialog is hidden; a dialog
    // deletes its child windows when it is destroyed.
    if (modal) modal->installEventFilter(this);
}

void HelpWindow::reparent(QWidget* owner)
{
    // Read before setParent, which hides the window. geometry() leaves out the window manager's
    // frame, and so does setGeometry(), so the two restore the same place.
    const QRect frame = geometry();
    const bool visible = isVisible();
    // Qt::Window keeps it a top-level window; without the flag it would be drawn inside its owner.
    setParent(owner, Qt::Window);
    // Before it was first placed there is no place to keep: setting one
    // would pin the window to the screen's corner.
    if (placed_) setGeometry(frame);
    if (visible) show();
}

bool HelpWindow::eventFilter(QObject* watched, QEvent* event)
{
    // The dialog ends: the window stays, on its own again.
    if (watched == modalOwner_ && (event->type() == QEvent::Hide || event->type() == QEvent::Destroy)) {
        modalOwner_->removeEventFilter(this);
        modalOwner_ = nullptr;
        reparent(nullptr);
    }
    return QWidget::eventFilter(watched, event);
}

QtHelpService::~QtHelpService()
{
    // The pointer is null if the window has already gone, and deleting null does nothing.
    delete window_.data();
}

ui::WindowHandle QtHelpService::request(ui::WindowHandle owner, const std::string& fileText, HelpCommand command,
                                       std::uintptr_t)
{
    if (command == HelpCommand::CloseAll) {
        // Deleting clears the QPointer, so the next request builds a new window with an empty
        // history and places it afresh.
        delete window_.data();
        return nullptr;
    }
    // Resolved before the window is touched: a request that fails creates no window and leaves an
    // open one on its page.
    const auto page = pageForCommand(fileText, command);
    if (!page) return nullptr;
    if (!window_) window_ = new HelpWindow;
    // The start file is passed along because the page may lie in a subfolder, from which the help
    // folder could not be told.
    window_->ShowPage(splitHelpFileText(fileText).file, *page, ui::widgetOf(owner));
    return ui::windowHandle(window_);
}

}  // namespace platform::help
