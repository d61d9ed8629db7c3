// Peak memory and time of `senvale pack --check` over the hostile packages of the fault campaign, each
// made here on the fly: picture bombs, copies that multiply field data, run-time clones past the object
// budget or without end, a number that would overflow, a 4 GB file.
//
//   bench_assets_hostile [--senvale build/senvale]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/PackageFiles.h"
#include "support/TempDir.h"

using nlohmann::json;

namespace {

json Object(const std::string& name, json components, json children = json::array()) {
    return {{"name", name}, {"components", std::move(components)}, {"children", std::move(children)}};
}

json Package(json root, json more = json::array()) {
    json assets = json::array({{{"name", "Fx"}, {"object", std::move(root)}}});
    for (auto& a : more)
        assets.push_back(a);
    return {{"format", 1}, {"assets", assets}};
}

struct Outcome {
    long peakKb = 0;
    double seconds = 0;
    int code = -1;
    std::string firstLine;
};

Outcome Check(const std::string& senvale, const std::string& package) {
    int err[2];
    if (::pipe(err) != 0)
        return {};
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        // Measured by time(1): a child forked from this program would carry its memory in its figure.
        ::execl("/usr/bin/time", "time", "-f", "peak %M", senvale.c_str(), "pack", "--check", package.c_str(),
                nullptr);
        _exit(127);
    }
    ::close(err[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;)
        text.append(buf, size_t(n));
    ::close(err[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    Outcome o;
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (size_t at = text.rfind("peak "); at != std::string::npos)
        o.peakKb = std::atol(text.c_str() + at + 5);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    (void)usage;
    o.firstLine = text.substr(0, text.find('\n'));
    return o;
}

} // namespace

int main(int argc, char** argv) {
    std::string senvale = "./senvale";
    for (int i = 1; i + 1 < argc; i += 2)
        if (!std::strcmp(argv[i], "--senvale"))
            senvale = argv[i + 1];
    TempDir dir;
    struct Case {
        const char* name;
        std::function<std::string()> make;
    };
    std::vector<Case> cases = {
        {"eight 8192x8192 zero PNGs",
         [&] {
             const std::string png = ZeroPng(8192, 8192);
             json children = json::array();
             std::vector<std::pair<std::string, std::string>> entries;
             for (int i = 0; i < 8; ++i) {
                 std::string file = "p" + std::to_string(i) + ".png";
                 children.push_back(
                     Object("P" + std::to_string(i), {{{"type", "SpriteRenderer"}, {"sprite", file}}}));
                 entries.emplace_back(file, png);
             }
             entries.insert(entries.begin(),
                            {"manifest.json", Package(Object("Fx", json::array(), children)).dump()});
             WriteZip(dir / "pictures.zip", entries);
             return dir / "pictures.zip";
         }},
        {"245,760-key animator x 100 copies",
         [&] {
             json curves = json::array();
             for (int c = 0; c < 60; ++c) {
                 json keys = json::array();
                 for (int k = 0; k < 4096; ++k)
                     keys.push_back({k / 4096.0, k % 2});
                 curves.push_back({{"property", "alpha"}, {"keys", keys}});
             }
             json anim = {
                 {"name", "Anim"},
                 {"object",
                  Object("Anim",
                         {{{"type", "Animator"},
                           {"states", json::array({{{"name", "S"}, {"length", 1}, {"curves", curves}}})}}})}};
             json copies = json::array();
             for (int i = 0; i < 100; ++i)
                 copies.push_back({{"asset", "Anim"}, {"name", "A" + std::to_string(i)}});
             WriteZip(dir / "keys.zip",
                      {{"manifest.json",
                        Package(Object("Fx", json::array(), copies), json::array({anim})).dump()}});
             return dir / "keys.zip";
         }},
        {"1,001-object bar x 8,192 samples",
         [&] {
             json parts = json::array();
             for (int i = 0; i < 1000; ++i)
                 parts.push_back({{"name", "b" + std::to_string(i)}});
             json bar = {{"name", "Bar"}, {"children", parts}};
             json music = {{"type", "skeletonMusik"}, {"barTemplate", "Bar"}, {"numSamples", 8192}};
             WriteZip(
                 dir / "clones.zip",
                 {{"manifest.json", Package(Object("Fx", json::array({music}), json::array({bar}))).dump()}});
             return dir / "clones.zip";
         }},
        {"bar template = its own object",
         [&] {
             json music = {{"type", "skeletonMusik"}, {"barTemplate", ""}, {"numSamples", 64}};
             WriteZip(dir / "self.zip",
                      {{"manifest.json", Package(Object("Fx", json::array({music}))).dump()}});
             return dir / "self.zip";
         }},
        {"rateUpdate 2147483647",
         [&] {
             json bar = {{"name", "Bar"}};
             json music = {{"type", "skeletonMusik"}, {"barTemplate", "Bar"}, {"rateUpdate", 2147483647}};
             WriteZip(
                 dir / "rate.zip",
                 {{"manifest.json", Package(Object("Fx", json::array({music}), json::array({bar}))).dump()}});
             return dir / "rate.zip";
         }},
        {"a 4 GB file (sparse)",
         [&] {
             int fd = ::open((dir / "huge.zip").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
             if (fd >= 0) {
                 (void)::ftruncate(fd, 4ll << 30);
                 ::close(fd);
             }
             return dir / "huge.zip";
         }},
    };
    std::printf("%-36s %10s %8s %5s  %s\n", "package", "peak MB", "s", "exit", "first line");
    for (auto& c : cases) {
        const std::string path = c.make();
        Outcome o = Check(senvale, path);
        std::printf("%-36s %10.1f %8.2f %5d  %s\n", c.name, o.peakKb / 1024.0, o.seconds, o.code,
                    o.firstLine.substr(0, 150).c_str());
    }
    return 0;
}
