/*
 * Turns a command's arguments into calls on its options, and what goes wrong into one line and an
 * exit code. Parse matches each argument against the option table and runs the matching apply, for
 * which WholeNumber, Number and Size serve as strict readers. They and Parse report misuse by
 * throwing UsageError, which RunGuarded turns into exit code 2. Usage builds the help from the
 * same table, so the two stay in step.
 */
#include "app/cli/Args.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace Tovrel::Senvale::App {

CommandLine::CommandLine(std::string command, std::string summary, std::vector<Option> options,
                         std::string operands)
    : command_(std::move(command)), summary_(std::move(summary)), operands_(std::move(operands)),
      options_(std::move(options)) {}

// Options take effect as they are met, so those before a --help or a bad argument have already
// been applied.
bool CommandLine::Parse(int argc, char** argv, std::vector<std::string>* operands) const {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(Usage().c_str(), stdout);
            return false;
        }
        // The one short option besides -h: every command's --verbose.
        if (arg == "-v")
            arg = "--verbose";
        std::string inlineValue;
        bool hasInline = false;
        // Only arguments starting with -- are split, at the first '=', so --link=a=b gives the
        // value a=b, and an operand such as a=b stays whole.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            hasInline = true;
        }
        const Option* option = nullptr;
        for (auto& o : options_)
            if (o.name == arg)
                option = &o;
        if (!option) {
            // A lone "-" can pass as an operand; anything longer that starts with a dash is an
            // unknown option.
            if (arg.size() > 1 && arg[0] == '-')
                throw UsageError("unknown option " + arg + " (see senvale " + command_ + " --help)");
            if (!operands || operands_.empty())
                throw UsageError("unexpected argument \"" + arg + "\" (see senvale " + command_ + " --help)");
            operands->push_back(arg);
            continue;
        }
        if (option->value.empty()) {
            if (hasInline)
                throw UsageError(arg + " takes no value");
            option->apply("");
            continue;
        }
        // Without '=' the next argument is the value whatever it looks like, even with a leading
        // dash. An empty value from --name= goes on to apply, which has to judge it.
        if (!hasInline) {
            if (i + 1 >= argc)
                throw UsageError(arg + " needs a value: " + option->value);
            inlineValue = argv[++i];
        }
        option->apply(inlineValue);
    }
    return true;
}

namespace {
// How the usage names an option: --verbose with its short form.
std::string ShownName(const Option& o) {
    return (o.name == "--verbose" ? "-v, " : "") + o.name;
}
} // namespace

std::string CommandLine::Usage() const {
    std::string out = "usage: senvale " + command_ + " [options]" +
                      (operands_.empty() ? "" : " " + operands_) + "\n" + summary_ + "\n\noptions:\n";
    // 10 is the length of "-h, --help", which is not in options_. The width thus covers every left
    // column and the padding is at least 2: at width 13, set by "-v, --verbose", the help line
    // gets 5 spaces.
    size_t width = 10;
    for (auto& o : options_)
        width = std::max(width, ShownName(o).size() + (o.value.empty() ? 0 : o.value.size() + 1));
    auto line = [&](const std::string& left, const std::string& help) {
        out += "  " + left + std::string(width + 2 - left.size(), ' ') + help + "\n";
    };
    for (auto& o : options_)
        line(ShownName(o) + (o.value.empty() ? "" : " " + o.value), o.help);
    line("-h, --help", "this text");
    return out;
}

namespace {
std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}
} // namespace

long WholeNumber(const std::string& option, const std::string& text, long min, long max) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // strtol alone would stop at the first odd character, skip leading spaces and clamp on
    // overflow, so "12a", " 12" and a number too large for long each need their own test.
    bool whole = !text.empty() && end && *end == '\0' && errno == 0 &&
                 !std::isspace(static_cast<unsigned char>(text[0]));
    if (!whole || v < min || v > max) {
        std::string range = max == LONG_MAX ? "of at least " + std::to_string(min)
                                            : "from " + std::to_string(min) + " to " + std::to_string(max);
        throw UsageError(option + " takes a whole number " + range + ", not " + Quoted(text));
    }
    return v;
}

double Number(const std::string& option, const std::string& text, double min, bool minIncluded) {
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // isfinite turns away "inf" and "nan", which strtod accepts.
    bool number = !text.empty() && end && *end == '\0' && errno == 0 && std::isfinite(v) &&
                  !std::isspace(static_cast<unsigned char>(text[0]));
    char bound[32];
    std::snprintf(bound, sizeof bound, "%g", min);
    // With min 0 and minIncluded false, 0 itself is refused and the message says "above 0".
    if (!number || v < min || (!minIncluded && v == min))
        throw UsageError(option + " takes a number " + (minIncluded ? "of at least " : "above ") + bound +
                         ", not " + Quoted(text));
    return v;
}

std::pair<int, int> Size(const std::string& option, const std::string& text) {
    auto x = text.find('x');
    if (x != std::string::npos) {
        // A bad half throws a message about a plain whole number, which is dropped in favour of
        // the WxH one below. "720x" fails on its empty height, "1x2x3" on "2x3".
        try {
            long w = WholeNumber(option, text.substr(0, x), 1, 16384);
            long h = WholeNumber(option, text.substr(x + 1), 1, 16384);
            return {static_cast<int>(w), static_cast<int>(h)};
        } catch (const UsageError&) {
        }
    }
    throw UsageError(option + " takes WxH (for example 720x1280), not " + Quoted(text));
}

void PrintProblem(const std::string& command, const std::string& text) {
    // Flushing stdout first keeps the problem after earlier output when both streams go to one
    // place.
    std::fflush(stdout);
    std::fprintf(stderr, "senvale %s: %s\n", command.c_str(), text.c_str());
    std::fflush(stderr);
}

int RunGuarded(const std::string& command, const std::function<int()>& body) {
    // The order matters: UsageError and filesystem_error both derive from std::exception, so their
    // handlers have to come before the general one.
    try {
        return body();
    } catch (const UsageError& e) {
        PrintProblem(command, e.what());
        return ExitCode::BadUsage;
    } catch (const std::filesystem::filesystem_error& e) {
        std::string text = e.code().message();
        if (!e.path1().empty())
            text = e.path1().string() + ": " + text;
        PrintProblem(command, text);
        return ExitCode::Failure;
    } catch (const std::exception& e) {
        PrintProblem(command, e.what());
        return ExitCode::Failure;
    } catch (...) {
        PrintProblem(command, "unexpected failure");
        return ExitCode::Failure;
    }
}

} // namespace Tovrel::Senvale::App
