/*
 * Turns a folder into a package zip and checks that it loads before it takes the output name.
 * PackFolder lists the regular files first, then has libzip write them to the temporary that
 * WholeFileWriter reserved, reads the bytes back through AssetPackage and commits last. Failures
 * it detects itself go through one lambda that throws PackageError with the package's name in
 * front.
 */
#include "platform/assets/PackageWriter.h"

#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/assets/AssetPackage.h"
#include "platform/base/WholeFile.h"

namespace Tovrel::Senvale::Platform {

namespace fs = std::filesystem;

namespace {

// Pictures are compressed already: stored as they are, they unpack without work.
bool StoreUncompressed(const fs::path& p) {
    std::string ext = p.extension().string();
    // Lower-cased so that ".PNG" matches too; the cast to unsigned char is needed because tolower
    // is undefined for negative values other than EOF.
    for (auto& ch : ext)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".ogg" || ext == ".mp3";
}

} // namespace

std::shared_ptr<AssetPackage> PackFolder(const std::string& folder, const std::string& out) {
    const std::string name = fs::path(out).filename().string();
    auto fail = [&](const std::string& what) -> void {
        throw PackageError("package '" + name + "': " + what);
    };
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        fail("no folder " + folder);
    if (!fs::is_regular_file(fs::path(folder) / AssetPackage::kManifestName, ec))
        fail(std::string("the folder has no ") + AssetPackage::kManifestName);

    std::vector<std::pair<std::string, fs::path>> files;
    // Taking ec keeps a failed open or step from throwing a filesystem error; the loop ends, and
    // the check after it reports the failure.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // symlink_status looks at the link itself; a status that follows links would show the file
        // behind it.
        const auto status = it->symlink_status(ec);
        if (fs::is_symlink(status))
            fail("'" + it->path().string() + "' is a link; a package holds files only");
        if (!fs::is_regular_file(status))
            continue;
        // Entry names are relative to the folder, with forward slashes: "img/bar.png", and
        // "manifest.json" for the manifest at the top.
        files.emplace_back(fs::relative(it->path(), folder).generic_string(), it->path());
    }
    if (ec)
        fail("cannot read the folder: " + ec.message());

    // libzip writes the archive by name: into our temporary, which becomes the package once it reads back.
    WholeFileWriter file(out);
    std::string error;
    if (!file.Reserve(error))
        fail(error);
    const std::string& temp = file.TemporaryPath();
    int code = 0;
    zip_t* zip = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!zip)
        fail("cannot write " + temp);
    for (auto& [entry, path] : files) {
        // libzip reads the file's contents at zip_close, not here, so the files must stay in place
        // until then.
        zip_source_t* src = zip_source_file(zip, path.c_str(), 0, -1);
        zip_int64_t index = src ? zip_file_add(zip, entry.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            // The archive owns the source only once the add succeeds; after a failed add it must
            // be freed here.
            if (src)
                zip_source_free(src);
            // Copied before zip_discard, which frees the archive that owns the text.
            std::string why = zip_strerror(zip);
            zip_discard(zip);
            fail("cannot add " + entry + ": " + why);
        }
        if (StoreUncompressed(path))
            zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
    }
    if (zip_close(zip) != 0) {
        std::string why = zip_strerror(zip);
        // A failed zip_close leaves the archive open, so it still has to be discarded.
        zip_discard(zip);
        fail("cannot write " + out + ": " + why);
    }
    // Read back under its final name, so that what it reports names the package the user asked for.
    std::ifstream in(temp, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        fail("cannot read back " + temp);
    // Uses the default PackageLimits, so a folder that exceeds them throws here, before Commit.
    auto package = AssetPackage::LoadFromMemory(bytes.data(), bytes.size(), name);
    if (!file.Commit(error))
        fail(error);
    return package;
}

} // namespace Tovrel::Senvale::Platform
