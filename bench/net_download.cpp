// Downloads a large file from ContentServer on 127.0.0.1 to disk, through WebRequest with a
// FileBody and through the curl command, and prints both throughputs, their ratio and how much
// the process's memory grows during a transfer (50 MB against 200 MB: it must not follow the file's size).
//
//   bench_net_download [--sizes 50,200] [--runs 3] [--dir DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/net/ContentServer.h"
#include "platform/net/WebRequest.h"

using namespace Tovrel::Senvale::Platform;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

// The key must include its colon: for a line such as "VmRSS:    5120 kB", atol starts right after
// the key, skips the blanks and stops at the unit, giving 5120. The result is -1 when no line
// starts with the key.
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// Linux resets the peak resident size (VmHWM) to the current one when "5" is written here.
void ResetPeak() {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the write has been issued before the caller reads its baseline.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The fixed seed gives the same bytes on each run, and refilling the block for each pass keeps one
// mebibyte from simply repeating the last.
void MakeFile(const fs::path& file, uint64_t bytes) {
    std::mt19937_64 random(42);
    std::vector<uint64_t> block(1 << 17); // 1 MiB
    std::ofstream out(file, std::ios::binary);
    for (uint64_t done = 0; done < bytes;) {
        for (auto& w : block)
            w = random();
        // Cuts the last block to what is left: with 1.5 MiB asked for, the passes write 1048576
        // and then 524288 bytes.
        size_t n = static_cast<size_t>(std::min<uint64_t>(block.size() * 8, bytes - done));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        done += n;
    }
}

// Compares block by block, so memory use stays at two 1 MiB buffers whatever the size. Both files
// must exist, since this file_size overload throws otherwise.
bool SameFiles(const fs::path& a, const fs::path& b) {
    if (fs::file_size(a) != fs::file_size(b))
        return false;
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> p(1 << 20), q(1 << 20);
    while (x && y) {
        x.read(p.data(), p.size());
        y.read(q.data(), q.size());
        // The last read usually comes up short and ends the loop, but gcount still tells how many
        // bytes arrived, so that tail is compared too.
        if (x.gcount() != y.gcount() || !std::equal(p.begin(), p.begin() + x.gcount(), q.begin()))
            return false;
    }
    return true;
}

// Both growth figures are measured from the resident size just before the transfer. They stay 0
// for curl, whose memory belongs to another process.
struct Run {
    double seconds = 0;
    long rssGrowthKb = 0;
    long peakGrowthKb = 0;
    bool ok = false;
};

// The calling thread steps the engine until the request is done, so the measured time includes
// those steps and the 1 ms sleeps between them.
Run DownloadWithWebRequest(Engine& engine, const std::string& url, const fs::path& target) {
    Run run;
    fs::remove(target);
    // Must come before the transfer, or VmHWM would still hold the peak of an earlier one.
    ResetPeak();
    long rssBefore = StatusKb("VmRSS:");
    long rssMax = rssBefore;
    auto start = SteadyClock::now();
    auto req = WebRequest::Get(url);
    req->body = std::make_shared<FileBody>(target);
    auto op = req->Send();
    while (!req->IsDone()) {
        engine.Step();
        // Sampling between steps can miss a short spike; the kernel's own peak, read after the
        // loop, covers that.
        rssMax = std::max(rssMax, StatusKb("VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    run.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    run.rssGrowthKb = rssMax - rssBefore;
    run.peakGrowthKb = StatusKb("VmHWM:") - rssBefore;
    run.ok = req->Error().empty();
    if (!run.ok)
        std::fprintf(stderr, "download failed: %s\n", req->Error().c_str());
    return run;
}

// The time includes starting the shell and curl itself, which weighs more on small sizes.
Run DownloadWithCurl(const std::string& url, const fs::path& target) {
    Run run;
    fs::remove(target);
    std::string command = "curl -s -S --noproxy '*' -o '" + target.string() + "' '" + url + "'";
    auto start = SteadyClock::now();
    int rc = std::system(command.c_str());
    run.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    run.ok = rc == 0;
    return run;
}

// Takes its own copy, so the caller's order is kept. The list must not be empty; for an even count
// it picks the upper middle value, for example the third smallest of four.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> sizesMb = {50, 200};
    int runs = 3;
    fs::path dir;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--sizes") {
            sizesMb.clear();
            std::stringstream list(argv[i + 1]);
            for (std::string item; std::getline(list, item, ',');)
                sizesMb.push_back(std::atoi(item.c_str()));
        } else if (arg == "--runs") {
            // At least one run, because Median needs a value.
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (arg == "--dir") {
            dir = argv[i + 1];
        }
    }
    // Only a directory created here is removed at the end; one given with --dir stays.
    bool ownDir = dir.empty();
    if (ownDir) {
        // mkdtemp replaces the X characters in place, so it needs a writable string.
        std::string tmpl = (fs::temp_directory_path() / "senvale-bench-XXXXXX").string();
        dir = mkdtemp(tmpl.data());
    }
    fs::create_directories(dir / "root");
    fs::create_directories(dir / "out");
    LogSinks::SetConsole(false);

    ContentServer server({.root = dir / "root", .logRequests = false});
    if (!server.Start()) {
        std::fprintf(stderr, "%s\n", server.Error().c_str());
        return 1;
    }
    Engine engine({.fixedStep = true, .fps = 60});

    // One small transfer first, so thread start-up and library set-up are not counted as growth.
    MakeFile(dir / "root" / "warmup.bin", 1 << 20);
    DownloadWithWebRequest(engine, server.BaseUrl() + "warmup.bin", dir / "out" / "warmup.bin");

    std::printf("%-8s %-12s %10s %10s %14s %14s\n", "size", "client", "MB/s", "seconds", "RSS growth",
                "peak growth");
    int failures = 0;
    for (int mb : sizesMb) {
        std::string name = "file" + std::to_string(mb) + ".bin";
        // Widened before the shift, because 2048 << 20 would already overflow an int.
        MakeFile(dir / "root" / name, static_cast<uint64_t>(mb) << 20);
        std::string url = server.BaseUrl() + name;
        std::vector<double> ours, theirs;
        long rssGrowth = 0, peakGrowth = 0;
        for (int r = 0; r < runs; ++r) {
            Run c = DownloadWithCurl(url, dir / "out" / ("curl-" + name));
            Run w = DownloadWithWebRequest(engine, url, dir / "out" / ("ours-" + name));
            // The comparison runs only when both transfers succeeded, so it does not look for a
            // file that a failed download never wrote.
            if (!c.ok || !w.ok || !SameFiles(dir / "root" / name, dir / "out" / ("ours-" + name)))
                ++failures;
            theirs.push_back(c.seconds);
            ours.push_back(w.seconds);
            // Memory keeps the worst run, while time uses the median, which one slow run hardly
            // moves.
            rssGrowth = std::max(rssGrowth, w.rssGrowthKb);
            peakGrowth = std::max(peakGrowth, w.peakGrowthKb);
            fs::remove(dir / "out" / ("curl-" + name));
            fs::remove(dir / "out" / ("ours-" + name));
        }
        double oursS = Median(ours), curlS = Median(theirs);
        std::printf("%-8s %-12s %10.0f %10.3f %14s %14s\n", (std::to_string(mb) + "MB").c_str(), "curl",
                    mb / curlS, curlS, "-", "-");
        std::printf("%-8s %-12s %10.0f %10.3f %11ld KB %11ld KB\n", (std::to_string(mb) + "MB").c_str(),
                    "WebRequest", mb / oursS, oursS, rssGrowth, peakGrowth);
        // Throughput is size over time, so the size cancels out: 0.10 s for curl against 0.125 s
        // here gives 0.80, and above 1 means WebRequest was faster.
        std::printf("%-8s ratio WebRequest/curl throughput: %.2f\n", (std::to_string(mb) + "MB").c_str(),
                    curlS / oursS);
        fs::remove(dir / "root" / name);
    }
    server.Stop();
    if (ownDir)
        fs::remove_all(dir);
    if (failures)
        std::fprintf(stderr, "%d transfers failed or differ\n", failures);
    return failures ? 1 : 0;
}
