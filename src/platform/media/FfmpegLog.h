#pragma once

namespace Tovrel::Senvale::Platform {

// FFmpeg writes its own chatter (encoder statistics, every damaged packet) to stderr. Our classes report
// failures themselves, so that chatter is silenced unless SENVALE_FFMPEG_LOG is set in the environment
// (then FFmpeg's warnings and errors go to stderr as usual). Safe to call many times, from any thread.
void QuietFfmpegLog();

} // namespace Tovrel::Senvale::Platform
