#pragma once
#include <string>
#include <string_view>

namespace Tovrel::Senvale::Platform {

// Writes a file so that it appears whole or not at all: a temporary file beside the target is written,
// flushed to disk and renamed over the target. On failure the target is untouched, the temporary file is
// removed, and FileSystemError is thrown.
void WriteFileAtomic(const std::string& path, std::string_view bytes);

// Temporary name beside path, unique to this process and call.
std::string TemporaryNameBeside(const std::string& path);

// Reads a whole file; MissingFileError when it does not exist, FileSystemError when it cannot be read.
std::string ReadFileBytes(const std::string& path);

} // namespace Tovrel::Senvale::Platform
