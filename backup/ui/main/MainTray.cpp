// TVellumkeepMainForm: the tray icon with its menu, the start in the tray,
// and the tips panel.

#include <QAction>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "backup/model/Settings.h"
#include "backup/ui/main/Main.h"
#include "backup/ui/main/ProgramImages.h"
#include "backup/ui/main/TipsText.h"
#include "platform/ui/SystemTray.h"

namespace {

// A label that acts on a left click.
class LinkLabel : public QLabel {
public:
    // An empty onClick is allowed: the label then only looks like a link, because the release
    // handler tests it before calling.
    LinkLabel(const char* name, const QString& text, std::function<void()> onClick, QWidget* parent)
        : QLabel(text, parent), onClick_(std::move(onClick))
    {
        setObjectName(name);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet("color: #0000cc; text-decoration: underline;");
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The button must come up inside the label, so a press that is dragged off and let go
        // elsewhere does nothing. The base class still uses the label after the call, so onClick_
        // must not delete it.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick_)
            onClick_();
        QLabel::mouseReleaseEvent(event);
    }

private:
    std::function<void()> onClick_;
};

}  // namespace

// Fills the menu from actions looked up by name, then hands it to the icon. trayIcon_ and the
// actions must exist before this runs.
void TVellumkeepMainForm::setUpTray()
{
    QMenu* menu = PopupMenu("TrayPopupMenu");
    // A "-" stands for a separator. Only the first character is tested, so an action whose name
    // began with a dash would turn into a separator too.
    for (const char* name : {"actOtherTrayShow", "actOtherTrayHide", "-", "actOtherTrayPauseAllTasks", "-",
                             "actOtherTrayHelpContents", "actOtherTrayAbout", "-", "actOtherTrayExit"}) {
        if (*name == '-')
            menu->addSeparator();
        else
            menu->addAction(Action(name));
    }
    menu->setDefaultAction(Action("actOtherTrayShow"));
    trayIcon_->SetToolTip("Vellumkeep");
    trayIcon_->SetContextMenu(menu);
    // Activating the icon runs the same command as the menu's default entry, so both ways of
    // bringing the window back behave alike.
    trayIcon_->OnActivated = [this] { runCommand(&TVellumkeepMainForm::actOtherTrayShowExecute); };
}

// Decides once how the window first appears. The flag turns later ticks into no-ops and also lets
// TrayWatchTimerTimer begin its work, which until then would interfere with the start.
void TVellumkeepMainForm::TrayTimerTimer()
{
    trayTimer_->stop();
    if (trayStarted_) return;
    trayStarted_ = true;
    if (!GlobalSettings().StartupRunMinimized)
        RestoreAndShow();
    else if (platform::ui::systemTrayAvailable())
        hide();
    else
        showMinimized();  // with no tray to come back from, a hidden window is lost
}

// Rescues a window that was hidden in a tray which has since gone, by putting it minimised on the
// task bar. It leaves the window alone before the start is decided, once an exit is requested,
// while it is not hidden, and while a tray exists.
void TVellumkeepMainForm::TrayWatchTimerTimer()
{
    if (!trayStarted_ || FExitRequested || !isHidden() || platform::ui::systemTrayAvailable()) return;
    showMinimized();
}

void TVellumkeepMainForm::actOtherTrayShowExecute()
{
    // Restoring comes first, since raising and activating have no use on a window that is still
    // hidden.
    RestoreAndShow();
    raise();
    activateWindow();
}

void TVellumkeepMainForm::actOtherTrayHideExecute()
{
    // A hidden top-level window leaves the task bar as well.
    hide();
}

void TVellumkeepMainForm::actOtherTrayExitExecute()
{
    // Set before close(), so that whatever the close sets off already sees the request.
    // TrayWatchTimerTimer reads it too and then no longer brings a hidden window back.
    FExitRequested = true;
    close();
}

// ---- Tips ----

void TVellumkeepMainForm::buildTipsPanel(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    frame->setObjectName("TipsPanel");
    frame->setFrameShape(QFrame::StyledPanel);
    tipsPanel_ = frame;
    auto* layout = new QHBoxLayout(tipsPanel_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* yellow = new QWidget(tipsPanel_);
    yellow->setObjectName("TipsPanelYellow");
    yellow->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the colour does not spread to its children; the text
    // box below therefore sets the same colour itself.
    yellow->setStyleSheet("#TipsPanelYellow { background: #ffffe1; }");
    auto* yellowLayout = new QHBoxLayout(yellow);
    yellowLayout->setContentsMargins(6, 4, 6, 4);
    auto* image = new QLabel(yellow);
    image->setObjectName("TipsImage");
    image->setPixmap(ProgramIcon().pixmap(32, 32));
    image->setAlignment(Qt::AlignTop);
    yellowLayout->addWidget(image);
    auto* left = new QVBoxLayout;
    auto* didYou = new QLabel("Did you know...", yellow);
    didYou->setObjectName("TipsDidYouLabel");
    QFont bold = didYou->font();
    bold.setBold(true);
    didYou->setFont(bold);
    left->addWidget(didYou);
    auto* links = new QHBoxLayout;
    links->addWidget(new LinkLabel(
        "TipsLabelPrev", "Prev Tip", [this] { runCommand(&TVellumkeepMainForm::actOtherTipsPrevExecute); }, yellow));
    links->addWidget(new LinkLabel(
        "TipsLabelNext", "Next Tip", [this] { runCommand(&TVellumkeepMainForm::actOtherTipsNextExecute); }, yellow));
    links->addStretch();
    left->addLayout(links);
    left->addStretch();
    yellowLayout->addLayout(left);
    tipsRichEdit_ = new QTextEdit(yellow);
    tipsRichEdit_->setObjectName("TipsRichEdit");
    tipsRichEdit_->setReadOnly(true);
    tipsRichEdit_->setFrameShape(QFrame::NoFrame);
    tipsRichEdit_->setStyleSheet("background: #ffffe1;");
    // The stretch of 1 gives the tip text all the spare width, while the picture and the links
    // keep their own size.
    yellowLayout->addWidget(tipsRichEdit_, 1);
    layout->addWidget(yellow, 1);

    auto* tools = new QWidget(tipsPanel_);
    tools->setObjectName("TipsToolPanel");
    auto* toolsLayout = new QVBoxLayout(tools);
    toolsLayout->setContentsMargins(2, 2, 2, 2);
    auto* close = new QToolButton(tools);
    close->setObjectName("TipsXButton");
    close->setAutoRaise(true);
    close->setText(QString::fromUtf8("\xC3\x97"));
    close->setToolTip("Toogle the display of the program tips");
    QObject::connect(close, &QToolButton::clicked, this,
                     [this] { runCommand(&TVellumkeepMainForm::actOtherTipsHideExecute); });
    toolsLayout->addWidget(close);
    toolsLayout->addStretch();
    layout->addWidget(tools);

    // Never shown: it holds the tips, one per line, and UpdateTips and the next and previous
    // commands split its text to count and pick them. LastTip is an index into these lines.
    tipsMemo_ = new QPlainTextEdit(tipsPanel_);
    tipsMemo_->setObjectName("TipsMemo");
    tipsMemo_->setVisible(false);
    tipsMemo_->setPlainText(QString::fromUtf8(kTipsText));

    tipsPanel_->setContextMenuPolicy(Qt::CustomContextMenu);
    // A text box brings its own context menu, so it needs the policy as well for the tips menu to
    // open over the text.
    tipsRichEdit_->setContextMenuPolicy(Qt::CustomContextMenu);
    for (QWidget* origin : {static_cast<QWidget*>(tipsPanel_), static_cast<QWidget*>(tipsRichEdit_)})
        QObject::connect(origin, &QWidget::customContextMenuRequested, this, [this, origin](const QPoint& at) {
            if (QMenu* menu = PopupMenu("TipsPopupMenu")) menu->popup(origin->mapToGlobal(at));
        });
}

// Shows the tip that LastTip points at and remembers its help topic for
// actOtherTipsMoreHelpExecute. The tips panel must have been built first.
void TVellumkeepMainForm::UpdateTips()
{
    tipsRichEdit_->clear();
    FTipHelpTopic.clear();
    const QStringList lines = tipsMemo_->toPlainText().split(u'\n');
    // A reference into the settings, so the correction below changes the stored value as well.
    // With 5 tips, a saved 5 or -1 becomes 0, as can happen when the list got shorter.
    int& last = GlobalSettings().LastTip;
    if (last < 0 || last >= lines.size()) last = 0;
    const TTipLine tip = ParseTipLine(lines.isEmpty() ? std::string() : lines[last].toStdString());
    FTipHelpTopic = tip.topic;
    tipsRichEdit_->setPlainText(QString::fromStdString(tip.text));
    // A tip without a topic has no further help to open, so the command is greyed out until a tip
    // with one is shown.
    if (QAction* more = Action("actOtherTipsMoreHelp")) more->setEnabled(!FTipHelpTopic.empty());
}

void TVellumkeepMainForm::actOtherTipsNextExecute()
{
    const int count = static_cast<int>(tipsMemo_->toPlainText().split(u'\n').size());
    int& last = GlobalSettings().LastTip;
    // Wraps at the end: with 5 tips, 3 goes to 4 and 4 goes to 0.
    last = last + 1 >= count ? 0 : last + 1;
    // Published at each step, before the tip is drawn from the new index.
    PublishSettings();
    UpdateTips();
}

void TVellumkeepMainForm::actOtherTipsPrevExecute()
{
    const int count = static_cast<int>(tipsMemo_->toPlainText().split(u'\n').size());
    int& last = GlobalSettings().LastTip;
    // Wraps at the start: with 5 tips, 2 goes to 1 and 0 goes to 4.
    last = last - 1 < 0 ? count - 1 : last - 1;
    PublishSettings();
    UpdateTips();
}

void TVellumkeepMainForm::actOtherTipsMoreHelpExecute()
{
    // Tested here too, so the command does nothing without a topic even if it is run while its
    // action is disabled.
    if (!FTipHelpTopic.empty()) ShowHelpTopic(FTipHelpTopic);
}
