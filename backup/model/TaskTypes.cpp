/*
 * Answers what a task is set to do, where its files go and how it is shown to the user. Getters
 * choose between the task's own field and the program settings, which come from a pinned snapshot
 * when there is one. Path methods expand the variables in the folder texts and keep the results in
 * caches that only the main thread fills; the mappings between source and destination build on
 * these. After a folder text changes the caches must be reset, or the old expansion is returned.
 * Alert defaults are reached through a table of member pointers, indexed by run mode and slot.
 */
#include "backup/model/TaskTypes.h"
#include "platform/core/LocaleText.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "backup/model/FileUtils.h"
#include "backup/model/IniFile.h"
#include "backup/model/MainWindowServices.h"
#include "backup/model/TaskVariables.h"
#include "backup/model/UtilsFtpPath.h"
#include "backup/model/language.h"
#include "platform/core/MainThread.h"
#include "platform/core/TextEncoding.h"

// ---- Alert slots and their names ----

namespace {

// These arrays are indexed by the enum value, so their order has to follow the enums. The words
// become parts of value names, which is why they are not translated.
constexpr std::string_view kRunModeNames[] = {"Scheduled", "Manual", "Silent"};
constexpr std::string_view kEventNames[] = {"Start", "File", "DiskSpan", "Error", "Warning", "Finish"};
constexpr std::string_view kFieldNames[] = {"Dialog", "Balloon", "Sound", "SoundFile", "EmailUse", "Email",
                                            "EmailSendLog"};

// The program defaults of the alert slots, one row per run mode. The member
// is named from the same slot list as the task's getters, and a slot whose
// kind does not match the member's type does not compile.
struct GlobalAlertMember {
    // One of the two is set in each table entry. Code tests flag first and takes text when flag is
    // null.
    bool TGlobalSettings::*flag = nullptr;
    std::string TGlobalSettings::*text = nullptr;
};

// Reached by pasting the slot's kind onto globalMember, so the kind Flag selects this function.
// Its name cannot be changed on its own.
constexpr GlobalAlertMember globalMemberFlag(bool TGlobalSettings::*member)
{
    return {member, nullptr};
}

constexpr GlobalAlertMember globalMemberText(std::string TGlobalSettings::*member)
{
    return {nullptr, member};
}

#define FW_GLOBAL_ALERT_ROW(Mode, Event, Field, Kind) globalMember##Kind(&TGlobalSettings::Events##Mode##Event##Field),
// The columns follow FW_EVENT_ALERT_SLOTS, but the code below finds its column by searching
// kAlertSlots, so both must list the slots in the same order. The entry for Manual, Error and
// Sound points to TGlobalSettings::EventsManualErrorSound.
constexpr GlobalAlertMember kGlobalAlerts[kRunModeCount][kAlertSlotCount] = {
    {FW_EVENT_ALERT_SLOTS(FW_GLOBAL_ALERT_ROW, Scheduled)},
    {FW_EVENT_ALERT_SLOTS(FW_GLOBAL_ALERT_ROW, Manual)},
    {FW_EVENT_ALERT_SLOTS(FW_GLOBAL_ALERT_ROW, Silent)},
};
#undef FW_GLOBAL_ALERT_ROW

}  // namespace

// Gives -1 for a pair that has no slot, such as File with Email, so a caller must test the result
// before using it as an index.
int AlertSlotIndex(TAlertEvent event, TAlertField field)
{
    for (std::size_t i = 0; i < kAlertSlotCount; ++i)
        if (kAlertSlots[i].event == event && kAlertSlots[i].field == field) return static_cast<int>(i);
    return -1;
}

// Null for the text fields. Applying a null member pointer is undefined, so callers settle the
// field's kind first.
bool TEventAlert::*AlertFlagMember(TAlertField field)
{
    switch (field) {
    case TAlertField::Dialog: return &TEventAlert::Dialog;
    case TAlertField::Balloon: return &TEventAlert::Balloon;
    case TAlertField::Sound: return &TEventAlert::Sound;
    case TAlertField::EmailUse: return &TEventAlert::EmailUse;
    case TAlertField::EmailSendLog: return &TEventAlert::EmailSendLog;
    default: return nullptr;
    }
}

// Null for the flag fields. A new alert field has to be added here or to AlertFlagMember, and
// IsTextAlertField has to agree with that choice.
std::string TEventAlert::*AlertTextMember(TAlertField field)
{
    switch (field) {
    case TAlertField::SoundFile: return &TEventAlert::SoundFile;
    case TAlertField::Email: return &TEventAlert::Email;
    default: return nullptr;
    }
}

// Null when the mode is out of range, when the event lacks the field, and also when the field is a
// text, because such a slot holds no flag.
bool TGlobalSettings::*DefaultAlertFlagMember(TRunMode mode, TAlertEvent event, TAlertField field)
{
    const int slot = AlertSlotIndex(event, field);
    if (slot < 0 || mode >= kRunModeCount) return nullptr;
    return kGlobalAlerts[mode][slot].flag;
}

// The text counterpart: a flag field gives null here.
std::string TGlobalSettings::*DefaultAlertTextMember(TRunMode mode, TAlertEvent event, TAlertField field)
{
    const int slot = AlertSlotIndex(event, field);
    if (slot < 0 || mode >= kRunModeCount) return nullptr;
    return kGlobalAlerts[mode][slot].text;
}

// Copies one table row into an alert record. A field that has no slot for its event keeps the
// value a new TEventAlert starts with. The mode indexes the table directly and must be below
// kRunModeCount.
TEventAlertsRec DefaultAlerts(const TGlobalSettings& settings, TRunMode mode)
{
    TEventAlertsRec alerts;
    for (std::size_t i = 0; i < kAlertSlotCount; ++i) {
        const TAlertSlot& slot = kAlertSlots[i];
        TEventAlert& alert = alerts[slot.event];
        if (const GlobalAlertMember& member = kGlobalAlerts[mode][i]; member.flag)
            alert.*AlertFlagMember(slot.field) = settings.*member.flag;
        else
            alert.*AlertTextMember(slot.field) = settings.*member.text;
    }
    return alerts;
}

// The reverse of DefaultAlerts, with the same demand on mode. Only the members of this mode are
// written, and what the record holds in fields without a slot is not carried over.
void SetDefaultAlerts(TGlobalSettings& settings, TRunMode mode, const TEventAlertsRec& alerts)
{
    for (std::size_t i = 0; i < kAlertSlotCount; ++i) {
        const TAlertSlot& slot = kAlertSlots[i];
        const TEventAlert& alert = alerts[slot.event];
        if (const GlobalAlertMember& member = kGlobalAlerts[mode][i]; member.flag)
            settings.*member.flag = alert.*AlertFlagMember(slot.field);
        else
            settings.*member.text = alert.*AlertTextMember(slot.field);
    }
}

// The alert getters use this to refuse the wrong kind before they apply a member pointer, so it
// must match the kinds given in the slot list.
bool IsTextAlertField(TAlertField field)
{
    return field == TAlertField::SoundFile || field == TAlertField::Email;
}

std::string_view RunModeName(TRunMode mode)
{
    return kRunModeNames[mode];
}

std::string_view AlertEventName(TAlertEvent event)
{
    return kEventNames[static_cast<std::size_t>(event)];
}

std::string_view AlertFieldName(TAlertField field)
{
    return kFieldNames[static_cast<std::size_t>(field)];
}

// For Manual, Error and Sound this gives ManualErrorSound. The three parts are joined without a
// separator.
std::string AlertValueName(TRunMode mode, TAlertEvent event, TAlertField field)
{
    return std::string(RunModeName(mode)) + std::string(AlertEventName(event)) + std::string(AlertFieldName(field));
}

// The prefix turns the task's value name into the one of the settings table, for example
// EventsManualErrorSound.
std::string AlertDefaultValueName(TRunMode mode, TAlertEvent event, TAlertField field)
{
    return "Events" + AlertValueName(mode, event, field);
}

// ---- Path helpers ----

namespace {

// An empty path becomes "/". A path that already ends in "/" comes back unchanged, so applying
// this twice does no harm.
std::string withTrailingSlash(std::string path)
{
    if (path.empty() || path.back() != '/') path += '/';
    return path;
}

// Drops the first `count` characters, as many as the text has.
std::string_view dropPrefix(std::string_view path, std::size_t count)
{
    // substr throws when the start lies beyond the end, so the count is capped; dropping 8
    // characters from a text of 7 gives an empty view.
    return path.substr(std::min(count, path.size()));
}

// The name with its extension (after the last "." of the file name) replaced.
std::string changeFileExt(std::string_view name, std::string_view extension)
{
    // A dot in a folder name is no extension: "/a.b/file" has its last dot before its last slash,
    // so the new extension is appended. "x.tar.gz" loses only ".gz".
    const std::size_t slash = name.rfind('/');
    const std::size_t dot = name.rfind('.');
    const bool hasExt = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
    return std::string(hasExt ? name.substr(0, dot) : name) + std::string(extension);
}

std::string upperFirstLetter(std::string text)
{
    if (text.empty()) return text;
    // The first letter may take several UTF-8 bytes, and the lead byte tells how many: 0xC3 starts
    // a letter of two. Raising one byte alone would break the letter. The length is then capped in
    // case the text ends in the middle of one.
    std::size_t len = 1;
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead >= 0xF0)
        len = 4;
    else if (lead >= 0xE0)
        len = 3;
    else if (lead >= 0xC0)
        len = 2;
    len = std::min(len, text.size());
    return platform::toUpperText(std::string_view(text).substr(0, len)) + text.substr(len);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
           && platform::toUpperText(text.substr(0, prefix.size())) == platform::toUpperText(prefix);
}

// The cached value, else the computed one. Only the main thread fills
// caches; a worker that finds one empty keeps its own copy rather than
// write to what others read.
template <class Compute>
std::string cachedValue(const TExpandedPath& cache, Compute&& compute)
{
    if (cache.Filled) return cache.Value;
    std::string value = compute();
    // Set can be called on a const cache, which is how const getters such as GetSourceFolder fill
    // it.
    if (platform::isMainThread()) cache.Set(value);
    return value;
}

// The cached value in place, else the computed one held in `held`: for
// the path mappings asked once per file, which then copy it only once.
template <class Compute>
std::string_view cachedView(const TExpandedPath& cache, std::string& held, Compute&& compute)
{
    // The view points into the cache or into held, so held must outlive it and the cache must not
    // be reset while it is in use.
    if (cache.Filled) return cache.Value;
    held = compute();
    return held;
}

}  // namespace

// ---- Construction and identity ----

TTask::TTask() : TTask(platform::now()) {}

TTask::TTask(platform::TDateTime created)
{
    // Owned parts in the order the task's life depends on; the logger last,
    // when every setting it reads has its default.
    Timer = std::make_unique<TTaskTimer>();
    ShutdownTimer = std::make_unique<TTaskTimer>();
    MediaTimer = std::make_unique<TTaskTimer>();
    FoldersMonitor = std::make_unique<TTaskFoldersMonitor>(*this);
    FoldersMonitor->DoWait = true;
    FoldersMonitor->WaitSeconds = 30;
    // The callback holds the address of this task, so the task must not move while the monitor can
    // call it.
    FoldersMonitor->OnChange = [this] { FolderChanged(); };

    Name = GetLangString("Untitled", "strUntitled");
    GenerateID();
    Created = created;
    SetHotKey(0);

    // Alert defaults of a new task: D = Dialog, B = Balloon, L = send log.
    ScheduledAlerts[TAlertEvent::Start].Balloon = true;
    ScheduledAlerts[TAlertEvent::DiskSpan].Dialog = true;
    ScheduledAlerts[TAlertEvent::DiskSpan].Balloon = true;
    ScheduledAlerts[TAlertEvent::Error].Balloon = true;
    ScheduledAlerts[TAlertEvent::Warning].Balloon = true;
    ScheduledAlerts[TAlertEvent::Finish].Balloon = true;
    ScheduledAlerts[TAlertEvent::Finish].EmailSendLog = true;

    ManualAlerts[TAlertEvent::DiskSpan].Dialog = true;
    ManualAlerts[TAlertEvent::DiskSpan].Balloon = true;
    ManualAlerts[TAlertEvent::Error].Balloon = true;
    ManualAlerts[TAlertEvent::Warning].Balloon = true;
    ManualAlerts[TAlertEvent::Finish].Balloon = true;
    ManualAlerts[TAlertEvent::Finish].EmailSendLog = true;

    SilentAlerts[TAlertEvent::File].Balloon = true;
    SilentAlerts[TAlertEvent::DiskSpan].Balloon = true;
    SilentAlerts[TAlertEvent::Finish].EmailSendLog = true;

    // Null when no factory is installed, so users of Logger have to allow for that.
    Logger = MakeTaskLogSink(*this);
}

TTask::~TTask()
{
    // The logger's last flush notes its log file with the folder monitor,
    // which is declared after it and so would otherwise go first.
    Logger.reset();
}

// Replaces an ID the task already has. The names of the index, its journal and its lock are built
// from the ID, so a task given a new one looks for different files.
void TTask::GenerateID()
{
    ID.clear();
    for (std::size_t i = 0; i < kTaskIdLength; ++i)
        ID += kTaskIdCharacters[RandomBelow(static_cast<unsigned>(kTaskIdCharacters.size()))];
}

std::string TTask::GetIndexFileName() const
{
    return ID + ".idx";
}

// The suffix follows the whole index name, so an ID of ABC gives ABC.idx and then the suffix.
// Journal and lock thus stay beside the index they belong to.
std::string TTask::GetIndexJournalName() const
{
    return GetIndexFileName() + std::string(kIndexJournalSuffix);
}

std::string TTask::GetIndexLockName() const
{
    return GetIndexFileName() + std::string(kIndexLockSuffix);
}

// The returned pointer keeps its settings object alive for as long as the caller holds it. Without
// a pin two calls may return different objects; with one, the getters below read the same snapshot
// throughout.
std::shared_ptr<const TGlobalSettings> TTask::Settings() const
{
    return pinnedSettings_ ? pinnedSettings_ : CurrentSettings();
}

// A second pin replaces the first, and pinning null equals unpinning. The member is set without a
// lock, so this must not overlap with a call of Settings on another thread.
void TTask::PinSettings(std::shared_ptr<const TGlobalSettings> snapshot)
{
    pinnedSettings_ = std::move(snapshot);
}

void TTask::UnpinSettings()
{
    pinnedSettings_.reset();
}

// ---- Source folders and paths ----

int TTask::GetSourceFoldersCount() const
{
    return static_cast<int>(SourceFolders.Count());
}

std::string TTask::GetSourceFolder(int index) const
{
    // An index out of range gives an empty text, so a task without sources can still be asked for
    // folder 0. A valid one gives a path ending in "/", on which the prefix tests and the cuts by
    // length rely.
    if (index < 0 || index >= GetSourceFoldersCount()) return {};
    const TSourceFolder& folder = SourceFolders[static_cast<std::size_t>(index)];
    return cachedValue(folder.FolderExpanded, [&] { return withTrailingSlash(ExpandTaskVariables(*this, folder.Folder)); });
}

bool TTask::GetSourceIncludeSubfolders(int index) const
{
    if (index < 0 || index >= GetSourceFoldersCount()) return false;
    return SourceFolders[static_cast<std::size_t>(index)].IncludeSubfolders;
}

// The first match in list order wins: with /a/ listed before /a/b/, the path /a/b/x gives 0. The
// ending "/" of the folder keeps /data2/x from matching /data/. No match gives -1.
int TTask::FindSourceFolderIndex(std::string_view path) const
{
    // Asked once per file of a run: the path with a trailing "/" is compared
    // without being made, and a folder expanded for the run is not copied.
    std::string computed;
    for (int i = 0; i < GetSourceFoldersCount(); ++i) {
        const TExpandedPath& cache = SourceFolders[static_cast<std::size_t>(i)].FolderExpanded;
        // The view refers to the cache or to computed, which the next turn may overwrite, so it is
        // valid within this turn only.
        const std::string_view folder = cache.Filled ? std::string_view(cache.Value)
                                                     : std::string_view(computed = GetSourceFolder(i));
        if (path.starts_with(folder)) return i;
        // Also matches the source folder itself written without its last slash: "/home/a" has 7
        // characters and "/home/a/" has 8.
        if (!path.ends_with('/') && folder.size() == path.size() + 1 && folder.starts_with(path)
            && folder.back() == '/')
            return i;
    }
    return -1;
}

// The part placed between the destination root and the relative name. It is empty for index -1,
// which stands for no particular source, and for a synchronizing task even when
// KeepStructureFromRoot is set.
std::string TTask::subPath(int index) const
{
    if (index == -1 || TaskAction == taSynchronize || !KeepStructureFromRoot) return {};
    return ExtractPathNoRoot(GetSourceFolder(index), CurrentTaskVariablesHost()->Mounts());
}

std::string TTask::destinationRoot() const
{
    return cachedValue(DestLocalExpanded, [&] { return withTrailingSlash(ExpandTaskVariables(*this, DestLocal)); });
}

std::string TTask::ftpDestinationRoot() const
{
    return cachedValue(FtpServer.FolderExpanded,
                       [&] { return IncludeTrailingSlash(ExpandTaskVariables(*this, GetFtpFolder())); });
}

std::string TTask::GetDestinationFolder(int index) const
{
    return destinationRoot() + subPath(index);
}

std::string TTask::GetFtpDestinationFolder(int index) const
{
    return ToFtpPath(ftpDestinationRoot()) + subPath(index);
}

// Cuts the source folder off and puts the destination in its place. With source /home/a/ and root
// /mnt/b/, the path /home/a/docs/x.txt loses 8 characters and becomes /mnt/b/docs/x.txt; a
// non-empty subPath goes in after the root. A path under no source loses nothing and is appended
// whole.
std::string TTask::SourceToDestination(std::string_view path) const
{
    const int i = FindSourceFolderIndex(path);
    std::string heldSource;
    std::string heldRoot;
    const std::size_t cut =
        i == -1 ? 0
                : cachedView(SourceFolders[static_cast<std::size_t>(i)].FolderExpanded, heldSource,
                             [&] { return GetSourceFolder(i); })
                      .size();
    const std::string_view root = cachedView(DestLocalExpanded, heldRoot, [&] { return destinationRoot(); });
    const std::string sub = subPath(i);
    const std::string_view rest = dropPrefix(path, cut);
    std::string destination;
    // The final length is known, so the three appends need at most one allocation.
    destination.reserve(root.size() + sub.size() + rest.size());
    destination.append(root).append(sub).append(rest);
    return destination;
}

// Cuts by the length of the root without comparing the text, so path must lie under the
// destination. Root /mnt/b/ and source /home/a/ turn /mnt/b/docs/x into /home/a/docs/x. It
// reverses SourceToDestination only where that used the first source and an empty subPath. Without
// sources the relative part is returned.
std::string TTask::DestinationToSource(std::string_view path) const
{
    std::string heldSource;
    std::string heldRoot;
    const std::string_view source =
        GetSourceFoldersCount() == 0
            ? std::string_view()
            : cachedView(SourceFolders[0].FolderExpanded, heldSource, [&] { return GetSourceFolder(0); });
    // The destination's own folder: no part of a source's path below it.
    const std::string_view root = cachedView(DestLocalExpanded, heldRoot, [&] { return destinationRoot(); });
    const std::string_view rest = dropPrefix(path, root.size());
    std::string mapped;
    mapped.reserve(source.size() + rest.size());
    mapped.append(source).append(rest);
    return mapped;
}

std::string TTask::SourceToFtpDestination(std::string_view path) const
{
    const int i = FindSourceFolderIndex(path);
    const std::size_t cut = i == -1 ? 0 : GetSourceFolder(i).size();
    // The conversion runs over the joined path, so the part taken from the source name is
    // converted as well as the folder.
    return ToFtpPath(GetFtpDestinationFolder(i) + std::string(dropPrefix(path, cut)));
}

// The leading part is replaced by length and not by comparison: if the folder has 8 characters,
// path is kept from its ninth on. Path must therefore start with a folder text of exactly that
// length.
std::string TTask::RebaseOnFtpDestination(std::string_view path) const
{
    const std::string root = GetFtpDestinationFolder(0);
    return ToFtpPath(ToFtpPath(root) + std::string(dropPrefix(path, root.size())));
}

std::string TTask::GetCompressFilename() const
{
    return cachedValue(CompressFilenameExpanded, [&] { return ExpandTaskVariables(*this, CompressFilename); });
}

std::string TTask::GetArchiveFileName() const
{
    // Index -1 leaves the sub-path out, so the archive lies directly in the destination root
    // whichever source its files come from.
    return GetDestinationFolder(-1) + GetCompressFilename();
}

// Here the archive's extension is replaced, whereas AddProcessingExtension adds an ending to the
// name.
std::string TTask::GetEncryptedArchiveFileName() const
{
    return changeFileExt(GetArchiveFileName(), "." + GetEncryptorExtension());
}

// Encryption is tested first, so a file that is both compressed and encrypted carries only the
// encryptor's ending. With neither, the name is returned as it came.
std::string TTask::AddProcessingExtension(std::string_view name) const
{
    // A name too long to carry the ending is shortened to fit (the archive
    // inside keeps the whole name; an encrypted copy of it is not made).
    if (IsEncrypted()) return AddFittedExt(name, "." + GetEncryptorExtension());
    if (IsCompressed()) return AddFittedExt(name, "." + GetCompressorExtension());
    return std::string(name);
}

// A local archive folder ends in "/"; a remote one stays as written.
std::string TTask::archiveFolder(std::string_view folder) const
{
    std::string value = ExpandTaskVariables(*this, folder);
    return DestType == dstLocal ? withTrailingSlash(std::move(value)) : value;
}

// The answer for a task that does not use the folder is given before the cache is looked at, so it
// is not cached. The cached text depends on DestType, since only a local folder gets the ending
// "/"; a change of DestType therefore needs a reset too.
std::string TTask::GetVersionsArchiveFolder() const
{
    if (VersionsKeepType != vkArcFolder || (DestType != dstLocal && DestType != dstFtp))
        return std::string(kNotApplicable);
    return cachedValue(VersionsKeepArcFolderExpanded, [&] { return archiveFolder(VersionsKeepArcFolder); });
}

// Follows the pattern of GetVersionsArchiveFolder, but DeleteKind decides, so the two folders are
// used or left out independently.
std::string TTask::GetObsoleteArchiveFolder() const
{
    if (DeleteKind != adkMoveArcFolder || (DestType != dstLocal && DestType != dstFtp))
        return std::string(kNotApplicable);
    return cachedValue(ArchiveFolderExpanded, [&] { return archiveFolder(ArchiveFolder); });
}

void TTask::UpdateFoldersMonitor()
{
    FoldersMonitor->Update();
}

void TTask::ResetExpandedPaths()
{
    // Views made by cachedView point into the cached texts, so nothing is cleared while a run
    // holds the task.
    if (HeldByRun()) return;
    for (const TSourceFolder& folder : SourceFolders) folder.FolderExpanded.Reset();
    DestLocalExpanded.Reset();
    FtpServer.FolderExpanded.Reset();
    VersionsKeepArcFolderExpanded.Reset();
    ArchiveFolderExpanded.Reset();
    CompressFilenameExpanded.Reset();
}

// The getters are called for their side effect of filling the caches, which they have on the main
// thread only; elsewhere the work is lost. A new cached path belongs both here and in
// ResetExpandedPaths.
void TTask::FillExpandedPaths()
{
    for (int i = 0; i < GetSourceFoldersCount(); ++i) GetSourceFolder(i);
    destinationRoot();
    ftpDestinationRoot();
    GetCompressFilename();
    GetVersionsArchiveFolder();
    GetObsoleteArchiveFolder();
}

// The host has no field of its own and comes from the address alone, unlike folder, login,
// password and port, where the task's own field goes first.
std::string TTask::GetFtpHost() const
{
    return ParseFtpAddress(FtpServer.Address).host;
}

// A folder field holding only blanks counts as empty, and the folder within the address is used
// instead. Login and password below follow the same rule and likewise return the trimmed text.
std::string TTask::GetFtpFolder() const
{
    const std::string_view own = trimText(FtpServer.Folder);
    return own.empty() ? ParseFtpAddress(FtpServer.Address).folder : std::string(own);
}

std::string TTask::GetFtpLogin() const
{
    const std::string_view own = trimText(FtpServer.Login);
    return own.empty() ? ParseFtpAddress(FtpServer.Address).user : std::string(own);
}

std::string TTask::GetFtpPassword() const
{
    const std::string_view own = trimText(FtpServer.Password);
    return own.empty() ? ParseFtpAddress(FtpServer.Address).password : std::string(own);
}

// A port of 0 in the task means that the address decides. A port found there is used only when the
// whole text is a number from 1 to 65535: "2121" gives 2121, while "21x", "0" and "70000" give the
// default port.
std::int32_t TTask::GetFtpPort() const
{
    if (FtpServer.Port != 0) return FtpServer.Port;
    const std::string text = ParseFtpAddress(FtpServer.Address).port;
    const std::string_view digits = trimText(text);
    std::int32_t port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port < 1 || port > 65535)
        return kDefaultFtpPort;
    return port;
}

// ---- What the task does ----

bool TTask::CanCompress() const
{
    return TaskAction != taSynchronize;
}

bool TTask::CanEncrypt() const
{
    return TaskAction != taSynchronize;
}

// CompressUse may stay set on a synchronizing task, so code has to ask this method and not the
// flag. The same holds for CryptUse and IsEncrypted.
bool TTask::IsCompressed() const
{
    return CompressUse && CanCompress();
}

bool TTask::IsEncrypted() const
{
    return CryptUse && CanEncrypt();
}

// Compression rules versions out, encryption does not. Moving and synchronizing tasks keep none
// either.
bool TTask::CanKeepVersions() const
{
    return (DestType == dstLocal || DestType == dstFtp) && !IsCompressed() && TaskAction == taBackup;
}

bool TTask::CanProcessObsolete() const
{
    // Obsolete files follow the rule for versions, so a change to CanKeepVersions changes both.
    return CanKeepVersions();
}

std::string TTask::GetCompressorExtension() const
{
    // The extension is looked up in the settings on each call. With pinned settings, files named
    // early and late in a run get the same ending.
    return Settings()->ExternalCompressors.GetArchiveExtension(CompressType);
}

std::string TTask::GetEncryptorExtension() const
{
    return Settings()->ExternalEncryptors.GetExtension(CryptType);
}

// ---- Settings with program defaults ----

bool TTask::GetRunBefore() const
{
    // RunProgramsUseDefault governs the six getters for programs run before and after. The task's
    // own fields are not changed by it and count again once it is off.
    return RunProgramsUseDefault ? Settings()->RunBefore : Before;
}

// Returned by value: Settings() gives a temporary pointer, and a reference into its object could
// outlive it.
std::string TTask::GetBeforeProgramName() const
{
    return RunProgramsUseDefault ? Settings()->RunBeforeProgramName : BeforeProgramName;
}

bool TTask::GetBeforeWaitProgram() const
{
    return RunProgramsUseDefault ? Settings()->RunBeforeWaitProgram : BeforeWaitProgram;
}

bool TTask::GetRunAfter() const
{
    return RunProgramsUseDefault ? Settings()->RunAfter : After;
}

std::string TTask::GetAfterProgramName() const
{
    return RunProgramsUseDefault ? Settings()->RunAfterProgramName : AfterProgramName;
}

bool TTask::GetAfterWaitProgram() const
{
    return RunProgramsUseDefault ? Settings()->RunAfterWaitProgram : AfterWaitProgram;
}

std::string TTask::GetDialEntry() const
{
    return DialUseDefault ? Settings()->DialEntry : DialEntry;
}

std::string TTask::GetHardwareProfileSkipList() const
{
    return HardwareProfileUseDefault ? Settings()->HardwareSkipList : SkipList;
}

bool TTask::GetBandwidthUse() const
{
    return BandwidthUseDefault ? Settings()->BandwidthUse : BandwidthUse;
}

std::int32_t TTask::GetBandwidthValue() const
{
    return BandwidthUseDefault ? Settings()->BandwidthValue : BandwidthValue;
}

TBandwidthMeasureKind TTask::GetBandwidthMeasureKind() const
{
    if (!BandwidthUseDefault) return BandwidthMeasureKind;
    // The preferences store "KBits" or "MBits".
    const std::string& measure = Settings()->BandwidthMeasure;
    // Both spellings mean bmkKBits. Other texts, an unknown one included, count as bmkMBits.
    return measure == "KBits" || measure == "KBit" ? bmkKBits : bmkMBits;
}

bool TTask::IsProtected() const
{
    return ProtectionUseDefault ? Settings()->Password.isProtected() : ProtectionPassword.isProtected();
}

bool TTask::ProtectionMatches(std::string_view password) const
{
    return ProtectionUseDefault ? Settings()->Password.matches(password) : ProtectionPassword.matches(password);
}

// Sets the task's own password only. While ProtectionUseDefault is on, IsProtected and
// ProtectionMatches keep using the program's password, so the new one takes effect when that
// switch is off.
bool TTask::SetProtectionPassword(std::string_view password, const platform::security::PasswordHashLimits& limits)
{
    return ProtectionPassword.set(password, limits);
}

std::string TTask::GetProtectionReminder() const
{
    return ProtectionUseDefault ? Settings()->PasswordReminder : ProtectionReminder;
}

bool TTask::GetLogEnabled() const
{
    // LogUseDefault governs the ten log getters together; a task cannot take just the file name
    // from the program settings.
    return LogUseDefault ? Settings()->LogEnabled : LogEnabled;
}

std::string TTask::GetLogFileName() const
{
    return LogUseDefault ? Settings()->LogFileName : LogFileName;
}

std::int32_t TTask::GetLogMaxSize() const
{
    return LogUseDefault ? Settings()->LogMaxSize : LogMaxSize;
}

bool TTask::GetLogIncludeSummary() const
{
    return LogUseDefault ? Settings()->LogIncludeSummary : LogIncludeSummary;
}

bool TTask::GetLogIncludeFiles() const
{
    return LogUseDefault ? Settings()->LogIncludeFiles : LogIncludeFiles;
}

bool TTask::GetLogIncludeSkipping() const
{
    return LogUseDefault ? Settings()->LogIncludeSkipping : LogIncludeSkipping;
}

bool TTask::GetLogIncludeWarnings() const
{
    return LogUseDefault ? Settings()->LogIncludeWarnings : LogIncludeWarnings;
}

bool TTask::GetLogIncludeErrors() const
{
    return LogUseDefault ? Settings()->LogIncludeErrors : LogIncludeErrors;
}

bool TTask::GetLogIncludeFtp() const
{
    return LogUseDefault ? Settings()->LogIncludeFtp : LogIncludeFtp;
}

bool TTask::GetLogIncludeConsole() const
{
    return LogUseDefault ? Settings()->LogIncludeConsole : LogIncludeConsole;
}

std::string TTask::GetSmtpServer() const
{
    // One switch covers the seven getters from here to GetEmailSubject, so the server and the
    // account used to log in to it come from the same place.
    return EmailSettingsUseDefault ? Settings()->EmailSmtpServer : SmtpServer;
}

std::int32_t TTask::GetSmtpServerPort() const
{
    return EmailSettingsUseDefault ? Settings()->EmailSmtpServerPort : SmtpServerPort;
}

bool TTask::GetSmtpServerAuthUse() const
{
    return EmailSettingsUseDefault ? Settings()->EmailSmtpServerAuthUse : SmtpServerAuthUse;
}

std::string TTask::GetSmtpServerAuthUser() const
{
    return EmailSettingsUseDefault ? Settings()->EmailSmtpServerAuthUser : SmtpServerAuthUser;
}

std::string TTask::GetSmtpServerAuthPassword() const
{
    return EmailSettingsUseDefault ? Settings()->EmailSmtpServerAuthPassword : SmtpServerAuthPassword;
}

std::string TTask::GetEmailFrom() const
{
    return EmailSettingsUseDefault ? Settings()->EmailFrom : EmailFrom;
}

std::string TTask::GetEmailSubject() const
{
    return EmailSettingsUseDefault ? Settings()->EmailSubject : EmailSubject;
}

// A mode that is neither silent nor manual gives the scheduled alerts, which is why the alert
// getters check the range of mode before they come here.
TEventAlertsRec& TTask::Alerts(TRunMode mode)
{
    return mode == rmSilent ? SilentAlerts : mode == rmManual ? ManualAlerts : ScheduledAlerts;
}

const TEventAlertsRec& TTask::Alerts(TRunMode mode) const
{
    return mode == rmSilent ? SilentAlerts : mode == rmManual ? ManualAlerts : ScheduledAlerts;
}

bool TTask::GetAlertFlag(TRunMode mode, TAlertEvent event, TAlertField field) const
{
    const int slot = AlertSlotIndex(event, field);
    // Past this test the slot exists and is a flag, so neither member pointer used below is null.
    // File with EmailUse has no slot and answers false.
    if (slot < 0 || mode >= kRunModeCount || IsTextAlertField(field)) return false;
    if (EventAlertsUseDefault) return (*Settings()).*kGlobalAlerts[mode][slot].flag;
    return Alerts(mode)[event].*AlertFlagMember(field);
}

// The mirror image of GetAlertFlag: a flag field or an event without that text gives an empty
// string.
std::string TTask::GetAlertText(TRunMode mode, TAlertEvent event, TAlertField field) const
{
    const int slot = AlertSlotIndex(event, field);
    if (slot < 0 || mode >= kRunModeCount || !IsTextAlertField(field)) return {};
    if (EventAlertsUseDefault) return (*Settings()).*kGlobalAlerts[mode][slot].text;
    return Alerts(mode)[event].*AlertTextMember(field);
}

TRunMode TTask::GetRunMode() const
{
    // Silent goes before manual, so a silent run started by hand uses the silent alerts.
    if (SilentRun()) return rmSilent;
    return ManualRun ? rmManual : rmScheduled;
}

bool TTask::GetDiskSpanDialog() const
{
    return GetAlertFlag(GetRunMode(), TAlertEvent::DiskSpan, TAlertField::Dialog);
}

// ---- Captions ----

std::string ActionCaption(TTaskAction action, bool compressed, bool encrypted)
{
    std::string caption;
    switch (action) {
    case taBackup: caption = GetLangString("Backup", "strTaskTypesBackup"); break;
    // Returns at once, so a synchronizing task gets no suffix even if the flags passed in are
    // true.
    case taSynchronize: return GetLangString("Synchronize", "strTaskTypesSynchronize");
    case taMove: caption = GetLangString("Move", "strTaskTypesMove"); break;
    }
    if (compressed && encrypted)
        caption += " (Compress + Encrypt)";
    else if (compressed)
        caption += " (Compress)";
    else if (encrypted)
        caption += " (Encrypt)";
    return caption;
}

// Gives 12 captions from three actions and two flags. The four for Synchronize are the same text,
// so a caller that wants distinct captions has to drop the repeats.
std::vector<std::string> AllActionCaptions()
{
    std::vector<std::string> captions;
    for (TTaskAction action : {taBackup, taSynchronize, taMove})
        for (bool compressed : {false, true})
            for (bool encrypted : {false, true}) captions.push_back(ActionCaption(action, compressed, encrypted));
    return captions;
}

std::string TTask::GetActionCaption() const
{
    return ActionCaption(TaskAction, IsCompressed(), IsEncrypted());
}

std::string TTask::GetLastRunCaption() const
{
    return LastRun == 0 ? std::string("Never") : platform::formatLocalDateTime(LastRun);
}

namespace {

// The Next Run words of the starts that have no time of their own.
std::string systemStartupWords()
{
    // This and the next two texts start in lower case because they may follow a time and a comma.
    // upperFirstLetter raises them where they begin the caption.
    return GetLangString("at system startup", "strTaskTypesNextRunInternalSystemStartup");
}
std::string programStartupWords()
{
    return GetLangString("at program startup", "strTaskTypesNextRunInternalProgramStartup");
}
std::string systemShutdownWords()
{
    return GetLangString("at system shutdown", "strTaskTypesNextRunInternalSystemShutdown");
}
std::string undefinedWords()
{
    return GetLangString("undefined", "strTaskTypesNextRunInternalUndefined");
}
std::string folderChangeWords()
{
    return GetLangString("On folder contents change", "strTaskTypesNextRunFolderContentsChange");
}
std::string mediaDetectionWords()
{
    return GetLangString("On media detection", "strTaskTypesNextRunSmartDetect");
}
std::string hotKeyWords()
{
    return GetLangString("On Hot Key", "strTaskTypesNextRunHotKey");
}
std::string manualWords()
{
    return GetLangString("Manually", "strTaskTypesNextRunManually");
}

}  // namespace

// The texts must come out as GetScheduleCaption and GetNextRunCaption write them. The first three
// are therefore raised, while the undefined text is left as it is, just as it is there.
std::vector<std::string> UntimedNextRunCaptions()
{
    return {upperFirstLetter(systemStartupWords()),
            upperFirstLetter(programStartupWords()),
            upperFirstLetter(systemShutdownWords()),
            undefinedWords(),
            folderChangeWords(),
            mediaDetectionWords(),
            hotKeyWords(),
            manualWords()};
}

std::string TTask::GetScheduleCaption() const
{
    // The question mark tells GetNextRunCaption that there is no schedule at all. A schedule whose
    // items are all disabled ends as undefined instead.
    if (Schedule.Count() == 0) return "?";
    platform::TDateTime earliest = kScheduleNever;
    std::string list;
    for (std::size_t i = 0; i < Schedule.Count(); ++i) {
        const TTaskScheduleItem& item = Schedule[i];
        if (!item.Enabled) continue;
        switch (item.Kind) {
        case skAtSystemStartup: list += ", " + systemStartupWords(); break;
        case skAtProgramStartup: list += ", " + programStartupWords(); break;
        case skAtSystemShutdown: list += ", " + systemShutdownWords(); break;
        default: earliest = std::min(earliest, item.GetNextRunTime(*this)); break;
        }
    }
    std::string caption;
    // The earliest time goes first and the untimed starts follow. The list begins with a comma and
    // a blank, so without a time these two characters are cut: ", at system startup" becomes "At
    // system startup".
    if (earliest < kScheduleNever)
        caption = platform::formatLocalDateTime(earliest) + list;
    else if (list.size() > 2)
        caption = upperFirstLetter(list.substr(2));
    if (caption.empty()) caption = undefinedWords();
    return caption;
}

// Adds the triggers outside the schedule. The first one replaces the question mark and later ones
// are appended, so an empty schedule with folder watching and a hot key shows just those two. If
// the mark is still there at the end, the task is started by hand only.
std::string TTask::GetNextRunCaption() const
{
    std::string caption = GetScheduleCaption();
    const auto add = [&caption](const std::string& text) {
        if (caption == "?")
            caption = text;
        else
            caption += ", " + text;
    };
    if (FoldersMonitor && FoldersMonitor->Use) add(folderChangeWords());
    if (SmartDetectUse) add(mediaDetectionWords());
    if (HotKey != 0) add(hotKeyWords());
    if (caption == "?") caption = manualWords();
    return caption;
}

std::string TTask::GetSourceCaption() const
{
    // Only the first folder is shown, and the dots stand for the others. Without sources the
    // caption is empty.
    return GetSourceFolder(0) + (GetSourceFoldersCount() > 1 ? "..." : "");
}

std::string TTask::GetDestinationCaption() const
{
    switch (DestType) {
    // The folder is shown as entered, with its variables not expanded.
    case dstLocal: return withTrailingSlash(DestLocal);
    case dstFtp: {
        // Host, folder and port only: credentials in the address never show.
        const std::string host = GetFtpHost();
        // The scheme is added only when the host does not already start with it, in capitals or
        // not, so it is not shown twice.
        const std::string scheme = startsWithNoCase(host, "ftp://") ? "" : "ftp://";
        return scheme + host + ToFtpFolder(GetFtpFolder()) + ":" + std::to_string(GetFtpPort());
    }
    case dstCdDvd: return "CD/DVD";
    case dstEmail: return "Email: ";
    }
    return {};
}

int TTask::GetStateImageIndex() const
{
    // Running goes before ErrorFlag, so a running task with an earlier error shows 3 or 4 and not
    // 7. Thread may still be null while Running is set, which counts as not suspended.
    if (Running) return Thread && Thread->IsSuspended() ? 4 : 3;
    return ErrorFlag ? 7 : -1;
}

std::string TTask::GetCurrentOperation() const
{
    return Running && Thread ? Thread->ProgressText() : std::string();
}

std::string TTask::GetCurrentProgress() const
{
    if (!Running || !Thread) return {};
    const std::uint64_t total = Thread->ProgressTotal();
    // A total of 0 means there is nothing to measure yet, and it would be the divisor below.
    if (total == 0) return {};
    // Floating point keeps the product with 100 from overflowing 64 bits on very large totals. The
    // result is cut and not rounded: 2 of 3 gives 66, and 100 appears only when the work is done.
    const long double percent = static_cast<long double>(Thread->ProgressDone()) * 100.0L / total;
    return std::to_string(static_cast<std::uint64_t>(percent));
}

// ---- Logger factory ----

namespace {

// The factory is a local static, made on first use, so it can be installed during the start of the
// program without depending on the order in which globals are built.
TaskLogSinkFactory& logSinkFactory()
{
    static TaskLogSinkFactory factory;
    return factory;
}

}  // namespace

TaskLogSinkFactory SetTaskLogSinkFactory(TaskLogSinkFactory factory)
{
    // The factory before is handed back, so a caller can put it in place again afterwards.
    return std::exchange(logSinkFactory(), std::move(factory));
}

std::unique_ptr<TaskLogSink> MakeTaskLogSink(TTask& task)
{
    const TaskLogSinkFactory& factory = logSinkFactory();
    // The task's constructor calls this, so the factory receives a task that has its defaults and
    // a fresh ID but none of its stored settings yet.
    return factory ? factory(task) : nullptr;
}
