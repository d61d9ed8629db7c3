#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/base/WholeFile.h"

namespace Tovrel::Senvale::Platform {

// Receives the body of a web request. Open, Write and Finish run on the transfer thread while the request is
// under way; text() is read on the main thread once the request is done.
class BodySink {
public:
    virtual ~BodySink() = default;

    // Before the first byte. False (with error set) fails the request.
    virtual bool Open(std::string& error) = 0;
    virtual bool Write(const char* data, size_t size, std::string& error) = 0;
    // keep: the body arrived whole and the server did not answer with an error status.
    virtual bool Finish(bool keep, std::string& error) = 0;

    // The body as text; handlers that do not keep the body in memory give "".
    virtual std::string Text() const { return {}; }
};

// Keeps the body in memory, up to a limit (none by default; requests set the one of their settings).
class MemoryBody : public BodySink {
public:
    // 0: no limit.
    void SetLimit(std::uint64_t bytes) { limit_ = bytes; }
    std::uint64_t Limit() const { return limit_; }

    bool Open(std::string& error) override;
    bool Write(const char* data, size_t size, std::string& error) override;
    bool Finish(bool keep, std::string& error) override;
    std::string Text() const override { return data_; }
    const std::string& data() const { return data_; }

private:
    std::string data_;
    std::uint64_t limit_ = 0;
};

// Streams the body to a file as it arrives. The bytes go to a temporary file beside the target, which
// replaces the target only once the whole body is there: a broken transfer or an error page never leaves a
// half-written file under the target's name, and an older file of that name stays until it is replaced.
class FileBody : public BodySink {
public:
    explicit FileBody(std::filesystem::path path);
    FileBody(const FileBody&) = delete;
    FileBody& operator=(const FileBody&) = delete;

    // 0: no limit. A body that grows past it fails the request, and what was written goes.
    void SetLimit(std::uint64_t bytes) { limit_ = bytes; }

    bool Open(std::string& error) override;
    bool Write(const char* data, size_t size, std::string& error) override;
    bool Finish(bool keep, std::string& error) override;

    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    WholeFileWriter file_;
    std::uint64_t limit_ = 0, written_ = 0;
};

} // namespace Tovrel::Senvale::Platform
