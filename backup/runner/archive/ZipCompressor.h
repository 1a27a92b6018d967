#pragma once

// The built-in ZIP compressor: one TVCLZip per run, set up from the task,
// whose events become log lines, progress and stop handling.

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/runner/archive/Compressor.h"
#include "backup/runner/storage/Storage.h"
#include "backup/zip/VCLZip.h"

class TTask;

// The comment every archive of the built-in compressor carries.
inline constexpr const char* kZipArchiveComment = "Created with Vellumkeep https://vellumkeep.example.org/";

class TZipCompressor final : public TCustomCompressor {
public:
    TZipCompressor(TTask& task, TRunContext& run);
    ~TZipCompressor() override;

    // One archive of one file, stored under its bare name.
    bool CompressFile(const std::string& file, const std::string& archive) override;
    // One archive of every listed file and folder, each named relative to its own root.
    bool CompressFiles(const TFilesList& files, const std::string& archive, std::vector<bool>& stored) override;

    // The folder a path's stored name is made relative to: the mount point
    // that holds it with "KeepStructureFromRoot", else its source folder.
    std::string GetRootFor(const std::string& path) const;

    TFileFacts AsLeft(const std::string& file, const TFileFacts& asRead) const override;
    bool ReadJudged(const std::string& file) const override { return grownLines_.contains(file); }
    std::string LeftOutReason(const std::string& file) const override;
    TCarried CarryOver(const std::string& archive, const std::string& earlier,
                                       const std::vector<std::string>& files) override;
    bool CarriesOver() const override { return true; }

    TVCLZip& ZipWriter() { return *zipWriter_; }

private:
    void SetUp();
    bool Stopping();

    TTask& task_;
    TRunContext& run_;
    std::unique_ptr<TVCLZip> zipWriter_;
    // Lines of the running Zip that went into the archive, and those it left out.
    std::set<std::string> zippedLines_;
    std::map<std::string, std::string> leftOutLines_;  // with the reason
    std::set<std::string> changedLines_;  // left out: changed while read
    std::set<std::string> grownLines_;  // stored as they were before they grew
    TFileFacts reading_;  // the file being zipped, as looked at before its read
    // With the archive attribute cleared: each file as the writer opened it
    // and as it left it.
    std::map<std::string, std::pair<TFileFacts, TFileFacts>> cleared_;
};
