#include "platform/ui/FileChooser.h"

#include "platform/core/ServiceSlot.h"

namespace platform::ui {
namespace {

class NoFileChooser : public FileChooser, public StandInService {
public:
    std::vector<std::string> choose(const ChooserRequest&) override { return {}; }
};

ServiceSlot<FileChooser>& chooserSlot()
{
    static ServiceSlot<FileChooser> slot([] { return std::shared_ptr<FileChooser>(std::make_shared<NoFileChooser>()); });
    return slot;
}

std::vector<std::string> splitAt(std::string_view text, char separator)
{
    // An empty field stays a part, so text with n separators gives n + 1 parts.
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

}  // namespace

std::vector<FileFilter> parseFilterList(std::string_view list)
{
    std::vector<FileFilter> filters;
    if (list.empty()) return filters;
    const std::vector<std::string> parts = splitAt(list, '|');
    // Parts are taken in pairs, and a name left without patterns is dropped: "A|*.a;*.b|B" splits
    // into three parts and gives one filter, A with two patterns.
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        FileFilter filter{parts[i], {}};
        for (std::string& pattern : splitAt(parts[i + 1], ';'))
            if (!pattern.empty()) filter.patterns.push_back(std::move(pattern));
        filters.push_back(std::move(filter));
    }
    return filters;
}

std::shared_ptr<FileChooser> currentFileChooser()
{
    return chooserSlot().currentShowing();
}

std::shared_ptr<FileChooser> installFileChooser(std::shared_ptr<FileChooser> chooser)
{
    return chooserSlot().install(std::move(chooser));
}

}  // namespace platform::ui
