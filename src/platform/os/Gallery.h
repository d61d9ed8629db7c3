#pragma once
#include <functional>
#include <string>
#include <vector>

namespace Tovrel::Senvale::Platform {

// The user's photo and video albums: $XDG_PICTURES_DIR/ALBUM/ and $XDG_VIDEOS_DIR/ALBUM/ (from the
// environment, then ~/.config/user-dirs.dirs, else ~/Pictures and ~/Videos). A saved file is copied whole
// under a temporary name and renamed, so an album never shows half a file; a name already taken gets
// " (2)", " (3)", ... Saving asks for the storage permission when it has not been answered yet.
class Gallery {
public:
    enum class Permission { Granted, Denied, ShouldAsk };
    struct Result {
        std::string error; // "" when saved
        std::string path;  // where the file landed
    };
    // Called on the main thread in the frame after the save (at once when no frame loop runs).
    using Callback = std::function<void(const Result&)>;

    static Permission SaveImage(const std::vector<uint8_t>& encoded, const std::string& album,
                                const std::string& filename, Callback done);
    static Permission SaveVideo(const std::string& sourcePath, const std::string& album,
                                const std::string& filename, Callback done);

    static std::string PicturesFolder();
    // The folder user-dirs.dirs text names for KEY ("PICTURES"), with $HOME expanded; "" when it names none.
    static std::string UserDirFromConfig(const std::string& config, const std::string& key,
                                         const std::string& home);
    static std::string VideosFolder();
    // Extension from the encoded bytes' signature (".png", ".jpg"), ".png" when unknown.
    static std::string ImageExtension(const std::vector<uint8_t>& encoded);
};

// The share sheet: a command set with --share-command, run with its words and then the file's path and
// MIME type as arguments (never through a shell). Without a command nothing runs; the request is only
// reported.
class ShareSheet {
public:
    struct Request {
        std::string path, mime, subject, target, text, title;
    };
    struct Result {
        bool commandRan = false; // false: no command configured
        std::string error;       // "" when the command succeeded (or none was set)
    };
    using Callback = std::function<void(const Result&)>;

    // "" for none. Words are split on blanks; no quoting, no expansion.
    static void SetCommand(const std::string& command);
    static const std::string& Command();
    // Starts the command without waiting for it; done runs on the main thread when it has ended.
    static void Open(const Request& request, Callback done);
    // Waits up to seconds for the commands still running; true when none is left. Their results are posted
    // to the main thread as usual.
    static bool WaitForCommands(double seconds);
    // Ends the commands still running, each with everything it started (its process group): asked to end
    // first, killed after graceSeconds. Gives how many were running.
    static int EndCommands(double graceSeconds);
    static std::string MimeTypeOf(const std::string& path);
};

} // namespace Tovrel::Senvale::Platform
