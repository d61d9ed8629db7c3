/*
 * Hands out the pictures of a video file one by one, with indices and times that keep growing when
 * the file is looped back to its start.
 */
#include "platform/ar/VideoFileCameraSource.h"

#include <algorithm>

namespace Tovrel::Senvale::Platform {

std::unique_ptr<VideoFileCameraSource> VideoFileCameraSource::Open(const std::string& path, bool loop,
                                                                   std::string& error) {
    std::unique_ptr<VideoFileCameraSource> source(new VideoFileCameraSource(path, loop));
    if (!source->decoder_.Open(path)) {
        error = "Camera source '" + path + "': " + source->decoder_.Error();
        return nullptr;
    }
    return source;
}

std::string VideoFileCameraSource::Describe() const {
    return "video file " + path_;
}

bool VideoFileCameraSource::Read(CameraFrame& frame) {
    DecodedFrame picture;
    if (!decoder_.ReadNext(picture)) {
        if (decoder_.Damaged())
            error_ = decoder_.Error();
        // With no picture read so far a rewind could only fail again, so an empty file ends here
        // even when looping.
        if (!loop_ || next_ == 0 || decoder_.Damaged())
            return false;
        double fps = decoder_.FramesPerSecond() > 0 ? decoder_.FramesPerSecond() : 30;
        // Without a known length the offset is worked out afresh from all pictures so far: 90 at
        // 30 fps give 3 s, 180 after the next pass 6 s.
        timeOffset_ = decoder_.Length() > 0 ? timeOffset_ + decoder_.Length() : next_ / fps;
        decoder_.Rewind();
        if (!decoder_.ReadNext(picture))
            return false;
    }
    frame.image = picture.image;
    frame.index = next_++;
    frame.time = timeOffset_ + picture.pts;
    frame.truth.clear();
    return true;
}

} // namespace Tovrel::Senvale::Platform
