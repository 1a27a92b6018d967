/*
 * Loads one 3.x task from the registry and turns it into preview texts or a new TTask.
 * LoadFromRegistry opens the task's key and then its subkeys one after another, closing each
 * before the next is read through the same registry object. Words for the action, version and
 * delete kinds pass through small mapping helpers with a fallback for unknown text. The preview
 * getters and CreateTaskForImport then use the loaded fields alone, so a load has to come before
 * them.
 */
#include "backup/ui/tools/import/TaskImportTidewatcher3x.h"

#include <charconv>

#include "backup/model/SafeRegistry.h"
#include "backup/model/UtilsFtpPath.h"
#include "backup/ui/tools/import/ImportCommon.h"

namespace {

std::string join(std::string_view keyPath, std::string_view subkey)
{
    return std::string(keyPath) + std::string(subkey);
}

std::string trimmed(std::string_view text)
{
    // Control characters count as blank along with the space. The cast matters where char is
    // signed: bytes from 0x80 up would be negative there, compare as smaller than a space, and be
    // cut from the ends of UTF-8 text.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

TTaskAction taskActionOf(std::string_view text)
{
    if (text == "taSynchronize") return taSynchronize;
    if (text == "taMove") return taMove;
    return taBackup;
}

TVersionsKeepType versionsKeepTypeOf(std::string_view text)
{
    if (text == "vkArcFolder") return vkArcFolder;
    if (text == "vkSameFolder") return vkSameFolder;
    return vkNone;
}

TDeleteKind deleteKindOf(std::string_view text)
{
    // The match is exact and case-sensitive. Any other text means adkMoveArcFolder, which is also
    // the member's starting value, so an unknown word and a key that does not open end alike on a
    // fresh item.
    if (text == "adkLeave") return adkLeave;
    if (text == "adkDelete") return adkDelete;
    if (text == "adkDeleteRecycle") return adkDeleteRecycle;
    if (text == "adkMoveSameFolder") return adkMoveSameFolder;
    return adkMoveArcFolder;
}

// The port of an address as a number; the default port when it is none.
std::int32_t portOf(std::string_view text)
{
    std::int32_t port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The whole text has to be a number: "2121" gives 2121, while "21x" stops at the x and gives
    // the default, as does a value too large for 32 bits. No range check follows, so "0" comes
    // back as 0.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return kDefaultFtpPort;
    return port;
}

}  // namespace

// ---- Parts of a task ----

void TTidewatcher3xSourceFolder::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    // The task model's own load does the reading into a temporary, from which the two values kept
    // here are taken. Moving the string out leaves the flag untouched, so it can still be read
    // afterwards.
    TSourceFolder folder;
    folder.LoadFromRegistry(reg, keyPath);
    Folder = std::move(folder.Folder);
    IncludeSubfolders = folder.IncludeSubfolders;
}

void TTidewatcher3xFilterItem::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    Settings.LoadFromRegistry(reg, keyPath);
}

void TTidewatcher3xScheduleItem::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    LoadOldScheduleItem(Settings, reg, keyPath);
}

// ---- One task ----

void TImportItemTidewatcher3x::LoadFromRegistry(TSafeRegistry& reg, std::string_view keyPath)
{
    // Loading appends to these three lists, so they start empty to keep a repeated load from
    // doubling them. The other fields change only when their key opens; otherwise they keep their
    // earlier values.
    SourceFolders.clear();
    Filters.clear();
    Schedule.clear();

    if (reg.openKeyReadOnly(keyPath)) {
        reg.ReadStringDef("Name", Name, "");
        reg.ReadStringDef("ID", ID, "");
        reg.ReadStringDef("AuthUser", AuthUser, "");
        reg.ReadStringDef("AuthPassword", AuthPassword, "");
        TaskAction = taskActionOf(reg.ReadStringDef("TaskAction", ""));
        reg.closeKey();
    }

    if (reg.openKeyReadOnly(join(keyPath, "\\Compress"))) {
        CompressUse = reg.ReadBoolDef("CompressUse", false);
        reg.ReadStringDef("CompressFilename", CompressFilename, "");
        reg.ReadStringDef("CompressPassword", CompressPassword, "");
        CompressLevel = reg.ReadIntegerDef("CompressLevel", 0);
        reg.closeKey();
    }
    if (reg.openKeyReadOnly(join(keyPath, "\\Encrypt"))) {
        CryptUse = reg.ReadBoolDef("CryptUse", false);
        reg.closeKey();
    }

    for (const std::string& path : ListOldSubkeys(reg, join(keyPath, "\\Source\\SourceFolders")))
        SourceFolders.emplace_back().LoadFromRegistry(reg, path);

    if (reg.openKeyReadOnly(join(keyPath, "\\Destination"))) {
        std::uint8_t type = 0;
        // The kind is a single byte of binary data. Unless exactly one byte was read the task
        // counts as local, kind 0.
        DestType = reg.ReadBinaryDataSafe("DestType", &type, 1) == 1 ? type : 0;
        reg.ReadStringDef("DestLocal", DestLocal, "");
        reg.ReadStringDef("DestFTP_Address", DestFTP.Address, "");
        reg.ReadStringDef("DestFTP_Folder", DestFTP.Folder, "");
        reg.ReadStringDef("DestFTP_Login", DestFTP.Login, "");
        reg.ReadStringDef("DestFTP_Password", DestFTP.Password, "");
        reg.ReadStringDef("DestFTP_ProxyAddress", DestFTP.ProxyAddress, "");
        reg.ReadStringDef("DestFTP_ProxyAuthLogin", DestFTP.ProxyAuthLogin, "");
        reg.ReadStringDef("DestFTP_ProxyAuthPassword", DestFTP.ProxyAuthPassword, "");
        // The defaults stand in for missing values, not for stored zeros. A stored port of 0 stays
        // 0 and is resolved later by GetStrDestination.
        DestFTP.Port = reg.ReadIntegerDef("DestFTP_Port", kDefaultFtpPort);
        DestFTP.ProxyPort = reg.ReadIntegerDef("DestFTP_ProxyPort", kDefaultFtpPort);
        DestFTP.PassiveMode = reg.ReadBoolDef("DestFTP_PassiveMode", false);
        DestFTP.ProxyUse = reg.ReadBoolDef("DestFTP_ProxyUse", false);
        DestFTP.ProxyAuthUse = reg.ReadBoolDef("DestFTP_ProxyAuthUse", false);
        DestFTP.ReconnectRetries = reg.ReadIntegerDef("DestFTP_ReconnectRetries", 1000);
        DestFTP.PauseBeforeRetry = reg.ReadIntegerDef("DestFTP_PauseBeforeRetry", 60);
        DestFTP.TimeOut = reg.ReadIntegerDef("DestFTP_TimeOut", 60);
        reg.closeKey();
    }

    // 3.x numbers its filters: the keys "1" to N, whatever the subkeys are called.
    const std::string filters = join(keyPath, "\\Filters");
    // The listing serves for its size alone: two subkeys lead to reads of "\Filters\1" and
    // "\Filters\2", and an empty list reads nothing.
    const std::size_t filterCount = ListOldSubkeys(reg, filters).size();
    for (std::size_t i = 1; i <= filterCount; ++i)
        Filters.emplace_back().LoadFromRegistry(reg, filters + "\\" + std::to_string(i));

    FoldersMonitor.LoadFromRegistry(reg, join(keyPath, "\\AutoRun\\FolderMonitor"));
    for (const std::string& path : ListOldSubkeys(reg, join(keyPath, "\\AutoRun\\Schedule")))
        Schedule.emplace_back().LoadFromRegistry(reg, path);
    Options.LoadFromRegistry(reg, join(keyPath, "\\Options"));

    if (reg.openKeyReadOnly(join(keyPath, "\\Versions"))) {
        VersionsKeepType = versionsKeepTypeOf(reg.ReadStringDef("VersionsKeepType", ""));
        reg.ReadStringDef("VersionsKeepArcFolder", VersionsKeepArcFolder, "");
        VersionsKeepArcFolderKeepStruct = reg.ReadBoolDef("VersionsKeepArcFolderKeepStruct", false);
        VersionsKeepFilesNum = reg.ReadIntegerDef("VersionsKeepFilesNum", 0);
        reg.closeKey();
    }
    if (reg.openKeyReadOnly(join(keyPath, "\\Obsolete"))) {
        DeleteKind = deleteKindOf(reg.ReadStringDef("DeleteKind", ""));
        reg.ReadStringDef("ArchiveFolder", ArchiveFolder, "");
        ArchiveFolderKeepStruct = reg.ReadBoolDef("ArchiveFolderKeepStruct", false);
        KeepDeletedFilesNum = reg.ReadIntegerDef("KeepDeletedFilesNum", 0);
        reg.closeKey();
    }
}

std::string TImportItemTidewatcher3x::GetStrType() const
{
    switch (TaskAction) {
    case taSynchronize: return "Synchronize";
    case taMove: return "Move";
    case taBackup: break;
    }
    return "Backup";
}

std::string TImportItemTidewatcher3x::GetSourceFolder(int index) const
{
    // The sign is tested before the cast, since a negative index would turn into a huge unsigned
    // one. An index outside the list gives an empty string, which lets Preview ask for folder 0 of
    // a task without sources.
    if (index < 0 || static_cast<std::size_t>(index) >= SourceFolders.size()) return {};
    return SourceFolders[static_cast<std::size_t>(index)].Folder;
}

std::string TImportItemTidewatcher3x::GetStrDestination() const
{
    switch (DestType) {
    case 0: return IncludeImportPathSeparator(DestLocal);
    case 1: {
        const FtpAddressParts address = ParseFtpAddress(DestFTP.Address);
        // A folder of its own wins over one written in the address; a folder of blanks counts as
        // none.
        std::string folder = trimmed(DestFTP.Folder);
        if (folder.empty()) folder = address.folder;
        // A stored port other than 0 wins over the address. With a stored 0, an address whose port
        // part is "2121" shows ":2121", and one without a port shows the default FTP port.
        const std::int32_t port = DestFTP.Port != 0 ? DestFTP.Port : portOf(address.port);
        return AddFtpScheme(address.host) + ToFtpFolder(folder) + ":" + std::to_string(port);
    }
    case 2: return "CD/DVD";
    case 3: return "Email: ";
    // The kind is a raw byte from the registry, so values above 3 can occur; they show an empty
    // destination.
    default: return {};
    }
}

std::string TImportItemTidewatcher3x::GetStrCompress() const
{
    return ImportYesNo(CompressUse);
}

std::string TImportItemTidewatcher3x::GetStrEncrypt() const
{
    return ImportYesNo(CryptUse);
}

TImportPreview TImportItemTidewatcher3x::Preview() const
{
    // The row has room for one source, so a task with several shows the first.
    return {Name, GetStrType(), GetSourceFolder(0), GetStrDestination(), GetStrCompress(), GetStrEncrypt(), "n/a"};
}

std::unique_ptr<TTask> TImportItemTidewatcher3x::CreateTaskForImport() const
{
    try {
        auto task = std::make_unique<TTask>();
        task->Name = Name;
        task->ID = ID;
        task->TaskAction = TaskAction;
        task->AuthUser = AuthUser;
        task->AuthPassword = AuthPassword;

        for (const TTidewatcher3xSourceFolder& folder : SourceFolders)
            task->SourceFolders.Add(folder.Folder, folder.IncludeSubfolders);

        // The old destination kind is not carried over; its FTP values are.
        task->DestType = dstLocal;
        task->DestLocal = DestLocal;
        // This is a reference into the new task, so the assignments below fill the task itself.
        // Values go over one by one and unchanged: a port of 0 stays 0 here, though the preview
        // shows a resolved one.
        TFtpServerConnection& ftp = task->FtpServer;
        ftp.Address = DestFTP.Address;
        ftp.Folder = DestFTP.Folder;
        ftp.Port = DestFTP.Port;
        ftp.Login = DestFTP.Login;
        ftp.Password = DestFTP.Password;
        ftp.PassiveMode = DestFTP.PassiveMode;
        ftp.ProxyUse = DestFTP.ProxyUse;
        ftp.ProxyAddress = DestFTP.ProxyAddress;
        ftp.ProxyPort = DestFTP.ProxyPort;
        ftp.ProxyAuthUse = DestFTP.ProxyAuthUse;
        ftp.ProxyAuthLogin = DestFTP.ProxyAuthLogin;
        ftp.ProxyAuthPassword = DestFTP.ProxyAuthPassword;
        ftp.ReconnectRetries = DestFTP.ReconnectRetries;
        ftp.PauseBeforeRetry = DestFTP.PauseBeforeRetry;
        ftp.TimeOut = DestFTP.TimeOut;

        SetOldCompression(*task, CompressUse, CompressFilename, CompressPassword, CompressLevel);

        task->VersionsKeepType = VersionsKeepType;
        task->VersionsKeepArcFolder = VersionsKeepArcFolder;
        task->VersionsKeepArcFolderKeepStruct = VersionsKeepArcFolderKeepStruct;
        task->VersionsKeepFilesNum = VersionsKeepFilesNum;
        task->DeleteKind = DeleteKind;
        task->ArchiveFolder = ArchiveFolder;
        task->ArchiveFolderKeepStruct = ArchiveFolderKeepStruct;
        task->KeepDeletedFilesNum = KeepDeletedFilesNum;

        Options.ApplyTo(*task);
        AppendOldFiltersAndSchedule(*task, Filters, Schedule);
        FoldersMonitor.ApplyTo(*task);
        return task;
    } catch (const std::exception&) {
        // A standard exception while building gives null instead of leaving the method, and the
        // partly filled task is released by its unique_ptr. Callers have to test the result before
        // using it.
        return nullptr;
    }
}
