#pragma once

// What the task import wizard needs of a source of old tasks: read it, then
// list its items in reading order, each with the texts of its preview row
// and the conversion into a new task.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class TTask;

// The seven value labels of the wizard's preview, for one item.
struct TImportPreview {
    std::string Name;
    std::string Type;
    std::string Source;
    std::string Destination;
    std::string Compression;
    std::string Encryption;
    std::string Additional;

    bool operator==(const TImportPreview&) const = default;
};

class TImportItem {
public:
    virtual ~TImportItem() = default;
    virtual std::string TaskName() const = 0;
    virtual TImportPreview Preview() const = 0;
    // A new task, or nothing when the conversion failed.
    virtual std::unique_ptr<TTask> CreateTaskForImport() const = 0;
};

class TImportReader {
public:
    virtual ~TImportReader() = default;
    // Reads the source (a file names it, or the registry holds it) and
    // appends what went wrong to the log lines. May throw for errors that
    // the reader cannot report by a line (a file that cannot be opened, a
    // registry that cannot be read).
    virtual void Read(const std::string& fileName, std::vector<std::string>& logLines) = 0;
    virtual std::size_t ItemCount() const = 0;
    virtual const TImportItem& Item(std::size_t index) const = 0;
};

// A source with nothing to import.
class TEmptyImportReader : public TImportReader {
public:
    void Read(const std::string&, std::vector<std::string>&) override {}
    std::size_t ItemCount() const override { return 0; }
    const TImportItem& Item(std::size_t) const override;
};
