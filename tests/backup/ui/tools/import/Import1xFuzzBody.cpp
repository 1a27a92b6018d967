/*
 * Reads one input with a fixed clock and locale, so the same bytes take the same path in every
 * run; what the reader logs is dropped, and a run fails by a crash or an escaping exception.
 */
#include "tests/backup/ui/tools/import/Import1xFuzzBody.h"

#include <string>
#include <string_view>
#include <vector>

#include "backup/model/TaskTypes.h"
#include "backup/ui/tools/import/TaskImportTidewatcher1x.h"
#include "platform/core/DateTime.h"

void FuzzImport1x(const std::uint8_t* data, std::size_t size)
{
    TImportDataTidewatcher1x reader([] { return platform::encodeDateTime(2024, 6, 1, 12, 0, 0); }, "en_US");
    std::vector<std::string> log;
    reader.LoadProjectsFromBytes(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.dat", log);
    for (std::size_t i = 0; i < reader.ItemCount(); ++i) {
        const TImportItem& item = reader.Item(i);
        (void)item.Preview();
        (void)item.CreateTaskForImport();
    }
}
