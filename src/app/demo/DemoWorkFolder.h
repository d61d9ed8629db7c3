#pragma once
#include <filesystem>
#include <set>
#include <string>

namespace Tovrel::Senvale::App {

// The demo's work folder. The demo only ever removes what it made: a marker file in the folder lists the
// names it made there, and a folder that is not empty and has no marker is refused, never cleared.
// Without a folder given, a fresh one is made under $XDG_RUNTIME_DIR or the system's temporary folder.
class DemoWorkFolder {
public:
    static constexpr const char* MarkerName = ".senvale-demo";

    // Throws UsageError for a non-empty folder without the marker (or a file in its place) and
    // CommandFailure when the folder cannot be made or written. "" makes a fresh folder.
    explicit DemoWorkFolder(const std::string& folder);

    const std::filesystem::path& Root() const { return root_; }
    // root/name, after removing what an earlier demo left under that name; the name is written to the
    // marker first, so a later demo may replace it.
    std::filesystem::path Make(const std::string& name);

    // Where a fresh folder goes: $XDG_RUNTIME_DIR when it is set and a folder, else the temporary folder.
    static std::filesystem::path FreshParent();

private:
    void WriteMarker() const;

    std::filesystem::path root_;
    std::set<std::string> made_;
};

} // namespace Tovrel::Senvale::App
