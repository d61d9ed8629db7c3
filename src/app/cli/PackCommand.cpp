/*
 * Builds an effect package from a folder, or loads an existing one, and reports its contents on
 * standard output. Both ways end in the same Report. Arguments are fully checked before the log
 * session, the component registration and the engine are set up, so bad usage stops the command
 * before any package is read or written.
 */
#include "app/cli/PackCommand.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/Args.h"
#include "app/cli/LogOptions.h"
#include "behaviours/ContentComponents.h"
#include "platform/assets/AssetPackage.h"
#include "platform/assets/PackageWriter.h"
#include "platform/loop/Engine.h"
#include "platform/scene/SceneObject.h"

namespace Tovrel::Senvale::App {
namespace {

void Report(const Platform::AssetPackage& package) {
    std::printf("%s: %zu asset(s), %zu object(s), %zu picture(s), %zu file(s)\n", package.Name().c_str(),
                package.AssetNames().size(), package.ObjectCount(), package.PictureCount(),
                package.EntryCount());
    // Loads every asset and counts its components, so the report covers the built objects as well
    // as the package's own totals.
    for (Platform::SceneObject* root : package.LoadAllAssets()) {
        size_t components = 0;
        for (auto* c : root->FindAllBelow<Platform::Component>(true))
            components += c != nullptr;
        std::printf("  %s: %zu component(s)\n", root->Name().c_str(), components);
    }
    // A package without assets is only warned about; the command still returns Ok.
    if (package.AssetNames().empty())
        std::fprintf(stderr, "senvale pack: warning: %s holds no asset, so it shows nothing\n",
                     package.Name().c_str());
}

} // namespace

int RunPackCommand(int argc, char** argv) {
    return RunGuarded("pack", [&] {
        std::string check;
        LogOptions log;
        CommandLine line(
            "pack",
            "Builds an effect package from the folder DIR into OUT, or with --check loads a package "
            "and reports what it holds.",
            WithLogOptions({{"--check", "FILE", "load the package FILE and report what it holds",
                             [&](const std::string& v) {
                                 // An empty check later means that --check was not given, so an
                                 // empty value is refused here.
                                 if (v.empty())
                                     throw UsageError("--check needs a value");
                                 check = v;
                             }}},
                           log),
            "DIR OUT");
        std::vector<std::string> operands;
        if (!line.Parse(argc, argv, &operands))
            return ExitCode::Ok;
        CheckLogOptions(log);
        if (!check.empty() && !operands.empty())
            throw UsageError("--check takes one package file and no DIR OUT");
        // Without --check exactly two operands are needed: "pack DIR" gives one and is refused,
        // which also makes operands[0] and operands[1] valid below.
        if (check.empty() && operands.size() != 2)
            throw UsageError("needs a folder and an output file (see senvale pack --help)");
        // Declared before the engine, so it is destroyed after it and the log settings still hold
        // while the engine shuts down.
        LogSession logSession(log);
        RegisterContentComponents();
        Platform::Engine engine; // objects are built as a scene builds them, though none is shown
        if (!check.empty()) {
            // The loaded package is a temporary that lives until Report returns.
            Report(*Platform::AssetPackage::LoadFromFile(check));
            return ExitCode::Ok;
        }
        auto package = Platform::PackFolder(operands[0], operands[1]);
        Report(*package);
        // Goes to standard error, which leaves standard output to the report alone.
        std::fprintf(stderr, "senvale pack: wrote %s\n", operands[1].c_str());
        return ExitCode::Ok;
    });
}

} // namespace Tovrel::Senvale::App
