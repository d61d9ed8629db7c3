/*
 * Picks a subcommand by the first argument and hands it the rest of the command line. Help and
 * version requests are answered before the stop signal is installed; a real command runs after
 * that, inside RunGuarded.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/Args.h"
#include "app/cli/DemoCommand.h"
#include "app/cli/PackCommand.h"
#include "app/cli/RunCommand.h"
#include "app/cli/ServeCommand.h"
#include "app/cli/TrackCommand.h"
#include "app/cli/Usage.h"
#include "app/run/StopSignal.h"

using namespace Tovrel::Senvale;

namespace {

using CommandFn = int (*)(int, char**);

// Gives null for an unknown name, which both callers must test before calling.
CommandFn Find(const std::string& name) {
    if (name == "run")
        return App::RunRunCommand;
    if (name == "demo")
        return App::RunDemoCommand;
    if (name == "serve")
        return App::RunServeCommand;
    if (name == "track")
        return App::RunTrackCommand;
    if (name == "pack")
        return App::RunPackCommand;
    return nullptr;
}

int Unknown(const std::string& name) {
    std::fprintf(
        stderr,
        "senvale: unknown command \"%s\" (commands: run, demo, serve, track, pack; see senvale --help)\n",
        name.c_str());
    return App::ExitCode::BadUsage;
}

} // namespace

int main(int argc, char** argv) {
    std::string first = argc > 1 ? argv[1] : "";
    // Missing and empty arguments are treated alike: usage goes to stderr with a failing code,
    // while a requested help text goes to stdout.
    if (first.empty()) {
        std::fputs(App::UsageText().c_str(), stderr);
        return App::ExitCode::BadUsage;
    }
    if (first == "--help" || first == "-h") {
        std::fputs(App::UsageText().c_str(), stdout);
        return App::ExitCode::Ok;
    }
    if (first == "--version" || first == "version") {
        std::fputs(App::VersionText().c_str(), stdout);
        return App::ExitCode::Ok;
    }
    if (first == "help") {
        if (argc < 3) {
            std::fputs(App::UsageText().c_str(), stdout);
            return App::ExitCode::Ok;
        }
        CommandFn command = Find(argv[2]);
        if (!command)
            return Unknown(argv[2]);
        // "help run" becomes "run --help". The commands take char**, so the words are copied into
        // strings whose buffers may be written.
        std::string name = argv[2], help = "--help";
        std::vector<char*> args = {name.data(), help.data()};
        return command(2, args.data());
    }
    CommandFn command = Find(first);
    if (!command)
        return Unknown(first);
    App::StopSignal::Install();
    // The command sees its own name as argument 0: "senvale run --x" arrives with argc 3 and is
    // passed on as 2 arguments, "run" and "--x".
    return App::RunGuarded(first, [&] { return command(argc - 1, argv + 1); });
}
