#pragma once

// The run's one archive, made after the scan from the files it handed on:
// made in the work folder (encrypted where the task encrypts), stored, and
// what it holds recorded through the store flow: each file's index entry,
// the files it left out (each one with its reason, and what keeps its
// earlier copy), and a move's sources handed over to be deleted. A
// compressed backup keeps no journal, so no intent is written for it.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "backup/runner/archive/Compressor.h"
#include "backup/runner/flow/StoreFlow.h"

class TCustomEncryptor;
class TCustomStorage;
class TFilesList;
class TSourceScan;
class TTask;
struct TRunTotals;

class TRunArchive {
public:
    // None is owned; the encryptor is there when the task encrypts.
    TRunArchive(const TTask& task, TRunContext& run, TCustomStorage& storage, TCustomCompressor& compressor,
                TCustomEncryptor* encryptor, TSourceScan& scan, std::string workFolder);

    // The archive of `files` (the scan's list), stored; what it holds joins `totals`.
    void Store(const TFilesList& files, TRunTotals& totals);

private:
    // Into the run's archive, from the one it replaces: the entries of the
    // files it left out. The files carried over, and whether that archive
    // was read whole.
    TCustomCompressor::TCarried CarryOver(const std::string& archive, const std::vector<std::string>& files);
    // Whether the backup held a copy of the file before this run, as the
    // index says (where it is not loaded, it may have).
    bool StoredBefore(const std::string& file);
    // Once the archive is stored (`stored`: one flag per entry of the list),
    // or not (null): the index and the totals.
    void Settle(const TFilesList& files, const std::vector<bool>* stored, TRunTotals& totals);
    // A move deletes the files the stored archive holds, then the kept
    // empty folders it holds that are empty by then, deepest first.
    void DeleteSources(const TFilesList& files, const std::vector<bool>& stored);

    const TTask& task_;
    TRunContext& run_;
    TCustomStorage& storage_;
    TCustomCompressor& compressor_;
    TCustomEncryptor* const encryptor_;
    TSourceScan& scan_;
    const std::string workFolder_;
    TStoreFlow flow_;
    // A move's files the archive holds, as they were read: by their index in the list.
    std::map<std::size_t, TFileFacts> moved_;
};
