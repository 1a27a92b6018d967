#pragma once

// A task's file filters: an ordered list of include and exclude rules, each
// on one criterion of a directory entry (name, folder path, a time,
// attributes, size). The first rule in list order that matches an entry
// decides; without one, folders pass and files do not.
//
// Threads: a running task's worker reads the list while the main thread
// leaves it alone; matching only reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/DateTime.h"
#include "platform/files/DirectoryListing.h"

class TSafeRegistry;

enum TFilterType : std::uint8_t { fitInclude, fitExclude };
enum TFilterKind : std::uint8_t { fikFileName, fikFolderName, fikDateTime, fikAttributes, fikSize };
enum TFileNameKind : std::uint8_t { fnkWildcard, fnkSingleFile };
enum TFolderNameKind : std::uint8_t { frkContains, frkEmpty };
enum TDateTimeKind : std::uint8_t { fidtkModified, fidtkCreated, fidtkLastAccessed };
enum TDateTimeSelector : std::uint8_t {
    fidtsMonths,
    fidtsDays,
    fidtsHours,
    fidtsMinutes,
    fidtsDateBetween,
    fidtsTimeBetween,
};
enum TSizeKind : std::uint8_t { fiskLessThan, fiskEqual, fiskGreaterThan };
enum TSizeMeasure : std::uint8_t { szmBytes, szmKilobytes, szmMegabytes };

// Stored names of each enumeration in value order. A stored text that is
// none of them loads as the last value.
inline constexpr std::array<std::string_view, 2> kFilterTypeNames = {"fitInclude", "fitExclude"};
inline constexpr std::array<std::string_view, 5> kFilterKindNames = {"fikFileName", "fikFolderName", "fikDateTime",
                                                                     "fikAttributes", "fikSize"};
inline constexpr std::array<std::string_view, 2> kFileNameKindNames = {"fnkWildcard", "fnkSingleFile"};
inline constexpr std::array<std::string_view, 2> kFolderNameKindNames = {"frkContains", "frkEmpty"};
inline constexpr std::array<std::string_view, 3> kDateTimeKindNames = {"fidtkModified", "fidtkCreated",
                                                                       "fidtkLastAccessed"};
inline constexpr std::array<std::string_view, 6> kDateTimeSelectorNames = {
    "fidtsMonths", "fidtsDays", "fidtsHours", "fidtsMinutes", "fidtsDateBetween", "fidtsTimeBetween"};
inline constexpr std::array<std::string_view, 3> kSizeKindNames = {"fiskLessThan", "fiskEqual", "fiskGreaterThan"};
inline constexpr std::array<std::string_view, 3> kSizeMeasureNames = {"szmBytes", "szmKilobytes", "szmMegabytes"};

// One directory entry as the scan lists it.
using TDirEntry = platform::files::DirectoryEntry;

// A wildcard that is no valid mask. Matching cannot go on: the run that
// meets it must end rather than take the entry as not matching, which would
// make every stored file look gone from the source.
class TFilterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A month of the "last n months" rule, in milliseconds (30.4375 days).
inline constexpr std::int64_t kFilterMonthMs = 2629800000;

class TTaskFilterItem {
public:
    // The defaults of a new filter; the date and time ranges end now.
    TTaskFilterItem();
    explicit TTaskFilterItem(platform::TDateTime now);

    bool Enabled = true;
    TFilterType FilterType = fitInclude;
    TFilterKind FilterKind = fikFileName;
    TFileNameKind fnKind = fnkWildcard;
    std::string fnWildcard = "*.*";  // ";"-separated masks
    std::string fnSingleFile;        // a full path
    TFolderNameKind frKind = frkContains;
    std::string frContains;
    TDateTimeKind dtKind = fidtkModified;
    TDateTimeSelector dtSelector = fidtsMonths;
    std::int32_t dtMonths = 1;
    std::int32_t dtDays = 1;
    std::int32_t dtHours = 1;
    std::int32_t dtMinutes = 1;
    platform::TDateTime dtDateBetweenStart = 0;
    platform::TDateTime dtDateBetweenEnd = 0;
    platform::TDateTime dtTimeBetweenStart = 0;
    platform::TDateTime dtTimeBetweenEnd = 0;
    bool atReadOnly = false;
    bool atArchive = false;
    bool atHidden = false;
    bool atSystem = false;
    bool atCompressed = false;
    bool atEncrypted = false;
    TSizeKind szKind = fiskLessThan;
    std::int32_t szValue = 0;  // in units of szMeasure
    TSizeMeasure szMeasure = szmBytes;

    // Writes every field under the key, which is made when missing; a failure
    // does not stop the other writes, and no key is left open. Returns whether
    // the key was opened and every value written.
    bool SaveToRegistry(TSafeRegistry& reg, std::string_view keyPath) const;
    // Reads every field from the key without making it; what is missing or
    // unreadable takes its load default (see the .cpp).
    void LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath);

    // The one-line description the task dialog shows.
    std::string GetStrCaption() const;

    // Whether the rule matches the entry of the folder. Throws TFilterError
    // for a malformed wildcard.
    bool Matches(std::string_view folder, const TDirEntry& entry, platform::TDateTime now) const;
    // The result after this filter: true for a matching include filter,
    // false for a matching exclude filter, else the result unchanged.
    bool Apply(bool result, std::string_view folder, const TDirEntry& entry, platform::TDateTime now) const;
    // The same for the empty-folders rule, the only filter with a say there.
    bool ApplyEmptyFolders(bool result) const;

    // The attribute bits the filter looks at (archive and system cost an
    // extended-attribute read per entry).
    std::uint32_t AttributesNeeded() const;

    bool operator==(const TTaskFilterItem&) const = default;
};

// The journal kept beside an index file: the index file's name and this.
inline constexpr std::string_view kIndexJournalSuffix = ".journal";
// A journal that is not of its index is set aside under its name and this
// ("X.idx.journal.aside", or "X.idx.journal (2).aside" when that is taken).
inline constexpr std::string_view kIndexJournalAsideEnding = ".aside";
// The journal of that index file, or one set aside: the task's own runs
// leave them out like the index file.
bool IsIndexJournalName(std::string_view name, std::string_view indexFileName);
// The lock a run holds beside its index file: the index file's name and this.
inline constexpr std::string_view kIndexLockSuffix = ".lock";
bool IsIndexLockName(std::string_view name, std::string_view indexFileName);

class TTaskFiltersList {
public:
    std::size_t Count() const { return items_.size(); }
    TTaskFilterItem& operator[](std::size_t i) { return *items_[i]; }
    const TTaskFilterItem& operator[](std::size_t i) const { return *items_[i]; }
    TTaskFilterItem& Add(std::unique_ptr<TTaskFilterItem> item) { return *items_.emplace_back(std::move(item)); }
    TTaskFilterItem& Add() { return Add(std::make_unique<TTaskFilterItem>()); }
    // Inserts at the index (at the end when it is past the end).
    TTaskFilterItem& Insert(std::size_t i, std::unique_ptr<TTaskFilterItem> item);
    void Delete(std::size_t i);
    // Moves the filter at `from` to the index `to`; indices past the end do nothing.
    void Move(std::size_t from, std::size_t to);
    // The index of the filter object, or Count() when it is not in the list.
    std::size_t IndexOf(const TTaskFilterItem* item) const;
    void Clear() { items_.clear(); }
    // A list of copies of the filters, for a reader on another thread.
    TTaskFiltersList Copy() const;

    // Whether the entry passes: never a dated copy (with skipDated) nor the
    // task's index file or its journal; else the first enabled filter in list order that
    // matches decides, and without one folders pass and files do not.
    // Throws TFilterError for a malformed wildcard.
    bool IsIncluded(std::string_view folder, const TDirEntry& entry, std::string_view indexFileName,
                    bool skipDated) const;
    bool IsIncluded(std::string_view folder, const TDirEntry& entry, std::string_view indexFileName, bool skipDated,
                    platform::TDateTime now) const;
    // Whether empty folders are copied: the first enabled empty-folders
    // filter decides; without one they are not.
    bool IncludeEmptyFolders() const;
    bool HasEnabledFilters() const;
    bool HasEnabledIncludeFilter() const;

    // The `wanted` mask for listing entries for the enabled filters: archive
    // and system only when a filter looks at them.
    std::uint32_t WantedAttributes() const;

private:
    std::vector<std::unique_ptr<TTaskFilterItem>> items_;
};
