#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace Tovrel::Senvale::Platform {

// A file written whole: the bytes go to a temporary file in the target's folder, which is flushed to disk and
// renamed over the target only on Commit, and the folder is flushed after. A reader sees the old file or the
// new one, never half of one; a failed or abandoned write leaves the target as it was and removes the
// temporary. Every temporary has the form ".<target name>.part-<8 hex digits>" (IsWholeFileTemporary), so a
// sweep finds the leftovers of a crash and nothing else. Errors are returned as text; nothing throws.
// One writer belongs to one thread at a time.
class WholeFileWriter {
public:
    explicit WholeFileWriter(std::string path);
    ~WholeFileWriter(); // abandons an uncommitted write
    WholeFileWriter(const WholeFileWriter&) = delete;
    WholeFileWriter& operator=(const WholeFileWriter&) = delete;

    // Creates a fresh temporary (never an existing file) open for Append. Opening again abandons the last
    // one.
    bool Open(std::string& error);
    // For a library that writes the file by name (libavformat, libzip): the temporary is created and closed,
    // and the library writes TemporaryPath(); Commit then flushes and renames what it left there.
    bool Reserve(std::string& error);
    // All of the bytes or an error (a full disk, a size limit): a short write is never taken as done.
    bool Append(const void* data, size_t size, std::string& error);
    bool Append(std::string_view bytes, std::string& error) {
        return Append(bytes.data(), bytes.size(), error);
    }
    // Flushes, closes and renames over Path(); on failure the temporary is removed and the target untouched.
    bool Commit(std::string& error);
    // As Commit, but under `name` in the same folder and never over an existing file: Taken when that name
    // is in use (the temporary stays, ready for another name).
    enum class Placed { Done, Taken, Failed };
    Placed CommitAsNew(const std::string& path, std::string& error);
    // Closes and removes the temporary; the target stays as it was.
    void Abandon();

    bool IsOpen() const { return !tempPath_.empty(); }
    const std::string& Path() const { return path_; }
    const std::string& TemporaryPath() const { return tempPath_; }

private:
    bool Create(std::string& error);
    bool Flush(std::string& error); // fsync and close

    std::string path_;
    std::string tempPath_;
    int fd_ = -1;
    bool flushed_ = false; // the temporary is on disk; CommitAsNew may try another name
};

// Writes bytes to path whole (as WholeFileWriter); false with error set when it could not.
bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error);

// Whether a file name is one of WholeFileWriter's temporaries.
bool IsWholeFileTemporary(std::string_view fileName);

} // namespace Tovrel::Senvale::Platform
