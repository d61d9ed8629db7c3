#pragma once
#include <memory>
#include <string>

namespace Tovrel::Senvale::Platform {

class AssetPackage;

// Builds a package file from a folder holding manifest.json and the files it names. The package is
// written under a temporary name beside out, loaded back as the viewer would load it, and only then
// renamed to out; a folder that does not make a loadable package leaves out untouched and throws the
// load error (PackageError), naming the package and the field. Gives the loaded package.
std::shared_ptr<AssetPackage> PackFolder(const std::string& folder, const std::string& out);

} // namespace Tovrel::Senvale::Platform
