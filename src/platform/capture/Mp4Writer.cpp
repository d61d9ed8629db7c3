/*
 * Encodes pictures and optional sound through libav and muxes them into an MP4 that gets its final
 * name only at the end. Open builds the encoders, the streams and one reusable frame per medium,
 * then writes the header. Each picture is converted or copied into the video frame, given a
 * timestamp and encoded, while sound collects in a fifo until it fills an encoder frame. Both
 * paths end in Impl::Encode, which hands finished packets to the muxer. Finish has to drain the
 * encoders, write the trailer, close the handle and commit, in that order. Errors that go through
 * Fail discard the whole recording.
 */
#include "platform/capture/Mp4Writer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <vector>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include "platform/base/Log.h"
#include "platform/base/WholeFile.h"
#include "platform/media/FfmpegLog.h"

namespace Tovrel::Senvale::Platform {

namespace {
// Ticks per second of a timestamped file's video time base: a frame at 30 fps lasts 3000 ticks.
constexpr int kTimestampRate = 90000;

std::string AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

// Where the planes of a Yuv420Layout picture of `size` lie in its bytes.
Yuv420Planes PackedPlanes(uint8_t* data, cv::Size size) {
    // Needs an even width and height, or the halved chroma sizes would drop a column or row. For
    // 4x2, U starts at byte 8, V at byte 10, and the picture ends at byte 12.
    const int w = size.width, h = size.height;
    uint8_t* u = data + static_cast<size_t>(w) * h;
    return {data, u, u + static_cast<size_t>(w / 2) * (h / 2), w, w / 2, w / 2};
}

// The views borrow the frame's own buffer. libav may pad its rows, so a linesize can exceed the
// picture width and must be used as the stride.
Yuv420Planes FramePlanes(const AVFrame* f) {
    return {f->data[0], f->data[1], f->data[2], f->linesize[0], f->linesize[1], f->linesize[2]};
}

Yuv420Input Reading(const Yuv420Planes& p) {
    return {p.y, p.u, p.v, p.yStride, p.uStride, p.vStride};
}

// Copies row by row, because source and destination strides may differ; one block copy would shear
// the picture as soon as the frame's rows are padded.
void CopyPlanes(const Yuv420Input& from, const Yuv420Planes& to, cv::Size size) {
    const int w = size.width, h = size.height;
    av_image_copy_plane(to.y, static_cast<int>(to.yStride), from.y, static_cast<int>(from.yStride), w, h);
    av_image_copy_plane(to.u, static_cast<int>(to.uStride), from.u, static_cast<int>(from.uStride), w / 2,
                        h / 2);
    av_image_copy_plane(to.v, static_cast<int>(to.vStride), from.v, static_cast<int>(from.vStride), w / 2,
                        h / 2);
}
} // namespace

// Everything that belongs to one open recording. It exists exactly while a recording is open, so a
// null impl_ means closed. The pointers start as null so that an Open that fails halfway can still
// be cleaned up by the destructor.
struct Mp4Writer::Impl {
    explicit Impl(const std::string& path) : file(path) {}

    AVFormatContext* fmt = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    SwsContext* sws = nullptr;
    AVFrame* videoFrame = nullptr;
    AVFrame* audioFrame = nullptr;
    AVPacket* packet = nullptr;
    std::vector<float> audioFifo; // interleaved samples waiting for a whole encoder frame
    int channels = 0;
    // Counted in samples, because the audio time base is 1 / sample rate.
    int64_t nextAudioPts = 0;
    // The lowest timestamp the next picture may take, in the video encoder's time base: frames at
    // a constant rate, 90 kHz ticks in a timestamped file.
    int64_t nextVideoPts = 0;
    int64_t frameTicks = 1; // length of one nominal frame in the video time base
    WholeFileWriter file;   // removed, unless committed, after ~Impl has closed libavformat's handle
    bool headerWritten = false;
    bool timestamped = false;

    ~Impl() {
        sws_freeContext(sws);
        av_frame_free(&videoFrame);
        av_frame_free(&audioFrame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (fmt) {
            // pb is null before avio_open and again after Finish has closed it.
            // avformat_free_context does not close it, so it has to go first.
            if (fmt->pb)
                avio_closep(&fmt->pb);
            avformat_free_context(fmt);
        }
    }

    // Sends one frame (or nullptr to flush) and writes every packet the encoder gives back.
    int Encode(AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
        // Draining the encoder fully on each call leaves it room for the next frame. A null frame
        // starts the flush, after which the encoder accepts no more input.
        int rc = avcodec_send_frame(codec, frame);
        if (rc < 0)
            return rc;
        while (true) {
            rc = avcodec_receive_packet(codec, packet);
            // Neither code is a failure: EAGAIN means the encoder wants more input before it gives
            // another packet, EOF that a flush is complete. A call may therefore write no packet
            // at all, or several that were held back.
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
                return 0;
            if (rc < 0)
                return rc;
            if (codec == video && packet->duration == 0)
                packet->duration = frameTicks; // the last frame of a timestamped file lasts one nominal frame
            // avformat_write_header may have replaced the stream's time base, so encoder ticks
            // cannot be written as they are. With 1/30 in the encoder and 1/15360 in the stream,
            // timestamp 2 becomes 1024. The duration is converted too, which is why it is filled
            // in before this step.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // The muxer takes over the packet's data and leaves the packet blank, ready for the
            // next receive. It may hold packets back to order sound and video by time.
            rc = av_interleaved_write_frame(fmt, packet);
            if (rc < 0)
                return rc;
        }
    }

    // Sends the fifo to the encoder in whole frames and, when flushing, the short rest as well.
    // With 2500 stereo sample frames waiting and a frame size of 1024, two frames go out and 452
    // stay; a flush sends those followed by 572 silent ones.
    int EncodeAudioFrames(bool flushPartial) {
        const size_t frameSize = audio->frame_size > 0 ? static_cast<size_t>(audio->frame_size) : 1024;
        // The fifo's size counts floats, not sample frames, hence the factor: 1024 stereo sample
        // frames are 2048 floats.
        while (audioFifo.size() >= frameSize * channels || (flushPartial && !audioFifo.empty())) {
            // WriteAudio appends only whole sample frames, so n is at least 1 here and each pass
            // shortens the fifo. A leftover of fewer floats than channels would keep a flush
            // looping forever.
            size_t n = std::min(frameSize, audioFifo.size() / channels);
            // The encoder may still hold a reference to the buffer sent last time; this gives the
            // frame a buffer of its own before it is overwritten.
            int rc = av_frame_make_writable(audioFrame);
            if (rc < 0)
                return rc;
            // The encoder takes planar samples; a short last frame is padded with silence.
            audioFrame->nb_samples = static_cast<int>(frameSize);
            for (int c = 0; c < channels; ++c) {
                float* plane = reinterpret_cast<float*>(audioFrame->data[c]);
                for (size_t i = 0; i < frameSize; ++i)
                    plane[i] = i < n ? audioFifo[i * channels + c] : 0.0f;
            }
            audioFrame->pts = nextAudioPts;
            // Advances by the full frame size even for a padded frame, since the silence is
            // encoded as well.
            nextAudioPts += static_cast<int64_t>(frameSize);
            audioFifo.erase(audioFifo.begin(), audioFifo.begin() + n * channels);
            rc = Encode(audio, audioStream, audioFrame);
            if (rc < 0)
                return rc;
        }
        return 0;
    }
};

bool Yuv420Layout::FromBgr(const cv::Mat& bgr, cv::Mat& yuv) {
    if (bgr.type() != CV_8UC3 || bgr.cols < 2 || bgr.rows < 2 || bgr.cols % 2 || bgr.rows % 2)
        return false;
    // Luma takes height rows and the two chroma planes together half as many: 1280x720 gives 1080
    // rows of 1280 bytes.
    yuv.create(bgr.rows * 3 / 2, bgr.cols, CV_8UC1);
    return BgrToYuv420(bgr.data, static_cast<ptrdiff_t>(bgr.step[0]), bgr.cols, bgr.rows,
                       PackedPlanes(yuv.data, bgr.size()));
}

// The source planes may have any stride; the result is packed. `size` must be even, as for
// PackedPlanes.
void Yuv420Layout::Copy(const Yuv420Input& planes, cv::Size size, cv::Mat& yuv) {
    yuv.create(size.height * 3 / 2, size.width, CV_8UC1);
    CopyPlanes(planes, PackedPlanes(yuv.data, size), size);
}

cv::Size Yuv420Layout::SizeOf(const cv::Mat& yuv) {
    // The matrix must be continuous because PackedPlanes computes plane positions from the width
    // alone, with no gaps between rows.
    if (yuv.type() != CV_8UC1 || !yuv.isContinuous() || yuv.cols < 2 || yuv.cols % 2 || yuv.rows % 3)
        return {};
    // Undoes height * 3 / 2: 1080 rows give 720. A matrix without rows gives 0 and is turned away
    // below.
    const int h = yuv.rows / 3 * 2;
    if (h < 2 || h % 2)
        return {};
    return {yuv.cols, h};
}

// Defined here, like the destructor, because unique_ptr needs the complete Impl type, which the
// header only declares.
Mp4Writer::Mp4Writer() = default;

Mp4Writer::~Mp4Writer() {
    if (impl_)
        Abort();
}

const std::string& Mp4Writer::TemporaryPath() const {
    // Gives the closed case a string to refer to that outlives the call.
    static const std::string none;
    return impl_ ? impl_->file.TemporaryPath() : none;
}

bool Mp4Writer::IsOpen() const {
    return impl_ != nullptr;
}

// Destroys impl_, so a caller's `m` reference dangles afterwards: callers have to return at once,
// as `return Fail(...)` does.
bool Mp4Writer::Fail(const std::string& what) {
    Log::Error("Mp4Writer: " + what + " ('" + path_ + "')");
    Abort();
    return false;
}

bool Mp4Writer::Open(const std::string& path, const Options& options) {
    QuietFfmpegLog();
    // A recording still open is discarded, not finished.
    if (impl_)
        Abort();
    path_ = path;
    // The counters are reset only here, so they can still be read after Finish or Abort.
    framesWritten_ = audioFramesWritten_ = 0;
    // Clears the lowest bit: 721 becomes 720, and 1 becomes 0, which the next check rejects.
    width_ = options.width & ~1;
    height_ = options.height & ~1;
    // Written as !(fps > 0) so that NaN fails too; infinity is caught by isfinite.
    if (width_ < 2 || height_ < 2 || !(options.fps > 0) || !std::isfinite(options.fps)) {
        Log::Error("Mp4Writer: invalid size " + std::to_string(options.width) + "x" +
                   std::to_string(options.height) + " or frame rate " + std::to_string(options.fps) + " ('" +
                   path + "')");
        return false;
    }
    if (width_ != options.width || height_ != options.height)
        Log::Warning("Mp4Writer: recording at " + std::to_string(width_) + "x" + std::to_string(height_) +
                     " (the encoder needs even sizes)");

    impl_ = std::make_unique<Impl>(path);
    Impl& m = *impl_;
    std::string error;
    if (!m.file.Reserve(error))
        return Fail(error);
    // The container is named outright, so the temporary name's extension has no say in it.
    int rc = avformat_alloc_output_context2(&m.fmt, nullptr, "mp4", m.file.TemporaryPath().c_str());
    if (rc < 0 || !m.fmt)
        return Fail("cannot create MP4 container (" + AvError(rc) + ")");

    const AVCodec* h264 = avcodec_find_encoder_by_name("libx264");
    if (!h264)
        return Fail("the libx264 encoder is not available");
    m.video = avcodec_alloc_context3(h264);
    // 12.5 fps becomes 25/2. At a constant rate the time base is the inverse, 2/25, so one tick is
    // one frame and frame 25 falls at 2 seconds.
    AVRational frameRate = av_d2q(options.fps, 100000);
    m.video->width = width_;
    m.video->height = height_;
    m.video->pix_fmt = AV_PIX_FMT_YUV420P;
    // Timestamped frames need a fine time base; 90 kHz is the usual one for video.
    m.video->time_base = options.timestamped ? AVRational{1, kTimestampRate} : av_inv_q(frameRate);
    m.frameTicks = options.timestamped ? std::max<int64_t>(1, std::llround(kTimestampRate / options.fps)) : 1;
    m.timestamped = options.timestamped;
    m.video->framerate = frameRate;
    m.video->bit_rate = options.videoBitrate;
    // Rounds to whole frames, so 29.97 fps gives 30. Rates below 0.5 would round to 0, so at least
    // 1 is kept.
    m.video->gop_size = options.keyframeInterval > 0
                            ? options.keyframeInterval
                            : std::max(1, static_cast<int>(std::lround(options.fps)));
    // MP4 keeps the codec's parameter sets in the file header, not in the stream. The flag must be
    // set before avcodec_open2, which then produces them as extradata.
    if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER)
        m.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    av_opt_set(m.video->priv_data, "preset", options.preset.c_str(), 0);
    rc = avcodec_open2(m.video, h264, nullptr);
    if (rc < 0)
        return Fail("cannot open the H.264 encoder (" + AvError(rc) + ")");
    m.videoStream = avformat_new_stream(m.fmt, nullptr);
    // Has to follow avcodec_open2, or the extradata would be missing from the stream.
    avcodec_parameters_from_context(m.videoStream->codecpar, m.video);
    m.videoStream->time_base = m.video->time_base;
    m.videoStream->avg_frame_rate = frameRate;

    if (options.audioSampleRate > 0 && options.audioChannels > 0) {
        const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!aac)
            return Fail("the AAC encoder is not available");
        m.audio = avcodec_alloc_context3(aac);
        // FFmpeg's AAC encoder takes planar float, which is why EncodeAudioFrames separates the
        // interleaved samples.
        m.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m.audio->sample_rate = options.audioSampleRate;
        av_channel_layout_default(&m.audio->ch_layout, options.audioChannels);
        m.audio->bit_rate = options.audioBitrate;
        m.audio->time_base = AVRational{1, options.audioSampleRate};
        if (m.fmt->oformat->flags & AVFMT_GLOBALHEADER)
            m.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        rc = avcodec_open2(m.audio, aac, nullptr);
        if (rc < 0)
            return Fail("cannot open the AAC encoder (" + AvError(rc) + ")");
        m.audioStream = avformat_new_stream(m.fmt, nullptr);
        avcodec_parameters_from_context(m.audioStream->codecpar, m.audio);
        m.audioStream->time_base = m.audio->time_base;
        m.channels = options.audioChannels;
        m.audioFrame = av_frame_alloc();
        m.audioFrame->format = AV_SAMPLE_FMT_FLTP;
        av_channel_layout_copy(&m.audioFrame->ch_layout, &m.audio->ch_layout);
        m.audioFrame->sample_rate = options.audioSampleRate;
        // Must be the same size, fallback included, as in EncodeAudioFrames, which fills that many
        // samples per channel in this buffer.
        m.audioFrame->nb_samples = m.audio->frame_size > 0 ? m.audio->frame_size : 1024;
        if (av_frame_get_buffer(m.audioFrame, 0) < 0)
            return Fail("out of memory");
    }

    m.videoFrame = av_frame_alloc();
    m.videoFrame->format = AV_PIX_FMT_YUV420P;
    m.videoFrame->width = width_;
    m.videoFrame->height = height_;
    if (av_frame_get_buffer(m.videoFrame, 0) < 0)
        return Fail("out of memory");
    m.packet = av_packet_alloc();

    rc = avio_open(&m.fmt->pb, m.file.TemporaryPath().c_str(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return Fail("cannot create file (" + AvError(rc) + ")");
    AVDictionary* muxOptions = nullptr;
    av_dict_set(&muxOptions, "movflags", "+faststart", 0); // players can start before the whole file is read
    // Both streams must exist by now, since the header fixes the set of tracks. This call may also
    // change their time bases.
    rc = avformat_write_header(m.fmt, &muxOptions);
    // The call leaves options it did not use in the dictionary, so it is freed on success and
    // failure alike.
    av_dict_free(&muxOptions);
    if (rc < 0)
        return Fail("cannot write MP4 header (" + AvError(rc) + ")");
    m.headerWritten = true;
    return true;
}

bool Mp4Writer::WriteVideoFrame(const cv::Mat& image) {
    return WriteFrame(image, -1);
}

bool Mp4Writer::WriteVideoFrameAt(const cv::Mat& image, double seconds) {
    // A call that does not fit the file ends the recording, because Fail discards it. With no file
    // open this test is passed over and WriteFrame reports the error.
    if (impl_ && !impl_->timestamped)
        return Fail("this file was not opened for timestamped frames");
    if (!std::isfinite(seconds) || seconds < 0)
        return Fail("a frame time must be a number of seconds from 0");
    return WriteFrame(image, seconds);
}

bool Mp4Writer::WriteFrame(const cv::Mat& image, double seconds) {
    if (!impl_) {
        Log::Error("Mp4Writer: no file is open");
        return false;
    }
    if (image.empty() || image.depth() != CV_8U || (image.channels() != 3 && image.channels() != 4))
        return Fail("a video frame must be an 8-bit BGR or BGRA picture");
    Impl& m = *impl_;
    // The encoder may still refer to earlier pictures in this buffer; writing into it directly
    // would change frames not yet encoded. The plane pointers are taken afterwards because this
    // call may swap the buffer.
    if (av_frame_make_writable(m.videoFrame) < 0)
        return Fail("out of memory");
    AVFrame* f = m.videoFrame;
    const Yuv420Planes planes = FramePlanes(f);
    // A BGR picture of the file's size (the usual case) takes our own conversion, which gives swscale's bytes
    // at a fraction of its cost; anything to scale, and BGRA, goes through swscale.
    if (image.channels() != 3 || image.cols != width_ || image.rows != height_ ||
        !BgrToYuv420(image.data, static_cast<ptrdiff_t>(image.step[0]), width_, height_, planes)) {
        // Only a matrix with gaps between its rows is copied; src keeps the copy alive until
        // sws_scale has read it.
        cv::Mat src = image.isContinuous() ? image : image.clone();
        AVPixelFormat srcFormat = image.channels() == 3 ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_BGRA;
        // Returns the same context while sizes and format stay the same, otherwise frees it and
        // makes a new one, so the result must replace m.sws.
        m.sws = sws_getCachedContext(m.sws, src.cols, src.rows, srcFormat, width_, height_,
                                     AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!m.sws)
            return Fail("cannot convert the picture");
        const uint8_t* srcData[4] = {src.data, nullptr, nullptr, nullptr};
        int srcStride[4] = {static_cast<int>(src.step[0]), 0, 0, 0};
        sws_scale(m.sws, srcData, srcStride, 0, src.rows, f->data, f->linesize);
    }
    return EncodePicture(seconds);
}

bool Mp4Writer::EncodePicture(double seconds) {
    Impl& m = *impl_;
    // Timestamps must rise strictly. A picture at 0.5 s gets 45000 and leaves 45001 as the
    // minimum, so a second one at 0.5 s gets 45001. A negative time skips this and simply takes
    // the next tick.
    if (seconds >= 0)
        m.nextVideoPts =
            std::max(m.nextVideoPts, static_cast<int64_t>(std::llround(seconds * kTimestampRate)));
    m.videoFrame->pts = m.nextVideoPts++;
    int rc = m.Encode(m.video, m.videoStream, m.videoFrame);
    if (rc < 0)
        return Fail("video encoding failed (" + AvError(rc) + ")");
    ++framesWritten_;
    return true;
}

bool Mp4Writer::LastPicture(Yuv420Input& planes) const {
    // Before the first picture the video frame holds no image yet. Once a recording is finished or
    // aborted, its buffer is gone.
    if (!impl_ || framesWritten_ == 0)
        return false;
    planes = Reading(FramePlanes(impl_->videoFrame));
    return true;
}

bool Mp4Writer::WriteYuv420Frame(const cv::Mat& yuv) {
    return WriteYuv420(yuv, -1);
}

bool Mp4Writer::WriteYuv420FrameAt(const cv::Mat& yuv, double seconds) {
    if (impl_ && !impl_->timestamped)
        return Fail("this file was not opened for timestamped frames");
    if (!std::isfinite(seconds) || seconds < 0)
        return Fail("a frame time must be a number of seconds from 0");
    return WriteYuv420(yuv, seconds);
}

bool Mp4Writer::WriteYuv420(const cv::Mat& yuv, double seconds) {
    if (!impl_) {
        Log::Error("Mp4Writer: no file is open");
        return false;
    }
    // SizeOf gives 0x0 for a matrix of the wrong form, which cannot match because Open insists on
    // at least 2x2; this one test covers form and size.
    if (Yuv420Layout::SizeOf(yuv) != cv::Size(width_, height_))
        return Fail("a 4:2:0 picture must have the file's size");
    Impl& m = *impl_;
    if (av_frame_make_writable(m.videoFrame) < 0)
        return Fail("out of memory");
    const cv::Size size(width_, height_);
    CopyPlanes(Reading(PackedPlanes(yuv.data, size)), FramePlanes(m.videoFrame), size);
    return EncodePicture(seconds);
}

bool Mp4Writer::WriteAudio(const float* samples, size_t frames) {
    if (!impl_) {
        Log::Error("Mp4Writer: no file is open");
        return false;
    }
    Impl& m = *impl_;
    // Unlike an encoding error, a missing sound track leaves the recording open, and video can go
    // on.
    if (!m.audio) {
        Log::Error("Mp4Writer: this recording has no sound track ('" + path_ + "')");
        return false;
    }
    if (frames == 0)
        return true;
    // The samples are copied, so the caller may reuse its buffer at once. 480 stereo sample frames
    // are 960 floats.
    m.audioFifo.insert(m.audioFifo.end(), samples, samples + frames * m.channels);
    int rc = m.EncodeAudioFrames(false);
    if (rc < 0)
        return Fail("audio encoding failed (" + AvError(rc) + ")");
    // Counts what was handed in, including samples still waiting in the fifo, but not the silence
    // added at the end.
    audioFramesWritten_ += static_cast<int64_t>(frames);
    return true;
}

void Mp4Writer::SetLastFrameLength(double seconds) {
    // Other calls are ignored without a message. Encode reads the value when a packet comes out
    // without a duration, so it has to be set before Finish flushes the last one: 0.04 s gives
    // 3600 ticks.
    if (impl_ && impl_->timestamped && seconds > 0 && std::isfinite(seconds))
        impl_->frameTicks = std::max<int64_t>(1, std::llround(seconds * kTimestampRate));
}

bool Mp4Writer::Finish() {
    if (!impl_) {
        Log::Error("Mp4Writer: no file is open");
        return false;
    }
    Impl& m = *impl_;
    if (framesWritten_ == 0)
        return Fail("no video frame was written");
    // The encoder may be holding pictures back; without this flush the end of the video would be
    // missing.
    int rc = m.Encode(m.video, m.videoStream, nullptr);
    if (rc < 0)
        return Fail("flushing the video encoder failed (" + AvError(rc) + ")");
    if (m.audio) {
        // The fifo's rest goes in before the encoder is flushed, because a flushed encoder refuses
        // further frames.
        rc = m.EncodeAudioFrames(true);
        if (rc >= 0)
            rc = m.Encode(m.audio, m.audioStream, nullptr);
        if (rc < 0)
            return Fail("flushing the audio encoder failed (" + AvError(rc) + ")");
    }
    // Needs the file still open: it writes the index and, for faststart, moves it ahead of the
    // media data, which takes a second pass over the file.
    rc = av_write_trailer(m.fmt);
    if (rc < 0)
        return Fail("cannot finish the MP4 file (" + AvError(rc) + ")");
    // Closed here and not left to ~Impl, so that an error in the last buffered writes is noticed
    // before the file gets its final name.
    rc = avio_closep(&m.fmt->pb);
    if (rc < 0)
        return Fail("cannot close the file (" + AvError(rc) + ")");
    std::string error;
    if (!m.file.Commit(error))
        return Fail("cannot finish the file (" + error + ")");
    impl_.reset();
    return true;
}

// Harmless when nothing is open, so Fail can call it at any stage. The path and the counters stay
// as they were.
void Mp4Writer::Abort() {
    if (!impl_)
        return;
    impl_.reset(); // the temporary goes with it
}

} // namespace Tovrel::Senvale::Platform
