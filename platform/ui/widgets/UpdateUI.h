#pragma once

// A window's command states: for each command identifier whether it is
// enabled and checked. The window's rules change the table; menus and tool
// bars read it when they are shown, so no widget has to be told at once.

#include <QList>

#include <functional>
#include <map>

class QAction;
class QMenu;
class QObject;

namespace platform::ui {

class CUpdateUI {
public:
    struct State {
        bool enabled = true;
        bool checked = false;
        bool operator==(const State&) const = default;
    };
    // The command identifier an action carries (0: none).
    using CommandIdOf = std::function<int(const QAction*)>;

    // Entries start enabled and unchecked.
    void AddCommand(int id);
    void UIEnable(int id, bool enabled);
    void UISetCheck(int id, bool checked);
    // The state of a command; a command not in the table is enabled and unchecked.
    State Get(int id) const;
    bool Has(int id) const { return states_.contains(id); }

    // Gives the actions that carry a command of the table its state.
    void Apply(const QList<QAction*>& actions, const CommandIdOf& idOf) const;
    // Applies the table to the menu each time it is about to show, until the
    // menu or `tableOwner` (the object that owns the table, if any) is destroyed.
    void AttachTo(QMenu* menu, CommandIdOf idOf, QObject* tableOwner = nullptr) const;

private:
    std::map<int, State> states_;
};

}  // namespace platform::ui
