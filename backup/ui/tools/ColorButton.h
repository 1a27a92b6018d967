#pragma once

// A flat button that shows one stored colour (0x00BBGGRR, or 0xFF0000nn for a
// system colour) and offers, in its drop-down, the 16 basic colours, the
// window colour and "&Other..." through the colour chooser. The stored value
// is kept as it is: a system colour comes back unchanged.

#include <QToolButton>

#include <array>
#include <cstdint>
#include <functional>

class TColorButton : public QToolButton {
public:
    explicit TColorButton(QWidget* parent = nullptr);

    std::uint32_t Value() const { return value_; }
    // Shows the value; does not call OnChange.
    void SetValue(std::uint32_t value);
    // A choice of the user: the value, then OnChange.
    void Choose(std::uint32_t value);
    // "&Other...": the colour chooser, starting at the shown colour.
    void ChooseOther();

    // Called after the user chose a colour.
    std::function<void()> OnChange;

    // The drop-down's colours in order: 16 basic ones, then the window colour.
    static const std::array<std::uint32_t, 17>& MenuColors();

protected:
    void changeEvent(QEvent* event) override;

private:
    void showValue();

    std::uint32_t value_ = 0;
};
