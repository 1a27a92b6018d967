#pragma once

// Makes chosen registry writes fail, to show how savers report failures.
// Works on the stand-in's database file with triggers that abort inserts of
// keys or values of a given name.

#include <filesystem>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace fwtest {

class RegistryFaults {
public:
    explicit RegistryFaults(const std::filesystem::path& database)
    {
        if (sqlite3_open(database.c_str(), &db_) != SQLITE_OK) throw std::runtime_error("cannot open registry");
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RegistryFaults()
    {
        clear();
        sqlite3_close(db_);
    }
    RegistryFaults(const RegistryFaults&) = delete;
    RegistryFaults& operator=(const RegistryFaults&) = delete;

    // Creating a key of this name (in any letter case) fails.
    void failKeyCreation(std::string_view name)
    {
        add("keys", "INSERT", "NEW.fold = upper(" + quote(name) + ")");
    }
    // Writing a value of this name fails.
    void failValueWrites(std::string_view name)
    {
        add("vals", "INSERT", "upper(NEW.name) = upper(" + quote(name) + ")");
        add("vals", "UPDATE", "upper(NEW.name) = upper(" + quote(name) + ")");
    }
    void clear()
    {
        for (int i = 0; i < count_; ++i) exec("DROP TRIGGER IF EXISTS fwtest_fault_" + std::to_string(i));
        count_ = 0;
    }

private:
    static std::string quote(std::string_view text)
    {
        std::string out = "'";
        for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    }
    void add(const char* table, const char* event, const std::string& when)
    {
        exec("CREATE TRIGGER fwtest_fault_" + std::to_string(count_++) + " BEFORE " + event + " ON " + table +
             " WHEN " + when + " BEGIN SELECT RAISE(ABORT, 'injected fault'); END");
    }
    void exec(const std::string& sql)
    {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db_));
    }

    sqlite3* db_ = nullptr;
    int count_ = 0;
};

}  // namespace fwtest
