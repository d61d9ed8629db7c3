/*
 * Runs ffprobe and ffmpeg through the shell to examine media files, and writes small WAV files as
 * test input. MediaProbe::Of turns ffprobe's JSON into streams and a duration, while MaxVolumeDb
 * picks one figure out of ffmpeg's log. The WAV writers put the header fields out in the machine's
 * byte order, which has to be little-endian for the format.
 */
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace Tovrel::Senvale::Testing {

// What ffprobe says about a media file: its streams (codec_name, width, height, ...) and duration.
struct MediaProbe {
    std::vector<nlohmann::json> streams;
    double duration = -1;

    static MediaProbe Of(const std::string& path) {
        MediaProbe p;
        std::string cmd =
            "ffprobe -v error -show_entries stream=codec_name,codec_type,width,height,sample_rate,"
            "channels,nb_frames,duration -show_entries format=duration -of json '" +
            path + "' 2>/dev/null";
        FILE* f = ::popen(cmd.c_str(), "r");
        if (!f)
            return p;
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
            out.append(buf, n);
        ::pclose(f);
        // With exceptions off, output that is not JSON comes back as discarded and leaves the
        // defaults.
        auto j = nlohmann::json::parse(out, nullptr, false);
        if (j.is_discarded())
            return p;
        for (auto& s : j.value("streams", nlohmann::json::array()))
            p.streams.push_back(s);
        // ffprobe prints the duration as a string, hence stod and a string as fallback.
        if (j.contains("format"))
            p.duration = std::stod(j["format"].value("duration", "-1"));
        return p;
    }
    // First stream with this codec, or null. The pointer leads into streams, so it must not
    // outlive this object.
    const nlohmann::json* Stream(const std::string& codec) const {
        for (auto& s : streams)
            if (s.value("codec_name", "") == codec)
                return &s;
        return nullptr;
    }
};

// Loudest sample of a file's sound in dB (ffmpeg's volumedetect); -1000 when it has none or is silent.
inline double MaxVolumeDb(const std::string& path) {
    // volumedetect reports in the log at info level on stderr, hence -v info and 2>&1.
    std::string cmd = "ffmpeg -v info -nostats -i '" + path + "' -vn -af volumedetect -f null - 2>&1";
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f)
        return -1000;
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0)
        out.append(buf, n);
    ::pclose(f);
    auto at = out.find("max_volume:");
    // Skips the 11 characters of the label; atof then stops at the unit, so "max_volume: -8.7 dB"
    // gives -8.7.
    return at == std::string::npos ? -1000 : std::atof(out.c_str() + at + 11);
}

// A 16-bit PCM mono WAV file of a sine tone.
inline void WriteToneWav(const std::string& path, int rate, double seconds, double hz = 440) {
    const uint32_t n = static_cast<uint32_t>(rate * seconds);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The size counts what follows it: 4 for WAVE, 24 for the fmt chunk, 8 for the data header,
    // then the samples. 4000 samples give 8000 data bytes and 8036 here.
    u32(36 + n * 2);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(1);
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * 2));
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(n * 2);
    for (uint32_t i = 0; i < n; ++i) {
        // A peak of 12000 out of 32767 is about 8.7 dB below full scale, so the tone does not
        // clip.
        auto v = static_cast<int16_t>(12000 * std::sin(2 * 3.14159265358979 * hz * i / rate));
        u16(static_cast<uint16_t>(v));
    }
}

// A WAV file of 32-bit float samples, mono, exactly as given (NaN and infinities included).
inline void WriteFloatWav(const std::string& path, int rate, const std::vector<float>& samples) {
    const uint32_t bytes = static_cast<uint32_t>(samples.size() * 4);
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    u32(16);
    u16(3); // IEEE float
    u16(1);
    u32(static_cast<uint32_t>(rate));
    u32(static_cast<uint32_t>(rate * 4));
    u16(4);
    u16(32);
    out.write("data", 4);
    u32(bytes);
    out.write(reinterpret_cast<const char*>(samples.data()), bytes);
}

} // namespace Tovrel::Senvale::Testing
