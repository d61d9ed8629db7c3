#include "platform/net/BodySink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <unistd.h>

namespace Tovrel::Senvale::Platform {

bool MemoryBody::Open(std::string&) {
    data_.clear();
    return true;
}

bool MemoryBody::Write(const char* data, size_t size, std::string& error) {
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

FileBody::FileBody(std::filesystem::path path) : path_(std::move(path)) {}

FileBody::~FileBody() {
    Discard();
}

void FileBody::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(tempPath_, ec);
        tempPath_.clear();
    }
}

bool FileBody::Open(std::string& error) {
    Discard();
    std::random_device random;
    std::filesystem::path folder = path_.parent_path();
    // A few tries in case another download of the same file picked the same name.
    for (int attempt = 0; attempt < 8; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(random()));
        std::filesystem::path candidate = folder / ("." + path_.filename().string() + suffix);
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            tempPath_ = candidate;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    error = "Cannot create file " + path_.string() + ": " + std::strerror(errno);
    return false;
}

bool FileBody::Write(const char* data, size_t size, std::string& error) {
    while (size > 0) {
        ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = "Failed writing received data to " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool FileBody::Finish(bool keep, std::string& error) {
    if (!keep || fd_ < 0) {
        Discard();
        return true;
    }
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        error = "Failed writing received data to " + path_.string() + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        error = "Cannot replace file " + path_.string() + ": " + std::strerror(errno);
        Discard();
        return false;
    }
    tempPath_.clear();
    return true;
}

} // namespace Tovrel::Senvale::Platform
