/*
 * Resolves a text number to a string, trying the installed translation first and the built-in
 * English array second. The array is searched by bisection, so its order is checked while
 * compiling. SetTranslationSource and GetTranslatedString share one pointer behind one mutex: the
 * first replaces it, the second copies it and searches after unlocking. That copy keeps a source
 * alive for a lookup already under way when another thread installs a different language.
 */
#include "recovery/engine/common/StringTable.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

namespace recovery {
namespace {

using Entry = StringTableEntry;

// Sorted by identifier.
constexpr Entry kEnglish[] = {
    {129, "Information"},
    {132, "You are copying a large amount of data to the clipboard.\r\nAre you sure you want to do this?"},
    {133, "Error"},
    {134, "Found file: %s"},
    {135, "Analysis duration: %d minute(s), %d second(s)."},
    {136, "Analysis completed. Found %d folder(s) and %d file(s)."},
    {139, "Analyse volume sectors started"},
    {140, "bytes"},
    {141, "Filters"},
    {142, "Welcome!"},
    {144, "Step 1 of 9: Select drive"},
    {145, "Step 2 of 9: Select File Types"},
    {146, "Step 3 of 9: Choose sector-by-sector scanning mode"},
    {147, "Step 4 of 9: Let the computer do all the work for you!"},
    {148, "Step 5 of 9: Scanning the file system..."},
    {149, "Step 6 of 9: View and recover after file system scan"},
    {150, "Step 7 of 9: Scanning drive sectors..."},
    {151, "Step 8 of 9: View and recover after sectors scan"},
    {152, "Step 9 of 9: Recovery completed"},
    {153, "Error: Administrator access necessary"},
    {154, "Administrator access necessary. Please run the program using an administrator's account on your "
          "computer."},
    {157, "Confirmation"},
    {158, "Are you sure you want to exit the application?"},
    {160, "Settings"},
    {161, "Busy"},
    {162, "Idle"},
    {163, "Search"},
    {164, "Name"},
    {165, "Size"},
    {166, "Type"},
    {167, "Date Modified"},
    {168, "In Folder"},
    {169, "Menu..."},
    {170, "Are you sure you want to stop scanning?"},
    {172, "Volume %s at position %I64d not read, retry %d"},
    {173, "Can't read boot sector on [%s]"},
    {174, "GetPartitionInfo error on volume [%s]"},
    {175, "KBytes"},
    {176, "Deleted"},
    {177, "Live"},
    {178, "Analyzing MFT table"},
    {179, "Found %s volume at: %I64d"},
    {180, "Volume %s: Medium connected!"},
    {181, "Drive %s: Medium removed!"},
    {182, "No files found"},
    {183, "Recovery list is empty!"},
    {184, "Recovery started."},
    {185, "Creating recovery list."},
    {186, "Can't create temporary file"},
    {190, "Legend"},
    {191, "Image_Create: Can't read sector: 0x%I64x"},
    {192, "Image_Create: Can't write sector: 0x%I64x"},
    {193, "Can't allocate memory!"},
    {194, "FAT Root directory not read!"},
    {196, "CRecovery::FileRecovery.CreateFile '%s' failed"},
    {197, "CRecovery::FileRecovery.ReadError: ReadedSize = %d, ReqSize = %d"},
    {198, "CRecovery::FileRecovery.WriteError: WritedSize = %d, ReqSize = %d"},
    {201, "FileRecovery: Recovering file: %s [from '%s' to '%s']"},
    {202, "FileRecovery: File '%s' recovery skipped"},
    {203, "FileRecovery: File '%s' recovery cancelled"},
    {210, "Can't create folder: %s"},
    {211, "FileRecovery: Write system error %d"},
    {213, "Recovery aborted."},
    {214, "Recovery completed."},
    {215, "CRecovery::FileRecovery of '%s' failed because file size == 0"},
    {216, "%s.%s Build %s"},
    {217, "Are you sure you want to stop recovery?"},
    {220, "Yes"},
    {221, "You haven't restored any of the files. Please make sure that you have marked all required files and "
          "pressed the \"Recover\" button in the current dialogue before you move on to the next step of the "
          "recovery process. Do you want to move on to the next step?"},
    {222, "You haven't restored any of the files. Please make sure that you have marked all required files and "
          "pressed the \"Recover\" button in the current dialogue. Do you want to move on to the next step?"},
    {223, "You are not allowed to change options after recovery is started. Do you want to start recovery from "
          "begining?"},
    {369, "Data viewer"},
    {370, "Total Space"},
    {371, "Not Ready"},
    {372, "Analyzing"},
    {373, "Information request"},
    {374, "State"},
    {375, "Serial Number"},
    {4352, "Lost folders"},
    {4865, "lost_file_%I64d"},
    {5120, "Lost files"},
    {5376, "lost_folder_%d"},
    {57111, "Initializing drive %s"},
    {57112, "Aborting..."},
    {57113, "Operation aborted. Incomplete drive analysis!"},
    {57114, "Clear last drive analysis information..."},
    {57116, "unknown"},
    {57118, "Folder"},
    {57123, "Analysis of %s completed"},
    {57211, "Analyzing file system."},
    {57212, "Beginning file system analysis."},
    {57214, "No file system detected! File system analysis skipped."},
    {57311, "Analyzing drive sectors."},
    {57313, "Starting drive sector analysis, searching for lost files."},
    {57345, "Ready"},
};

// The comparison is strict, so a repeated identifier fails as well as a misplaced one: 133 after
// 133 gives 133 >= 133 and the result is false. Gaps pass, as from 129 to 132.
constexpr bool sortedById()
{
    // Starts at 1 because each entry is compared with the one before it.
    for (std::size_t i = 1; i < std::size(kEnglish); ++i)
        if (kEnglish[i - 1].id >= kEnglish[i].id) return false;
    return true;
}
// Stops the build when an entry is added out of place; otherwise the bisection in EnglishString
// could miss texts that are in the array.
static_assert(sortedById(), "the English string table must stay sorted by identifier");

// Guards the pointer below, not the texts behind it. It is not recursive, so code that holds it
// must not ask for a translated string.
std::mutex sourceMutex;
// Null until a language is installed, and null again once a caller passes null; lookups then go
// straight to English.
std::shared_ptr<const TranslationSource> currentSource;

}  // namespace

// A missing identifier gives nullopt, which sends GetTranslatedString on to the English text. A
// text that is present but empty still counts as a translation and is returned empty.
std::optional<std::string> StringsTableTranslation::stringsTableText(int id) const
{
    const auto it = texts_.find(id);
    if (it == texts_.end()) return std::nullopt;
    return it->second;
}

void SetTranslationSource(std::shared_ptr<const TranslationSource> source)
{
    std::lock_guard lock(sourceMutex);
    // The replaced source gives up this reference while the mutex is held. If it was the last one,
    // its destructor runs here and must not call back into the lookup functions.
    currentSource = std::move(source);
}

std::span<const StringTableEntry> EnglishStringTable()
{
    // The span refers to a constant array that lasts as long as the program, so callers may keep
    // it.
    return kEnglish;
}

// Finds the first entry whose identifier is not below the one asked for, then checks that it is
// the same one. For 131 the search stops at 132, the numbers differ, and the result is an empty
// view.
std::string_view EnglishString(int id)
{
    const auto it = std::lower_bound(std::begin(kEnglish), std::end(kEnglish), id,
                                     [](const Entry& e, int key) { return e.id < key; });
    // The end test has to come first: an identifier above the last entry, such as 60000, leaves
    // nothing to dereference.
    return it != std::end(kEnglish) && it->id == id ? it->text : std::string_view();
}

std::string GetTranslatedString(int id)
{
    // Holds a reference of its own, so the source outlives the search below even if it is replaced
    // meanwhile.
    std::shared_ptr<const TranslationSource> source;
    {
        // The lock covers the pointer copy alone. Searching under it would make threads wait for
        // each other and would deadlock a source that itself asked for a text.
        std::lock_guard lock(sourceMutex);
        source = currentSource;
    }
    if (source) {
        // The optional is local, so its string can be moved out instead of copied.
        if (auto text = source->stringsTableText(id)) return std::move(*text);
    }
    // Reached without a source or without a translation of this number. A number unknown to
    // English too yields an empty string, not an error.
    return std::string(EnglishString(id));
}

}  // namespace recovery
