#include <cstdio>
#include <cstring>
#include <string>

#include "app/DemoCommand.h"
#include "app/RunCommand.h"
#include "app/ServeCommand.h"
#include "app/TrackCommand.h"
#include "app/Usage.h"

using namespace Tovrel::Senvale;

int main(int argc, char** argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(App::UsageText().c_str(), argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string command = argv[1];
    if (command == "run") return App::RunRunCommand(argc - 1, argv + 1);
    if (command == "demo") return App::RunDemoCommand(argc - 1, argv + 1);
    if (command == "serve") return App::RunServeCommand(argc - 1, argv + 1);
    if (command == "track") return App::RunTrackCommand(argc - 1, argv + 1);
    std::fprintf(stderr, "senvale: unknown command '%s'\n%s", command.c_str(), App::UsageText().c_str());
    return 2;
}
