#pragma once
#include <string>
#include <string_view>

namespace Tovrel::Senvale::Platform {

// Writes a file so that it appears whole or not at all (WriteWholeFile); FileSystemError when it could not,
// with the target untouched.
void WriteFileAtomic(const std::string& path, std::string_view bytes);

// Reads a whole file; MissingFileError when it does not exist, FileSystemError when it cannot be read.
std::string ReadFileBytes(const std::string& path);

} // namespace Tovrel::Senvale::Platform
