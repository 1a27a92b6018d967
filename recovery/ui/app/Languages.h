#pragma once

// The recovery program's interface languages: the ".lng" files of the
// "Languages" folder beside the program, the current one, and the windows,
// menus and toolbars that registered to be translated whenever the language
// changes. The current file is an immutable snapshot that SelectLanguage
// replaces whole; it is also the engine's translation source, so engine
// threads read their texts while the language changes.

#include <QPointer>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "recovery/ui/app/LanguageFile.h"

class QAction;
class QComboBox;
class QWidget;

namespace recovery::ui {

// The command identifier a menu or toolbar action carries (0: none).
void SetCommandId(QAction* action, int commandId);
int CommandId(const QAction* action);

class CLanguages {
public:
    // Lists the folder beside the program and selects "English". The limit
    // is kept for callers and not used.
    CLanguages(std::string_view folderName, int limit);
    ~CLanguages();
    CLanguages(const CLanguages&) = delete;
    CLanguages& operator=(const CLanguages&) = delete;

    // Registers the window under the section (replacing the section's window)
    // and translates it. True when the section was new.
    bool TranslateDialog(std::string_view section, QWidget* window) { return RegisterWindow(section, window); }
    bool RegisterWindow(std::string_view section, QWidget* window);
    // A menu bar or menu: top-level items by position, the others by command.
    bool RegisterMenu(std::string_view section, QWidget* menu);
    bool TranslateMainMenu(QWidget* menuBar);
    bool RegisterToolBar(std::string_view section, QWidget* toolBar);

    // Disabled and -1 without languages; else filled, the current one selected.
    int FillLanguageCombo(QComboBox* combo) const;
    // An index outside the list changes nothing.
    void SelectLanguage(int index);
    void SelectLanguageByName(std::string_view name);

    // The "StringsTable" text, else the default, else the English text.
    std::string GetString(int id, std::optional<std::string_view> defaultText = std::nullopt) const;
    // The key of the current section, else the default, else the English text
    // with the same number.
    std::string GetText(int key, std::optional<std::string_view> defaultText = std::nullopt) const;
    std::string GetTranslatorName() const;
    // The English string table into the current file; nothing without one.
    bool WriteStringTable() const;

    void TranslateWindow(std::string_view section, QWidget* window);
    void TranslateMenu(std::string_view section, QWidget* menu);
    void TranslateToolBar(std::string_view section, QWidget* toolBar);

    const std::filesystem::path& LanguageFolder() const { return folder_; }
    const std::vector<std::string>& LanguageList() const { return languages_; }
    int CurrentIndex() const { return currentIndex_; }
    std::string CurrentLanguageName() const { return currentName_; }
    std::filesystem::path CurrentLanguageFile() const;

private:
    std::shared_ptr<const LanguageFile> snapshot() const;
    std::string lookup(std::string_view section, std::string_view key, std::string_view defaultText) const;
    void translateSubMenu(QWidget* menu);

    std::filesystem::path folder_;
    std::string currentName_ = "English";
    QPointer<QWidget> menuBarOwner_;
    std::string currentSection_;
    int currentIndex_ = 0;
    std::vector<std::string> languages_;
    std::map<std::string, QPointer<QWidget>> windows_;
    std::map<std::string, QPointer<QWidget>> menus_;
    std::map<std::string, QPointer<QWidget>> toolBars_;

    mutable std::mutex mutex_;
    std::shared_ptr<const LanguageFile> current_;  // null: no language file
};

}  // namespace recovery::ui
