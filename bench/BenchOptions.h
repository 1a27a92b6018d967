#pragma once

// The command line of a benchmark: each option it knows, with its help.
// "--help" prints the usage and ends the program; an option it does not
// know, or one without its value, with a value that is no number where a
// number is wanted or a file that cannot be read, ends it with the usage
// before anything is made or run.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace benchoptions {

struct Option {
    std::string name;   // "--files"
    std::string value;  // what it takes, as the help shows it ("N"); empty for a switch
    std::string help;
    std::function<bool(const std::string&)> set;  // false: the value is not valid
};

inline Option Switch(std::string name, std::string help, bool& target)
{
    return {std::move(name), {}, std::move(help), [&target](const std::string&) { return target = true; }};
}

inline Option Text(std::string name, std::string value, std::string help, std::string& target)
{
    return {std::move(name), std::move(value), std::move(help), [&target](const std::string& text) {
                target = text;
                return !text.empty();
            }};
}

// A file that exists and can be read (an image, a device): a name that does
// not is refused with the system's reason before anything runs.
inline Option ExistingFile(std::string name, std::string value, std::string help, std::string& target)
{
    return {std::move(name), std::move(value), std::move(help), [&target](const std::string& text) {
                struct stat st {};
                const int error = text.empty()                                ? ENOENT
                                  : ::stat(text.c_str(), &st) != 0             ? errno
                                  : S_ISDIR(st.st_mode)                       ? EISDIR
                                  : ::access(text.c_str(), R_OK) != 0         ? errno
                                                                              : 0;
                if (error != 0) std::fprintf(stderr, "cannot read \"%s\": %s\n", text.c_str(), std::strerror(error));
                target = text;
                return error == 0;
            }};
}

// A whole decimal number of the target's type.
template <typename Number>
Option Integer(std::string name, std::string value, std::string help, Number& target)
{
    return {std::move(name), std::move(value), std::move(help), [&target](const std::string& text) {
                const char* end = text.data() + text.size();
                const auto [at, error] = std::from_chars(text.data(), end, target);
                return error == std::errc() && at == end;
            }};
}

class Parser {
public:
    // `usage`: the synopsis lines after the program's name; `about`: what
    // the benchmark measures, one paragraph.
    Parser(std::string usage, std::string about, std::vector<Option> options)
        : usage_(std::move(usage)), about_(std::move(about)), options_(std::move(options))
    {
    }

    // Arguments beginning with `prefix` are not ours: they are kept, in
    // order, for another parser (Google Benchmark's flags, say).
    void PassThrough(std::string prefix) { passThrough_ = std::move(prefix); }

    // Sets every option given and returns the arguments passed through
    // (argv[0] first); ends the program on --help or a wrong argument.
    std::vector<char*> Parse(int argc, char** argv) const
    {
        const std::string program = argc > 0 ? argv[0] : "bench";
        std::vector<char*> rest{argc > 0 ? argv[0] : nullptr};
        for (int i = 1; i < argc; ++i) {
            const std::string arg = argv[i];
            if (arg == "--help" || arg == "-h") {
                PrintUsage(stdout, program);
                std::exit(0);
            }
            if (!passThrough_.empty() && arg.starts_with(passThrough_)) {
                rest.push_back(argv[i]);
                continue;
            }
            const Option* option = Find(arg);
            if (!option) Fail(program, "unknown option \"" + arg + "\"");
            std::string value;
            if (!option->value.empty()) {
                if (i + 1 >= argc) Fail(program, arg + " wants " + option->value);
                value = argv[++i];
            }
            if (!option->set(value)) Fail(program, "not a valid " + option->value + " for " + arg + ": \"" + value + "\"");
        }
        return rest;
    }

    [[noreturn]] void Fail(const std::string& program, const std::string& why) const
    {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), why.c_str());
        PrintUsage(stderr, program);
        std::exit(2);
    }

private:
    const Option* Find(std::string_view name) const
    {
        for (const Option& option : options_)
            if (option.name == name) return &option;
        return nullptr;
    }

    void PrintUsage(std::FILE* out, const std::string& program) const
    {
        std::fprintf(out, "usage: %s %s\n\n%s\n\n", program.c_str(), usage_.c_str(), about_.c_str());
        for (const Option& option : options_) {
            const std::string left = option.value.empty() ? option.name : option.name + " " + option.value;
            std::fprintf(out, "  %-22s %s\n", left.c_str(), option.help.c_str());
        }
        std::fprintf(out, "  %-22s %s\n", "--help", "this text");
        if (!passThrough_.empty())
            std::fprintf(out, "  %-22s %s\n", (passThrough_ + "...").c_str(), "passed on to Google Benchmark");
    }

    std::string usage_;
    std::string about_;
    std::vector<Option> options_;
    std::string passThrough_;
};

}  // namespace benchoptions
