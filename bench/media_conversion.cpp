// Colour conversions of one picture at the viewer's sizes: the screen (720x1280 BGR) to 4:2:0 for the
// encoder, by swscale and by our own conversion (vector and portable code), and decoded 1280x720 4:2:0 to
// BGR as the decoders do it. Run pinned: `taskset -c N build/bench_media_conversion`.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

#include "platform/media/ColourConversion.h"

using namespace Tovrel::Senvale::Platform;

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> bgr, y, u, v;
    Picture(int w, int h)
        : width(w), height(h), bgr(3 * w * h), y(w * h + 64), u(w * h / 4 + 64), v(u.size()) {
        std::mt19937 random(7);
        // Smooth colour with a little noise, like a camera picture; pure noise would only test the cache.
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                for (int c = 0; c < 3; ++c)
                    bgr[(j * w + i) * 3 + c] =
                        static_cast<uint8_t>((i * (c + 1) + j * (3 - c)) / 4 + random() % 8);
    }
    Yuv420Planes Planes() { return {y.data(), u.data(), v.data(), width, width / 2, width / 2}; }
};

void BgrToYuv420BySwscale(benchmark::State& state) {
    Picture p(720, 1280);
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_BGR24, p.width, p.height,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {p.bgr.data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {3 * p.width, 0, 0, 0};
    uint8_t* dst[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
    int dstStride[4] = {p.width, p.width / 2, p.width / 2, 0};
    for (auto _ : state)
        sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
    sws_freeContext(sws);
}
BENCHMARK(BgrToYuv420BySwscale)->Unit(benchmark::kMicrosecond);

void BgrToYuv420Own(benchmark::State& state) {
    Picture p(720, 1280);
    const auto code = state.range(0) ? ConversionCode::Portable : ConversionCode::Fastest;
    state.SetLabel(state.range(0)          ? "portable"
                   : HasVectorConversion() ? "vector"
                                           : "portable (no vector code)");
    for (auto _ : state)
        BgrToYuv420(p.bgr.data(), 3 * p.width, p.width, p.height, p.Planes(), code);
}
BENCHMARK(BgrToYuv420Own)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The decoders' conversion: 4:2:0 (limited or full range) to BGR, at the camera's and content's size.
void Yuv420ToBgrBySwscale(benchmark::State& state) {
    const AVPixelFormat format = state.range(0) ? AV_PIX_FMT_YUVJ420P : AV_PIX_FMT_YUV420P;
    state.SetLabel(state.range(0) ? "yuvj420p" : "yuv420p");
    Picture p(1280, 720);
    SwsContext* sws = sws_getContext(p.width, p.height, format, p.width, p.height, AV_PIX_FMT_BGR24,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {p.y.data(), p.u.data(), p.v.data(), nullptr};
    int srcStride[4] = {p.width, p.width / 2, p.width / 2, 0};
    std::vector<uint8_t> out(3 * p.width * (p.height + 2) + 256);
    uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
    int dstStride[4] = {3 * p.width, 0, 0, 0};
    for (auto _ : state)
        sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
    sws_freeContext(sws);
}
BENCHMARK(Yuv420ToBgrBySwscale)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void Yuv420ToBgrOwn(benchmark::State& state) {
    const bool fullRange = state.range(0) & 1, portable = state.range(0) & 2;
    state.SetLabel(std::string(fullRange ? "full range" : "limited range") +
                   (portable                ? ", portable"
                    : HasVectorConversion() ? ", vector"
                                            : ", portable (no vector code)"));
    Picture p(1280, 720);
    std::vector<uint8_t> out(3 * p.width * p.height);
    const Yuv420Input in{p.y.data(), p.u.data(), p.v.data(), p.width, p.width / 2, p.width / 2};
    for (auto _ : state)
        Yuv420ToBgr(in, p.width, p.height, fullRange, out.data(), 3 * p.width,
                    portable ? ConversionCode::Portable : ConversionCode::Fastest);
}
BENCHMARK(Yuv420ToBgrOwn)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// What the recorder pays on the main thread for each picture: a copy of the screen.
void CopyScreen(benchmark::State& state) {
    Picture p(720, 1280);
    std::vector<uint8_t> copy(p.bgr.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), p.bgr.data(), p.bgr.size());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(CopyScreen)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
