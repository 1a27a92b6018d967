#pragma once

// Builds projects files of the old version 1.x for tests and fuzz seeds:
// signature, header text, count, project records (INI texts as comma text
// of lines) and trailing text lines, all little-endian.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backup/model/UtilsText.h"
#include "backup/ui/tools/import/TaskImportTidewatcher1x.h"

namespace importtest {

struct Project1x {
    std::string name = "Project";  // Windows-1252 bytes
    std::string id = "P1";
    std::string kind = "btSimpleCopy";
    std::string source = "C:\\Data";
    bool includeSubfolders = true;
    std::string destination = "D:\\Backup";
    std::vector<std::vector<std::string>> filters;   // INI lines of each filter
    std::string startMode = "shManual";
    std::vector<std::vector<std::string>> schedule;  // INI lines of each entry
    std::vector<std::string> options;                // INI lines
    std::optional<std::int32_t> filterCount;         // written instead of the real count
    std::optional<std::int32_t> scheduleCount;
};

class Tidewatcher1xFile {
public:
    Tidewatcher1xFile& int32(std::int32_t value)
    {
        for (int i = 0; i < 4; ++i) bytes += static_cast<char>((static_cast<std::uint32_t>(value) >> (8 * i)) & 0xFF);
        return *this;
    }
    Tidewatcher1xFile& text(const std::string& value)
    {
        int32(static_cast<std::int32_t>(value.size()));
        bytes += value;
        return *this;
    }
    Tidewatcher1xFile& bool8(bool value)
    {
        bytes += static_cast<char>(value ? 1 : 0);
        return *this;
    }
    Tidewatcher1xFile& signature()
    {
        bytes += kTidewatcher1xSignature;
        return text(CommaText({"[Header]", "Version=1.5"}));
    }
    Tidewatcher1xFile& project(const Project1x& p)
    {
        text(p.name).text(p.id).text(p.kind).text(p.source).bool8(p.includeSubfolders).text(p.destination);
        int32(p.filterCount.value_or(static_cast<std::int32_t>(p.filters.size())));
        for (const auto& lines : p.filters) text(CommaText(lines));
        text(p.startMode);
        int32(p.scheduleCount.value_or(static_cast<std::int32_t>(p.schedule.size())));
        for (const auto& lines : p.schedule) text(CommaText(lines));
        text(CommaText(p.options));
        text("unused");
        return int32(7);
    }
    // The whole file: signature, header, count and the projects.
    static std::string of(const std::vector<Project1x>& projects)
    {
        Tidewatcher1xFile file;
        file.signature().int32(static_cast<std::int32_t>(projects.size()));
        for (const Project1x& p : projects) file.project(p);
        return file.bytes;
    }

    std::string bytes;
};

// Two projects with most values set, for golden files and fuzz seeds
// (dates in the en_US short forms).
inline std::vector<Project1x> sampleProjects1x()
{
    Project1x zip;
    zip.name = "Daily archive";
    zip.id = "P1-ZIP";
    zip.kind = "btCompress";
    zip.source = "!>C:\\Work,|C:\\Notes";
    zip.destination = "E:\\Archive\\daily.zip";
    zip.filters = {{"[Filter]", "FilterType=fitInclude", "FilterKind=fikFileName", "fnWildcard=*.doc;*.xls"},
                   {"[Filter]", "FilterKind=fikDateTime", "dtSelector=fidtsDateBetween",
                    "dtDateBetweenStart=1/2/24", "dtDateBetweenEnd=3/4/24", "dtTimeBetweenStart=8:00 AM"}};
    zip.startMode = "shInternalScheduleList";
    zip.schedule = {{"[Schedule]", "Kind=skWeekly", "WeeklyEveryNumWeek=ew2nd", "WeeklySundays=0",
                     "WeeklyUseStartTime=1", "WeeklyStartTime=6:30 PM"},
                    {"[Schedule]", "Kind=skOnce", "OnceRunDate=12/24/24", "Enabled=0"}};
    zip.options = {"[Data]", "LastRun=1/1/24", "[FoldersMonitorOptions]", "DoWait=0", "[Options]",
                   "AdvOptionsZipPsw=zip secret", "AdvOptionsZipCompression=$9", "AdvOptionsVersionsKeep=1",
                   "AdvOptionsArchiveDeleteKind=adkNormal"};

    Project1x sync;
    sync.name = "Mirror";
    sync.id = "";
    sync.kind = "btSynchronize";
    sync.source = "/home/alice/projects";
    sync.destination = "/media/backup";
    sync.startMode = "shShellNotify";
    sync.options = {"[FoldersMonitorOptions]", "WaitSeconds=0x3C", "MonitorSecurity=1"};
    return {zip, sync};
}

}  // namespace importtest
