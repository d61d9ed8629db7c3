#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Budgets.h"
#include "platform/base/Errors.h"

namespace Tovrel::Senvale::Platform {

class SceneObject;
class Texture;

// A package that cannot be loaded. The text names the package and what is wrong with it, e.g.
// "package 'Confetti.zip': asset 'Confetti', object 'Confetti/Bars', component 1 (Image), field 'sprite':
// no picture 'bar.png' in the package".
class PackageError : public Error {
    using Error::Error;
};

// Bounds on what a package may hold (defaults in Budgets.h). The file's size is checked before it is read,
// the entries' before anything is unpacked, each picture's size before it is decoded.
struct PackageLimits {
    size_t maxEntries = Budgets::kPackageEntries;
    uint64_t maxTotalBytes = Budgets::kPackageUnpackedBytes; // all entries unpacked
    uint64_t maxManifestBytes = Budgets::kPackageManifestBytes;
    int maxJsonDepth = Budgets::kPackageJsonDepth;
    int maxObjectDepth = Budgets::kPackageObjectDepth; // objects nested in objects (package copies included)
    size_t maxObjects = Budgets::kPackageObjects;      // copies of assets and run-time clones included
    size_t maxListLength = Budgets::kPackageListLength;
    int maxPictureSide = Budgets::kPictureSide;
    uint64_t maxFileBytes = Budgets::kPackageFileBytes;
    uint64_t maxPixels = Budgets::kPackagePixels;         // all pictures together, decoded
    uint64_t maxFieldBytes = Budgets::kPackageFieldBytes; // field data once read, copies included
};

// An effect package: a zip holding "manifest.json" and the pictures it names (see docs/packages.md). Loading
// reads and checks everything at once and builds each asset's object tree outside every scene, with its
// registered components and their fields; copies are made with SceneObject::Clone. Main thread only, with
// an engine running (the trees are built as a scene builds its objects, though none is shown).
class AssetPackage {
public:
    static constexpr const char* kManifestName = "manifest.json";
    static constexpr int kFormat = 1;

    // Throws PackageError (or MissingFileError for a missing file).
    static std::shared_ptr<AssetPackage> LoadFromFile(const std::string& path,
                                                      const PackageLimits& limits = {});
    // name stands for the package in error texts.
    static std::shared_ptr<AssetPackage>
    LoadFromMemory(const void* data, size_t size, const std::string& name, const PackageLimits& limits = {});
    ~AssetPackage();
    AssetPackage(const AssetPackage&) = delete;
    AssetPackage& operator=(const AssetPackage&) = delete;

    const std::string& Name() const { return name_; }
    // The assets in manifest order: the root objects of their trees, which live as long as the package is
    // loaded. Empty after Unload.
    std::vector<SceneObject*> LoadAllAssets() const;
    SceneObject* LoadAsset(const std::string& assetName) const;
    std::vector<std::string> AssetNames() const;
    size_t ObjectCount() const { return objectCount_; }
    size_t PictureCount() const { return pictures_.size(); }
    size_t EntryCount() const { return entryCount_; }

    // Lets go of the asset trees. Copies made from them stay whole: the pictures they show live as long as
    // something shows them.
    void Unload();

private:
    AssetPackage() = default;
    friend class PackageReader;
    std::string name_;
    std::vector<std::pair<std::string, std::unique_ptr<SceneObject>>> assets_;
    std::map<std::string, std::shared_ptr<Texture>> pictures_;
    size_t objectCount_ = 0;
    size_t entryCount_ = 0;
};

} // namespace Tovrel::Senvale::Platform
