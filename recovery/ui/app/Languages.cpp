/*
 * Lists the ".lng" files of a folder as interface languages, loads the chosen one and puts its
 * texts on the registered widgets. SelectLanguage swaps in a new LanguageFile, hands it to the
 * engine as translation source and translates the registered windows, menus and toolbars again. A
 * lookup tries the current file first and then falls back to a default text. GetText reads from
 * currentSection_, so the translating methods set that before they ask for texts. The mutex guards
 * current_ alone; the widget tables and currentSection_ are used without it.
 */
#include "recovery/ui/app/Languages.h"

#include <QAbstractButton>
#include <QAction>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>
#include <QVariant>

#include <algorithm>
#include <charconv>

#include "platform/core/ProgramFolder.h"
#include "platform/core/TextEncoding.h"

namespace fs = std::filesystem;

namespace recovery::ui {
namespace {

// Name of the dynamic property that ties an action to its command. An action without it reads as
// 0, so 0 means "no command" to the translating methods.
constexpr const char* kCommandIdProperty = "commandId";

// The decimal identifier of a control (its object name), or nothing.
std::optional<int> controlId(const QWidget& widget)
{
    const std::string name = widget.objectName().toStdString();
    int id = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
    // The whole name must be a number: "12a" parses as 12 but stops before the end and is refused.
    if (name.empty() || error != std::errc() || end != name.data() + name.size()) return std::nullopt;
    // Key 0 holds the window's caption in TranslateWindow, so a control must not claim it.
    if (id == 0 || id == -1 || id == 0xFFFF) return std::nullopt;
    return id;
}

void setControlText(QWidget& widget, const QString& text)
{
    // The first matching type wins; widgets of other kinds, such as combo boxes, keep their
    // content.
    if (auto* button = qobject_cast<QAbstractButton*>(&widget)) button->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(&widget)) label->setText(text);
    else if (auto* group = qobject_cast<QGroupBox*>(&widget)) group->setTitle(text);
    else if (auto* edit = qobject_cast<QLineEdit*>(&widget)) edit->setText(text);
}

// Dialogs, pages and form views have their controls translated; main
// windows and toolbars only their captions.
bool translatesControls(const QWidget& window)
{
    return !qobject_cast<const QMainWindow*>(&window) && !qobject_cast<const QToolBar*>(&window) &&
           !qobject_cast<const QMenuBar*>(&window);
}

QString toQt(const std::string& text)
{
    return QString::fromStdString(text);
}

template <class Table>
bool registerIn(Table& table, std::string_view section, QWidget* widget)
{
    // Registering a section again replaces its widget and returns false. QPointer turns null when
    // the widget is destroyed, so the tables own nothing and need no unregistering.
    const auto [it, added] = table.insert_or_assign(std::string(section), QPointer<QWidget>(widget));
    return added;
}

}  // namespace

void SetCommandId(QAction* action, int commandId)
{
    action->setProperty(kCommandIdProperty, commandId);
}

int CommandId(const QAction* action)
{
    return action->property(kCommandIdProperty).toInt();
}

// Scans the folder below the program's own folder and selects the language named by currentName_
// if it is listed; otherwise no file is loaded and lookups give their defaults.
CLanguages::CLanguages(std::string_view folderName, int /*limit*/)
    : folder_(platform::programFolder() / fs::path(std::string(folderName)))
{
    std::error_code ec;
    std::vector<std::string> names;
    // With the error_code overloads a missing or unreadable folder ends the loop instead of
    // throwing, which leaves the list empty.
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // The extension is compared in lower case and then cut off, so "German.LNG" is listed as
        // "German".
        if (file.size() < 4 || platform::toLowerText(file.substr(file.size() - 4)) != ".lng") continue;
        if (!it->is_regular_file(ec)) continue;
        names.push_back(file.substr(0, file.size() - 4));
    }
    // Sorted, so that a stored index names the same language in every run.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Names that differ only in case compare equal in lower case; the plain comparison then
        // decides, which keeps their order fixed too.
        const std::string la = platform::toLowerText(a), lb = platform::toLowerText(b);
        return la != lb ? la < lb : a < b;
    });
    languages_ = std::move(names);
    SelectLanguageByName(currentName_);
}

CLanguages::~CLanguages()
{
    std::lock_guard lock(mutex_);
    // The engine's source is reset only if this object has a file loaded, so without one the
    // engine's setting stays untouched.
    if (current_) SetTranslationSource(nullptr);
}

fs::path CLanguages::CurrentLanguageFile() const
{
    const auto file = snapshot();
    return file ? file->Path() : fs::path();
}

std::shared_ptr<const LanguageFile> CLanguages::snapshot() const
{
    // Copying the pointer under the lock gives the caller its own share of the file, which stays
    // valid even if SelectLanguage replaces current_ meanwhile.
    std::lock_guard lock(mutex_);
    return current_;
}

void CLanguages::SelectLanguageByName(std::string_view name)
{
    // The match is exact, including case, and an unknown name leaves the current language in
    // place. The search is finished before SelectLanguage assigns currentName_, which matters
    // because name may be a view of that very string, as in the constructor.
    const auto it = std::find(languages_.begin(), languages_.end(), name);
    if (it != languages_.end()) SelectLanguage(static_cast<int>(it - languages_.begin()));
}

void CLanguages::SelectLanguage(int index)
{
    // An index out of range changes nothing, so a stale stored index is harmless.
    if (index < 0 || static_cast<std::size_t>(index) >= languages_.size()) return;
    currentIndex_ = index;
    currentName_ = languages_[static_cast<std::size_t>(index)];
    // Find the file again by its name as listed (the extension keeps its case).
    fs::path file = folder_ / (currentName_ + ".lng");
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // The name must match exactly and the extension in any case. If the file has disappeared
        // since the scan, the path built above is used, and LanguageFile treats the unreadable
        // file as an empty one.
        if (entry.size() == currentName_.size() + 4 && entry.compare(0, currentName_.size(), currentName_) == 0 &&
            platform::toLowerText(entry.substr(currentName_.size())) == ".lng") {
            file = it->path();
            break;
        }
    }
    // The file is read before the lock is taken, so threads calling snapshot wait only for the
    // pointer swap.
    auto loaded = std::make_shared<const LanguageFile>(file);
    {
        std::lock_guard lock(mutex_);
        current_ = loaded;
    }
    SetTranslationSource(loaded);

    for (auto it = windows_.begin(); it != windows_.end();) {
        // Windows destroyed since they were registered are dropped here; erase returns the next
        // entry, so the loop advances only in the other branch.
        if (!it->second) {
            it = windows_.erase(it);
            continue;
        }
        TranslateWindow(it->first, it->second);
        ++it;
    }
    for (const auto& [section, menu] : menus_) {
        if (menu) TranslateMenu(section, menu);
    }
    for (const auto& [section, toolBar] : toolBars_) {
        if (toolBar) TranslateToolBar(section, toolBar);
    }
}

std::string CLanguages::lookup(std::string_view section, std::string_view key, std::string_view defaultText) const
{
    if (const auto file = snapshot()) {
        // The local pointer keeps the file alive during the read. A key that is present but empty
        // counts as found and yields an empty text, not the default.
        if (auto value = file->Read(section, key)) return std::move(*value);
    }
    return std::string(defaultText);
}

std::string CLanguages::GetString(int id, std::optional<std::string_view> defaultText) const
{
    // The English text stands in only when no default was passed; an empty default is returned as
    // it is.
    return lookup(kStringsTableSection, std::to_string(id), defaultText ? *defaultText : EnglishString(id));
}

std::string CLanguages::GetText(int key, std::optional<std::string_view> defaultText) const
{
    // Here the key belongs to whichever section was made current last, so the result depends on
    // the translating call before it.
    return lookup(currentSection_, std::to_string(key), defaultText ? *defaultText : EnglishString(key));
}

std::string CLanguages::GetTranslatorName() const
{
    return lookup(kLanguageInfoSection, kTranslatorNameKey, "Unknown");
}

bool CLanguages::WriteStringTable() const
{
    const auto file = snapshot();
    // The English texts go into the file of the current language, and without one the result is
    // false. The loaded snapshot does not change; the new values show after the language is
    // selected again.
    return file && WriteStringTableTo(file->Path());
}

bool CLanguages::RegisterWindow(std::string_view section, QWidget* window)
{
    const bool added = registerIn(windows_, section, window);
    TranslateWindow(section, window);
    return added;
}

bool CLanguages::RegisterMenu(std::string_view section, QWidget* menu)
{
    const bool added = registerIn(menus_, section, menu);
    TranslateMenu(section, menu);
    return added;
}

bool CLanguages::TranslateMainMenu(QWidget* menuBar)
{
    menuBarOwner_ = menuBar;
    RegisterMenu("MainMenu", menuBar);
    return true;
}

bool CLanguages::RegisterToolBar(std::string_view section, QWidget* toolBar)
{
    const bool added = registerIn(toolBars_, section, toolBar);
    TranslateWindow(section, toolBar);
    return added;
}

int CLanguages::FillLanguageCombo(QComboBox* combo) const
{
    // Without languages there is nothing to choose, so the combo is disabled and -1 returned.
    if (languages_.empty()) {
        combo->setEnabled(false);
        return -1;
    }
    // Items are appended, so the combo has to arrive empty: only then do its rows match the
    // indexes of languages_ that setCurrentIndex and SelectLanguage use.
    for (const std::string& name : languages_) combo->addItem(toQt(name));
    combo->setCurrentIndex(currentIndex_);
    return currentIndex_;
}

void CLanguages::TranslateWindow(std::string_view section, QWidget* window)
{
    if (!window) return;
    // A main window's menu has its own section, named after the window's: "Main" leads to
    // "Main.menu".
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->menuWidget())
        TranslateMenu(std::string(section) + ".menu", main->menuWidget());

    // Unlike the menu and toolbar methods, this one does not restore the earlier section, so later
    // GetText calls keep reading this window's texts.
    currentSection_ = std::string(section);
    if (const std::string caption = GetText(0); !caption.empty()) window->setWindowTitle(toQt(caption));
    if (!translatesControls(*window)) return;
    // findChildren descends through the whole widget tree, so controls inside group boxes and
    // nested pages are translated from the same section.
    for (QWidget* child : window->findChildren<QWidget*>()) {
        const auto id = controlId(*child);
        if (!id) continue;
        if (const std::string text = GetText(*id); !text.empty()) setControlText(*child, toQt(text));
    }
}

void CLanguages::TranslateMenu(std::string_view section, QWidget* menu)
{
    if (!menu) return;
    // The section is put back at the end, so translating a menu does not disturb the window
    // section that GetText callers rely on.
    const std::string previous = currentSection_;
    currentSection_ = std::string(section);
    const QList<QAction*> items = menu->actions();
    for (qsizetype position = 0; position < items.size(); ++position) {
        QAction* item = items[position];
        const std::string current = item->text().toStdString();
        // Top-level items are keyed by position, starting at 0, so inserting or moving one shifts
        // the keys of those behind it. The present caption is the default and stays when the file
        // has no such key.
        item->setText(toQt(GetText(static_cast<int>(position), current)));
        // Qt's menu bar follows its actions by itself; the owner needs no rebuild.
        if (item->menu()) translateSubMenu(item->menu());
    }
    currentSection_ = previous;
}

// Translates items by command identifier, not by position, so they can be reordered freely. It
// sets no section of its own: TranslateMenu must have made the right one current.
void CLanguages::translateSubMenu(QWidget* menu)
{
    for (QAction* item : menu->actions()) {
        if (item->isSeparator()) continue;
        if (item->menu()) {
            // A nested submenu keeps its caption; its items are translated.
            translateSubMenu(item->menu());
            continue;
        }
        // Items without a command identifier keep their text, and so do those whose key is missing
        // from the file.
        if (const int id = CommandId(item); id != 0)
            item->setText(toQt(GetText(id, item->text().toStdString())));
    }
}

void CLanguages::TranslateToolBar(std::string_view section, QWidget* toolBar)
{
    if (!toolBar) return;
    const std::string previous = currentSection_;
    currentSection_ = std::string(section);
    for (QAction* button : toolBar->actions()) {
        const int id = CommandId(button);
        // A button without text stays without one even if the file has an entry for its command,
        // so buttons that show just an icon remain that way.
        if (id == 0 || button->text().isEmpty()) continue;
        button->setText(toQt(GetText(id, button->text().toStdString())));
    }
    currentSection_ = previous;
}

}  // namespace recovery::ui
