/*
 * Builds the About box in two steps and reports clicks on it as command numbers. The constructor
 * lays out labels and buttons and names those needed later by numeric id; initDialog then finds
 * them by that id, turns two labels into links and writes the texts. An id must therefore match in
 * both steps. The handlers share one route out, postToParent, which picks the window that receives
 * the command.
 */
#include "recovery/ui/dialogs/AboutDlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "recovery/ui/app/App.h"
#include "recovery/ui/app/AppMessageEvent.h"
#include "recovery/ui/dialogs/RecoveryDialogSupport.h"

namespace recovery::ui {
namespace {

// Id 0 leaves the label without an object name. It marks fixed texts that are not looked up again
// later.
QLabel* makeLabel(QWidget* parent, int id, const QString& text = {})
{
    auto* label = new QLabel(text, parent);
    if (id != 0) label->setObjectName(QString::number(id));
    return label;
}

QPushButton* makeButton(QWidget* parent, int id, const QString& text)
{
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::number(id));
    return button;
}

// The two parts are joined as they are, so a slash between them has to come from one of the
// constants.
QString pageAddress(const char* path)
{
    return QString(CApp::kMakerSite) + path;
}

// A link that notifies the dialog instead of opening its target.
void makeLink(CLabel& link, QLabel* control, const char* path)
{
    // One line from the left; a centred label would paint as a picture caption.
    control->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The link object is a member of the dialog and takes over a label that already sits in the
    // layout. The target gets the tracked address, while the text shows the plain one.
    link.SubclassWindow(control);
    link.SetFontUnderline(true)
        .SetLinkCursor()
        .SetLink(true, true)
        .SetTextColor(QColor(0, 0, 192))
        .SetLinkTarget(QString::fromStdString(CApp::MakeTrackedUrl(pageAddress(path).toStdString(), "AboutDialog")))
        .SetText(pageAddress(path));
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent, std::string_view fileVersion, std::string_view copyright)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint)
{
    setObjectName("100");
    setWindowTitle("About Fernwright Pro");

    auto* name = makeLabel(this, kProductName);
    QFont nameFont = name->font();
    nameFont.setBold(true);
    // Scales from the label's own font: 10 points become 16.
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
    name->setFont(nameFont);
    // The template goes in as the label's text because initDialog reads it back from there as the
    // format.
    auto* version = makeLabel(this, kVersion, kVersionTemplate);
    auto* legal = makeLabel(this, kLegalText);
    auto* notice = makeLabel(this, 0,
                             "This program is protected by copyright law and international treaties. Copying or "
                             "distributing it, or any part of it, without the maker's permission is not allowed.");
    notice->setWordWrap(true);
    QFont small = notice->font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    notice->setFont(small);

    auto* links = new QGridLayout;
    links->setHorizontalSpacing(8);
    links->addWidget(makeLabel(this, 0, "Web:"), 0, 0);
    links->addWidget(makeLabel(this, kWebLink), 0, 1);
    links->addWidget(makeLabel(this, 0, "Support:"), 1, 0);
    links->addWidget(makeLabel(this, kSupportLink), 1, 1);
    links->setColumnStretch(1, 1);

    auto* ok = makeButton(this, kOk, "OK");
    ok->setDefault(true);
    auto* help = makeButton(this, kHelp, "Help");
    // A focused auto-default button would take the Enter key. With this off, Enter stays with OK
    // even while Help has the focus.
    help->setAutoDefault(false);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(help);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);
    layout->addWidget(name);
    layout->addWidget(makeLabel(this, 0, "Professional data recovery tool."));
    layout->addWidget(version);
    layout->addSpacing(6);
    layout->addLayout(links);
    layout->addSpacing(6);
    layout->addWidget(legal);
    layout->addSpacing(6);
    layout->addWidget(notice);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    setFixedWidth(460);

    connect(ok, &QPushButton::clicked, this, &CAboutDlg::accept);
    connect(help, &QPushButton::clicked, this, &CAboutDlg::OnHelp);
    // Both links share one slot, which tells them apart by control id.
    for (CLabel* link : {&webLink_, &supportLink_})
        connect(link, &CLabel::notify, this, &CAboutDlg::OnLinkNotify);
    // Has to come after the labels exist, since initDialog uses the results of its lookups without
    // a null test.
    initDialog(fileVersion, copyright);
}

void CAboutDlg::initDialog(std::string_view fileVersion, std::string_view copyright)
{
    makeLink(webLink_, findChild<QLabel*>(QString::number(kWebLink)), CApp::kProductPath);
    makeLink(supportLink_, findChild<QLabel*>(QString::number(kSupportLink)), CApp::kSupportPath);

    auto* version = findChild<QLabel*>(QString::number(kVersion));
    // With no formatted text the label is left as it was.
    if (auto text = FormatVersionText(fileVersion, version->text())) version->setText(*text);
    findChild<QLabel*>(QString::number(kLegalText))
        ->setText(QString::fromUtf8(copyright.data(), static_cast<qsizetype>(copyright.size())) +
                  "\nAll rights reserved.");
    findChild<QLabel*>(QString::number(kProductName))->setText("Fernwright Pro");
    TranslateRecoveryDialog(kSection, this);
}

int CAboutDlg::DoModal()
{
    CentreOnOwner(*this);
    return exec();
}

// The parent comes first, then the main window of the current application. With neither, the
// command is dropped.
void CAboutDlg::postToParent(int command) const
{
    QWidget* target = parentWidget();
    if (!target) {
        const CApp* app = CApp::Current();
        target = app ? app->MainWindow() : nullptr;
    }
    if (target) PostAppMessage(target, AppMessage{.id = kMsgCommand, .wParam = static_cast<std::uint64_t>(command)});
}

// Leaves the box open, unlike a click on a link.
void CAboutDlg::OnHelp()
{
    postToParent(kHelpContentsCommand);
}

void CAboutDlg::OnLinkNotify(const QString& controlId, int code)
{
    if (code != CLabel::kClickNotification) return;
    if (controlId == QString::number(kWebLink)) postToParent(kProductPageCommand);
    else if (controlId == QString::number(kSupportLink)) postToParent(kSupportPageCommand);
    else return;
    // Calls done directly because accept and reject would report 1 and 2; 0 lets DoModal's caller
    // tell a link from a button.
    done(0);
}

void ShowAboutDialog(CApp& /*app*/, QWidget* parent)
{
    // Without an active window the box belongs to the program's main window,
    // which takes the commands it posts.
    CAboutDlg dialog(parent ? parent : ActiveOwner());
    dialog.DoModal();
}

}  // namespace recovery::ui
