#pragma once

// File and folder choosers: open one or several existing files, name a file
// to save, or pick a folder; beside them the other small choices a window
// asks for (a font, a colour, a line of text). Windows ask through an installed implementation;
// tests install a scripted fake, so nothing ever blocks. An empty answer
// means the user cancelled.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/WindowHandle.h"


namespace platform::ui {

enum class ChooserKind { Open, Save, Folder };

struct FileFilter {
    std::string name;                   // "Zip Files (*.ZIP)"
    std::vector<std::string> patterns;  // "*.zip"
};

struct ChooserRequest {
    ChooserKind kind = ChooserKind::Open;
    std::string title;
    std::vector<FileFilter> filters;
    std::string startPath;  // a folder, or a file whose folder is shown and whose name is preselected

    // Open: allow choosing several files.
    bool multiple = false;

    // Save: the name offered and the suffix added to a name typed without one.
    std::string defaultName;
    std::string defaultSuffix;
    bool confirmOverwrite = true;  // ask before an existing file is chosen
    bool confirmCreate = false;    // ask before a file that does not exist yet is chosen
    bool existingFolderOnly = true;  // the chosen file's folder must exist
    // The file a chosen name and filter (-1 when not known) will make, where the
    // caller completes the name itself: the questions name that file, and the
    // answer holds it.
    std::function<std::string(const std::string& name, int filterIndex)> completeName;

    // Folder: offer a button that makes a new folder.
    bool newFolderButton = false;

    WindowHandle owner = nullptr;  // none: the application's active window
};

// Filters in the classic "Name|pattern;pattern|Name|pattern" form.
std::vector<FileFilter> parseFilterList(std::string_view list);

struct FontChoice {
    std::string name;
    int size = 0;  // points

    bool operator==(const FontChoice&) const = default;
};

// A one-line text asked for in a small box with a caption and a prompt.
struct TextRequest {
    std::string caption;
    std::string prompt;
    std::string initial;
    WindowHandle owner = nullptr;
};

// What a chooser answered, with the filter the user left selected.
struct ChooserAnswer {
    std::vector<std::string> paths;  // empty when cancelled
    int filterIndex = -1;            // into the request's filters; -1 when not known
};

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The chosen paths (one, or several for a multiple open); empty when cancelled.
    virtual std::vector<std::string> choose(const ChooserRequest& request) = 0;
    // The same, with the chosen filter where the chooser can tell it.
    virtual ChooserAnswer chooseWithFilter(const ChooserRequest& request) { return {choose(request), -1}; }
    // An installed font, starting at `start`; nothing when cancelled.
    virtual std::optional<FontChoice> chooseFont(const FontChoice& /*start*/, WindowHandle /*owner*/) { return {}; }
    // A colour as 0xRRGGBB, starting at `startRgb`; nothing when cancelled.
    virtual std::optional<std::uint32_t> chooseColor(std::uint32_t /*startRgb*/, WindowHandle /*owner*/) { return {}; }
    // The text typed (possibly empty); nothing when cancelled.
    virtual std::optional<std::string> askText(const TextRequest& /*request*/) { return {}; }
};

// The installed chooser, else a stand-in that answers every request with
// nothing (a program without windows never blocks on one).
std::shared_ptr<FileChooser> currentFileChooser();
// Installs an implementation; nothing means the stand-in again. Returns the one installed before.
std::shared_ptr<FileChooser> installFileChooser(std::shared_ptr<FileChooser> chooser);

}  // namespace platform::ui
