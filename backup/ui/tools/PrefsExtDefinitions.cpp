/*
 * Fills and runs a settings page on which named external compressor or encryptor definitions are
 * chosen from a combo box and their commands edited. An adapter template hides the two settings
 * lists behind one index-based interface, so a single page class serves both and differs only in
 * its texts and field table. Fields are matched purely by position: number n in the adapter's
 * table, in the page texts and among the edits must mean the same thing. Typed text reaches the
 * list when ComboBoxChange runs, which stores the definition shown so far before it loads the
 * next. shownIndex_ says whose text the edits hold, and -1 means nothing is to be stored.
 */
#include "backup/ui/tools/PrefsExtDefinitions.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "backup/model/ExternalPrograms.h"
#include "backup/model/SettingsCompressors.h"
#include "backup/model/SettingsEncryptors.h"
#include "backup/model/UtilsText.h"
#include "backup/model/language.h"
#include "platform/registry/RegistryTypes.h"
#include "platform/ui/FileChooser.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "platform/core/QtText.h"

namespace {

using platform::ui::MessageAnswer;
using platform::ui::MessageButtons;
using platform::ui::MessageIcon;

// Presents one concrete settings list as a TExtDefinitionList. It holds the list by reference and
// the default rows as a span, so it owns neither and both must outlive it. The item type is
// deduced from the list's operator[] in an unevaluated context, so an empty list is no problem.
template <class List>
class TListAdapter : public TExtDefinitionList {
public:
    using Item = std::remove_cvref_t<decltype(std::declval<List&>()[0])>;
    using Commands = typename Item::CommandsType;
    // One editable field: a pointer to the string member it is read from, and the setter it is
    // written through. Both halves must name the same field, or a text would be read from one
    // place and stored in another.
    struct FieldAccess {
        std::string Commands::*text;
        void (Item::*set)(std::string_view);
    };

    using SummaryOf = std::string (*)(const Commands&);

    TListAdapter(List& list, std::vector<FieldAccess> fields, std::span<const Commands> defaults,
                 SummaryOf summary = nullptr)
        : list_(list), fields_(std::move(fields)), defaults_(defaults), summary_(summary)
    {
    }

    int Count() const override { return static_cast<int>(list_.Count()); }
    std::string Name(int index) const override { return list_[at(index)].GetName(); }
    std::string Field(int index, int field) const override
    {
        // The field number is checked by at(), which throws when it is out of range. The
        // definition index is only cast here, so the caller has to keep it between 0 and Count() -
        // 1.
        return list_[at(index)].GetCommands().*fields_.at(static_cast<std::size_t>(field)).text;
    }
    void SetField(int index, int field, std::string_view text) override
    {
        (list_[at(index)].*fields_.at(static_cast<std::size_t>(field)).set)(text);
    }
    bool Add(std::string_view name) override
    {
        auto item = std::make_unique<Item>();
        item->SetName(name);
        item->Modified = true;
        // Ownership moves to the list. A null result means that the list refused the definition,
        // which the page reports to the user.
        return list_.Add(std::move(item)) != nullptr;
    }
    void DeleteByName(std::string_view name) override { list_.DeleteByName(name); }
    std::string Summary(int index) const override
    {
        // Without a summary function the result is empty, which the page takes as "show the stored
        // description and let it be edited".
        return summary_ ? summary_(list_[at(index)].GetCommands()) : std::string();
    }
    // Merges the default rows into the list instead of replacing it: a definition with a default's
    // name gets that row's commands, a missing one is appended, and definitions the user added
    // under other names stay as they are.
    void RestoreDefaults() override
    {
        for (const Commands& row : defaults_) {
            // The name is compared without regard to case, so a definition whose name differs from
            // the default's only in case is reset in place and no second one is appended.
            if (Item* found = findAnyCase(row.Name)) {
                found->Modified = true;
                found->SetCommands(row);
                continue;
            }
            auto item = std::make_unique<Item>();
            item->Modified = true;
            // No SetName call is needed here, unlike in Add, because the row carries its name
            // along with the commands.
            item->SetCommands(row);
            list_.Add(std::move(item));
        }
    }

private:
    static std::size_t at(int index) { return static_cast<std::size_t>(index); }
    // The last definition of that name, as the exact search would find it.
    Item* findAnyCase(std::string_view name)
    {
        // Counts down with an unsigned index: the test comes before the decrement takes effect, so
        // a list of 3 visits 2, 1, 0 and an empty list visits nothing.
        for (std::size_t i = list_.Count(); i-- > 0;)
            if (platform::registry::namesEqual(list_[i].GetName(), name)) return &list_[i];
        return nullptr;
    }

    List& list_;
    std::vector<FieldAccess> fields_;
    std::span<const Commands> defaults_;
    SummaryOf summary_;
};

std::string text(std::string_view english, std::string_view key)
{
    return GetLangString(english, key);
}

}  // namespace

std::unique_ptr<TExtDefinitionList> CompressorList(TExternalCompressorsSettings& list)
{
    using S = TExternalCompressorSettings;
    using C = TExternalCompressorCommands;
    // The order of these entries is the order of the fields in CompressorPageTexts; entry 7, for
    // example, is ArchiveExtension here and "Archive file extension" there. Insert, move or remove
    // a field in both places together.
    return std::make_unique<TListAdapter<TExternalCompressorsSettings>>(
        list,
        std::vector<TListAdapter<TExternalCompressorsSettings>::FieldAccess>{
            {&C::Extract, &S::SetExtract},
            {&C::ExtractWithoutPaths, &S::SetExtractWithoutPaths},
            {&C::Test, &S::SetTest},
            {&C::CommentArchive, &S::SetCommentArchive},
            {&C::AddFiles, &S::SetAddFiles},
            {&C::AddFilesAndFolders, &S::SetAddFilesAndFolders},
            {&C::AllFilesMask, &S::SetAllFilesMask},
            {&C::ArchiveExtension, &S::SetArchiveExtension},
            {&C::LevelMin, &S::SetLevelMin},
            {&C::LevelMid, &S::SetLevelMid},
            {&C::LevelMax, &S::SetLevelMax},
        },
        DefaultExternalCompressors());
}

std::unique_ptr<TExtDefinitionList> EncryptorList(TExternalEncryptorsSettings& list)
{
    using S = TExternalEncryptorSettings;
    using C = TExternalEncryptorCommands;
    // The entries run parallel to the fields of EncryptorPageTexts. The summary function passed
    // last lets the page show a generated text in place of Description, field 3, for definitions
    // that have one.
    return std::make_unique<TListAdapter<TExternalEncryptorsSettings>>(
        list,
        std::vector<TListAdapter<TExternalEncryptorsSettings>::FieldAccess>{
            {&C::Crypt, &S::SetCrypt},
            {&C::Decrypt, &S::SetDecrypt},
            {&C::Extension, &S::SetExtension},
            {&C::Description, &S::SetDescription},
        },
        DefaultExternalEncryptors(), &BundledHelperSummary);
}

const TExtPageTexts& CompressorPageTexts()
{
    // Built once, on the first call, and then shared. The "%s" in the delete question receives the
    // definition's name through FormatText.
    static const TExtPageTexts texts{
        "ExtCompressTabSheet",
        "ExtCompress",
        "External archiver command and parameters:",
        "Press F1 to learn more about external archivers' variable lists and their usage.",
        "Load \"factory\" default values for all archivers.",
        "New Compressor",
        "Please provide compressor name:",
        "Are you sure you want to delete \"%s\" archivator from list?",
        "Are you sure you want to restore default archivator's settings?",
        {
            {"ExtCompressExtractEdit", "Extract"},
            {"ExtCompressExtractWidthoutPathsEdit", "Extract without paths"},
            {"ExtCompressTestEdit", "Test"},
            {"ExtCompressCommentArchiveEdit", "Comment archive"},
            {"ExtCompressAddFilesEdit", "Add files"},
            {"ExtCompressAddFilesAndFoldersEdit", "Add files and folders"},
            {"ExtCompressAllFilesMaskEdit", "'All files' mask"},
            {"ExtCompressArchiveExtEdit", "Archive file extension"},
            {"ExtCompressLevelMinEdit", "Minimum"},
            {"ExtCompressLevelMidEdit", "Medium"},
            {"ExtCompressLevelMaxEdit", "Maximum"},
        },
    };
    return texts;
}

const TExtPageTexts& EncryptorPageTexts()
{
    // The two flags on the last field make it a multi-line box and mark it as the description, the
    // one field that a summary may replace.
    static const TExtPageTexts texts{
        "ExtCryptTabSheet",
        "ExtCrypt",
        "External enryptor command and parameters:",
        "Press F1 to learn more about external encryptors/decryptors' variable lists and their usage.",
        "Load \"factory\" default values for all encryptors.",
        "New Encryptor",
        "Please provide data encryptor name:",
        "Are you sure you want to delete \"%s\" encryptors from list?",
        "Are you sure you want to restore default encryptor's settings?",
        {
            {"ExtCryptEncryptEdit", "Encrypt"},
            {"ExtCryptDecryptEdit", "Decrypt"},
            {"ExtCryptExtEdit", "Encrypted file extension"},
            {"ExtCryptDescriptionRichEdit", "Description:", true, true},
        },
    };
    return texts;
}

// Builds the widgets and connections but reads nothing from the list; Load fills the combo box and
// the edits.
TExtDefinitionsPage::TExtDefinitionsPage(const TExtPageTexts& texts, std::unique_ptr<TExtDefinitionList> list,
                                         QWidget* parent)
    : QWidget(parent), texts_(texts), list_(std::move(list))
{
    setObjectName(QString::fromLatin1(texts.tabSheet));
    // Object names are this prefix plus a fixed ending, such as "ExtCompressComboBox", so the two
    // pages' controls have different names.
    const QString prefix = QString::fromLatin1(texts.prefix);
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    combo_ = new QComboBox(this);
    combo_->setObjectName(prefix + "ComboBox");
    combo_->setEditable(false);
    addButton_ = new QPushButton(QStringLiteral("Add..."), this);
    addButton_->setObjectName(prefix + "AddButton");
    deleteButton_ = new QPushButton(QStringLiteral("Delete..."), this);
    deleteButton_->setObjectName(prefix + "DeleteButton");
    top->addWidget(combo_, 1);
    top->addWidget(addButton_);
    top->addWidget(deleteButton_);
    layout->addLayout(top);

    auto* heading = new QLabel(QString::fromUtf8(texts.heading), this);
    heading->setObjectName(prefix + "HeadingLabel");
    layout->addWidget(heading);
    auto* grid = new QGridLayout;
    int row = 0;
    for (const TExtPageField& field : texts.fields) {
        QWidget* edit = nullptr;
        if (field.multiLine) {
            auto* box = new QPlainTextEdit(this);
            box->setMaximumHeight(90);
            edit = box;
        } else {
            edit = new QLineEdit(this);
        }
        edit->setObjectName(QString::fromLatin1(field.control));
        auto* label = new QLabel(QString::fromUtf8(field.label), this);
        label->setBuddy(edit);
        // The three compression levels stand under one heading.
        if (std::string_view(field.control) == "ExtCompressLevelMinEdit") {
            // The heading takes a grid row of its own, so from here on grid rows and field numbers
            // differ: the minimum level is field 8, its heading stands in row 8 and its edit in
            // row 9.
            auto* levels = new QLabel(QStringLiteral("Compression level:"), this);
            levels->setObjectName(prefix + "LevelLabel");
            grid->addWidget(levels, row++, 0, 1, 2);
        }
        grid->addWidget(label, row, 0, field.multiLine ? Qt::AlignTop : Qt::Alignment());
        grid->addWidget(edit, row++, 1);
        // The position in edits_ is the field number used with the list, so each field must add
        // exactly one edit, in the order of the texts.
        edits_.push_back(edit);
    }
    grid->setColumnStretch(1, 1);
    layout->addLayout(grid);

    auto* bottom = new QHBoxLayout;
    restoreButton_ = new QPushButton(QStringLiteral("Restore Defaults"), this);
    restoreButton_->setObjectName(prefix + "RestoreDefaultsButton");
    auto* restoreNote = new QLabel(QString::fromUtf8(texts.restoreNote), this);
    restoreNote->setObjectName(prefix + "RestoreDefaultsLabel");
    bottom->addWidget(restoreButton_);
    bottom->addWidget(restoreNote, 1);
    layout->addLayout(bottom);
    auto* helpNote = new QLabel(QString::fromUtf8(texts.helpNote), this);
    helpNote->setObjectName(prefix + "HelpLabel");
    helpNote->setWordWrap(true);
    layout->addWidget(helpNote);
    layout->addStretch(1);

    // The activated signal comes only from a choice by the user. Code that changes the combo box
    // itself therefore has to call ComboBoxChange afterwards, as Load, Preselect and
    // DeleteButtonClick do.
    connect(combo_, &QComboBox::activated, this, [this] { ComboBoxChange(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { AddButtonClick(); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { DeleteButtonClick(); });
    connect(restoreButton_, &QPushButton::clicked, this, [this] { RestoreDefaultsButtonClick(); });
}

TExtDefinitionsPage::~TExtDefinitionsPage() = default;

std::string TExtDefinitionsPage::editText(int field) const
{
    QWidget* edit = Edit(field);
    if (auto* box = qobject_cast<QPlainTextEdit*>(edit)) return box->toPlainText().toStdString();
    // The constructor creates only the two kinds of edit, so whatever is not a QPlainTextEdit is a
    // QLineEdit and the static cast holds.
    return static_cast<QLineEdit*>(edit)->text().toStdString();
}

void TExtDefinitionsPage::setEditText(int field, const std::string& value)
{
    QWidget* edit = Edit(field);
    if (auto* box = qobject_cast<QPlainTextEdit*>(edit))
        box->setPlainText(platform::toQString(value));
    else
        static_cast<QLineEdit*>(edit)->setText(platform::toQString(value));
}

void TExtDefinitionsPage::Load()
{
    combo_->clear();
    for (int i = 0; i < list_->Count(); ++i) combo_->addItem(platform::toQString(list_->Name(i)));
    // The edits may still hold text from before the reload. With -1, ComboBoxChange skips its
    // storing step and cannot write that text over the first definition.
    shownIndex_ = -1;
    combo_->setCurrentIndex(combo_->count() > 0 ? 0 : -1);
    ComboBoxChange();
}

// Switches the edits to the combo box's current row in two steps, storing the old definition and
// then loading the new one. At entry the combo box already points at the new row while shownIndex_
// still names the old one, so the order must stay.
void TExtDefinitionsPage::ComboBoxChange()
{
    const int fields = static_cast<int>(edits_.size());
    // Reads summaryShown_ at the time of each call: the storing loop sees the state of the old
    // definition, the loading loop that of the new one.
    const auto showsSummary = [&](int f) { return summaryShown_ && texts_.fields.at(static_cast<std::size_t>(f)).description; };
    if (shownIndex_ >= 0 && shownIndex_ < list_->Count())
        for (int f = 0; f < fields; ++f)
            if (!showsSummary(f)) list_->SetField(shownIndex_, f, editText(f));
    shownIndex_ = combo_->currentIndex();
    const bool shown = shownIndex_ >= 0 && shownIndex_ < list_->Count();
    const std::string summary = shown ? list_->Summary(shownIndex_) : std::string();
    summaryShown_ = !summary.empty();
    for (int f = 0; f < fields; ++f) {
        const bool replaced = showsSummary(f);
        // With no definition selected, every edit is emptied. A summary replaces only the
        // description field, which is also read-only for as long as it is shown.
        setEditText(f, replaced ? summary : shown ? list_->Field(shownIndex_, f) : std::string());
        if (auto* box = qobject_cast<QPlainTextEdit*>(Edit(f))) box->setReadOnly(replaced);
        else static_cast<QLineEdit*>(Edit(f))->setReadOnly(replaced);
    }
    deleteButton_->setEnabled(combo_->currentIndex() >= 0);
}

// Selects a row as if the user had chosen it, including storing the definition shown before. Rows
// outside the combo box are ignored, so with an empty one nothing happens.
void TExtDefinitionsPage::Preselect(int row)
{
    if (row < 0 || row > combo_->count() - 1) return;
    combo_->setCurrentIndex(row);
    ComboBoxChange();
}

void TExtDefinitionsPage::AddButtonClick()
{
    platform::ui::TextRequest request;
    request.caption = texts_.newCaption;
    request.prompt = texts_.newPrompt;
    request.owner = platform::ui::windowHandle(window());
    const std::optional<std::string> name = platform::ui::currentFileChooser()->askText(request);
    // No value means that the question was cancelled, while an empty name still goes on to Add.
    if (!name) return;
    // A definition is stored under its name: an empty name, one holding "\"
    // or one another definition has in any letter case would be lost.
    if (!list_->Add(*name)) {
        platform::ui::showMessage(text("Error", "strError"),
                                  FormatText("The name \"%s\" cannot be used: it is empty, holds \"\\\" or belongs "
                                             "to another definition.",
                                             {*name}),
                                  MessageIcon::Error);
        return;
    }
    // The new definition is shown, ready for its commands.
    Load();
    // Load shows the first definition, so the new one is looked up by its exact name; no
    // assumption is made about where the list placed it.
    for (int i = 0; i < list_->Count(); ++i)
        if (list_->Name(i) == *name) Preselect(i);
    Edit(0)->setFocus();
}

void TExtDefinitionsPage::DeleteButtonClick()
{
    const int row = combo_->currentIndex();
    if (row < 0) return;
    // The name is read before the row is removed, because the list deletes by name and not by
    // index.
    const std::string name = combo_->itemText(row).toStdString();
    if (platform::ui::showMessage(text("Confirmation", "strConfirmation"), FormatText(texts_.deleteQuestion, {name}),
                                  MessageIcon::Question, MessageButtons::YesNo)
        != MessageAnswer::Yes)
        return;
    combo_->removeItem(row);
    list_->DeleteByName(name);
    // The edits still show the deleted definition, and a later one may have moved into its index.
    // After deleting row 1 of 3, the former row 2 is row 1 and would receive the deleted texts if
    // shownIndex_ stayed 1.
    shownIndex_ = -1;
    // Nothing is selected after a deletion, so ComboBoxChange empties the edits and disables the
    // Delete button until another definition is chosen.
    combo_->setCurrentIndex(-1);
    ComboBoxChange();
}

void TExtDefinitionsPage::RestoreDefaultsButtonClick()
{
    if (platform::ui::showMessage(text("Confirmation", "strConfirmation"), texts_.restoreQuestion,
                                  MessageIcon::Question, MessageButtons::YesNo)
        != MessageAnswer::Yes)
        return;
    list_->RestoreDefaults();
    // Reloading through Load drops the texts in the edits instead of storing them, so they cannot
    // overwrite the defaults just restored; the first definition is shown afterwards.
    Load();
}
