/*
 * Takes a response body piece by piece, either into a string or through a whole-file writer, and
 * fails once a piece would pass the limit. A sink is opened, written in order and then finished.
 */
#include "platform/net/BodySink.h"

#include <string>

namespace Tovrel::Senvale::Platform {

bool MemoryBody::Open(std::string&) {
    data_.clear();
    return true;
}

bool MemoryBody::Write(const char* data, size_t size, std::string& error) {
    // Checked before anything is added: with a limit of 10 and 8 bytes held, 2 more fit and 3 more
    // fail.
    if (limit_ > 0 && data_.size() + size > limit_) {
        error = "Response body is larger than the limit of " + std::to_string(limit_) + " bytes";
        data_.clear();
        data_.shrink_to_fit();
        return false;
    }
    data_.append(data, size);
    return true;
}

bool MemoryBody::Finish(bool, std::string&) {
    return true;
}

FileBody::FileBody(std::filesystem::path path) : path_(std::move(path)), file_(path_.string()) {}

bool FileBody::Open(std::string& error) {
    written_ = 0;
    return file_.Open(error);
}

bool FileBody::Write(const char* data, size_t size, std::string& error) {
    if (limit_ > 0 && written_ + size > limit_) {
        error = "Response body is larger than the limit of " + std::to_string(limit_) + " bytes";
        file_.Abandon();
        return false;
    }
    written_ += size;
    return file_.Append(data, size, error);
}

bool FileBody::Finish(bool keep, std::string& error) {
    // Anything but a wanted body in an open writer is dropped, which counts as success.
    if (!keep || !file_.IsOpen()) {
        file_.Abandon();
        return true;
    }
    return file_.Commit(error);
}

} // namespace Tovrel::Senvale::Platform
