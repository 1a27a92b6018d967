/*
 * Records a hot key as a 16-bit word and shows it as text. A key press is turned into a word by
 * HotKeyFromQtKey, checked by IsGlobalHotKey, and then stored and reported by change; a refused
 * key leaves the stored word alone. Gaining focus suspends the program's hot keys through the main
 * registrar, and losing focus or destroying the box resumes them.
 */
#include "backup/ui/taskprop/HotKeyEdit.h"

#include <QKeyEvent>

#include "backup/model/MainWindowServices.h"
#include "backup/model/Utils.h"
#include "backup/model/language.h"
#include "platform/hotkeys/VirtualKeys.h"

namespace {

constexpr std::uint16_t kShift = 0x2000;
constexpr std::uint16_t kCtrl = 0x4000;
constexpr std::uint16_t kAlt = 0x8000;
constexpr std::uint16_t kKeyMask = 0x00FF;

bool isModifierKey(int key)
{
    return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt || key == Qt::Key_Meta ||
           key == Qt::Key_AltGr || key == Qt::Key_Super_L || key == Qt::Key_Super_R;
}

}  // namespace

std::string HotKeyText(std::uint16_t hotKey)
{
    const std::string name = platform::hotkeys::virtualKeyName(hotKey & kKeyMask);
    // A key code without a name gives "None" even when modifier bits are set.
    if (hotKey == 0 || name.empty()) return "None";
    std::string text;
    if (hotKey & kShift) text += "Shift+";
    if (hotKey & kCtrl) text += "Ctrl+";
    if (hotKey & kAlt) text += "Alt+";
    return text + name;
}

std::uint16_t HotKeyFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers)
{
    const std::uint16_t key = platform::hotkeys::virtualKeyForQtKey(qtKey, modifiers.testFlag(Qt::KeypadModifier));
    if (key == 0) return 0;
    // The modifier bits lie above the low byte, so they combine by OR: key code 0x42 with Ctrl and
    // Alt gives 0xC042.
    std::uint16_t word = key;
    if (modifiers.testFlag(Qt::ShiftModifier)) word |= kShift;
    if (modifiers.testFlag(Qt::ControlModifier)) word |= kCtrl;
    if (modifiers.testFlag(Qt::AltModifier)) word |= kAlt;
    return word;
}

bool IsGlobalHotKey(std::uint16_t hotKey)
{
    std::uint16_t key = 0;
    unsigned modifiers = 0;
    ShortCutToHotKey(hotKey, key, modifiers);
    return platform::hotkeys::isGlobalHotKeyAllowed(modifiers, key);
}

std::string HotKeyRefusedText()
{
    return GetLangString("Not taken: a hot key needs Ctrl or Alt, or is one of F1 to F24.",
                         "strTaskPropHotKeyNeedsModifier");
}

THotKeyEdit::THotKeyEdit(QWidget* parent) : QLineEdit(parent)
{
    setContextMenuPolicy(Qt::NoContextMenu);
    SetHotKey(0);
}

// Resumes the hot keys if the box goes away while it still holds the suspension; otherwise this
// does nothing.
THotKeyEdit::~THotKeyEdit()
{
    suspendHotKeys(false);
}

void THotKeyEdit::suspendHotKeys(bool suspend)
{
    // Only a box that suspended the hot keys resumes them. The flag changes after the registrar is
    // found, so without one a later focus tries again.
    if (suspend == suspending_) return;
    HotKeyRegistrar* registrar = MainHotKeyRegistrar();
    if (!registrar) return;
    registrar->SetSuspended(suspend);
    suspending_ = suspend;
}

void THotKeyEdit::focusInEvent(QFocusEvent* event)
{
    suspendHotKeys(true);
    QLineEdit::focusInEvent(event);
}

void THotKeyEdit::focusOutEvent(QFocusEvent* event)
{
    suspendHotKeys(false);
    QLineEdit::focusOutEvent(event);
}

void THotKeyEdit::SetHotKey(std::uint16_t hotKey)
{
    hotKey_ = hotKey;
    setText(QString::fromStdString(HotKeyText(hotKey)));
}

void THotKeyEdit::change(std::uint16_t hotKey)
{
    if (hotKey == hotKey_) return;
    SetHotKey(hotKey);
    // Called last, so the callback already reads the new key from HotKey().
    if (OnChange) OnChange();
}

void THotKeyEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers =
        event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::KeypadModifier);
    // The keypad flag matters for the key lookup but does not count as a modifier here.
    const bool plain = (modifiers & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Tab keeps moving the focus.
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && plain) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // From here on even ignored and refused keys are consumed, so they do not pass to the parent
    // widget.
    event->accept();
    if (isModifierKey(key)) return;
    // Delete on the keypad, or with a modifier, goes on to the lookup instead of clearing.
    if ((key == Qt::Key_Backspace || key == Qt::Key_Delete) && plain && !modifiers.testFlag(Qt::KeypadModifier)) {
        change(0);
        return;
    }
    const std::uint16_t word = HotKeyFromQtKey(key, modifiers);
    if (word == 0) return;
    if (!IsGlobalHotKey(word)) {
        if (OnRefused) OnRefused();
        return;
    }
    change(word);
}
