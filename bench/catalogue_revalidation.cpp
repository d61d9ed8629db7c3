// Choosing what a revalidation downloads: 10,000 cached records against a server list of 10,000 with 100
// changed, in both modes. Matching and choosing only; nothing is downloaded.
#include <benchmark/benchmark.h>

#include "catalogue/CatalogueMatching.h"
#include "core/VideoData.h"

using namespace Tovrel::Senvale;

namespace {

struct Lists {
    std::vector<VideoData> cached, server;
};

Lists MakeLists(int count, int changed) {
    Lists l;
    for (int i = 0; i < count; ++i) {
        VideoData v;
        v.id = "v-" + std::to_string(i);
        v.name = "Poster" + std::to_string(i);
        v.video_url = "http://127.0.0.1/videos/Poster" + std::to_string(i) + ".mp4";
        v.updated_at = "2026-01-01T00:00:00Z";
        l.cached.push_back(v);
    }
    l.server = l.cached;
    // The server lists the records in another order, with every hundredth one changed.
    std::reverse(l.server.begin(), l.server.end());
    for (int i = 0; i < changed; ++i)
        l.server[i * (count / changed)].updated_at = "2026-02-01T00:00:00Z";
    return l;
}

void Revalidation(benchmark::State& state) {
    Lists l = MakeLists(10000, 100);
    bool loadAll = state.range(0) != 0;
    size_t chosen = 0;
    for (auto _ : state) {
        auto names =
            ChooseRecordsToLoad(l.cached, l.server, loadAll, [](const VideoData& r) { return r.name; });
        chosen = names.size();
        benchmark::DoNotOptimize(names);
    }
    state.counters["chosen"] = static_cast<double>(chosen);
    state.SetLabel(loadAll ? "load-all mode" : "refresh mode");
}

} // namespace

BENCHMARK(Revalidation)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
