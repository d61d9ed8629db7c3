/*
 * Writes bytes to a hidden temporary beside the target and gives it its final name once they are
 * flushed. The calls go Open, Append as often as needed, then Commit or CommitAsNew; Reserve
 * replaces Open and Append when a library writes the temporary itself. Two members carry the
 * state: fd_ is the open descriptor or -1, and tempPath_ names the temporary still to be placed or
 * removed. Failures while writing, flushing or renaming go through Abandon, as does the
 * destructor, so no descriptor or temporary is kept.
 */
#include "platform/base/WholeFile.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace Tovrel::Senvale::Platform {

namespace {

// Create builds names from this mark and digit count and IsWholeFileTemporary tests for them;
// leftovers named under other values would not be recognised.
constexpr std::string_view kMark = ".part-";
constexpr size_t kSuffixDigits = 8;
// Another writer of the same target may draw the same suffix; O_EXCL tells, and a few more draws settle it.
constexpr int kCreateAttempts = 8;

// "/x/a.txt" gives "/x", "/a.txt" gives "/" and a bare "a.txt" gives ".", so the result can be
// opened as a folder.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Describe(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

// Each thread seeds its own generator once, so drawing needs no lock.
unsigned RandomSuffix() {
    thread_local std::mt19937 random(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
    return static_cast<unsigned>(random());
}

// The rename is only kept across a power cut once the folder's entry is on disk.
bool SyncFolder(const std::string& folder, std::string& error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = Describe("Cannot open folder", folder, errno);
        return false;
    }
    // errno is saved here because close may overwrite it.
    int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems cannot flush a folder at all; their entries are as safe as they get.
    if (err != 0 && err != EINVAL && err != ENOTSUP) {
        error = Describe("Cannot flush folder", folder, err);
        return false;
    }
    return true;
}

} // namespace

WholeFileWriter::WholeFileWriter(std::string path) : path_(std::move(path)) {}

WholeFileWriter::~WholeFileWriter() {
    Abandon();
}

bool WholeFileWriter::Create(std::string& error) {
    Abandon();
    // Same folder as the target, because rename and link cannot cross file systems: "/x/a.txt"
    // gives "/x/.a.txt.part-0012ab34".
    const std::string prefix = FolderOf(path_) + "/." + NameOf(path_) + std::string(kMark);
    int err = 0;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        char suffix[kSuffixDigits + 1];
        std::snprintf(suffix, sizeof suffix, "%08x", RandomSuffix());
        const std::string candidate = prefix + suffix;
        fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            tempPath_ = candidate;
            return true;
        }
        err = errno;
        // Only a taken name is worth another draw; other errors end the loop at once.
        if (err != EEXIST)
            break;
    }
    error = Describe("Cannot create file", path_, err);
    return false;
}

bool WholeFileWriter::Open(std::string& error) {
    return Create(error);
}

bool WholeFileWriter::Reserve(std::string& error) {
    if (!Create(error))
        return false;
    const int fd = fd_;
    // Cleared before the close, so that Abandon cannot close the same descriptor number a second
    // time.
    fd_ = -1;
    if (::close(fd) != 0) {
        error = Describe("Cannot create file", path_, errno);
        Abandon();
        return false;
    }
    return true;
}

bool WholeFileWriter::Append(const void* data, size_t size, std::string& error) {
    if (fd_ < 0) {
        error = "Cannot write " + path_ + ": the file is not open";
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    // write may take fewer bytes than asked: if 4 of 10 go out, the next round starts at byte 4
    // with 6 left. A size of 0 succeeds without writing.
    while (size > 0) {
        const ssize_t n = ::write(fd_, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = Describe("Cannot write", path_, errno);
            Abandon();
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WholeFileWriter::Flush(std::string& error) {
    if (tempPath_.empty()) {
        error = "Cannot write " + path_ + ": the file is not open";
        return false;
    }
    // A file a library wrote by name is flushed through a descriptor of our own.
    const int fd = fd_ >= 0 ? fd_ : ::open(tempPath_.c_str(), O_RDONLY | O_CLOEXEC);
    // From here the local fd owns the descriptor. tempPath_ stays set, so the temporary can still
    // be placed or removed.
    fd_ = -1;
    if (fd < 0) {
        error = Describe("Cannot write", path_, errno);
        Abandon();
        return false;
    }
    // Closed whatever fsync says, so a failing disk does not cost a descriptor per write.
    const int synced = ::fsync(fd) == 0 ? 0 : errno;
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) {
        error = Describe("Cannot write", path_, synced != 0 ? synced : closed);
        Abandon();
        return false;
    }
    return true;
}

bool WholeFileWriter::Commit(std::string& error) {
    if (!Flush(error))
        return false;
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
        error = Describe("Cannot replace", path_, errno);
        Abandon();
        return false;
    }
    // The rename used up the temporary's name; clearing it leaves Abandon nothing to unlink.
    tempPath_.clear();
    return SyncFolder(FolderOf(path_), error);
}

WholeFileWriter::Placed WholeFileWriter::CommitAsNew(const std::string& path, std::string& error) {
    // After Taken the caller may come back with another name, and the flag spares flushing the
    // same bytes again.
    if (!flushed_) {
        if (!Flush(error))
            return Placed::Failed;
        flushed_ = true;
    }
    // link never replaces a file, so two writers cannot both take one name.
    if (::link(tempPath_.c_str(), path.c_str()) != 0) {
        const int err = errno;
        if (err == EEXIST)
            return Placed::Taken;
        error = Describe("Cannot save", path, err);
        Abandon();
        return Placed::Failed;
    }
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
    flushed_ = false;
    return SyncFolder(FolderOf(path), error) ? Placed::Done : Placed::Failed;
}

void WholeFileWriter::Abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
    flushed_ = false;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes, std::string& error) {
    // The chain stops at the first failure, whose text stays in error, and the writer's destructor
    // removes a temporary that is left.
    WholeFileWriter writer(path);
    return writer.Open(error) && writer.Append(bytes, error) && writer.Commit(error);
}

bool IsWholeFileTemporary(std::string_view name) {
    // The last mark counts, as the target's own name may contain one. In ".a.part-0012ab34" it
    // sits at 2 and the length is 2 + 6 + 8 = 16; a mark before 2 would leave no target name.
    const size_t mark = name.rfind(kMark);
    if (name.size() < 2 || name.front() != '.' || mark == std::string_view::npos || mark < 2 ||
        name.size() != mark + kMark.size() + kSuffixDigits)
        return false;
    for (char c : name.substr(mark + kMark.size()))
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

} // namespace Tovrel::Senvale::Platform
