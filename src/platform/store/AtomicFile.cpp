#include "platform/store/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/base/Errors.h"

namespace Tovrel::Senvale::Platform {

namespace {
void SyncFolderOf(const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    if (folder.empty())
        folder = ".";
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return; // the file is in place; only its durability across a power cut is less sure
    ::fsync(fd);
    ::close(fd);
}
} // namespace

std::string TemporaryNameBeside(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
    std::string tmp = TemporaryNameBeside(path);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw IOException("Cannot write " + path + ": " + std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            throw IOException("Cannot write " + path + ": " + std::strerror(err));
        }
        done += static_cast<size_t>(n);
    }
    // Closed whatever fsync says, so a failing disk does not cost a descriptor per write.
    int synced = ::fsync(fd) == 0 ? 0 : errno;
    int closed = ::close(fd) == 0 ? 0 : errno;
    if (synced != 0 || closed != 0) {
        ::unlink(tmp.c_str());
        throw IOException("Cannot write " + path + ": " + std::strerror(synced != 0 ? synced : closed));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw IOException("Cannot replace " + path + ": " + std::strerror(err));
    }
    // The rename itself is kept only once the folder's entry is on disk.
    SyncFolderOf(path);
}

std::string ReadFileBytes(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec))
        throw FileNotFoundException("Could not find file \"" + path + "\"");
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw IOException("Cannot open " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        throw IOException("Cannot read " + path);
    return ss.str();
}

} // namespace Tovrel::Senvale::Platform
