/*
 * Records mono sound into a looping clip, from an SDL capture device or from a decoded file that
 * stands in for one. Start opens the source and hooks Feed into the engine's input phase; Feed
 * then appends to the clip each frame, either what SDL's audio thread has queued or as much of the
 * file as the clock says is due. ClipFeed reads the clip at its own pace and resamples it for a
 * recording. All recording state sits in one State object, so there is one recording at a time,
 * and the device names given to the query and end calls do not matter.
 */
#include "platform/capture/Microphone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}
#ifdef SENVALE_HAVE_SDL2
#include <SDL2/SDL.h>
#endif

#include "platform/base/Budgets.h"
#include "platform/base/Log.h"
#include "platform/loop/Engine.h"
#include "platform/media/FfmpegLog.h"

namespace Tovrel::Senvale::Platform {

// Both factors are raised to at least 1, so Length() is not 0 and the modulo in Append and At has
// a valid divisor. 16000 Hz for 10 s gives 160000 samples.
AudioClip::AudioClip(int frequency, int seconds)
    : frequency_(frequency),
      samples_(static_cast<size_t>(std::max(1, frequency) * std::max(1, seconds)), 0.0f) {}

// Writes wrap around: with a length of 10 and 8 samples written, 4 more land in slots 8, 9, 0 and
// 1, and written_ becomes 12. The running total itself does not wrap.
void AudioClip::Append(const float* samples, size_t count) {
    for (size_t i = 0; i < count; ++i)
        samples_[static_cast<size_t>((written_ + i) % Length())] = samples[i];
    written_ += static_cast<int64_t>(count);
}

namespace {

// Decodes a sound file to mono floats at `rate`. "" on success, else the reason.
std::string DecodeMono(const std::string& path, int rate, std::vector<float>& out) {
    QuietFfmpegLog();
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return "cannot open \"" + path + "\"";
    // Frees everything on each return below. It refers to fmt rather than copying it, so it has to
    // be declared after the file was opened.
    struct Cleanup {
        AVFormatContext*& fmt;
        AVCodecContext* codec = nullptr;
        SwrContext* swr = nullptr;
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        ~Cleanup() {
            av_frame_free(&frame);
            av_packet_free(&packet);
            swr_free(&swr);
            avcodec_free_context(&codec);
            avformat_close_input(&fmt);
        }
    } c{fmt};
    if (avformat_find_stream_info(fmt, nullptr) < 0)
        return "\"" + path + "\" is not a sound file";
    int stream = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0)
        return "\"" + path + "\" holds no sound";
    const AVCodec* decoder = avcodec_find_decoder(fmt->streams[stream]->codecpar->codec_id);
    if (!decoder)
        return "\"" + path + "\" holds sound in a format that cannot be decoded";
    c.codec = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(c.codec, fmt->streams[stream]->codecpar);
    if (avcodec_open2(c.codec, decoder, nullptr) < 0 || c.codec->sample_rate <= 0)
        return "cannot decode the sound of \"" + path + "\"";
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&c.swr, &mono, AV_SAMPLE_FMT_FLT, rate, &c.codec->ch_layout, c.codec->sample_fmt,
                            c.codec->sample_rate, 0, nullptr) < 0 ||
        swr_init(c.swr) < 0)
        return "cannot convert the sound of \"" + path + "\"";
    // The limit counts what out already holds, since samples are added at its end; callers pass it
    // empty to get the full length.
    const size_t limit = static_cast<size_t>(Budgets::kMicFileSeconds * rate);
    // Converted in bounded pieces, never more than the limit leaves room for: a file of a very low rate
    // would otherwise ask for a buffer of its whole length at the output rate at once.
    constexpr int kPiece = 1 << 16;
    std::vector<float> buffer(kPiece);
    // Called with a frame, it converts that frame; called with null, it fetches what the resampler
    // still holds. It goes on while a piece comes back full, because a full piece may mean that
    // more is waiting.
    auto drain = [&](AVFrame* f) {
        const uint8_t** in = f ? const_cast<const uint8_t**>(f->extended_data) : nullptr;
        int inCount = f ? f->nb_samples : 0;
        for (;;) {
            const size_t room = limit - std::min(limit, out.size());
            if (room == 0)
                return;
            uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(buffer.data())};
            const int want = int(std::min<size_t>(room, kPiece));
            const int n = swr_convert(c.swr, dst, want, in, inCount);
            in = nullptr;
            // The input is handed over in the first round only, or the same samples would be
            // converted again.
            inCount = 0;
            if (n <= 0)
                return;
            // A sample that is no number (NaN, infinite) would make the encoder fail: it is silence.
            for (int i = 0; i < n; ++i)
                if (!std::isfinite(buffer[size_t(i)]))
                    buffer[size_t(i)] = 0;
            out.insert(out.end(), buffer.begin(), buffer.begin() + n);
            if (n < want)
                return;
        }
    };
    // Ends at the end of the file, at a read error or once the limit is reached; packets of other
    // streams are dropped.
    while (out.size() < limit && av_read_frame(fmt, c.packet) >= 0) {
        if (c.packet->stream_index == stream && avcodec_send_packet(c.codec, c.packet) >= 0)
            while (avcodec_receive_frame(c.codec, c.frame) >= 0)
                drain(c.frame);
        av_packet_unref(c.packet);
    }
    // Resampling holds back a few samples until more input comes; this last call gets them out.
    drain(nullptr);
    if (out.empty())
        return "\"" + path + "\" holds no sound";
    return "";
}

// Used from the main thread, except for sdlPending, which SDL's audio thread fills and which is
// touched only under sdlMutex.
struct State {
    std::string filePath;
    std::string lastError;
    bool holdBack = false;
    std::vector<std::string> devices; // the last listing of the sound system's microphones
    double devicesAt = 0;
    bool devicesListed = false;
    // The running recording.
    std::string device;
    bool recording = false;
    std::shared_ptr<AudioClip> clip;
    int hook = 0;
    Engine* hookEngine = nullptr;
    // File stand-in.
    std::vector<float> fileSamples;
    size_t fileFed = 0;
    std::unique_ptr<RecorderClock> clock;
#ifdef SENVALE_HAVE_SDL2
    SDL_AudioDeviceID sdlDevice = 0;
    std::mutex sdlMutex;
    std::vector<float> sdlPending; // filled by SDL's audio thread
#endif
};

// Made on first use and kept until the program ends, so SDL's callback can reach it without a user
// pointer.
State& S() {
    static State s;
    return s;
}

#ifdef SENVALE_HAVE_SDL2
bool InitSdlAudio(std::string& error) {
    if (SDL_WasInit(SDL_INIT_AUDIO) || SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
        return true;
    error = std::string("no sound system: ") + SDL_GetError();
    return false;
}

// Runs on SDL's audio thread, so it queues the samples and leaves the clip to Feed. len is in
// bytes: 4096 bytes are 1024 floats.
void SdlCapture(void*, Uint8* stream, int len) {
    auto& s = S();
    std::lock_guard lock(s.sdlMutex);
    const float* f = reinterpret_cast<const float*>(stream);
    s.sdlPending.insert(s.sdlPending.end(), f, f + len / static_cast<int>(sizeof(float)));
    // A main loop that stalls must not let the buffer grow without bound: keep the last 30 s.
    const size_t cap = 48000 * 30;
    if (s.sdlPending.size() > cap)
        s.sdlPending.erase(s.sdlPending.begin(), s.sdlPending.end() - cap);
}
#endif

// Once per frame: moves what the microphone heard into its clip.
void Feed() {
    auto& s = S();
    if (!s.recording || !s.clip || s.holdBack)
        return;
    if (!s.filePath.empty()) {
        // The amount due comes from the clock and not from the number of frames. After 0.5 s at
        // 48000 Hz it is 24000 samples; with 23200 already fed, 800 are added. Past the end of the
        // file nothing more is due and the clip stops growing.
        size_t due =
            static_cast<size_t>(std::llround(std::max(0.0, s.clock->Seconds()) * s.clip->Frequency()));
        due = std::min(due, s.fileSamples.size());
        if (due > s.fileFed) {
            s.clip->Append(s.fileSamples.data() + s.fileFed, due - s.fileFed);
            s.fileFed = due;
        }
        return;
    }
#ifdef SENVALE_HAVE_SDL2
    std::vector<float> pending;
    {
        // Swapping keeps the lock short: the audio thread does not have to wait while the samples
        // are copied into the clip.
        std::lock_guard lock(s.sdlMutex);
        pending.swap(s.sdlPending);
    }
    if (!pending.empty())
        s.clip->Append(pending.data(), pending.size());
#endif
}

void StopRecording() {
    auto& s = S();
#ifdef SENVALE_HAVE_SDL2
    // The device is closed first, so that no callback can refill sdlPending after it is cleared.
    // The mutex must not be held during the close, which waits for a running callback that may
    // want it.
    if (s.sdlDevice)
        SDL_CloseAudioDevice(s.sdlDevice);
    s.sdlDevice = 0;
    {
        std::lock_guard lock(s.sdlMutex);
        s.sdlPending.clear();
    }
#endif
    // The stored pointer is used only while that engine is still the current one, as it may have
    // been destroyed since.
    if (s.hook && Engine::CurrentOrNull() == s.hookEngine && s.hookEngine)
        s.hookEngine->RemoveHook(s.hook);
    s.hook = 0;
    s.hookEngine = nullptr;
    s.recording = false;
    s.clock.reset();
}

std::shared_ptr<AudioClip> Refuse(const std::string& why) {
    S().lastError = why;
    return nullptr;
}

} // namespace

void Microphone::UseFile(const std::string& path) {
    // Reset clears filePath, so it has to come before the new path is stored.
    Reset();
    S().filePath = path;
}

void Microphone::Reset() {
    StopRecording();
    auto& s = S();
    s.clip.reset();
    s.filePath.clear();
    s.fileSamples.clear();
    s.lastError.clear();
    s.holdBack = false;
}

// Recording goes on while sound is held back, but Feed adds nothing to the clip. Reset, and with
// it UseFile, lifts the hold, so set it after them; Start leaves it alone.
void Microphone::HoldBackSound(bool hold) {
    S().holdBack = hold;
}

const std::string& Microphone::LastError() {
    return S().lastError;
}

std::vector<std::string> Microphone::Devices() {
    auto& s = S();
    if (!s.filePath.empty())
        return {s.filePath};
#ifdef SENVALE_HAVE_SDL2
    // Asking the sound system for its devices is slow on some back ends; callers ask every frame.
    constexpr double kRefreshSeconds = 2;
    double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (s.devicesListed && now - s.devicesAt < kRefreshSeconds)
        return s.devices;
    // Set before the sound system is asked, so a failed start is remembered as an empty list and
    // not retried for the next 2 seconds.
    s.devicesListed = true;
    s.devicesAt = now;
    s.devices.clear();
    std::string error;
    if (!InitSdlAudio(error))
        return s.devices;
    int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 1))
            s.devices.push_back(name);
    return s.devices;
#else
    return {};
#endif
}

void Microphone::GetDeviceCaps(const std::string&, int& minFreq, int& maxFreq) {
    // Both stand-ins convert to any rate: 0 and 0 say "any", as a device without limits does.
    minFreq = 0;
    maxFreq = 0;
}

// The previous recording ends and its clip is dropped before anything is checked, so a refused
// start leaves nothing recording. Callers that still hold the old clip can go on reading it.
std::shared_ptr<AudioClip> Microphone::Start(const std::string& device, bool, int lengthSec, int frequency) {
    auto& s = S();
    StopRecording();
    s.clip.reset();
    s.lastError.clear();
    if (frequency <= 0 || frequency > 192000)
        return Refuse("cannot record at " + std::to_string(frequency) + " Hz");
    Engine* engine = Engine::CurrentOrNull();
    if (!engine)
        return Refuse("no frame loop is running");
    if (!s.filePath.empty()) {
        s.fileSamples.clear();
        std::string why = DecodeMono(s.filePath, frequency, s.fileSamples);
        if (!why.empty())
            return Refuse("the microphone file cannot be used: " + why);
        s.fileFed = 0;
    } else {
#ifdef SENVALE_HAVE_SDL2
        std::string error;
        if (!InitSdlAudio(error))
            return Refuse("no microphone: " + error);
        if (SDL_GetNumAudioDevices(1) <= 0)
            return Refuse("no microphone device is connected");
        SDL_AudioSpec want{}, have{};
        want.freq = frequency;
        want.format = AUDIO_F32SYS;
        want.channels = 1;
        want.samples = 1024;
        want.callback = SdlCapture;
        // The final 0 allows no deviation from the wanted format, so SDL converts and the callback
        // gets mono floats at the requested rate whatever the hardware delivers.
        s.sdlDevice = SDL_OpenAudioDevice(device.empty() ? nullptr : device.c_str(), 1, &want, &have, 0);
        if (!s.sdlDevice)
            return Refuse("cannot open microphone \"" + (device.empty() ? std::string("default") : device) +
                          "\": " + SDL_GetError());
        // SDL opens devices paused. Sound that arrives before the clip below exists waits in
        // sdlPending for the first Feed.
        SDL_PauseAudioDevice(s.sdlDevice, 0);
#else
        (void)device;
        return Refuse("no microphone: this build has no sound devices (use --mic FILE.wav)");
#endif
    }
    s.device = device;
    s.clip = std::make_shared<AudioClip>(frequency, lengthSec);
    s.clock = std::make_unique<RecorderClock>();
    s.recording = true;
    s.hookEngine = engine;
    s.hook = engine->AddHook(FramePhase::Input, Feed);
    return s.clip;
}

int Microphone::GetPosition(const std::string&) {
    auto& s = S();
    if (!s.recording || !s.clip)
        return 0;
    // Wraps with the clip: 12 samples written into a length of 10 give position 2. A 0 can
    // therefore also mean a full round, or that nothing is recording.
    return static_cast<int>(s.clip->Written() % static_cast<int64_t>(s.clip->Length()));
}

bool Microphone::IsRecording(const std::string&) {
    return S().recording;
}

void Microphone::End(const std::string&) {
    StopRecording();
}

// Starting at Written() skips what was recorded earlier; playback begins with the next sample to
// arrive.
ClipFeed::ClipFeed(std::shared_ptr<AudioClip> clip, int outRate, int outChannels)
    : clip_(std::move(clip)), outRate_(outRate), outChannels_(outChannels),
      cursor_(clip_ ? static_cast<double>(clip_->Written()) : 0) {}

void ClipFeed::Read(float* out, size_t frames) {
    // Clip samples per output frame: a 16000 Hz clip read at 48000 Hz advances by 1/3, so three
    // frames span one sample.
    const double step = clip_ ? static_cast<double>(clip_->Frequency()) / outRate_ : 0;
    for (size_t i = 0; i < frames; ++i) {
        float v = 0;
        if (clip_) {
            int64_t written = clip_->Written();
            // Older samples have been overwritten: with 200000 written and a length of 160000, the
            // first one still there is 40000.
            int64_t oldest = std::max<int64_t>(0, written - static_cast<int64_t>(clip_->Length()));
            if (cursor_ < oldest)
                cursor_ = static_cast<double>(oldest); // fell a whole clip behind: skip ahead
            auto at = static_cast<int64_t>(cursor_);
            // Blends two neighbours by the cursor's fraction: at 100.25 it takes 0.75 of sample
            // 100 and 0.25 of sample 101.
            if (at + 1 < written) {
                double frac = cursor_ - static_cast<double>(at);
                v = static_cast<float>(clip_->At(at) * (1 - frac) + clip_->At(at + 1) * frac);
                cursor_ += step;
            } else if (at < written) {
                // The newest sample has no successor to blend with yet, so it is used as it is.
                v = clip_->At(at);
                cursor_ += step;
            } // else: the microphone has not heard this yet; silence, and wait for it
        }
        for (int c = 0; c < outChannels_; ++c)
            out[i * outChannels_ + c] = v;
    }
}

// Samples are added after whatever out holds, and some may already be there when a reason is
// returned.
std::string Microphone::DecodeFile(const std::string& path, int rate, std::vector<float>& out) {
    return DecodeMono(path, rate, out);
}

} // namespace Tovrel::Senvale::Platform
