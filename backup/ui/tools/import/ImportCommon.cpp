/*
 * Decides how old paths and identifiers are taken over and puts a converted task into the task
 * list. Joining first tests the identifier against the list, replaces it if needed, and only then
 * hands the task over.
 */
#include "backup/ui/tools/import/ImportCommon.h"

#include <algorithm>
#include <stdexcept>

#include "backup/model/TaskTypesMainData.h"
#include "backup/ui/tools/import/ImportReader.h"

namespace {

bool isAsciiLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Folds only A to Z; bytes of other letters must match exactly. The sizes are compared first
// because std::equal reads as many characters of b as a has.
bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

bool isWindowsForm(std::string_view path)
{
    const bool driveLetter = path.size() >= 2 && isAsciiLetter(path[0]) && path[1] == ':';
    return driveLetter || path.find('\\') != std::string_view::npos;
}

bool takenIn(std::string_view id, const TTasksList& tasks)
{
    for (const TTask& task : tasks)
        if (equalsIgnoringCase(task.ID, id)) return true;
    return false;
}

}  // namespace

const TImportItem& TEmptyImportReader::Item(std::size_t) const
{
    throw std::out_of_range("no import item");
}

std::string IncludeImportPathSeparator(std::string_view path)
{
    std::string result(path);
    if (result.empty() || result.back() == '\\' || result.back() == '/') return result;
    // "C:" becomes "C:\", "\\server\share" gets "\", and "/home/old" gets "/".
    result += isWindowsForm(path) ? '\\' : '/';
    return result;
}

bool CanKeepImportedID(std::string_view id, const TTasksList& tasks)
{
    // Also true for an empty identifier.
    if (id.find_first_not_of(' ') == std::string_view::npos) return false;
    if (id == "." || id == "..") return false;
    for (const char c : id) {
        // Where char is signed, bytes from 0x80 up would be negative and fail the control
        // character test, refusing UTF-8 names.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '/' || byte < 0x20 || byte == 0x7F) return false;
    }
    return !takenIn(id, tasks);
}

TTask& JoinImportedTask(TMainData& data, std::unique_ptr<TTask> task)
{
    // Has to run before Add: once in the list, the task would find its own identifier taken.
    if (!CanKeepImportedID(task->ID, data.Tasks)) {
        do task->GenerateID();
        while (takenIn(task->ID, data.Tasks));
    }
    task->BelongToGroup.clear();
    TTask& joined = data.Tasks.Add(std::move(task));
    data.RegisterHotKeys();
    return joined;
}
