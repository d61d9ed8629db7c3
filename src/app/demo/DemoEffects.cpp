/*
 * Turns the demo's effect sources into bundles inside a content folder and rewrites that folder's
 * two lists to refer to them. One table drives the packing, the effect items and the timeline, so
 * an effect's name ties all three together. The folder's videos.json has to exist beforehand,
 * because it is read, changed and written back.
 */
#include "app/demo/DemoEffects.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "behaviours/ContentComponents.h"
#include "platform/assets/PackageWriter.h"
#include "platform/loop/Engine.h"
#include "platform/store/AtomicFile.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

#ifndef SENVALE_DEMO_EFFECTS_DIR
// A relative default, looked up from the current directory unless the build defines another
// folder.
#define SENVALE_DEMO_EFFECTS_DIR "demo/effects"
#endif

struct DemoEffect {
    const char* name;
    const char* start;
    const char* end;
    bool fullscreen;
};
// On the first poster's 8-second clip.
constexpr DemoEffect kEffects[] = {{"sparkle", "00:00:01", "00:00:05", false},
                                   {"music", "00:00:02", "00:00:07", false},
                                   {"boom", "00:00:05.5", "00:00:07.5", true}};

// Throws when the file is missing as well as when it is no JSON, since parsing an unopened stream
// fails; AddDemoEffects turns that into false.
json ReadJson(const fs::path& file) {
    std::ifstream in(file);
    return json::parse(in);
}

} // namespace

bool AddDemoEffects(const std::string& contentFolder, const std::string& base) {
    const fs::path content(contentFolder), sources(SENVALE_DEMO_EFFECTS_DIR);
    try {
        RegisterContentComponents();
        fs::create_directories(content / "bundles");
        json items = json::array(), timeline = json::array();
        {
            Platform::Engine engine; // packing builds the objects once to check them
            for (const DemoEffect& e : kEffects)
                Platform::PackFolder((sources / e.name).string(), (content / "bundles" / e.name).string());
        }
        // Both lists are built in memory before either is written, so a failed pack or an
        // unreadable videos.json leaves the two files as they were.
        for (const DemoEffect& e : kEffects) {
            items.push_back({{"id", std::string("e-") + e.name},
                             {"name", e.name},
                             {"pallin_descriptor", e.name},
                             {"assetbundle_url_android", base + "/bundles/" + e.name},
                             {"assetbundle_url_ios", base + "/bundles/" + e.name},
                             {"created_at", "2026-12-01T10:00:00Z"},
                             {"updated_at", "2026-12-01T10:00:00Z"}});
            timeline.push_back({{"timecode", e.start},
                                {"endtimecode", e.end},
                                {"effect", e.name},
                                {"persistent", false},
                                {"fullscreen", e.fullscreen}});
        }
        json videos = ReadJson(content / "videos.json");
        // Assigning replaces the record's whole timeline, so a second run again gives three
        // entries, not six. With no video the effects are still listed.
        if (!videos["items"].empty())
            videos["items"][0]["timeline"] = timeline;
        Platform::WriteFileAtomic((content / "videos.json").string(), videos.dump(2));
        Platform::WriteFileAtomic((content / "effects.json").string(), json{{"items", items}}.dump(2));
        return true;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "senvale demo: no effects in this demo (%s)\n", e.what());
        return false;
    }
}

} // namespace Tovrel::Senvale::App
