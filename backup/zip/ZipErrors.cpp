/*
 * Holds the fixed English texts of the ZIP code in one table and looks them up by message number.
 * The out-of-range error is built from the same table, by putting the index into its text.
 */
#include "backup/zip/ZipErrors.h"

#include <array>
#include <utility>

namespace {

// The row count is written out, so a new text must raise it as well.
constexpr std::array<std::pair<TZipText, const char*>, 13> kTexts{{
    {TZipText::OpenZipFileTitle, "Open a Zip File"},
    {TZipText::OpenZipFileFilter,
     "Zip Files (*.ZIP)|*.zip|SFX Files (*.EXE)|*.exe|Jar Files (*.JAR)|*.jar|All Files (*.*)|*.*"},
    {TZipText::UserCanceledDestDir, "User canceled Set Desination Directory"},
    {TZipText::IndexOutOfRange, "Index %d is out of range"},
    {TZipText::UserAborted, "User Aborted Operation"},
    {TZipText::IncompleteZip, "Incomplete Zip File"},
    {TZipText::NotValidZip, "Not a valid zip file!"},
    {TZipText::InsertDisk, "Please insert disk "},
    {TZipText::OfMultiDiskSet, " of the multi-disk set."},
    {TZipText::UserCanceledZipName, "User canceled setting zip file name."},
    {TZipText::UserCanceledZip, "User canceled Zip operation"},
    {TZipText::NotEnoughRoom, "Not enough room to write archive"},
    {TZipText::ShortRead, "The file gave fewer bytes than its size when it was opened; the entry holds the bytes read."},
}};

}  // namespace

const char* ZipText(TZipText id)
{
    // A plain search from the top: if two rows had the same number, the first would win.
    for (const auto& [key, text] : kTexts)
        if (key == id) return text;
    // A number without a row gives an empty text, not null, so callers can build a string from the
    // result.
    return "";
}

EListError IndexOutOfRange(long long index)
{
    std::string text = ZipText(TZipText::IndexOutOfRange);
    // Relies on the table text containing "%d"; without it, replace would throw std::out_of_range.
    // Index -1 gives "Index -1 is out of range".
    text.replace(text.find("%d"), 2, std::to_string(index));
    return EListError(text);
}
