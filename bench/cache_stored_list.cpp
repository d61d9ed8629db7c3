// Writing and reading back a catalogue's stored list of 10,000 video records through the cache store.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cache/CacheManager.h"
#include "core/Manager.h"
#include "core/VideoData.h"
#include "platform/base/Log.h"

using namespace Tovrel::Senvale;
using Managers::CacheInfo;
using Managers::CacheManager;

namespace {

constexpr size_t Records = 10000;

// A base folder of its own and a cache manager in the locator's slot, for as long as the program runs.
struct CacheSetup {
    CacheSetup() {
        Platform::LogSinks::SetConsole(false); // the store logs every write and read
        std::string tmpl = (std::filesystem::temp_directory_path() / "senvale-bench-XXXXXX").string();
        folder = mkdtemp(tmpl.data());
        manager.cacheConfig = std::make_shared<CacheConfig>();
        Managers::Manager::CacheManager = &manager;
        CacheManager::Init(folder + "/Cache/");
    }
    ~CacheSetup() {
        Managers::Manager::CacheManager = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::string folder;
    CacheManager manager;
};

CacheSetup& Setup() {
    static CacheSetup setup;
    return setup;
}

// Records as the server lists them, each with a timeline of three effects and its cache record built.
std::vector<VideoData> MakeList() {
    std::vector<VideoData> list(Records);
    for (size_t i = 0; i < Records; ++i) {
        VideoData& v = list[i];
        std::string n = std::to_string(i);
        v.orientation = i % 2 ? "portrait" : "landscape";
        v.id = "6f1c" + n;
        v.name = "Poster" + n;
        v.video_url = "https://content.example.com/media/videos/clip" + n + ".mp4";
        v.loop = i % 3 == 0;
        v.timeline = std::vector<VideoTimeline>{
            {"00:00:02", "00:00:06.5", "sparks", false, false},
            {"00:00:10", "00:00:00", "confetti_" + n, true, false},
            {"00:01:02.5", "00:01:10", "frame_overlay", false, true},
        };
        v.created_at = "2020-05-12T10:23:45.000000Z";
        v.updated_at = "2020-06-01T08:00:00.000000Z";
        v.GetCacheInfo();
    }
    return list;
}

const CacheInfo ListInfo{"videos.dat", "12.05.2020 10:23:45", "", std::nullopt};

void BM_WriteStoredList(benchmark::State& state) {
    auto& setup = Setup();
    auto list = MakeList();
    for (auto _ : state)
        CacheManager::CacheObject(list, ListInfo, false);
    auto bytes = std::filesystem::file_size(setup.folder + "/Cache/videos.dat");
    state.counters["file_bytes"] = static_cast<double>(bytes);
    state.counters["bytes_per_record"] = static_cast<double>(bytes) / Records;
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_WriteStoredList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadStoredList(benchmark::State& state) {
    Setup();
    CacheManager::CacheObject(MakeList(), ListInfo, false);
    size_t read = 0;
    for (auto _ : state) {
        auto back = CacheManager::GetObjectByType<std::vector<VideoData>>(ListInfo);
        read = back.size();
        benchmark::DoNotOptimize(back.data());
    }
    if (read != Records)
        state.SkipWithError("stored list came back short");
    state.counters["records_per_s"] =
        benchmark::Counter(static_cast<double>(Records), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ReadStoredList)->Unit(benchmark::kMillisecond)->UseRealTime();

// The serializer alone, in memory: how much of the above is encoding rather than the file system.
void BM_EncodeStoredList(benchmark::State& state) {
    auto list = MakeList();
    for (auto _ : state) {
        auto bytes = Platform::Serializer::ToBytes(list);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_EncodeStoredList)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DecodeStoredList(benchmark::State& state) {
    const std::string bytes = Platform::Serializer::ToBytes(MakeList());
    for (auto _ : state) {
        auto back = Platform::Serializer::FromBytes<std::vector<VideoData>>(bytes);
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_DecodeStoredList)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
