/*
 * Decodes a video file into BGR pictures on a background thread, and its sound on the thread that
 * asks for it. DecodeLoop fills queue_ up to its limit; PopUntil and ReadNext move pictures from
 * it into current_, and both sides wait on changed_ under mutex_. A seek empties the queue and
 * raises generation_, by which the thread drops a picture it was still decoding for the old
 * position. Open starts the thread and waits for a first picture; Close joins it before freeing
 * the demuxer. Sound has its own container and decoder, so reading it does not move the pictures.
 */
#include "platform/media/VideoDecoder.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "platform/base/Cores.h"
#include "platform/base/Log.h"
#include "platform/media/ColourConversion.h"
#include "platform/media/FfmpegLog.h"

namespace Tovrel::Senvale::Platform {

namespace {

// Game time and file time are compared with this slack, so that a frame due at exactly k/fps is not
// missed by rounding.
constexpr double kTimeSlack = 1e-5;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;

// Opens the container and the decoder of the best stream of one kind. Returns "" or the reason.
std::string OpenStream(const std::string& path, AVMediaType type, FormatPtr& fmt, CodecPtr& codec,
                       int& streamIndex) {
    // avformat_open_input allocates the context and frees it itself on failure, so fmt takes it
    // over just after success.
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
    if (rc < 0)
        return AvError(rc);
    fmt.reset(raw);
    rc = avformat_find_stream_info(fmt.get(), nullptr);
    if (rc < 0)
        return "cannot read stream information (" + AvError(rc) + ")";
    const AVCodec* decoder = nullptr;
    streamIndex = av_find_best_stream(fmt.get(), type, -1, -1, &decoder, 0);
    if (streamIndex == AVERROR_STREAM_NOT_FOUND)
        return type == AVMEDIA_TYPE_VIDEO ? "no video stream" : "no audio stream";
    if (streamIndex < 0 || !decoder)
        return "no decoder for its " + std::string(type == AVMEDIA_TYPE_VIDEO ? "video" : "audio") +
               " stream";
    codec.reset(avcodec_alloc_context3(decoder));
    if (!codec)
        return "out of memory";
    avcodec_parameters_to_context(codec.get(), fmt->streams[streamIndex]->codecpar);
    // Several clips may play at once (one per target); a few threads each keep memory in check.
    codec->thread_count = static_cast<int>(std::clamp(UsableCores(), 1u, 4u));
    rc = avcodec_open2(codec.get(), decoder, nullptr);
    if (rc < 0)
        return "cannot open the decoder (" + AvError(rc) + ")";
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex)
            fmt->streams[i]->discard = AVDISCARD_ALL;
    return {};
}

} // namespace

// The picture side of the file. From the moment Open starts the thread until Close has joined it,
// DecodeLoop alone uses it, so it needs no lock.
struct VideoDecoder::Demux {
    FormatPtr fmt;
    CodecPtr codec;
    int stream = -1;
    double timeBase = 0;
    int64_t startPts = 0;
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    std::unique_ptr<SwsContext, SwsFree> sws;
    bool drained = false; // the end of input was sent to the decoder
    int badPackets = 0;
    int failuresInARow = 0;

    // Seconds from the stream's start: with a time base of 1/90000 and startPts 9000, a pts of
    // 99000 is 1 s. A picture without a timestamp counts as 0.
    double Seconds(int64_t pts) const { return (pts == AV_NOPTS_VALUE ? 0 : pts - startPts) * timeBase; }

    enum class Result { Frame, End, Failed };

    // Decodes the next picture into `frame`. On Failed, `why` says what went wrong.
    Result Next(std::string& why) {
        // Asks the decoder for a picture first and feeds a packet when it wants more, since one
        // packet may give no picture or several.
        while (true) {
            int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc == 0) {
                failuresInARow = 0;
                return Result::Frame;
            }
            if (rc == AVERROR_EOF)
                return Result::End;
            if (rc != AVERROR(EAGAIN)) {
                // One broken picture is skipped; a run of them means there is nothing left to show.
                ++badPackets;
                if (++failuresInARow >= 64 || drained) {
                    why = "decoding failed (" + AvError(rc) + ")";
                    return Result::Failed;
                }
            }
            if (drained)
                return Result::End;
            rc = av_read_frame(fmt.get(), packet.get());
            if (rc == AVERROR_EOF) {
                drained = true;
                // A null packet starts draining: the pictures the decoder still holds back come
                // out before it reports AVERROR_EOF.
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (rc < 0) {
                why = "reading failed (" + AvError(rc) + ")";
                drained = true;
                avcodec_send_packet(codec.get(), nullptr);
                return Result::Failed;
            }
            if (packet->stream_index == stream) {
                rc = avcodec_send_packet(codec.get(), packet.get());
                // A damaged packet is dropped; the decoder conceals what it can and goes on.
                if (rc < 0 && rc != AVERROR(EAGAIN))
                    ++badPackets;
            }
            av_packet_unref(packet.get());
        }
    }

    void Seek(double t) {
        // Rounds down and seeks backward to land at or before t, because decoding has to start
        // from a keyframe; DecodeLoop then skips forward. If that fails, it goes to the start of
        // the stream.
        int64_t ts = startPts + static_cast<int64_t>(std::floor(t / timeBase));
        if (av_seek_frame(fmt.get(), stream, ts, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(fmt.get(), stream, startPts, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
        // Drops what belongs to the old position and also ends draining; without it a decoder that
        // had reached the end would take no more packets.
        avcodec_flush_buffers(codec.get());
        drained = false;
    }

    cv::Mat ToBgr(const AVFrame* f) {
        // The usual pictures (4:2:0 of even height) take our own conversion, which gives swscale's bytes
        // faster and writes no more than the picture; anything else goes through swscale.
        const bool fullRange = f->format == AV_PIX_FMT_YUVJ420P;
        if ((f->format == AV_PIX_FMT_YUV420P || fullRange) && f->width > 0 && f->height > 0 &&
            f->height % 2 == 0) {
            cv::Mat out(f->height, f->width, CV_8UC3);
            const Yuv420Input in{f->data[0],     f->data[1],     f->data[2],
                                 f->linesize[0], f->linesize[1], f->linesize[2]};
            if (Yuv420ToBgr(in, f->width, f->height, fullRange, out.data,
                            static_cast<ptrdiff_t>(out.step[0])))
                return out;
        }
        // sws_getCachedContext reuses the context or frees it and makes another, so ownership is
        // released to it and taken back from its result.
        sws.reset(sws_getCachedContext(sws.release(), f->width, f->height,
                                       static_cast<AVPixelFormat>(f->format), f->width, f->height,
                                       AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr, nullptr));
        if (!sws)
            return {};
        // swscale writes whole SIMD blocks, past the end of a row of odd width and past the last row: it
        // gets a padded picture, and the caller a view of the part that shows.
        constexpr int kPadPixels = 64;
        cv::Mat padded(f->height + 2, f->width + kPadPixels, CV_8UC3);
        // The view keeps the padded buffer alive through cv::Mat's reference count. Its rows are
        // not contiguous: at width 5 the picture takes 15 bytes of a 207-byte row, so readers must
        // go by step.
        cv::Mat out = padded(cv::Rect(0, 0, f->width, f->height));
        uint8_t* dst[4] = {out.data, nullptr, nullptr, nullptr};
        int dstStride[4] = {static_cast<int>(out.step[0]), 0, 0, 0};
        sws_scale(sws.get(), f->data, f->linesize, 0, f->height, dst, dstStride);
        return out;
    }
};

// The sound side, used on the thread that calls ReadAudio. nextRequest is where the last read
// ended, or -1 before the first, and decides whether a read carries on or seeks.
struct VideoDecoder::AudioReader {
    FormatPtr fmt;
    CodecPtr codec;
    int stream = -1;
    double timeBase = 0;
    int64_t startPts = 0;
    PacketPtr packet{av_packet_alloc()};
    FramePtr frame{av_frame_alloc()};
    std::unique_ptr<SwrContext, SwrFree> swr;
    int rate = 48000;
    int channels = 2;
    std::vector<float> buffer; // converted samples, interleaved, starting at bufferStart
    int64_t bufferStart = 0;   // in sample frames at `rate`
    bool positioned = false;   // bufferStart is known (false right after a seek, until the first frame)
    bool eof = false;
    bool drained = false;
    int64_t nextRequest = -1;

    // Builds a new resampler from the decoder's format to interleaved float at rate and channels.
    // If setting it up fails, the && keeps swr_init from running.
    bool MakeResampler() {
        AVChannelLayout outLayout;
        av_channel_layout_default(&outLayout, channels);
        SwrContext* raw = nullptr;
        int rc = swr_alloc_set_opts2(&raw, &outLayout, AV_SAMPLE_FMT_FLT, rate, &codec->ch_layout,
                                     codec->sample_fmt, codec->sample_rate, 0, nullptr);
        av_channel_layout_uninit(&outLayout);
        swr.reset(raw);
        return rc >= 0 && swr_init(swr.get()) >= 0;
    }

    // Aims at or before sample. Where it really landed is learnt from the first decoded frame's
    // timestamp, as a container seeks to packets and not to single samples.
    void Seek(int64_t sample) {
        double t = static_cast<double>(sample) / rate;
        int64_t ts = startPts + static_cast<int64_t>(std::floor(t / timeBase));
        av_seek_frame(fmt.get(), stream, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(codec.get());
        MakeResampler(); // drop what the old resampler still held
        buffer.clear();
        positioned = false;
        eof = drained = false;
    }

    // Decodes one more frame into the buffer; false at the end.
    bool DecodeMore() {
        while (true) {
            int rc = avcodec_receive_frame(codec.get(), frame.get());
            if (rc == 0) {
                // The first frame after a seek sets the position; later ones are appended, and the
                // position is counted in samples.
                if (!positioned) {
                    int64_t pts = frame->best_effort_timestamp;
                    double t = pts == AV_NOPTS_VALUE ? 0 : (pts - startPts) * timeBase;
                    bufferStart = std::llround(t * rate);
                    positioned = true;
                }
                // This is an upper bound, so the buffer grows to it and is then cut back to what
                // swr_convert wrote. Both counts are per channel, hence the factor channels.
                int outMax = swr_get_out_samples(swr.get(), frame->nb_samples);
                size_t old = buffer.size();
                buffer.resize(old + static_cast<size_t>(std::max(outMax, 0)) * channels);
                uint8_t* dst = reinterpret_cast<uint8_t*>(buffer.data() + old);
                int got = swr_convert(swr.get(), &dst, outMax,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
                buffer.resize(old + static_cast<size_t>(std::max(got, 0)) * channels);
                av_frame_unref(frame.get());
                return true;
            }
            if (rc != AVERROR(EAGAIN) || drained) {
                eof = true;
                return false;
            }
            rc = av_read_frame(fmt.get(), packet.get());
            // A read error is handled like the end of the file: the decoder is drained and what it
            // still holds is used.
            if (rc < 0) {
                drained = true;
                avcodec_send_packet(codec.get(), nullptr);
                continue;
            }
            if (packet->stream_index == stream)
                avcodec_send_packet(codec.get(), packet.get()); // damaged packets are skipped
            av_packet_unref(packet.get());
        }
    }
};

VideoDecoder::VideoDecoder() : VideoDecoder(Options{}) {}

VideoDecoder::VideoDecoder(Options options) : options_(options) {
    options_.queueFrames = std::max<size_t>(options_.queueFrames, 2);
    options_.audioChannels = std::clamp(options_.audioChannels, 1, 8);
    if (options_.audioSampleRate <= 0)
        options_.audioSampleRate = 48000;
}

VideoDecoder::~VideoDecoder() {
    Close();
}

// A failure to open takes precedence over what the thread found while decoding.
std::string VideoDecoder::Error() const {
    std::lock_guard lock(mutex_);
    return error_.empty() ? threadError_ : error_;
}

bool VideoDecoder::Damaged() const {
    std::lock_guard lock(mutex_);
    return damaged_;
}

void VideoDecoder::SetError(const std::string& text) {
    std::lock_guard lock(mutex_);
    error_ = "Cannot open video '" + path_ + "': " + text;
}

bool VideoDecoder::Open(const std::string& path) {
    QuietFfmpegLog();
    // DecodeLoop reads path_, fps_ and length_ without the lock, so an earlier thread must be
    // joined before they change.
    Close();
    path_ = path;
    {
        std::lock_guard lock(mutex_);
        error_.clear();
        threadError_.clear();
        damaged_ = false;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        SetError(std::filesystem::exists(path, ec) ? "not a regular file" : "no such file");
        return false;
    }
    auto demux = std::make_unique<Demux>();
    std::string why = OpenStream(path, AVMEDIA_TYPE_VIDEO, demux->fmt, demux->codec, demux->stream);
    if (!why.empty()) {
        SetError(why);
        return false;
    }
    AVStream* st = demux->fmt->streams[demux->stream];
    demux->timeBase = av_q2d(st->time_base);
    demux->startPts = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    size_ = cv::Size(demux->codec->width, demux->codec->height);
    if (size_.width <= 0 || size_.height <= 0) {
        SetError("video stream has no picture size");
        return false;
    }
    AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    fps_ = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 30.0;
    // Length comes from the stream, else from the container, whose duration is in AV_TIME_BASE
    // units (2500000 is 2.5 s), else from the picture count. 0 means unknown: FrameCount then
    // gives 0 and DecodeLoop does not test for a cut-off file.
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        length_ = st->duration * demux->timeBase;
    else if (demux->fmt->duration != AV_NOPTS_VALUE && demux->fmt->duration > 0)
        length_ = static_cast<double>(demux->fmt->duration) / AV_TIME_BASE;
    else if (st->nb_frames > 0)
        length_ = st->nb_frames / fps_;
    else
        length_ = 0;

    demux_ = std::move(demux);
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        generation_ = 0;
        seekTarget_ = -1;
        finished_ = false;
        stop_ = false;
    }
    hasCurrent_ = false;
    currentHandedOut_ = false;
    thread_ = std::thread([this] { DecodeLoop(); });
    open_ = true;

    // A file whose container opens but whose pictures cannot be decoded is refused here, not later.
    if (!PopUntil(0) || !hasCurrent_) {
        std::string reason;
        {
            std::lock_guard lock(mutex_);
            reason = threadError_.empty() ? "no decodable video frames" : threadError_;
        }
        Close();
        SetError(reason);
        return false;
    }

    // A missing or undecodable sound track does not fail Open; hasAudio_ stays false and ReadAudio
    // gives silence.
    if (options_.openAudio) {
        auto audio = std::make_unique<AudioReader>();
        if (OpenStream(path, AVMEDIA_TYPE_AUDIO, audio->fmt, audio->codec, audio->stream).empty()) {
            AVStream* ast = audio->fmt->streams[audio->stream];
            audio->timeBase = av_q2d(ast->time_base);
            audio->startPts = ast->start_time == AV_NOPTS_VALUE ? 0 : ast->start_time;
            audio->rate = options_.audioSampleRate;
            audio->channels = options_.audioChannels;
            if (audio->MakeResampler()) {
                audio_ = std::move(audio);
                hasAudio_ = true;
            } else {
                Log::Warning("Video '" + path + "': audio track cannot be converted; playing without sound");
            }
        }
    }
    return true;
}

void VideoDecoder::Close() {
    // The thread must have ended before demux_ is freed, as DecodeLoop works on it without the
    // lock. stop_ is set under the mutex so that a thread about to wait cannot miss the wake-up.
    if (thread_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    demux_.reset();
    audio_.reset();
    hasAudio_ = false;
    open_ = false;
    hasCurrent_ = false;
    current_ = {};
    std::lock_guard lock(mutex_);
    queue_.clear();
}

// An estimate from length and rate, not a count of decodable pictures: 10 s at 29.97 is 299.7 and
// gives 300.
int64_t VideoDecoder::FrameCount() const {
    return fps_ > 0 ? std::llround(length_ * fps_) : 0;
}

// Each round waits for a seek or for room in the queue, decodes one picture, and either holds it
// back while skipping to a seek's target or queues it. Reaching the end does not end the thread:
// it sleeps with finished_ set until a seek or Close wakes it.
void VideoDecoder::DecodeLoop() {
    Demux& d = *demux_;
    FramePtr pending(av_frame_alloc()); // during a seek: the last picture not after the target
    bool hasPending = false;
    double skipUntil = -1;
    double seekFrom = 0;    // where the current seek went
    double backOff = 1.0;   // how far to step back when a seek finds no picture
    bool gotPicture = true; // a picture was decoded since the last seek
    double lastPts = -1;
    bool warnedBad = false;

    // The index follows from the time: at 25 fps a picture at 0.48 s is number 12. The conversion
    // runs here, before push takes the mutex, so it does not block the caller.
    auto makeItem = [&](AVFrame* f) {
        DecodedFrame item;
        item.pts = d.Seconds(f->best_effort_timestamp);
        item.index = std::llround(item.pts * fps_);
        item.image = d.ToBgr(f);
        return item;
    };
    // gen was read before decoding. If RequestSeek has raised generation_ since, the picture
    // belongs to the old position and is dropped.
    auto push = [&](DecodedFrame&& item, uint64_t gen) {
        std::lock_guard lock(mutex_);
        if (gen != generation_)
            return;
        queue_.push_back(std::move(item));
        changed_.notify_all();
    };

    while (true) {
        uint64_t gen;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] {
                return stop_ || seekTarget_ >= 0 || (!finished_ && queue_.size() < options_.queueFrames);
            });
            if (stop_)
                return;
            if (seekTarget_ >= 0) {
                skipUntil = seekTarget_;
                seekTarget_ = -1;
                lock.unlock();
                d.Seek(skipUntil);
                seekFrom = skipUntil;
                backOff = 1.0;
                gotPicture = false;
                av_frame_unref(pending.get());
                hasPending = false;
                lock.lock();
            }
            gen = generation_;
        }

        std::string why;
        auto result = d.Next(why);
        if (d.badPackets > 0 && !warnedBad) {
            warnedBad = true;
            Log::Warning("Video '" + path_ + "' has damaged data; showing what can be decoded");
        }
        if (result == Demux::Result::Frame) {
            gotPicture = true;
            double pts = d.Seconds(d.frame->best_effort_timestamp);
            lastPts = std::max(lastPts, pts);
            // While skipping, each picture up to the target replaces the one in pending,
            // unconverted. Seeking to 1.05 s at 10 fps from a keyframe at 0, pending ends as 1.0;
            // when 1.1 arrives both are queued, so PopUntil(1.05) takes 1.0 and leaves 1.1.
            if (skipUntil >= 0 && pts <= skipUntil + kTimeSlack) {
                av_frame_unref(pending.get());
                av_frame_move_ref(pending.get(), d.frame.get());
                hasPending = true;
                continue;
            }
            if (skipUntil >= 0 && hasPending)
                push(makeItem(pending.get()), gen);
            skipUntil = -1;
            hasPending = false;
            av_frame_unref(pending.get());
            push(makeItem(d.frame.get()), gen);
            av_frame_unref(d.frame.get());
            continue;
        }
        if (!gotPicture && skipUntil >= 0 && seekFrom > 0) {
            // The seek landed in data that is missing or broken (a cut-off file whose index promises more):
            // step back until a picture decodes; skipping then keeps the last one before the target.
            seekFrom = std::max(0.0, seekFrom - backOff);
            // The steps double: from 20 s it tries 19, 17, 13, 5 and then 0, where the test on
            // seekFrom ends the search.
            backOff *= 2;
            d.Seek(seekFrom);
            continue;
        }
        // The target lay at or past the last picture, so no later one came to release pending; the
        // last picture is then the one to show.
        if (hasPending)
            push(makeItem(pending.get()), gen);
        hasPending = false;
        av_frame_unref(pending.get());
        skipUntil = -1;
        std::lock_guard lock(mutex_);
        // The last picture normally starts one frame before the end, and the second frame allows
        // for rounding. For 10 s at 25 fps, a last picture at 9.96 passes and one at 9.8 counts as
        // cut short. lastPts is the latest time seen since Open, across seeks.
        bool cutShort = length_ > 0 && fps_ > 0 && lastPts >= 0 && lastPts + 2.0 / fps_ < length_;
        if (result == Demux::Result::Failed || cutShort) {
            // The header promised more than the data holds: a cut-off download or a broken file.
            damaged_ = true;
            threadError_ =
                "Video '" + path_ + "' is " + (result == Demux::Result::Failed ? "damaged" : "truncated");
            if (lastPts >= 0)
                threadError_ += ": pictures end at " + std::to_string(lastPts) + " s of " +
                                std::to_string(length_) + " s";
            if (!why.empty())
                threadError_ += " (" + why + ")";
        }
        // A seek asked for meanwhile has cleared finished_; setting it again would let PopUntil
        // return before the new picture is there.
        if (gen == generation_)
            finished_ = true;
        changed_.notify_all();
    }
}

// Clears the queue and raises generation_ under one lock, so no old picture slips in between. The
// target is kept at 0 or above because -1 stands for no seek. It does not wait; callers follow it
// with PopUntil.
void VideoDecoder::RequestSeek(double t) {
    std::lock_guard lock(mutex_);
    queue_.clear();
    ++generation_;
    seekTarget_ = std::max(t, 0.0);
    finished_ = false;
    hasCurrent_ = false;
    changed_.notify_all();
}

// Moves current_ on to the last picture due at t, blocking until the queue shows a later one or
// the end is reached, since only then is it known that no better one follows. With no current
// picture the first is taken even if it lies after t, as in a file whose pictures start at 0.04 s.
bool VideoDecoder::PopUntil(double t) {
    std::unique_lock lock(mutex_);
    while (true) {
        while (!queue_.empty() && (!hasCurrent_ || queue_.front().pts <= t + kTimeSlack)) {
            current_ = std::move(queue_.front());
            queue_.pop_front();
            hasCurrent_ = true;
            changed_.notify_all();
        }
        if (!queue_.empty() || finished_)
            return hasCurrent_;
        if (stop_)
            return hasCurrent_;
        changed_.wait(lock);
    }
}

// Gives the picture showing at t, or null when nothing is open or decodable. The pointer is to
// current_, which the next FrameAt, ReadNext, Rewind or Close may change.
const DecodedFrame* VideoDecoder::FrameAt(double t) {
    if (!open_)
        return nullptr;
    if (hasCurrent_) {
        // The test on index keeps a t before the first picture from seeking again at each call, as
        // there is nothing earlier to find.
        bool behind = t < current_.pts - kTimeSlack && current_.index > 0;
        // Measured from the newest queued picture, as those are decoded already. With seekAhead at
        // 2 and pictures queued up to 1.5 s, t = 3.4 is reached by decoding on and t = 4 by a
        // seek.
        double lookahead = current_.pts;
        bool atEnd = false;
        {
            std::lock_guard lock(mutex_);
            if (!queue_.empty())
                lookahead = queue_.back().pts;
            else
                atEnd = finished_;
        }
        // Past the last picture there is nothing to seek to: the last one stays.
        bool farAhead = t > lookahead + options_.seekAhead && !atEnd;
        if (behind || farAhead)
            RequestSeek(t);
    }
    PopUntil(t);
    currentHandedOut_ = hasCurrent_;
    return hasCurrent_ ? &current_ : nullptr;
}

bool VideoDecoder::ReadNext(DecodedFrame& frame) {
    if (!open_)
        return false;
    if (hasCurrent_ && !currentHandedOut_) {
        // The picture decoded by Open (or a seek) has not been given to anyone yet.
        currentHandedOut_ = true;
        frame = current_;
        return true;
    }
    std::unique_lock lock(mutex_);
    // Waits for a picture, the end or a stop. If the queue is still empty after that, no next
    // picture is coming.
    changed_.wait(lock, [&] { return !queue_.empty() || finished_ || stop_; });
    if (queue_.empty())
        return false;
    current_ = std::move(queue_.front());
    queue_.pop_front();
    hasCurrent_ = true;
    currentHandedOut_ = true;
    changed_.notify_all();
    frame = current_;
    return true;
}

// Marks the first picture as not handed out, so ReadNext gives it again. Sound needs no step here,
// as each ReadAudio names its own start.
void VideoDecoder::Rewind() {
    if (!open_)
        return;
    RequestSeek(0);
    PopUntil(0);
    currentHandedOut_ = false;
}

// out gets frames x channels floats whatever happens; stretches without sound, before the track
// starts or after it ends, keep the zeros set here. False means there is no track, while reading
// past the end still gives true.
bool VideoDecoder::ReadAudio(double start, size_t frames, std::vector<float>& out) {
    const int ch = options_.audioChannels;
    out.assign(frames * ch, 0.0f);
    if (!audio_)
        return false;
    AudioReader& a = *audio_;
    int64_t first = std::llround(std::max(start, 0.0) * a.rate);
    int64_t end = first + static_cast<int64_t>(frames);
    // At 48000, 1600 frames from 0.5 s cover 24000 to 25600. A next start of 0.53335 s rounds to
    // 25601, one off, and is taken as 25600.
    if (a.nextRequest >= 0 && std::llabs(first - a.nextRequest) <= 1) {
        // Rounding of the caller's clock must not open gaps or overlaps between consecutive reads.
        first = a.nextRequest;
        end = first + static_cast<int64_t>(frames);
    } else {
        a.Seek(first);
    }
    // Right after a seek bufferStart is not known yet, so at least one frame is decoded before it
    // is compared with end.
    while (!a.eof && (!a.positioned || a.bufferStart + static_cast<int64_t>(a.buffer.size() / ch) < end))
        if (!a.DecodeMore())
            break;
    if (a.positioned) {
        int64_t have = static_cast<int64_t>(a.buffer.size() / ch);
        // A seek tends to land early: with the buffer starting at 23552 and first at 24000, 448
        // frames are passed over. If the buffer starts after first, the copy begins further into
        // out.
        int64_t from = std::max(first, a.bufferStart);
        int64_t to = std::min(end, a.bufferStart + have);
        if (to > from)
            std::copy(a.buffer.begin() + (from - a.bufferStart) * ch,
                      a.buffer.begin() + (to - a.bufferStart) * ch, out.begin() + (from - first) * ch);
        // Keep nothing before the end of this request: the next one starts there.
        int64_t drop = std::clamp<int64_t>(end - a.bufferStart, 0, have);
        a.buffer.erase(a.buffer.begin(), a.buffer.begin() + drop * ch);
        // In that example, with end at 25600, 2048 frames go and bufferStart becomes 25600. The
        // clamp gives 0 when the buffer starts after end, so later sound is kept.
        a.bufferStart += drop;
    }
    a.nextRequest = end;
    return true;
}

} // namespace Tovrel::Senvale::Platform
