#pragma once

// A box that records one hot key: a key with any of Shift, Ctrl and Alt, as
// the 16-bit word tasks store (key code in the low byte, Shift 0x2000, Ctrl
// 0x4000, Alt 0x8000). It offers only keys the desktop can grab, and refuses
// a key that would be taken from every program's typing (no Ctrl or Alt, and
// not a function key); Backspace or Delete alone clears it. While it has the focus the program's own hot keys
// are suspended, so that they can be typed into it instead of firing.

#include <QLineEdit>

#include <cstdint>
#include <functional>
#include <string>

// "Ctrl+Alt+B", "Shift+F5", "None" for 0.
std::string HotKeyText(std::uint16_t hotKey);
// The word for a key event's key and modifiers; 0 for a key no hot key can use.
std::uint16_t HotKeyFromQtKey(int qtKey, Qt::KeyboardModifiers modifiers);
// Whether the word may be a hot key of the whole desktop.
bool IsGlobalHotKey(std::uint16_t hotKey);
// Why a box refused a key, in the interface language.
std::string HotKeyRefusedText();

class THotKeyEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit THotKeyEdit(QWidget* parent = nullptr);
    ~THotKeyEdit() override;

    std::uint16_t HotKey() const { return hotKey_; }
    // Shows the key; does not call OnChange.
    void SetHotKey(std::uint16_t hotKey);

    // Called after the user changed the key.
    std::function<void()> OnChange;
    // Called when the user typed a key the box refused; the key stays as it was.
    std::function<void()> OnRefused;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void change(std::uint16_t hotKey);
    void suspendHotKeys(bool suspend);

    std::uint16_t hotKey_ = 0;
    bool suspending_ = false;  // this box has suspended the program's hot keys
};
