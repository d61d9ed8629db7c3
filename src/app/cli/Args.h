#pragma once
#include <climits>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Tovrel::Senvale::App {

// Exit codes every command keeps to.
namespace ExitCode {
constexpr int Ok = 0;
constexpr int Failure = 1;
constexpr int BadUsage = 2;
} // namespace ExitCode

// Bad usage: one line naming what is wrong, exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failure while working (a file that cannot be written, a server that is not there): one line, exit code 1.
class CommandFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Option {
    std::string name;  // "--frames"
    std::string value; // what the value is called in the usage ("N"); "" for a flag
    std::string help;  // one line
    std::function<void(const std::string& value)> apply;
};

// One command's options: parses its arguments and writes its usage. Every command also takes --help and -h.
class CommandLine {
public:
    CommandLine(std::string command, std::string summary, std::vector<Option> options,
                std::string operands = "");

    // argv[0] is the command's name. False when --help or -h was asked for (the usage is then on stdout).
    // Throws UsageError for an unknown option, a missing value, a value an option refuses, or operands
    // where the command takes none.
    bool Parse(int argc, char** argv, std::vector<std::string>* operands = nullptr) const;
    std::string Usage() const;

private:
    std::string command_, summary_, operands_;
    std::vector<Option> options_;
};

// Strict readers of option values: the whole text must be the value, or they throw a UsageError that
// names the option and the text.
long WholeNumber(const std::string& option, const std::string& text, long min, long max = LONG_MAX);
// A finite number; above min, or at least min when minIncluded.
double Number(const std::string& option, const std::string& text, double min, bool minIncluded);
// "WxH", both at least 1.
std::pair<int, int> Size(const std::string& option, const std::string& text);

// Runs a command, turning what it throws into one line on stderr ("senvale CMD: ...") and an exit code:
// 2 for a UsageError, 1 for anything else. Nothing a command throws ends the program abnormally.
int RunGuarded(const std::string& command, const std::function<int()>& body);
// The one line for a problem, as RunGuarded writes it.
void PrintProblem(const std::string& command, const std::string& text);

} // namespace Tovrel::Senvale::App
