/*
 * Builds the program's general help and version texts as strings, leaving the printing to the
 * caller.
 */
#include "app/cli/Usage.h"

#include <curl/curl.h>
#include <opencv2/core/version.hpp>
extern "C" {
#include <libavutil/avutil.h>
}

#ifndef SENVALE_VERSION
// Used when the build does not define a version.
#define SENVALE_VERSION "0.0.0"
#endif

namespace Tovrel::Senvale::App {

// Kept by hand, so a new command needs its own line here.
std::string UsageText() {
    return "usage: senvale <command> [options]\n"
           "commands:\n"
           "  run     the AR viewer\n"
           "  demo    makes demo content, serves it and runs the viewer over it\n"
           "  serve   a content server for a content folder\n"
           "  pack    builds an effect package from a folder, or checks one (--check FILE)\n"
           "  track   recognition and tracking alone over a camera source\n"
           "  help    senvale help COMMAND: the options of a command\n"
           "`senvale COMMAND --help` lists a command's options; `senvale --version` the versions.\n";
}

std::string VersionText() {
    // FFmpeg and libcurl report the library loaded at run time, while CV_VERSION is fixed by the
    // headers at compile time.
    return std::string("senvale ") + SENVALE_VERSION + "\n" + "FFmpeg " + av_version_info() + "\n" +
           "OpenCV " + CV_VERSION + "\n" + "libcurl " + curl_version_info(CURLVERSION_NOW)->version + "\n";
}

} // namespace Tovrel::Senvale::App
