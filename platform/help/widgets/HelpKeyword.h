#pragma once

// Help keywords of windows and controls, and the F1 key that opens them.
// A keyword is a topic of the program's help file; a control without one
// takes the nearest keyword up its parent chain (a dialog's parent is the
// window that owns it).

#include <QObject>
#include <functional>
#include <string>
#include <string_view>

class QWidget;

namespace platform::help {

// The widget property that holds a keyword.
inline constexpr const char* kHelpKeywordProperty = "HelpKeyword";

void SetHelpKeyword(QWidget* widget, std::string_view keyword);
// The keyword of the widget or of its nearest ancestor that has one; empty
// when none has.
std::string HelpKeywordOf(const QWidget* widget);

// Posts an F1 key press to the window's focused control (the window itself
// when none has the focus), as a Help button does.
void PostHelpKey(QWidget* window);

// Takes F1 without modifiers for the whole application, before any F1
// shortcut: typed or posted, it hands the keyword of the widget that has the
// key to the handler (nothing happens when there is none).
class HelpKeyFilter : public QObject {
public:
    using Handler = std::function<void(const std::string& keyword)>;
    explicit HelpKeyFilter(Handler handler, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler handler_;
};

}  // namespace platform::help
