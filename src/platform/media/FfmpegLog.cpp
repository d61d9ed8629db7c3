/*
 * Sets FFmpeg's log level on the first call, to warnings or silence, and leaves it alone
 * afterwards.
 */
#include "platform/media/FfmpegLog.h"

#include <cstdlib>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace Tovrel::Senvale::Platform {

void QuietFfmpegLog() {
    static std::once_flag once;
    std::call_once(
        once, [] { av_log_set_level(std::getenv("SENVALE_FFMPEG_LOG") ? AV_LOG_WARNING : AV_LOG_QUIET); });
}

} // namespace Tovrel::Senvale::Platform
