#pragma once

// The External Compressors and External Encryptors sheets of the preferences
// dialog. Both work in place on a program-wide definition list: edits are
// stored into the shown definition when another row is picked and on OK, and
// additions, deletions and restored defaults stay whatever the dialog's end.
// One page class serves both lists through a small list adapter.

#include <QWidget>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QPushButton;
class TExternalCompressorsSettings;
class TExternalEncryptorsSettings;

// A definition list as the page sees it: names, and texts by field number.
class TExtDefinitionList {
public:
    virtual ~TExtDefinitionList() = default;
    virtual int Count() const = 0;
    virtual std::string Name(int index) const = 0;
    virtual std::string Field(int index, int field) const = 0;
    // Through the definition's setter: marks it modified when the text changes.
    virtual void SetField(int index, int field, std::string_view text) = 0;
    // A new definition with empty commands; false when the list refuses the name.
    virtual bool Add(std::string_view name) = 0;
    virtual void DeleteByName(std::string_view name) = 0;
    // Each built-in row over the definition of its name in any letter case,
    // or appended when there is none.
    virtual void RestoreDefaults() = 0;
    // What the definition really does on this system, shown in place of its
    // stored description (which stays as it is); empty for none.
    virtual std::string Summary(int index) const = 0;
};

std::unique_ptr<TExtDefinitionList> CompressorList(TExternalCompressorsSettings& list);
std::unique_ptr<TExtDefinitionList> EncryptorList(TExternalEncryptorsSettings& list);

struct TExtPageField {
    const char* control;  // objectName of the edit box
    const char* label;
    bool multiLine = false;
    bool description = false;  // shows the list's summary, read-only, where there is one
};

struct TExtPageTexts {
    const char* tabSheet;
    const char* prefix;  // "ExtCompress": ExtCompressComboBox, ExtCompressAddButton ...
    const char* heading;
    const char* helpNote;
    const char* restoreNote;
    const char* newCaption;
    const char* newPrompt;
    const char* deleteQuestion;   // %s: the definition's name
    const char* restoreQuestion;
    std::vector<TExtPageField> fields;  // in the adapter's field order
};

const TExtPageTexts& CompressorPageTexts();
const TExtPageTexts& EncryptorPageTexts();

class TExtDefinitionsPage : public QWidget {
public:
    TExtDefinitionsPage(const TExtPageTexts& texts, std::unique_ptr<TExtDefinitionList> list, QWidget* parent);
    ~TExtDefinitionsPage() override;

    // CompressorsLoad / EncryptorsLoad.
    void Load();
    // ExtCompressComboBoxChange / ExtCryptComboBoxChange.
    void ComboBoxChange();
    void AddButtonClick();
    void DeleteButtonClick();
    void RestoreDefaultsButtonClick();
    // Shows the definition of that row as if it were picked, when the list has it.
    void Preselect(int row);

    int ShownIndex() const { return shownIndex_; }
    QComboBox* ComboBox() const { return combo_; }
    QWidget* Edit(int field) const { return edits_.at(static_cast<std::size_t>(field)); }

private:
    std::string editText(int field) const;
    void setEditText(int field, const std::string& text);

    const TExtPageTexts& texts_;
    std::unique_ptr<TExtDefinitionList> list_;
    int shownIndex_ = -1;
    QComboBox* combo_;
    bool summaryShown_ = false;  // the description box holds the summary
    std::vector<QWidget*> edits_;
    QPushButton* addButton_;
    QPushButton* deleteButton_;
    QPushButton* restoreButton_;
};
