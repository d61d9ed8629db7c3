/*
 * Saves images and videos into album folders and hands files to a configurable share command. Both
 * kinds of save go through one path: check the permission, check the names, fill a temporary file,
 * then place it under a free name. The outcome goes to the callback, through the engine's queue
 * when there is an engine and directly otherwise. Share commands run as separate process groups; a
 * count and a set of group ids under one mutex let other code wait for them or end them.
 */
#include "platform/os/Gallery.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/base/WholeFile.h"
#include "platform/loop/Engine.h"
#include "platform/os/Permissions.h"
#include "platform/os/Spawn.h"

namespace Tovrel::Senvale::Platform {

namespace fs = std::filesystem;

namespace {

std::string Home() {
    const char* h = std::getenv("HOME");
    // An empty HOME is treated like a missing one.
    return h && *h ? h : "/tmp";
}

// XDG_<KEY>_DIR from the environment, then from user-dirs.dirs.
std::string UserDir(const std::string& key, const std::string& fallback) {
    std::string var = "XDG_" + key + "_DIR";
    // Only an absolute path is accepted; a relative value falls through to the config file.
    if (const char* v = std::getenv(var.c_str()); v && *v == '/')
        return v;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string file =
        (config && *config == '/' ? std::string(config) : Home() + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    std::string text;
    // The file is a handful of lines; a larger one is not a user-dirs file.
    constexpr size_t kMaxConfigBytes = 64 * 1024;
    // The buffer is sized first and then cut to what was really read. A missing file reads 0
    // bytes, so the text is empty, and a longer one is cut at the limit.
    text.resize(kMaxConfigBytes);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    std::string found = Gallery::UserDirFromConfig(text, key, Home());
    return found.empty() ? Home() + "/" + fallback : found;
}

bool SafeName(const std::string& name) {
    // The name is joined into a path, so a slash or ".." could lead out of the folder, and a NUL
    // would end the path early in system calls.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void Deliver(const Gallery::Callback& done, Gallery::Result result) {
    if (!done)
        return;
    // Posted, the callback runs after the caller has moved on; without an engine it runs before
    // this function returns. Both values are captured by copy because the posted action outlives
    // this call.
    if (Engine::CurrentOrNull())
        Engine::Post([done, result] { done(result); });
    else
        done(result);
}

// Asks for the storage permission when it has not been answered; the answer decides.
Gallery::Permission CheckPermission() {
    if (Permissions::State(Permissions::ExternalStorageWrite) == PermissionState::Ask)
        Permissions::Request(Permissions::ExternalStorageWrite);
    // The state is read again after the request. Anything other than a clear yes or no, such as a
    // question still open, comes back as ShouldAsk.
    switch (Permissions::State(Permissions::ExternalStorageWrite)) {
    case PermissionState::Granted:
        return Gallery::Permission::Granted;
    case PermissionState::Denied:
        return Gallery::Permission::Denied;
    default:
        return Gallery::Permission::ShouldAsk;
    }
}

// Fills a temporary in the album through `write`, then gives it the first free name (never replacing a
// file, so two saves cannot take the same name).
using Filler = std::function<bool(WholeFileWriter&, std::string& error)>;

// An empty error in the result means success, and only then is path set.
Gallery::Result SaveWhole(const std::string& folder, const std::string& name, const std::string& ext,
                          const Filler& write) {
    Gallery::Result r;
    std::error_code ec;
    // An album folder that already exists is not an error, so later saves pass through here too.
    fs::create_directories(folder, ec);
    if (ec) {
        r.error = "cannot create album folder \"" + folder + "\": " + ec.message();
        return r;
    }
    WholeFileWriter file(folder + "/" + name + ext);
    // Both steps write their reason straight into r.error, so returning r is enough to report the
    // failure.
    if (!file.Open(r.error) || !write(file, r.error))
        return r;
    constexpr int kMaxTries = 10000;
    for (int n = 1; n <= kMaxTries; ++n) {
        // For "cat" and ".png" the candidates are "cat.png", "cat (2).png", "cat (3).png" and so
        // on. Trying to place the file, rather than testing whether the name exists first, leaves
        // no gap for another save to take it.
        std::string candidate = folder + "/" + name + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ext;
        switch (file.CommitAsNew(candidate, r.error)) {
        case WholeFileWriter::Placed::Done:
            r.path = candidate;
            return r;
        case WholeFileWriter::Placed::Failed:
            return r;
        case WholeFileWriter::Placed::Taken:
            // Leaves only the switch; the loop goes on with the next number.
            break;
        }
    }
    r.error = "no free name for \"" + name + ext + "\" in \"" + folder + "\"";
    return r;
}

// Copies the file at source into the writer; a read that fails or ends before the size the file had when
// opened is an error, so a video cut short is never saved as whole.
bool CopyFile(const std::string& source, WholeFileWriter& into, std::string& error) {
    // O_CLOEXEC keeps the descriptor from leaking into a program started meanwhile, such as a
    // share command.
    const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read \"" + source + "\": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asks the open descriptor, not the path, so the size belongs to the file being read even if
    // the path is replaced.
    if (::fstat(fd, &info) != 0) {
        error = "cannot read \"" + source + "\": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    constexpr size_t kChunkBytes = 256 * 1024;
    std::vector<char> chunk(kChunkBytes);
    off_t copied = 0;
    bool ok = true;
    while (ok) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // A signal interrupted the read before any data came; nothing is lost by trying again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read \"" + source + "\": " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            // A failed write ends the loop with the error Append set.
            ok = into.Append(chunk.data(), static_cast<size_t>(n), error);
            copied += n;
        }
    }
    ::close(fd);
    // With 1000 bytes at opening and only 600 copied, the copy fails. A file that grew meanwhile
    // passes, as only a shortfall counts.
    if (ok && copied < info.st_size) {
        error = "cannot read \"" + source + "\": it ended after " + std::to_string(copied) + " of " +
                std::to_string(info.st_size) + " bytes";
        ok = false;
    }
    if (!ok)
        into.Abandon();
    return ok;
}

// The return value tells only about the permission. A bad name or a failed write still returns
// Granted, and its reason reaches the callback and the log.
Gallery::Permission Save(const std::string& base, const std::string& album, const std::string& filename,
                         const std::string& ext, const Filler& write, const Gallery::Callback& done) {
    Gallery::Permission p = CheckPermission();
    if (p != Gallery::Permission::Granted) {
        Deliver(done, {"the storage permission is not granted", ""});
        return p;
    }
    Gallery::Result r;
    if (!SafeName(album) || !SafeName(filename))
        r.error = "album \"" + album + "\" and file name \"" + filename + "\" must be plain names";
    else
        r = SaveWhole(base + "/" + album, filename, ext, write);
    if (!r.error.empty())
        Log::Error("Gallery: " + r.error);
    Deliver(done, r);
    return p;
}

} // namespace

std::string Gallery::PicturesFolder() {
    return UserDir("PICTURES", "Pictures");
}
std::string Gallery::VideosFolder() {
    return UserDir("VIDEOS", "Videos");
}

std::string Gallery::ImageExtension(const std::vector<uint8_t>& b) {
    // The size test comes first so that short data is never indexed past its end; whatever lacks
    // these three bytes is named .png.
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return ".jpg";
    return ".png";
}

Gallery::Permission Gallery::SaveImage(const std::vector<uint8_t>& encoded, const std::string& album,
                                       const std::string& filename, Callback done) {
    // Nothing is written, but the permission is still checked, and asked for if open, so the
    // return value means the same as for a real save.
    if (encoded.empty()) {
        Deliver(done, {"there is no image to save", ""});
        return CheckPermission();
    }
    // The lambda may capture by reference because Save runs it before returning.
    return Save(
        PicturesFolder(), album, filename, ImageExtension(encoded),
        [&](WholeFileWriter& file, std::string& error) {
            return file.Append(encoded.data(), encoded.size(), error);
        },
        done);
}

Gallery::Permission Gallery::SaveVideo(const std::string& sourcePath, const std::string& album,
                                       const std::string& filename, Callback done) {
    // The extension is taken over as written, dot included; the content is not looked at.
    std::string ext = fs::path(sourcePath).extension().string();
    if (ext.empty())
        ext = ".mp4";
    return Save(
        VideosFolder(), album, filename, ext,
        [&](WholeFileWriter& file, std::string& error) { return CopyFile(sourcePath, file, error); }, done);
}

namespace {
// A local static is built on first use, so the order in which files initialise their globals does
// not matter.
std::string& ShareCommand() {
    static std::string c;
    return c;
}
} // namespace

void ShareSheet::SetCommand(const std::string& command) {
    ShareCommand() = command;
}
const std::string& ShareSheet::Command() {
    return ShareCommand();
}

std::string ShareSheet::MimeTypeOf(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // Lower-casing makes "A.JPG" match ".jpg"; the cast is needed because tolower is undefined for
    // negative char values.
    for (auto& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".png")
        return "image/png";
    if (ext == ".jpg" || ext == ".jpeg")
        return "image/jpeg";
    if (ext == ".mp4")
        return "video/mp4";
    return "application/octet-stream";
}

namespace {
std::mutex g_commandsMutex;
std::condition_variable g_commandsEnded;
// Raised before a command starts and lowered once its result has been delivered or its start has
// failed.
int g_commandsRunning = 0;
std::set<int> g_commandGroups; // process groups of the commands still running
} // namespace

// Returns how many groups were asked to end, not how many did.
int ShareSheet::EndCommands(double graceSeconds) {
    std::set<int> groups;
    {
        // Copied in a scope of its own: WaitForCommands locks the same mutex, so it must be free
        // by then.
        std::lock_guard lock(g_commandsMutex);
        groups = g_commandGroups;
    }
    for (int group : groups)
        ::kill(-group, SIGTERM);
    if (!WaitForCommands(graceSeconds)) {
        std::lock_guard lock(g_commandsMutex);
        // Reads the live set again, not the copy, so groups that ended within the grace time are
        // left alone.
        for (int group : g_commandGroups)
            ::kill(-group, SIGKILL);
    }
    return int(groups.size());
}

bool ShareSheet::WaitForCommands(double seconds) {
    std::unique_lock lock(g_commandsMutex);
    // Returns true at once when nothing is running, and false when the time runs out first.
    return g_commandsEnded.wait_for(lock, std::chrono::duration<double>(seconds),
                                    [] { return g_commandsRunning == 0; });
}

void ShareSheet::Open(const Request& request, Callback done) {
    auto deliver = [done](Result r) {
        if (!done)
            return;
        if (Engine::CurrentOrNull())
            Engine::Post([done, r] { done(r); });
        else
            done(r);
    };
    std::vector<std::string> words;
    // Splits at white space only, with no quoting: "viewer --title 'a b'" gives four words. The
    // path is added later as one word, so spaces in it survive.
    std::istringstream split(ShareCommand());
    for (std::string w; split >> w;)
        words.push_back(w);
    if (words.empty()) {
        // False in the first field marks that no command is set; the other outcomes carry true,
        // with an error text if something failed.
        deliver({false, ""});
        return;
    }
    words.push_back(request.path);
    words.push_back(request.mime.empty() ? MimeTypeOf(request.path) : request.mime);
    const std::string program = words.front();
    {
        std::lock_guard lock(g_commandsMutex);
        // Counted before the start, so a WaitForCommands call made in between already waits for
        // this command.
        ++g_commandsRunning;
    }
    // The end handler is built before the process id exists, so both sides share this holder and
    // it is filled in after the start.
    auto group = std::make_shared<std::atomic<int>>(0);
    auto ended = [program, deliver, group](ProcessEnd end) {
        Result r{true, ""};
        // The signal is checked first, since an exit code means little for a killed process. 127
        // is the code shells use for a command that was not found.
        if (end.signal != 0)
            r.error = "share command \"" + program + "\" was ended by signal " + std::to_string(end.signal);
        else if (end.exitCode == 127)
            r.error = "share command \"" + program + "\" could not be run";
        else if (end.exitCode != 0)
            r.error =
                "share command \"" + program + "\" failed with exit code " + std::to_string(end.exitCode);
        // Delivered before the count drops, so whoever waits for zero knows the result has been
        // handed over. It also stays outside the lock, as the callback may run right here.
        deliver(r);
        std::lock_guard lock(g_commandsMutex);
        --g_commandsRunning;
        g_commandGroups.erase(group->load());
        g_commandsEnded.notify_all();
    };
    std::string reason;
    // Its chatter goes to stderr: our stdout carries the event lines.
    // The group id is known before the command can end: the lock is held while it starts.
    std::unique_lock startLock(g_commandsMutex);
    int pid = 0;
    const bool started =
        SpawnDetached(words, {SpawnOptions::Output::ToStderr, /*ownProcessGroup*/ true}, ended, reason, &pid);
    if (started) {
        group->store(pid);
        g_commandGroups.insert(pid);
    }
    // Released before the failure branch, which locks the same mutex again and would otherwise
    // block on itself.
    startLock.unlock();
    if (!started) {
        {
            std::lock_guard lock(g_commandsMutex);
            // Takes back the count raised above; otherwise WaitForCommands would wait for a
            // command that never ran.
            --g_commandsRunning;
            g_commandsEnded.notify_all();
        }
        deliver({true, "cannot run share command \"" + program + "\": " + reason});
    }
}

} // namespace Tovrel::Senvale::Platform
