#include "platform/os/Gallery.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/os/Permissions.h"

extern char** environ;

namespace Tovrel::Senvale::Platform {

namespace fs = std::filesystem;

namespace {

std::string Home() {
    const char* h = std::getenv("HOME");
    return h && *h ? h : "/tmp";
}

// XDG_<KEY>_DIR from the environment, then from user-dirs.dirs.
std::string UserDir(const std::string& key, const std::string& fallback) {
    std::string var = "XDG_" + key + "_DIR";
    if (const char* v = std::getenv(var.c_str()); v && *v == '/')
        return v;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string file =
        (config && *config == '/' ? std::string(config) : Home() + "/.config") + "/user-dirs.dirs";
    std::ifstream in(file);
    std::string text;
    // The file is a handful of lines; a larger one is not a user-dirs file.
    constexpr size_t kMaxConfigBytes = 64 * 1024;
    text.resize(kMaxConfigBytes);
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    std::string found = Gallery::UserDirFromConfig(text, key, Home());
    return found.empty() ? Home() + "/" + fallback : found;
}

bool SafeName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

void Deliver(const Gallery::Callback& done, Gallery::Result result) {
    if (!done)
        return;
    if (Engine::CurrentOrNull())
        Engine::Post([done, result] { done(result); });
    else
        done(result);
}

// Asks for the storage permission when it has not been answered; the answer decides.
Gallery::Permission CheckPermission() {
    if (Permissions::State(Permissions::ExternalStorageWrite) == PermissionState::Ask)
        Permissions::Request(Permissions::ExternalStorageWrite);
    switch (Permissions::State(Permissions::ExternalStorageWrite)) {
    case PermissionState::Granted:
        return Gallery::Permission::Granted;
    case PermissionState::Denied:
        return Gallery::Permission::Denied;
    default:
        return Gallery::Permission::ShouldAsk;
    }
}

// Writes bytes from `write` into folder/name+ext whole: a temporary file, flushed, then linked under the
// first free name (link never replaces a file, so two saves cannot take the same name).
Gallery::Result SaveWhole(const std::string& folder, const std::string& name, const std::string& ext,
                          const std::function<bool(std::ostream&)>& write) {
    Gallery::Result r;
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        r.error = "cannot create album folder \"" + folder + "\": " + ec.message();
        return r;
    }
    std::string temp = folder + "/." + name + ext + "." + std::to_string(::getpid()) + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) {
            r.error = "cannot write into \"" + folder + "\": " + std::strerror(errno);
            return r;
        }
        bool ok = write(out);
        out.flush();
        if (!ok || !out) {
            r.error = "cannot write \"" + temp + "\" (disk full?)";
            out.close();
            fs::remove(temp, ec);
            return r;
        }
    }
    if (int fd = ::open(temp.c_str(), O_RDONLY); fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    constexpr int kMaxTries = 10000;
    for (int n = 1; n <= kMaxTries; ++n) {
        std::string candidate = folder + "/" + name + (n == 1 ? "" : " (" + std::to_string(n) + ")") + ext;
        if (::link(temp.c_str(), candidate.c_str()) == 0) {
            ::unlink(temp.c_str());
            r.path = candidate;
            return r;
        }
        if (errno != EEXIST) {
            r.error = "cannot save \"" + candidate + "\": " + std::strerror(errno);
            break;
        }
    }
    if (r.error.empty())
        r.error = "no free name for \"" + name + ext + "\" in \"" + folder + "\"";
    ::unlink(temp.c_str());
    return r;
}

Gallery::Permission Save(const std::string& base, const std::string& album, const std::string& filename,
                         const std::string& ext, const std::function<bool(std::ostream&)>& write,
                         const Gallery::Callback& done) {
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
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF)
        return ".jpg";
    return ".png";
}

Gallery::Permission Gallery::SaveImage(const std::vector<uint8_t>& encoded, const std::string& album,
                                       const std::string& filename, Callback done) {
    if (encoded.empty()) {
        Deliver(done, {"there is no image to save", ""});
        return CheckPermission();
    }
    return Save(
        PicturesFolder(), album, filename, ImageExtension(encoded),
        [&](std::ostream& out) {
            out.write(reinterpret_cast<const char*>(encoded.data()),
                      static_cast<std::streamsize>(encoded.size()));
            return static_cast<bool>(out);
        },
        done);
}

Gallery::Permission Gallery::SaveVideo(const std::string& sourcePath, const std::string& album,
                                       const std::string& filename, Callback done) {
    std::string ext = fs::path(sourcePath).extension().string();
    if (ext.empty())
        ext = ".mp4";
    return Save(
        VideosFolder(), album, filename, ext,
        [&](std::ostream& out) {
            std::ifstream in(sourcePath, std::ios::binary);
            if (!in)
                return false;
            out << in.rdbuf();
            return static_cast<bool>(out) && !in.bad();
        },
        done);
}

namespace {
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
int g_commandsRunning = 0;
} // namespace

bool ShareSheet::WaitForCommands(double seconds) {
    std::unique_lock lock(g_commandsMutex);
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
    std::istringstream split(ShareCommand());
    for (std::string w; split >> w;)
        words.push_back(w);
    if (words.empty()) {
        deliver({false, ""});
        return;
    }
    words.push_back(request.path);
    words.push_back(request.mime.empty() ? MimeTypeOf(request.path) : request.mime);
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Our stdout carries JSON events; the command's chatter goes to stderr.
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    std::string program = words.front();
    if (rc != 0) {
        deliver({true, "cannot run share command \"" + program + "\": " + std::strerror(rc)});
        return;
    }
    {
        std::lock_guard lock(g_commandsMutex);
        ++g_commandsRunning;
    }
    std::thread([pid, program, deliver] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        Result r{true, ""};
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
            r.error = "share command \"" + program + "\" could not be run";
        else if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
            r.error = "share command \"" + program + "\" failed with exit code " +
                      std::to_string(WEXITSTATUS(status));
        else if (WIFSIGNALED(status))
            r.error =
                "share command \"" + program + "\" was ended by signal " + std::to_string(WTERMSIG(status));
        deliver(r);
        std::lock_guard lock(g_commandsMutex);
        --g_commandsRunning;
        g_commandsEnded.notify_all();
    }).detach();
}

} // namespace Tovrel::Senvale::Platform
