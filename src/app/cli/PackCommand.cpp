#include "app/cli/PackCommand.h"

#include <cstdio>
#include <string>
#include <vector>

#include "behaviours/ContentComponents.h"
#include "platform/assets/AssetPackage.h"
#include "platform/assets/PackageWriter.h"
#include "platform/loop/Engine.h"
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::App {
namespace {

constexpr const char* kUsage = "usage: senvale pack DIR OUT\n       senvale pack --check FILE\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "senvale pack: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

void Report(const Platform::AssetPackage& package) {
    std::printf("%s: %zu asset(s), %zu object(s), %zu picture(s), %zu file(s)\n", package.Name().c_str(),
                package.AssetNames().size(), package.ObjectCount(), package.PictureCount(),
                package.EntryCount());
    for (Platform::SceneObject* root : package.LoadAllAssets()) {
        size_t components = 0;
        for (auto* c : root->FindAllBelow<Platform::Component>(true))
            components += c != nullptr;
        std::printf("  %s: %zu component(s)\n", root->Name().c_str(), components);
    }
    if (package.AssetNames().empty())
        std::fprintf(stderr, "senvale pack: warning: %s holds no asset, so it shows nothing\n",
                     package.Name().c_str());
}

} // namespace

int RunPackCommand(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    RegisterContentComponents();
    Platform::Engine engine; // objects are built as a scene builds them, though none is shown
    try {
        if (!args.empty() && args[0] == "--check") {
            if (args.size() != 2)
                return Usage("--check takes one package file");
            Report(*Platform::AssetPackage::LoadFromFile(args[1]));
            return 0;
        }
        if (args.size() != 2)
            return Usage("needs a folder and an output file");
        if (args[0].rfind("--", 0) == 0)
            return Usage("unknown option " + args[0]);
        auto package = Platform::PackFolder(args[0], args[1]);
        Report(*package);
        std::fprintf(stderr, "senvale pack: wrote %s\n", args[1].c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "senvale pack: %s\n", e.what());
        return 1;
    }
}

} // namespace Tovrel::Senvale::App
