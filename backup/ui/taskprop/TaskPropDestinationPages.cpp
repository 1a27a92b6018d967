/*
 * Builds the pages of a task's properties dialog that cover the destination, compression,
 * encryption, old versions and obsolete files, and moves their values between a TTask and the
 * widgets. The constructors give the widgets object names, and the later methods find them again
 * by those names, so a name must match wherever it is used. Load methods copy the task into the
 * widgets and Store methods copy back. The archiver and encryptor lists start empty and must be
 * filled from the global settings before their Load method runs, since loading selects by entry
 * text. Button clicks and list choices run through Form().RunHandler, and several end in
 * Form().CheckState().
 */
#include "backup/ui/taskprop/TaskPropDestinationPages.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <span>

#include "backup/model/ExternalPrograms.h"
#include "backup/model/MainWindowServices.h"
#include "backup/model/Settings.h"
#include "backup/model/TaskTypes.h"
#include "backup/model/language.h"
#include "backup/model/widgets/WindowUtils.h"
#include "backup/ui/taskprop/TaskProp.h"
#include "backup/ui/taskprop/TaskPropFtpAdv.h"
#include "platform/ui/MessageBox.h"
#include "platform/core/QtText.h"

namespace {

// Stored as CompressType when the archiver list is on its first entry or on none. It differs from
// that entry's visible text, so loading it normally matches nothing and falls back to entry 0,
// which is the built-in archiver again.
constexpr const char* kBuiltInArchiver = "BUILTIN";
// The position in this list is the number LoadVersions takes from VersionsKeepType, and
// StoreVersions maps it back, so the order must agree with the enumerators and with the captions
// set in the constructor.
constexpr const char* kVersionsChoices[] = {"VersionsDontSaveRadioButton", "VersionsSaveToSameFolderRadioButton",
                                            "VersionsSaveToArchiveFolderRadioButton"};
// Ordered like the TDeleteKind numbers that LoadObsolete uses as positions; StoreObsolete's table
// and the constructor's captions follow the same order.
constexpr const char* kObsoleteChoices[] = {"ObsoleteLeaveRadioButton", "ObsoleteDeleteRadioButton",
                                            "ObsoleteDeleteRecycleBinRadioButton",
                                            "ObsoleteMoveToSameFolderRadioButton",
                                            "ObsoleteMoveToArcFolderRadioButton"};

// A caption label in the page's layout, or at a cell of a grid.
QLabel* caption(QWidget* parent, const char* name, const char* text)
{
    // The label is created and owned by the parent, but it is placed nowhere yet: the caller has
    // to add it to a layout.
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// The line that names a definition's missing program; hidden while there is none.
void makeProgramWarning(TTaskPropPage& page, const char* name)
{
    auto* label = new QLabel(&page);
    label->setObjectName(QString::fromLatin1(name));
    label->setWordWrap(true);
    // A widget's palette can't be changed in place, so a copy is altered and set back. Just the
    // text colour differs; the rest stays as the label had it.
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
    label->setPalette(red);
    label->hide();
    page.Body()->addWidget(label);
}

// The text alone decides whether the label shows. The MissingProgram methods return an empty
// string when nothing is to be reported, so passing their result straight in also hides an earlier
// warning.
void showProgramWarning(QLabel& label, const std::string& message)
{
    label.setText(platform::toQString(message));
    label.setVisible(!message.empty());
}

// Builds a Qt resource path, so "ICON_DestFtp" becomes ":/icons/dest/ICON_DestFtp". A name that
// isn't among the resources gives a null pixmap and an empty picture, not an error.
QPixmap destinationPicture(const char* name)
{
    return QPixmap(QStringLiteral(":/icons/dest/") + QString::fromLatin1(name));
}

// A group of one destination kind with its picture beside it; both carry
// the names the state rules show and hide.
QGroupBox* destinationGroup(QWidget* page, QVBoxLayout* body, const char* panel, const char* image,
                            const char* picture, const char* title)
{
    auto* row = new QHBoxLayout;
    body->addLayout(row);
    auto* imageLabel = new QLabel(page);
    imageLabel->setObjectName(QString::fromLatin1(image));
    imageLabel->setPixmap(destinationPicture(picture));
    imageLabel->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    // The same width for every picture keeps the left edges of the group boxes in line, whichever
    // destination is showing.
    imageLabel->setFixedWidth(56);
    row->addWidget(imageLabel);
    auto* group = new QGroupBox(QString::fromUtf8(title), page);
    group->setObjectName(QString::fromLatin1(panel));
    // The stretch gives the group the rest of the row, as the picture's width is fixed.
    row->addWidget(group, 1);
    return group;
}

using Names = std::span<const char* const>;

// The radio button of the list that is chosen, or -1.
int chosenButton(const QWidget& page, Names names)
{
    // The result is a position in the list, not a button id. Each name must belong to a button on
    // this page, because the lookup result is used without a null check.
    int index = 0;
    for (const char* name : names) {
        if (page.findChild<QAbstractButton*>(name)->isChecked()) return index;
        ++index;
    }
    return -1;
}

// Checks the button at the given position and leaves it to the exclusive group to uncheck the
// others. An index outside the list checks nothing and so keeps the previous choice, which is why
// the Load methods send such values to chooseNone instead.
void chooseButton(QWidget& page, Names names, int index)
{
    int at = 0;
    for (const char* name : names) {
        if (at == index) page.findChild<QAbstractButton*>(name)->setChecked(true);
        ++at;
    }
}

// Chooses none of the group's buttons (a stored value that names none).
void chooseNone(QButtonGroup* group)
{
    // An exclusive QButtonGroup ignores an attempt to uncheck its checked button, so exclusivity
    // is lifted while the buttons are cleared and then restored for the user's next click.
    group->setExclusive(false);
    for (QAbstractButton* button : group->buttons()) button->setChecked(false);
    group->setExclusive(true);
}

// "All" or a count: 0 chooses "all" and the box shows its minimum.
void loadCount(QWidget& page, const char* all, const char* exact, const char* box, std::int32_t count)
{
    // With the range countRows sets, a count of 0 checks the "all" button and puts 1 in the box,
    // while a count of 7 checks the "exact" button and puts 7 in the box.
    auto* number = page.findChild<QSpinBox*>(box);
    if (count == 0) {
        page.findChild<QAbstractButton*>(all)->setChecked(true);
        number->setValue(number->minimum());
        return;
    }
    page.findChild<QAbstractButton*>(exact)->setChecked(true);
    SetSpinValue(number, count);
}

// The reverse of loadCount: 0 stands for "all", whatever the box shows. The box starts at 1, so a
// count read from it can't be mistaken for "all". With neither button checked, the box's value is
// returned.
std::int32_t storedCount(const QWidget& page, const char* all, const char* box)
{
    if (page.findChild<QAbstractButton*>(all)->isChecked()) return 0;
    return page.findChild<QSpinBox*>(box)->value();
}

// Copies the visible texts in list order, so a position in the vector is also an index in the box.
// That lets the result of LastEqualEntry go straight to setCurrentIndex.
std::vector<std::string> entries(const QComboBox& box)
{
    std::vector<std::string> out;
    for (int i = 0; i < box.count(); ++i) out.push_back(box.itemText(i).toStdString());
    return out;
}

// Two masked boxes that load one password and store the first.
void makePasswordPair(TTaskPropPage& page, QGridLayout* grid, int row, const char* label1, const char* box1,
                      const char* label2, const char* box2)
{
    // Takes up two grid rows, row and row + 1, with captions in column 0 and boxes in column 1; a
    // caller that adds more to the grid must start at row + 2.
    auto* first = new QLineEdit(&page);
    first->setObjectName(QString::fromLatin1(box1));
    MaskPasswordBox(first);
    auto* second = new QLineEdit(&page);
    second->setObjectName(QString::fromLatin1(box2));
    MaskPasswordBox(second);
    QLabel* firstLabel = caption(&page, label1, "Password:");
    firstLabel->setBuddy(first);
    QLabel* secondLabel = caption(&page, label2, "Re-enter password:");
    secondLabel->setBuddy(second);
    grid->addWidget(firstLabel, row, 0);
    grid->addWidget(first, row, 1);
    grid->addWidget(secondLabel, row + 1, 0);
    grid->addWidget(second, row + 1, 1);
}

// External archivers and encryptors take the password on their command line
// (%%P), where other local users can read it while they run.
void showCommandLinePasswordNote(QLabel* note)
{
    note->setText(QStringLiteral("An external archiver or encryptor gets the password on its command line, where other "
                                 "users of this computer can see it while it runs. The built-in ZIP encryption does "
                                 "not."));
    note->setWordWrap(true);
    // The indent matches the 20 pixel margin of the archive password rows, under which this note
    // stands on the compression page.
    note->setContentsMargins(20, 0, 0, 0);
}

// Giving both boxes the same text means that a password the user hasn't touched still agrees with
// its repetition.
void loadPasswordPair(QWidget& page, const char* box1, const char* box2, const std::string& password)
{
    page.findChild<QLineEdit*>(box1)->setText(platform::toQString(password));
    page.findChild<QLineEdit*>(box2)->setText(platform::toQString(password));
}

// A path box with its Browse button and its grey expansion label.
QLineEdit* folderRow(QBoxLayout* layout, const char* box, const char* button, const char* expandLabel,
                     QWidget* parent)
{
    // Adds two items to the given layout: a row with the box and its button, then the grey label
    // beneath. The layout must already belong to the parent widget or to a layout inside it, since
    // the widgets are created as the parent's children. The button is left unconnected; the page's
    // constructor finds it by name and connects it.
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(box));
    row->addWidget(edit, 1);
    auto* browse = new QPushButton("Browse...", parent);
    browse->setObjectName(QString::fromLatin1(button));
    row->addWidget(browse);
    layout->addWidget(NewGreyLabel(parent, expandLabel));
    return edit;
}

// "Save all" / "Save the last [n] ..." under a caption.
void countRows(TTaskPropPage& page, QVBoxLayout* body, const char* captionName, const char* captionText,
               const char* all, const char* allText, const char* exact, const char* exactText, const char* box,
               const char* upDown, const char* unitLabel, const char* unitText)
{
    body->addWidget(caption(&page, captionName, captionText));
    // These radio buttons share the page as parent with the page's other choice, and Qt makes
    // ungrouped sibling radio buttons exclude one another. A group of their own keeps the count
    // independent, so picking "all" doesn't clear the choice made above.
    auto* group = new QButtonGroup(&page);
    auto* allButton = new QRadioButton(QString::fromUtf8(allText), &page);
    allButton->setObjectName(QString::fromLatin1(all));
    group->addButton(allButton);
    body->addWidget(allButton);
    auto* row = new QHBoxLayout;
    body->addLayout(row);
    auto* exactButton = new QRadioButton(QString::fromUtf8(exactText), &page);
    exactButton->setObjectName(QString::fromLatin1(exact));
    group->addButton(exactButton);
    row->addWidget(exactButton);
    auto* number = new QSpinBox(&page);
    number->setObjectName(QString::fromLatin1(box));
    number->setProperty(kUpDownNameProperty, QString::fromLatin1(upDown));
    // The minimum is 1 because a stored 0 means "all" and has its own button; loadCount and
    // storedCount rely on this.
    number->setRange(1, 5000);
    row->addWidget(number);
    row->addWidget(caption(&page, unitLabel, unitText));
    row->addStretch(1);
}

// Does nothing when there is no main window. The preselect value is a position in the list of
// external definitions, and both callers pass -1 when no definition is selected.
void showPreferences(int page, int preselect)
{
    if (MainWindowServices* window = VellumkeepMainForm()) window->ShowPreferences(page, preselect);
}

}  // namespace

// Finds the index of a stored text and returns first when no entry equals it, so first serves as
// the fallback and may be -1. The comparison is exact, including case. The loop doesn't stop at a
// match, so the last duplicate wins: for the entries A, B, A and the stored text A, chosen goes
// from first to 0 and ends at 2.
int LastEqualEntry(const std::vector<std::string>& entries, const std::string& stored, int first)
{
    int chosen = first;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == stored) chosen = static_cast<int>(i);
    return chosen;
}

// ---- Destination ----

TDestPage::TDestPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    auto* selRow = new QHBoxLayout;
    Body()->addLayout(selRow);
    QLabel* selLabel = caption(this, "DestSelLabel", "Specify the backup destination:");
    selRow->addWidget(selLabel);
    // The order matters: StoreDestinationKind reads index 0 as local and 1 as FTP, and
    // DestSelComboBoxChange goes back to local by selecting index 0.
    QComboBox* kind = MakeComboBox("DestSelComboBox", {"Backup to Local/LAN", "Backup to FTP location"}, selRow);
    selLabel->setBuddy(kind);
    selRow->addStretch(1);

    QGroupBox* local = destinationGroup(this, Body(), "DestLocalPanel", "DestLocalImage", "ICON_DestLocal",
                                        "Back up to a local folder or a Local Area Network folder");
    auto* localLayout = new QVBoxLayout(local);
    localLayout->addWidget(caption(local, "DestLocalFolderLabel", "Destination folder:"));
    folderRow(localLayout, "DestLocalFolderEdit", "DestLocalFolderButton", "DestLocalFolderLabelExpandTest",
              local);
    localLayout->addWidget(caption(local, "DestLocalFolderNoteLabel",
                                   "For example: '/media/backup/' or a network share mounted at '/mnt/nas/backup/'"));

    QGroupBox* ftp = destinationGroup(this, Body(), "DestFtpPanel", "DestFtpImage", "ICON_DestFtp",
                                      "Back up your files to a network disk using FTP");
    auto* grid = new QGridLayout(ftp);
    // Creates a named box as a child of the FTP group but doesn't place it, so each call sits
    // inside the addWidget that gives its cell and span.
    auto gridEdit = [ftp](const char* name) {
        auto* box = new QLineEdit(ftp);
        box->setObjectName(QString::fromLatin1(name));
        return box;
    };
    grid->addWidget(caption(ftp, "DestFtpAddressLabel", "FTP address:"), 0, 0);
    grid->addWidget(gridEdit("DestFtpAddressEdit"), 0, 1, 1, 3);
    grid->addWidget(caption(ftp, "DestFtpAddressNoteLabel", "For example: ftp.example.com"), 1, 1, 1, 3);
    grid->addWidget(caption(ftp, "DestFtpFolderLabel", "Folder:"), 2, 0);
    grid->addWidget(gridEdit("DestFtpFolderEdit"), 2, 1, 1, 3);
    auto* folderNote = new QHBoxLayout;
    folderNote->addWidget(caption(ftp, "DestFtpFolderNoteLabel", "For example: /backup/"));
    folderNote->addWidget(NewGreyLabel(ftp, "DestFtpFolderExpandTestLabel"), 1);
    grid->addLayout(folderNote, 3, 1, 1, 3);
    grid->addWidget(caption(ftp, "DestFtpPortLabel", "Port:"), 4, 0);
    auto* port = new QSpinBox(ftp);
    port->setObjectName("DestFtpPortEdit");
    port->setProperty(kUpDownNameProperty, QStringLiteral("DestFtpPortUpDown"));
    // A spin box cuts a value to the range it has at that moment, so the range is set before the
    // default port.
    SetPortRange(port, 1);
    port->setValue(kDefaultFtpPort);
    grid->addWidget(port, 4, 1);
    grid->addWidget(caption(ftp, "DestFtpPortNoteLabel", "The default is 21."), 4, 2, 1, 2);
    grid->addWidget(caption(ftp, "DestFtpAuthLabel", "Authentication:"), 5, 0);
    grid->addWidget(caption(ftp, "DestFtpAuthLoginLabel", "Login:"), 5, 1);
    grid->addWidget(gridEdit("DestFtpAuthLoginEdit"), 5, 2, 1, 2);
    grid->addWidget(caption(ftp, "DestFtpAuthPasswordLabel", "Password:"), 6, 1);
    QLineEdit* password = gridEdit("DestFtpAuthPasswordEdit");
    MaskPasswordBox(password);
    grid->addWidget(password, 6, 2, 1, 2);
    auto* passive = new QCheckBox("Passive mode", ftp);
    passive->setObjectName("DestFtpPassiveModeCheckBox");
    grid->addWidget(passive, 7, 1, 1, 2);
    auto* advanced = new QPushButton("Advanced FTP Settings...", ftp);
    advanced->setObjectName("DestFtpAdvancedSettingsButton");
    grid->addWidget(advanced, 7, 3);
    // Spare width goes to column 2. The address and folder boxes span it, and so do the login and
    // password boxes, so these grow with the window while the port box in column 1 does not.
    grid->setColumnStretch(2, 1);

    // Kinds the list does not offer: shown by no rule, loaded and stored by no step.
    QGroupBox* cd = destinationGroup(this, Body(), "DestCdDvdPanel", "DestCdDvdImage", "ICON_DestCdDvd",
                                     "Burn your backup files to a CD or DVD disk");
    auto* cdGrid = new QGridLayout(cd);
    auto* device = new QComboBox(cd);
    device->setObjectName("DestCdDvdDeviceComboBox");
    cdGrid->addWidget(caption(cd, "DestCdDvdDeviceLabel", "Device:"), 0, 0);
    cdGrid->addWidget(device, 0, 1);
    auto* cdFolder = new QLineEdit(cd);
    cdFolder->setObjectName("DestCdDvdFolderEdit");
    cdGrid->addWidget(caption(cd, "DestCdDvdFolderLabel", "Folder:"), 1, 0);
    cdGrid->addWidget(cdFolder, 1, 1);
    auto* speed = new QComboBox(cd);
    speed->setObjectName("DestCdDvdSpeedComboBox");
    speed->addItems({"Maximum", "42x", "40x", "1x"});
    cdGrid->addWidget(caption(cd, "DestCdDvdSpeedLabel", "Speed:"), 2, 0);
    cdGrid->addWidget(speed, 2, 1);

    QGroupBox* mail = destinationGroup(this, Body(), "DestEmailPanel", "DestEmailImage", "ICON_DestEmail",
                                       "Back up and Email");
    auto* mailGrid = new QGridLayout(mail);
    // Each entry is a name stem and its caption. The loop adds the endings, so "DestEmailSubject"
    // gives a box named DestEmailSubjectEdit and a label named DestEmailSubjectLabel.
    const std::pair<const char*, const char*> mailBoxes[] = {
        {"DestEmailSubject", "Subject:"}, {"DestEmailFrom", "From:"}, {"DestEmailTo", "To:"}};
    int mailRow = 0;
    for (const auto& [name, text] : mailBoxes) {
        auto* box = new QLineEdit(mail);
        box->setObjectName(QString::fromLatin1(name) + "Edit");
        // The temporary string lives until the whole statement ends, and caption copies the
        // characters into a QString, so passing its c_str() leaves no dangling pointer.
        mailGrid->addWidget(caption(mail, (std::string(name) + "Label").c_str(), text), mailRow, 0);
        mailGrid->addWidget(box, mailRow, 1);
        ++mailRow;
    }
    auto* body = new QPlainTextEdit(mail);
    body->setObjectName("DestEmailTextMemo");
    body->setFixedHeight(60);
    // After the loop mailRow is 3, the row below the three single-line boxes. The top alignment
    // keeps the caption level with the first line of the taller text box.
    mailGrid->addWidget(caption(mail, "DestEmailTextLabel", "Text:"), mailRow, 0, Qt::AlignTop);
    mailGrid->addWidget(body, mailRow, 1);

    // Leaves just the local group visible at first. The picture and the group box are siblings in
    // a row, so hiding one doesn't hide the other and both names are listed.
    for (const char* hidden : {"DestFtpPanel", "DestFtpImage", "DestCdDvdPanel", "DestCdDvdImage", "DestEmailPanel",
                               "DestEmailImage"})
        findChild<QWidget*>(hidden)->hide();

    // Turns a member function into a slot that runs through the form's RunHandler. Both lambdas
    // capture the method pointer by value, so the slot stays valid after the constructor and this
    // local helper are gone.
    auto handler = [this](void (TDestPage::*method)()) {
        return [this, method] { Form().RunHandler([this, method] { (this->*method)(); }); };
    };
    // The activated signal comes from a user's choice and not from setCurrentIndex, so loading a
    // task doesn't set off the handler or its message.
    connect(kind, &QComboBox::activated, this, handler(&TDestPage::DestSelComboBoxChange));
    connect(findChild<QPushButton*>("DestLocalFolderButton"), &QPushButton::clicked, this,
            handler(&TDestPage::DestLocalFolderButtonClick));
    connect(advanced, &QPushButton::clicked, this, handler(&TDestPage::DestFtpAdvancedSettingsButtonClick));
}

// Uses the enumerator's number directly as the list index, so dstLocal and dstFtp must keep the
// values 0 and 1 that StoreDestinationKind assumes. Other kinds have no entry here and are shown
// as no selection, index -1.
void TDestPage::LoadDestinationKind(TTask& task)
{
    const int kind = static_cast<int>(task.DestType);
    findChild<QComboBox*>("DestSelComboBox")->setCurrentIndex(kind == dstLocal || kind == dstFtp ? kind : -1);
}

// With no selection the index is -1, neither assignment runs and DestType keeps its value. A task
// whose kind the list doesn't offer therefore passes through loading and storing unchanged unless
// the user picks an entry.
void TDestPage::StoreDestinationKind(TTask& task)
{
    const int index = findChild<QComboBox*>("DestSelComboBox")->currentIndex();
    if (index == 0) task.DestType = dstLocal;
    if (index == 1) task.DestType = dstFtp;
}

// Fills the local and the FTP boxes whatever the task's kind, so the settings of the kind not in
// use are there when the user switches to it.
void TDestPage::LoadDestination(TTask& task)
{
    const TFtpServerConnection& ftp = task.FtpServer;
    findChild<QLineEdit*>("DestLocalFolderEdit")->setText(platform::toQString(task.DestLocal));
    findChild<QLineEdit*>("DestFtpAddressEdit")->setText(platform::toQString(ftp.Address));
    findChild<QLineEdit*>("DestFtpFolderEdit")->setText(platform::toQString(ftp.Folder));
    SetSpinValue(findChild<QSpinBox*>("DestFtpPortEdit"), ftp.Port);
    findChild<QLineEdit*>("DestFtpAuthLoginEdit")->setText(platform::toQString(ftp.Login));
    findChild<QLineEdit*>("DestFtpAuthPasswordEdit")->setText(platform::toQString(ftp.Password));
    findChild<QCheckBox*>("DestFtpPassiveModeCheckBox")->setChecked(ftp.PassiveMode);
}

// Writes back the local and the FTP values alike, whichever is selected. It assigns the FtpServer
// fields one by one instead of replacing the structure, so what it doesn't show, such as settings
// edited in the advanced dialog, is kept.
void TDestPage::StoreDestination(TTask& task)
{
    TFtpServerConnection& ftp = task.FtpServer;
    task.DestLocal = findChild<QLineEdit*>("DestLocalFolderEdit")->text().toStdString();
    ftp.Address = findChild<QLineEdit*>("DestFtpAddressEdit")->text().toStdString();
    ftp.Folder = findChild<QLineEdit*>("DestFtpFolderEdit")->text().toStdString();
    ftp.Port = findChild<QSpinBox*>("DestFtpPortEdit")->value();
    ftp.Login = findChild<QLineEdit*>("DestFtpAuthLoginEdit")->text().toStdString();
    ftp.Password = findChild<QLineEdit*>("DestFtpAuthPasswordEdit")->text().toStdString();
    ftp.PassiveMode = findChild<QCheckBox*>("DestFtpPassiveModeCheckBox")->isChecked();
}

void TDestPage::DestSelComboBoxChange()
{
    // This list isn't built by the page, so it is looked up through the form, and the result is
    // tested for null before use. Index 1 is the action that, as the message below says, needs a
    // local or LAN destination.
    auto* action = Form().ControlAs<QComboBox>("GeneralActionComboBox");
    if (action && action->currentIndex() == 1) {
        // The list is set back before the message opens, so it already shows local behind it.
        // Setting the index in code doesn't emit activated, so this handler isn't entered again.
        findChild<QComboBox*>("DestSelComboBox")->setCurrentIndex(0);
        platform::ui::showMessage(GetLangString("Information", "strInformation"),
                                  GetLangString("Synchronization is possible only with local or LAN destination "
                                                "folder.",
                                                "strTaskPropChangeImpossibleMustBeLocalOrLan"),
                                  platform::ui::MessageIcon::Information);
    }
    // Runs after the possible reset, so the form's state is worked out from the final selection
    // and not from a refused one.
    Form().CheckState();
}

void TDestPage::DestLocalFolderButtonClick()
{
    BrowseFolderInto(findChild<QLineEdit*>("DestLocalFolderEdit"), "Specify destination folder", &Form());
}

// Hands the dialog the task's FtpServer directly instead of going through this page's widgets, so
// its settings take no part in LoadDestination or StoreDestination. The form's state is checked
// again only when the call returns true.
void TDestPage::DestFtpAdvancedSettingsButtonClick()
{
    if (EditFtpAdvancedSettings(Form().Task().FtpServer)) Form().CheckState();
}

// ---- Compression ----

TCompressPage::TCompressPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    QCheckBox* use = MakeCheckBox("CompressUseCheckBox");
    use->setText("Use compression");

    auto* archiverRow = new QHBoxLayout;
    Body()->addLayout(archiverRow);
    QLabel* archiverLabel = caption(this, "CompressOrLabel", "Archiver:");
    archiverRow->addWidget(archiverLabel);
    QComboBox* archivers = MakeComboBox("CompressComboBox", {}, archiverRow);
    archiverLabel->setBuddy(archivers);
    // The list is created empty and filled later by FillArchivers. Qt's default policy sizes the
    // box when it is first shown, whereas this one lets its width follow later changes in the
    // entries.
    archivers->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QPushButton* settings = MakeButton("CompressSettingsButton", archiverRow);
    settings->setText("Settings...");
    archiverRow->addStretch(1);

    // The captions are set by position, so the two names must stay in this order: separate
    // archives first, single archive second.
    QButtonGroup* kind = MakeRadioGroup({"CompressSeparateRadioButton", "CompressSingleRadioButton"});
    kind->buttons()[0]->setText("Compress each file in a separate archive");
    kind->buttons()[1]->setText("Compress all files into a single archive:");
    auto* nameGrid = new QGridLayout;
    Body()->addLayout(nameGrid);
    // Indents the archive name under the "single archive" button above it, the choice it belongs
    // to.
    nameGrid->setContentsMargins(20, 0, 0, 0);
    nameGrid->addWidget(caption(this, "CompressFilenameLabel", "Archive name:"), 0, 0);
    auto* name = new QLineEdit(this);
    name->setObjectName("CompressFilenameEdit");
    nameGrid->addWidget(name, 0, 1);
    nameGrid->addWidget(caption(this, "CompressFilenameNoteLabel", "e.g. filename.zip."), 0, 2);
    MakeGreyLabel("CompressFilenameExpandTestLabel")->setContentsMargins(20, 0, 0, 0);

    Body()->addWidget(caption(this, "CompressPasswordTopLabel", "Archive password:"));
    auto* passwords = new QGridLayout;
    passwords->setContentsMargins(20, 0, 0, 0);
    Body()->addLayout(passwords);
    makePasswordPair(*this, passwords, 0, "CompressPassword1Label", "CompressPasswordEdit", "CompressPassword2Label",
                     "CompressPasswordReenterEdit");
    showCommandLinePasswordNote(MakeGreyLabel("CompressPasswordNoteLabel"));

    auto* levelRow = new QHBoxLayout;
    Body()->addLayout(levelRow);
    levelRow->addWidget(caption(this, "CompressLevelLabel", "Compression level:"));
    QSpinBox* level = MakeSpinBox("CompressLevelEdit", "CompressLevelUpDown", levelRow);
    level->setRange(0, 9);
    // Shown until LoadCompression replaces it with the task's own level.
    level->setValue(5);
    levelRow->addWidget(caption(this, "CompressLevelNoteLabel", "(0=store, 9=maximum compression)"));
    levelRow->addStretch(1);
    makeProgramWarning(*this, "CompressProgramWarningLabel");

    // Choosing an archiver stores nothing in the task here; it just has the form check its state
    // again. Selecting an entry in code, as LoadCompression does, doesn't emit this signal.
    connect(archivers, &QComboBox::activated, this, [this] { Form().RunHandler([this] { Form().CheckState(); }); });
    connect(settings, &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { CompressSettingsButtonClick(); }); });
}

// Rebuilds the list from the global settings, clearing it first so that a second call doesn't
// double the entries. The built-in compressor takes index 0, so external definition i stands at
// index i + 1. Clearing also drops the user's selection, so the choice has to be loaded or set
// again after a refill.
void TCompressPage::FillArchivers()
{
    auto* box = findChild<QComboBox*>("CompressComboBox");
    box->clear();
    box->addItem(QStringLiteral("Built-in ZIP compressor (WinZIP, PkZIP compatible)"));
    const TExternalCompressorsSettings& archivers = GlobalSettings().ExternalCompressors;
    for (std::size_t i = 0; i < archivers.Count(); ++i)
        box->addItem(QString::fromStdString(archivers[i].GetName()));
}

void TCompressPage::LoadCompression(TTask& task)
{
    findChild<QCheckBox*>("CompressUseCheckBox")->setChecked(task.CompressUse);
    auto* archivers = findChild<QComboBox*>("CompressComboBox");
    // Entries are matched by their visible name. If no entry has the stored name, as with the
    // built-in marker or a definition that has since been removed or renamed, index 0 is chosen,
    // the built-in compressor.
    archivers->setCurrentIndex(LastEqualEntry(entries(*archivers), task.CompressType, 0));
    findChild<QAbstractButton*>(task.CompressSeparate ? "CompressSeparateRadioButton" : "CompressSingleRadioButton")
        ->setChecked(true);
    findChild<QLineEdit*>("CompressFilenameEdit")->setText(platform::toQString(task.CompressFilename));
    loadPasswordPair(*this, "CompressPasswordEdit", "CompressPasswordReenterEdit", task.CompressPassword);
    SetSpinValue(findChild<QSpinBox*>("CompressLevelEdit"), task.CompressLevel);
}

void TCompressPage::StoreCompression(TTask& task)
{
    task.CompressUse = findChild<QCheckBox*>("CompressUseCheckBox")->isChecked();
    auto* archivers = findChild<QComboBox*>("CompressComboBox");
    // Index 0 is the built-in compressor and -1 is no selection; both store the marker. For an
    // external archiver its name is stored, not its position, so the task doesn't depend on the
    // order of the definitions.
    task.CompressType = archivers->currentIndex() <= 0 ? kBuiltInArchiver : archivers->currentText().toStdString();
    // Taken from the "single" button alone, so having neither button checked counts as separate
    // archives. MissingProgram and TakesPassword read the mode in the same way.
    task.CompressSeparate = !findChild<QAbstractButton*>("CompressSingleRadioButton")->isChecked();
    task.CompressFilename = findChild<QLineEdit*>("CompressFilenameEdit")->text().toStdString();
    task.CompressPassword = findChild<QLineEdit*>("CompressPasswordEdit")->text().toStdString();
    task.CompressLevel = findChild<QSpinBox*>("CompressLevelEdit")->value();
}

// Looks at the widgets and not at the task, so the answer follows choices that haven't been stored
// yet. The result is empty while compression is switched off; otherwise the external archiver's
// commands are examined for the separate or single mode now selected.
std::string TCompressPage::MissingProgram()
{
    auto* archivers = findChild<QComboBox*>("CompressComboBox");
    // The first entry is the built-in archiver, which needs no program.
    if (!findChild<QCheckBox*>("CompressUseCheckBox")->isChecked() || archivers->currentIndex() <= 0) return {};
    const TExternalCompressorCommands commands =
        GlobalSettings().ExternalCompressors.GetCommands(archivers->currentText().toStdString());
    return MissingCompressorProgram(commands, !findChild<QAbstractButton*>("CompressSingleRadioButton")->isChecked());
}

// The built-in compressor takes a password in both modes; for an external one the answer comes
// from its commands and the selected mode. Unlike MissingProgram, it doesn't consider whether
// compression is switched on.
bool TCompressPage::TakesPassword()
{
    auto* archivers = findChild<QComboBox*>("CompressComboBox");
    if (archivers->currentIndex() <= 0) return true;
    const TExternalCompressorCommands commands =
        GlobalSettings().ExternalCompressors.GetCommands(archivers->currentText().toStdString());
    return CompressorTakesPassword(commands, !findChild<QAbstractButton*>("CompressSingleRadioButton")->isChecked());
}

void TCompressPage::UpdateProgramWarning()
{
    showProgramWarning(*findChild<QLabel*>("CompressProgramWarningLabel"), MissingProgram());
}

// Undoes the shift made by FillArchivers: list index 3 preselects definition 2, and the built-in
// entry at index 0 gives -1, meaning none.
void TCompressPage::CompressSettingsButtonClick()
{
    // The first entry is the built-in archiver, not a definition.
    showPreferences(4, findChild<QComboBox*>("CompressComboBox")->currentIndex() - 1);
}

// ---- Encryption ----

TCryptPage::TCryptPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    MakeCheckBox("CryptUseCheckBox")->setText("Use encryption");

    auto* typeRow = new QHBoxLayout;
    Body()->addLayout(typeRow);
    QLabel* typeLabel = caption(this, "CryptTypeLabel", "Encryptor:");
    typeRow->addWidget(typeLabel);
    // Unlike the archiver list, this one has no built-in entry. Its indexes equal the positions of
    // the definitions, and it stays empty, with index -1, when none are defined.
    QComboBox* encryptors = MakeComboBox("CryptComboBox", {}, typeRow);
    typeLabel->setBuddy(encryptors);
    encryptors->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    QPushButton* settings = MakeButton("CryptSettingsButton", typeRow);
    settings->setText("Settings...");
    typeRow->addStretch(1);
    // Stays empty here; CryptComboBoxChange fills it with a summary of the selected encryptor's
    // commands.
    QLabel* description = MakeLabel("CryptDescLabel");
    description->setWordWrap(true);
    description->setContentsMargins(20, 0, 0, 6);

    auto* passwords = new QGridLayout;
    Body()->addLayout(passwords);
    makePasswordPair(*this, passwords, 0, "CryptPassword1Label", "CryptPasswordEdit", "CryptPassword2Label",
                     "CryptPasswordReenterEdit");
    // Column 2 holds nothing and takes up the spare width, which keeps the password boxes from
    // stretching across the page.
    passwords->setColumnStretch(2, 1);
    showCommandLinePasswordNote(MakeGreyLabel("CryptPasswordNoteLabel"));
    makeProgramWarning(*this, "CryptProgramWarningLabel");

    // Only a user's choice emits activated. After FillEncryptors or LoadEncryption the description
    // and the warning change only if CryptComboBoxChange is called directly.
    connect(encryptors, &QComboBox::activated, this, [this] { Form().RunHandler([this] { CryptComboBoxChange(); }); });
    connect(settings, &QPushButton::clicked, this, [this] { Form().RunHandler([this] { CryptSettingsButtonClick(); }); });
}

// Clears the list first so that a refill doesn't repeat entries. The previous selection is lost
// with it, so LoadEncryption or another selection has to follow.
void TCryptPage::FillEncryptors()
{
    auto* box = findChild<QComboBox*>("CryptComboBox");
    box->clear();
    const TExternalEncryptorsSettings& encryptors = GlobalSettings().ExternalEncryptors;
    for (std::size_t i = 0; i < encryptors.Count(); ++i)
        box->addItem(QString::fromStdString(encryptors[i].GetName()));
}

void TCryptPage::LoadEncryption(TTask& task)
{
    findChild<QCheckBox*>("CryptUseCheckBox")->setChecked(task.CryptUse);
    auto* encryptors = findChild<QComboBox*>("CryptComboBox");
    // An unknown name falls back to the first encryptor if there is one, otherwise to no
    // selection. With two definitions and a stored name matching neither, the index is 0; with an
    // empty list it is -1.
    encryptors->setCurrentIndex(LastEqualEntry(entries(*encryptors), task.CryptType, encryptors->count() > 0 ? 0 : -1));
    loadPasswordPair(*this, "CryptPasswordEdit", "CryptPasswordReenterEdit", task.CryptPassword);
}

void TCryptPage::StoreEncryption(TTask& task)
{
    task.CryptUse = findChild<QCheckBox*>("CryptUseCheckBox")->isChecked();
    auto* encryptors = findChild<QComboBox*>("CryptComboBox");
    // Stores the definition's name, or an empty string when nothing is selected, which happens
    // when no encryptors are defined.
    task.CryptType = encryptors->currentIndex() >= 0 ? encryptors->currentText().toStdString() : std::string();
    task.CryptPassword = findChild<QLineEdit*>("CryptPasswordEdit")->text().toStdString();
}

void TCryptPage::CryptComboBoxChange()
{
    auto* encryptors = findChild<QComboBox*>("CryptComboBox");
    // Comes before the early return on purpose: with no selection MissingProgram gives an empty
    // string, so a warning left from an earlier choice is still hidden.
    showProgramWarning(*findChild<QLabel*>("CryptProgramWarningLabel"), MissingProgram());
    if (encryptors->currentIndex() < 0) return;
    const TExternalEncryptorSettings* found =
        GlobalSettings().ExternalEncryptors.FindByName(encryptors->currentText().toStdString());
    // The definition is looked up by name and may not be found, in which case the previous
    // description stays as it was.
    if (found) findChild<QLabel*>("CryptDescLabel")->setText(platform::toQString(EncryptorSummary(found->GetCommands())));
}

// Empty while encryption is switched off or nothing is selected. Here index 0 is a real
// definition, so the test is for below 0, where the compression page's test also excludes 0.
std::string TCryptPage::MissingProgram()
{
    auto* encryptors = findChild<QComboBox*>("CryptComboBox");
    if (!findChild<QCheckBox*>("CryptUseCheckBox")->isChecked() || encryptors->currentIndex() < 0) return {};
    return MissingEncryptorProgram(
        GlobalSettings().ExternalEncryptors.GetCommands(encryptors->currentText().toStdString()));
}

// The index needs no shift, because the list holds nothing but definitions; an empty list passes
// -1.
void TCryptPage::CryptSettingsButtonClick()
{
    showPreferences(5, findChild<QComboBox*>("CryptComboBox")->currentIndex());
}

// ---- Old Versions ----

TVersionsPage::TVersionsPage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    QLabel* title = MakeLabel("VersionsTitleLabel");
    title->setText("What to do with older file versions (the file exists in the destination and the new version "
                   "will overwrite it)?");
    title->setWordWrap(true);
    QButtonGroup* keep = MakeRadioGroup({kVersionsChoices[0], kVersionsChoices[1], kVersionsChoices[2]});
    // The captions go by position and must stay in the order of kVersionsChoices.
    keep->buttons()[0]->setText("Do not save older file versions (overwrite)");
    keep->buttons()[1]->setText("Save older file versions to the same destination folder");
    keep->buttons()[2]->setText("Save older file versions to a separate archive folder");

    auto* folder = new QVBoxLayout;
    folder->setContentsMargins(20, 0, 0, 0);
    Body()->addLayout(folder);
    folderRow(folder, "VersionsFolderEdit", "VersionsBrowseButton", "VersionsFolderExpandTestLabel", this);
    // Adding the check box to the folder layout puts it inside the same 20 pixel indent as the
    // archive folder it refers to.
    MakeCheckBox("VersionsFolderKeepStructCheckBox", folder)->setText("Keep folder structure");

    Body()->addSpacing(8);
    countRows(*this, Body(), "VersionsHowManyLabel", "Number of older file versions to be saved:",
              "VersionsNumUnlimitedRadioButton", "Save all previous versions", "VersionsNumExactRadioButton",
              "Save the last", "VersionsNumEdit", "VersionsNumUpDown", "VersionsNumExactLabel",
              "version(s) of modified files");

    connect(findChild<QPushButton*>("VersionsBrowseButton"), &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { VersionsBrowseButtonClick(); }); });
}

void TVersionsPage::LoadVersions(TTask& task)
{
    // The enumerator's number serves as the button's position, so 0, 1 and 2 have to mean
    // overwrite, same folder and archive folder. Any other stored number clears the whole group,
    // so a choice left from an earlier load doesn't stay checked.
    const int kind = static_cast<int>(task.VersionsKeepType);
    if (kind >= 0 && kind <= 2)
        chooseButton(*this, kVersionsChoices, kind);
    else
        chooseNone(findChild<QAbstractButton*>("VersionsDontSaveRadioButton")->group());
    findChild<QLineEdit*>("VersionsFolderEdit")->setText(platform::toQString(task.VersionsKeepArcFolder));
    findChild<QCheckBox*>("VersionsFolderKeepStructCheckBox")->setChecked(task.VersionsKeepArcFolderKeepStruct);
    loadCount(*this, "VersionsNumUnlimitedRadioButton", "VersionsNumExactRadioButton", "VersionsNumEdit",
              task.VersionsKeepFilesNum);
}

void TVersionsPage::StoreVersions(TTask& task)
{
    const int kind = chosenButton(*this, kVersionsChoices);
    // Position 0 stores vkNone and 1 stores vkSameFolder; everything else stores vkArcFolder, both
    // position 2 and the -1 that chosenButton returns when no button is checked.
    task.VersionsKeepType = kind == 0 ? vkNone : kind == 1 ? vkSameFolder : vkArcFolder;
    task.VersionsKeepArcFolder = findChild<QLineEdit*>("VersionsFolderEdit")->text().toStdString();
    task.VersionsKeepArcFolderKeepStruct = findChild<QCheckBox*>("VersionsFolderKeepStructCheckBox")->isChecked();
    // Stored whichever way of keeping versions is selected, as is the archive folder above, so
    // these settings survive while the task doesn't use them.
    task.VersionsKeepFilesNum = storedCount(*this, "VersionsNumUnlimitedRadioButton", "VersionsNumEdit");
}

void TVersionsPage::VersionsBrowseButtonClick()
{
    BrowseFolderInto(findChild<QLineEdit*>("VersionsFolderEdit"), "Specify archive folder for old file versions",
                     &Form());
}

// ---- Obsolete Files ----

TObsoletePage::TObsoletePage(TTaskPropertiesForm& form) : TTaskPropPage(form, kIndex)
{
    QLabel* question = MakeLabel("ObsoleteSelLabel");
    question->setText("What to do with obsolete files (deleted in Source but exist in Destination)?");
    question->setWordWrap(true);
    QButtonGroup* kind = MakeRadioGroup({kObsoleteChoices[0], kObsoleteChoices[1], kObsoleteChoices[2],
                                          kObsoleteChoices[3], kObsoleteChoices[4]});
    // Runs parallel to kObsoleteChoices, and the loop below pairs the two by position; a new
    // choice needs an entry in both lists and a higher loop limit.
    const char* texts[] = {"Leave in the backup", "Delete", "Move to the Trash",
                           "Save deleted files to the same destination folder",
                           "Save deleted files to a separate archive folder:"};
    for (int i = 0; i < 5; ++i) kind->buttons()[i]->setText(QString::fromUtf8(texts[i]));

    auto* folder = new QVBoxLayout;
    folder->setContentsMargins(20, 0, 0, 0);
    Body()->addLayout(folder);
    folderRow(folder, "ObsoleteFolderEdit", "ObsoleteFolderBrowseButton", "ObsoleteFolderExpandTestLabel",
              this);
    MakeCheckBox("ObsoleteFolderKeepStructCheckBox", folder)->setText("Keep folder structure");
    MakeCheckBox("ObsoleteDeleteEmptyFoldersCheckBox")->setText("Delete remaining empty folders");

    Body()->addSpacing(8);
    countRows(*this, Body(), "ObsoleteFolderKeepLabel", "Number of deleted file versions to be saved:",
              "ObsoleteFolderKeepUnlimitedRadioButton", "Save all deleted versions",
              "ObsoleteFolderKeepNumRadioButton", "Keep the last", "ObsoleteFolderKeepNumEdit",
              "ObsoleteFolderKeepDeletedFilesNumUpDown", "ObsoleteFolderKeepNumLabel", "version(s) of deleted files");

    connect(findChild<QPushButton*>("ObsoleteFolderBrowseButton"), &QPushButton::clicked, this,
            [this] { Form().RunHandler([this] { ObsoleteFolderBrowseButtonClick(); }); });
}

void TObsoletePage::LoadObsolete(TTask& task)
{
    // Numbers 0 to 4 are button positions; for example, 3 checks the button for saving to the same
    // destination folder. Any other number leaves the group with no button checked.
    const int kind = static_cast<int>(task.DeleteKind);
    if (kind >= 0 && kind <= 4)
        chooseButton(*this, kObsoleteChoices, kind);
    else
        chooseNone(findChild<QAbstractButton*>("ObsoleteLeaveRadioButton")->group());
    findChild<QLineEdit*>("ObsoleteFolderEdit")->setText(platform::toQString(task.ArchiveFolder));
    findChild<QCheckBox*>("ObsoleteFolderKeepStructCheckBox")->setChecked(task.ArchiveFolderKeepStruct);
    findChild<QCheckBox*>("ObsoleteDeleteEmptyFoldersCheckBox")->setChecked(task.DeleteEmptyFolders);
    loadCount(*this, "ObsoleteFolderKeepUnlimitedRadioButton", "ObsoleteFolderKeepNumRadioButton",
              "ObsoleteFolderKeepNumEdit", task.KeepDeletedFilesNum);
}

void TObsoletePage::StoreObsolete(TTask& task)
{
    // Indexed by button position and holding the first four kinds; the fifth, adkMoveArcFolder, is
    // the fallback in the assignment below. Position 1 therefore gives adkDelete, while position 4
    // and the -1 for no checked button both give adkMoveArcFolder.
    static constexpr TDeleteKind kinds[] = {adkLeave, adkDelete, adkDeleteRecycle, adkMoveSameFolder};
    const int kind = chosenButton(*this, kObsoleteChoices);
    task.DeleteKind = kind >= 0 && kind < 4 ? kinds[kind] : adkMoveArcFolder;
    task.ArchiveFolder = findChild<QLineEdit*>("ObsoleteFolderEdit")->text().toStdString();
    task.ArchiveFolderKeepStruct = findChild<QCheckBox*>("ObsoleteFolderKeepStructCheckBox")->isChecked();
    task.DeleteEmptyFolders = findChild<QCheckBox*>("ObsoleteDeleteEmptyFoldersCheckBox")->isChecked();
    // Gives 0 when the button for saving all deleted versions is checked, otherwise the number in
    // the box, which is at least 1.
    task.KeepDeletedFilesNum = storedCount(*this, "ObsoleteFolderKeepUnlimitedRadioButton", "ObsoleteFolderKeepNumEdit");
}

void TObsoletePage::ObsoleteFolderBrowseButtonClick()
{
    BrowseFolderInto(findChild<QLineEdit*>("ObsoleteFolderEdit"), "Specify archive folder for obsolete files",
                     &Form());
}
