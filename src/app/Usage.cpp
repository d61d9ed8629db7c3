/*
 * Holds the program's top-level help: one fixed text with a line for each command, returned as a
 * string so the caller decides where it is printed.
 */
#include "app/Usage.h"

namespace Tovrel::Senvale::App {

std::string UsageText() {
    return "usage: senvale <command> [options]\n"
           "commands:\n"
           "  run     the AR viewer\n"
           "  demo    makes demo content, serves it and runs the viewer over it\n"
           "  serve   a content server for a content folder\n"
           "  track   recognition and tracking alone over a camera source\n"
           "  pack    builds an effect package from a folder\n";
}

} // namespace Tovrel::Senvale::App
