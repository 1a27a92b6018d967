/*
 * Cuts a command line into parameters, one call per parameter, with the returned position feeding
 * the next call. Past the end a read gives 0, so looking one character ahead needs no bounds
 * check.
 */
#include "platform/shell/CommandLineSplit.h"

namespace platform::shell {
namespace {

// Bytes compare unsigned, so UTF-8 continuation bytes belong to a parameter.
unsigned char at(std::string_view text, std::size_t pos)
{
    return pos < text.size() ? static_cast<unsigned char>(text[pos]) : 0;
}

}  // namespace

std::size_t nextCommandLineParam(std::string_view text, std::size_t pos, std::string& param)
{
    param.clear();
    for (;;) {
        while (at(text, pos) != 0 && at(text, pos) <= ' ') ++pos;
        if (at(text, pos) == '"' && at(text, pos + 1) == '"')
            pos += 2;
        else
            break;
    }
    // Quotes may open inside a parameter: a"b c"d becomes the single parameter ab cd.
    while (at(text, pos) > ' ') {
        if (at(text, pos) == '"') {
            ++pos;
            while (at(text, pos) != 0 && at(text, pos) != '"') param += text[pos++];
            // An unclosed quote runs to the end of the text.
            if (at(text, pos) != 0) ++pos;
        } else {
            param += text[pos++];
        }
    }
    return pos;
}

std::vector<std::string> splitCommandLine(std::string_view text)
{
    std::vector<std::string> params;
    std::string param;
    std::size_t pos = 0;
    for (;;) {
        pos = nextCommandLineParam(text, pos, param);
        if (param.empty()) break;
        // The moved-from string is reused; nextCommandLineParam clears it first.
        params.push_back(std::move(param));
    }
    return params;
}

}  // namespace platform::shell
