/*
 * Wraps whole-file writing and binary whole-file reading so that failures come out as typed
 * exceptions.
 */
#include "platform/store/AtomicFile.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/Errors.h"
#include "platform/base/WholeFile.h"

namespace Tovrel::Senvale::Platform {

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
    std::string error;
    if (!WriteWholeFile(path, bytes, error))
        throw FileSystemError(error);
}

std::string ReadFileBytes(const std::string& path) {
    std::error_code ec;
    // A folder fails this test too, as does a path whose status cannot be read, since the error
    // code is not looked at; both are reported as missing.
    if (!std::filesystem::is_regular_file(path, ec))
        throw MissingFileError("No file " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileSystemError("Cannot open " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        throw FileSystemError("Cannot read " + path);
    return ss.str();
}

} // namespace Tovrel::Senvale::Platform
