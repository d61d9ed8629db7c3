/*
 * Keeps a folder in which the demo may replace its own earlier results and nothing else. The
 * constructor settles the root and loads the names an earlier run listed in the marker; Make then
 * checks each requested name against that set before it clears anything. The set and the marker
 * file are kept in step by rewriting the file after each change.
 */
#include "app/demo/DemoWorkFolder.h"

#include <cstdlib>
#include <fstream>

#include "app/cli/Args.h"
#include "platform/store/AtomicFile.h"

namespace Tovrel::Senvale::App {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkerHeader =
    "# made by senvale demo; it may replace the names below, nothing else\n";

// A folder that cannot be read counts as not empty, so the constructor refuses it.
bool IsEmptyFolder(const fs::path& folder) {
    std::error_code ec;
    return fs::is_empty(folder, ec) && !ec;
}

std::string Why(const std::error_code& ec) {
    return ec.message();
}

} // namespace

fs::path DemoWorkFolder::FreshParent() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    if (runtime && *runtime && fs::is_directory(runtime, ec))
        return runtime;
    return fs::temp_directory_path(ec);
}

DemoWorkFolder::DemoWorkFolder(const std::string& folder) {
    std::error_code ec;
    if (folder.empty()) {
        // mkdtemp replaces the six X in place, so it needs a writable string, and root_ is taken
        // from it afterwards.
        std::string pattern = (FreshParent() / "senvale-demo-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw CommandFailure("cannot make a work folder under " + FreshParent().string());
        root_ = pattern;
        WriteMarker();
        return;
    }
    root_ = fs::absolute(folder, ec).lexically_normal();
    if (ec)
        throw CommandFailure("work folder " + folder + ": " + Why(ec));
    if (fs::exists(root_ / MarkerName, ec)) {
        std::ifstream in(root_ / MarkerName);
        // Make deletes recursively whatever a listed name points to, so a line with a slash, "."
        // or ".." is dropped: it could lead out of the folder or name the folder itself. Header
        // lines start with '#' and are skipped too.
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#' && line.find('/') == std::string::npos && line != "." &&
                line != "..")
                made_.insert(line);
    } else if (fs::exists(root_, ec)) {
        if (!fs::is_directory(root_, ec))
            throw UsageError("--work " + folder + " is not a folder");
        if (!IsEmptyFolder(root_))
            throw UsageError("--work " + folder + " is not empty and was not made by senvale demo (no " +
                             MarkerName + " in it); give an empty or new folder");
    } else {
        fs::create_directories(root_, ec);
        if (ec)
            throw CommandFailure("cannot make the work folder " + root_.string() + ": " + Why(ec));
    }
    WriteMarker();
}

fs::path DemoWorkFolder::Make(const std::string& name) {
    fs::path path = root_ / name;
    std::error_code ec;
    // Only a name this demo or an earlier one made here is cleared.
    if (made_.count(name)) {
        // Removing a path that is already gone is no error, so a listed name need not exist.
        fs::remove_all(path, ec);
        if (ec)
            throw CommandFailure("cannot replace " + path.string() + ": " + Why(ec));
    } else if (fs::symlink_status(path, ec).type() != fs::file_type::not_found) {
        throw UsageError(path.string() + " is in the way and was not made by senvale demo; move it away");
    }
    // Listed before the caller creates anything, so a run that breaks off later still leaves its
    // name replaceable.
    made_.insert(name);
    WriteMarker();
    return path;
}

void DemoWorkFolder::WriteMarker() const {
    std::string text = kMarkerHeader;
    for (auto& name : made_)
        text += name + "\n";
    try {
        Platform::WriteFileAtomic((root_ / MarkerName).string(), text);
    } catch (const std::exception& e) {
        throw CommandFailure("cannot write in the work folder " + root_.string() + ": " + e.what());
    }
}

} // namespace Tovrel::Senvale::App
