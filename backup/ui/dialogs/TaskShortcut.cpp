/*
 * Creates a desktop entry that starts this program with a chosen task. CreateTaskShortcut opens
 * the form with a suggested name, builds the command arguments after OK and passes them with the
 * chosen place to WriteShortcutFile. That function finds the folder, checks one typed by the user,
 * and writes the entry, showing a message when the check or the writing fails. The radio buttons,
 * the table of places and TShortcutPlace share one numbering, so a change to one has to be made in
 * the others.
 */
#include "backup/ui/dialogs/TaskShortcut.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFont>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <filesystem>
#include <unistd.h>

#include "backup/model/TaskTypes.h"
#include "backup/model/TaskVariables.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "backup/model/widgets/TranslateForms.h"
#include "platform/core/ProgramFolder.h"
#include "platform/help/widgets/HelpKeyword.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"

namespace fs = std::filesystem;

namespace {

// Object name and untranslated caption of one radio button.
struct PlaceRow {
    const char* name;
    const char* caption;
};
// In the order of TShortcutPlace.
constexpr PlaceRow kPlaces[] = {
    {"RadioButtonDesktop", "Desktop"},      {"RadioButtonStartMenu", "Applications menu"},
    {"RadioButtonAutoRun", "Autorun menu"}, {"RadioButtonPrograms", "Programs menu"},
    {"RadioButtonOther", "Other folder:"},
};

// Strips spaces at both ends but no tabs or line breaks. For "  ab " the first kept character is
// at 2 and the last at 3, so two characters are taken. Text made of spaces alone gives an empty
// string, and past that check the second search cannot fail.
std::string trimmed(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Both the title and the sentence go through the language table; the file and the reason fill the
// two places of the sentence in that order.
void reportWriteError(const fs::path& file, const std::string& reason)
{
    platform::ui::showMessage(GetLangString("Error", "strError"),
                              FormatText(GetLangString("The shortcut \"%s\" could not be written: %s.",
                                                       "strShortcutWriteError"),
                                         {file.string(), reason}),
                              platform::ui::MessageIcon::Error);
}

}  // namespace

// The part up to the last slash goes first, so a dot in a folder name cannot cut the file name:
// "a.b/c" gives "c.desktop". Then the text from the last dot on is replaced, so "a.b.c" gives
// "a.b.desktop".
std::string ShortcutFileName(const std::string& name)
{
    std::string file = name;
    if (const std::size_t slash = file.rfind('/'); slash != std::string::npos) file.erase(0, slash + 1);
    if (const std::size_t dot = file.rfind('.'); dot != std::string::npos) file.erase(dot);
    return file + ".desktop";
}

// True only when the entry was written. otherFolder counts for the place Other alone and is
// ignored for the standard folders.
bool WriteShortcutFile(const std::string& name, const std::vector<std::string>& arguments, TShortcutPlace place,
                       const std::string& otherFolder)
{
    std::string folder;
    switch (place) {
    case TShortcutPlace::Desktop: folder = GetSpecialFolderPath(CSIDL_DESKTOP); break;
    case TShortcutPlace::StartMenu: folder = GetSpecialFolderPath(CSIDL_STARTMENU); break;
    case TShortcutPlace::AutoRun: folder = GetSpecialFolderPath(CSIDL_STARTUP); break;
    case TShortcutPlace::Programs: folder = GetSpecialFolderPath(CSIDL_PROGRAMS); break;
    case TShortcutPlace::Other: folder = otherFolder; break;
    }
    // With no folder there is no path to name in a message, so this returns false without one; the
    // failures below show theirs first.
    if (folder.empty()) return false;
    const std::string fileName = ShortcutFileName(name);
    const fs::path file = fs::path(folder) / fileName;
    // The visible name is the file name without its ending, so both follow the same cleaning:
    // "Start Docs.desktop" is shown as "Start Docs".
    const std::string entryName = fileName.substr(0, fileName.size() - std::string(".desktop").size());
    if (place == TShortcutPlace::Other) {
        std::error_code ec;
        // Checked before the folder is looked up, because a relative path would be resolved
        // against the program's current directory and could match an unrelated folder there.
        if (!fs::path(folder).is_absolute()) {
            reportWriteError(file, GetLangString("the folder is not an absolute path", "strShortcutFolderRelative"));
            return false;
        }
        // The error_code overload does not throw, so a folder that cannot be examined is reported
        // like one that is not a directory.
        if (!fs::is_directory(folder, ec)) {
            reportWriteError(file, std::make_error_code(std::errc::not_a_directory).message());
            return false;
        }
    }
    // A standard folder a fresh account lacks is made; a folder of the user's is not.
    const std::error_code ec =
        WriteDesktopEntry(file, entryName, DesktopExecLine(platform::programFile().string(), arguments),
                          place != TShortcutPlace::Other);
    if (ec) {
        reportWriteError(file, ec.message());
        return false;
    }
    return true;
}

// The widgets are created without a parent and join the dialog when the layouts are set up. The
// first place is chosen at the end, once the controls that depend on it exist.
TShortcutForm::TShortcutForm(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      editShortcutName_(new QLineEdit), editOtherFolder_(new QLineEdit),
      browseOtherFolderButton_(new QPushButton("Browse...")),
      checkBoxShutdown_(new QCheckBox("Shut down Vellumkeep after the Task is finished")),
      okButton_(new QPushButton("OK")), cancelButton_(new QPushButton("Cancel")), helpButton_(new QPushButton("Help"))
{
    setObjectName("ShortcutForm");
    setWindowTitle("Create Shortcut");
    platform::help::SetHelpKeyword(this, "/files/shortcut.html");
    auto* title = new QLabel("Create a shortcut for the Task");
    title->setObjectName("LabelTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    auto* nameLabel = new QLabel("Shortcut name:");
    nameLabel->setObjectName("LabelShortcutName");
    nameLabel->setBuddy(editShortcutName_);
    editShortcutName_->setObjectName("EditShortcutName");
    auto* folderLabel = new QLabel("Select a folder for the shortcut:");
    folderLabel->setObjectName("LabelSelectFolder");
    auto* group = new QButtonGroup(this);
    for (int i = 0; i < 5; ++i) {
        radios_[i] = new QRadioButton(kPlaces[i].caption);
        radios_[i]->setObjectName(kPlaces[i].name);
        // The id equals the index, which is also the value of TShortcutPlace. The group keeps the
        // five buttons exclusive although they sit in two different layouts.
        group->addButton(radios_[i], i);
        connect(radios_[i], &QRadioButton::clicked, this, [this] { RadioButtonClick(); });
    }
    editOtherFolder_->setObjectName("EditOtherFolder");
    browseOtherFolderButton_->setObjectName("BrowseOtherFolderButton");
    checkBoxShutdown_->setObjectName("CheckBoxShutdown");
    okButton_->setObjectName("OKButton");
    okButton_->setDefault(true);
    cancelButton_->setObjectName("CancelButton");
    helpButton_->setObjectName("HelpButton");

    auto* places = new QGridLayout;
    places->addWidget(radios_[0], 0, 0);
    places->addWidget(radios_[1], 0, 1);
    places->addWidget(radios_[2], 1, 0);
    places->addWidget(radios_[3], 1, 1);
    auto* other = new QHBoxLayout;
    other->addWidget(radios_[4]);
    other->addWidget(editOtherFolder_, 1);
    other->addWidget(browseOtherFolderButton_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(helpButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addSpacing(6);
    layout->addWidget(nameLabel);
    layout->addWidget(editShortcutName_);
    layout->addSpacing(6);
    layout->addWidget(folderLabel);
    layout->addLayout(places);
    layout->addLayout(other);
    layout->addSpacing(6);
    layout->addWidget(checkBoxShutdown_);
    layout->addStretch();
    layout->addLayout(buttons);
    resize(440, 280);

    connect(browseOtherFolderButton_, &QPushButton::clicked, this, [this] { BrowseOtherFolderButtonClick(); });
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
    connect(helpButton_, &QPushButton::clicked, this, [this] { HelpButtonClick(); });
    TranslateForms(this);
    radios_[0]->setChecked(true);
    // Called by hand because setChecked does not emit clicked; without it the folder edit would
    // start enabled while Desktop is chosen.
    RadioButtonClick();
}

// Looks from the last button down to the second and falls back to Desktop, so the result is a
// valid place even if no button is checked. A checked button 4 gives Other.
TShortcutPlace TShortcutForm::Place() const
{
    for (int i = 4; i > 0; --i)
        if (radios_[i]->isChecked()) return static_cast<TShortcutPlace>(i);
    return TShortcutPlace::Desktop;
}

// Lets the folder edit and its Browse button follow the Other button, and paints the edit in the
// dialog's button colour while it cannot be used.
void TShortcutForm::RadioButtonClick()
{
    const bool other = radios_[static_cast<int>(TShortcutPlace::Other)]->isChecked();
    editOtherFolder_->setEnabled(other);
    browseOtherFolderButton_->setEnabled(other);
    QPalette palette = editOtherFolder_->palette();
    // Taken from the dialog's palette, not from the edit's, whose Base may already have been
    // replaced by an earlier call.
    const QBrush paint = this->palette().brush(other ? QPalette::Base : QPalette::Button);
    // Set for the three colour groups, since a disabled edit is drawn from the Disabled group and
    // an enabled one from Active or Inactive.
    for (QPalette::ColorGroup colourGroup : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setBrush(colourGroup, QPalette::Base, paint);
    editOtherFolder_->setPalette(palette);
}

void TShortcutForm::BrowseOtherFolderButtonClick()
{
    platform::ui::ChooserRequest request;
    request.kind = platform::ui::ChooserKind::Folder;
    request.title = "Browse for folder";
    // The added slash marks the text as a folder: "/data" becomes "/data/", and an empty edit
    // starts at "/".
    request.startPath = editOtherFolder_->text().toStdString() + "/";
    request.owner = platform::ui::windowHandle(this);
    const std::vector<std::string> chosen = platform::ui::currentFileChooser()->choose(request);
    // An empty answer keeps the folder that was typed before.
    if (!chosen.empty()) editOtherFolder_->setText(QString::fromStdString(chosen.front()));
}

void TShortcutForm::HelpButtonClick()
{
    platform::help::PostHelpKey(this);
}

void CreateTaskShortcut(const TTask& task, QWidget* owner)
{
    TShortcutForm form(owner);
    // Suggests the translated word for "Start" and the task's name. Trimming removes the joining
    // space when the task has no name.
    form.EditShortcutName()->setText(QString::fromStdString(trimmed(GetLangString("Start", "strStart") + " " + task.Name)));
    // The constructor has already chosen Desktop and disabled the folder edit, so no
    // RadioButtonClick is needed after this.
    form.RadioButton(TShortcutPlace::Desktop)->setChecked(true);
    if (form.exec() != QDialog::Accepted) return;
    // The task is given by its ID and not by its name, so the user can call the shortcut anything
    // without changing what it runs.
    std::vector<std::string> arguments = {"/RunTaskById=" + task.ID};
    if (form.CheckBoxShutdown()->isChecked()) arguments.push_back("/ExitWhenIdle");
    // The name is trimmed again because the user may have edited it, while the folder is passed on
    // exactly as typed.
    WriteShortcutFile(trimmed(form.EditShortcutName()->text().toStdString()), arguments, form.Place(),
                      form.EditOtherFolder()->text().toStdString());
}
