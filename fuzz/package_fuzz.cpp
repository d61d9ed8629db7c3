// Effect packages: any bytes give a loaded package or a PackageError naming the package, never a crash,
// a hang or memory that outlives the load. Input starting with "PK" is read as the package file itself;
// anything else as its manifest.json, zipped with two small pictures, so the fuzzer reaches the manifest's
// checks without having to learn the zip format first. Packages that load are copied into the scene and
// run for a frame, so the components' own reading of their fields is exercised too.
#include <zip.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "behaviours/ContentComponents.h"
#include "platform/assets/AssetPackage.h"
#include "platform/base/Errors.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/scene/SceneObject.h"

using namespace Tovrel::Senvale;
using namespace Tovrel::Senvale::Platform;

namespace {

std::string Png(int side) {
    std::vector<unsigned char> out;
    cv::imencode(".png", cv::Mat(side, side, CV_8UC4, cv::Scalar(0, 128, 255, 255)), out);
    return std::string(out.begin(), out.end());
}

// A zip in memory holding the manifest and the pictures "a.png" and "b.png".
std::string ZipWithManifest(const std::string& manifest) {
    static const std::string a = Png(4), b = Png(2);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* z = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
    const std::pair<const char*, const std::string*> entries[] = {
        {"manifest.json", &manifest}, {"a.png", &a}, {"b.png", &b}};
    for (auto& [name, bytes] : entries)
        zip_file_add(z, name, zip_source_buffer(z, bytes->data(), bytes->size(), 0), 0);
    zip_source_keep(buffer);
    zip_close(z);
    std::string out;
    zip_stat_t st;
    if (zip_source_stat(buffer, &st) == 0 && zip_source_open(buffer) == 0) {
        out.resize(st.size);
        zip_source_read(buffer, out.data(), st.size);
        zip_source_close(buffer);
    }
    zip_source_free(buffer);
    zip_error_fini(&error);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Engine* engine = [] {
        LogSinks::SetConsole(false);
        RegisterContentComponents();
        return new Engine(EngineOptions{.fixedStep = true, .fps = 30});
    }();
    const bool isZip = size >= 2 && data[0] == 'P' && data[1] == 'K';
    const std::string bytes = isZip ? std::string(reinterpret_cast<const char*>(data), size)
                                    : ZipWithManifest(std::string(reinterpret_cast<const char*>(data), size));
    PackageLimits limits;
    limits.maxTotalBytes = 16u << 20; // keeps a fuzzer's run small; the checks are the same
    try {
        auto package = AssetPackage::LoadFromMemory(bytes.data(), bytes.size(), "fuzz.zip", limits);
        std::vector<SceneObject*> copies;
        for (SceneObject* asset : package->LoadAllAssets())
            copies.push_back(SceneObject::Clone(*asset));
        package->Unload();
        engine->Step();
        for (SceneObject* c : copies)
            Destroy(c);
        engine->Step();
    } catch (const PackageError& e) {
        if (std::strncmp(e.what(), "package 'fuzz.zip': ", 20) != 0)
            std::abort(); // every refusal names the package
    }
    return 0;
}
