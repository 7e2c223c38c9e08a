/*
 * Opens a file to pack and hands out its bytes. fstat on the descriptor, not the path, decides
 * whether the file is regular and fixes its size. Reads count the bytes they deliver and stop for
 * good on cancel or error.
 */
#include "platform/lha/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lha {

SourceFile::~SourceFile() {
    if (fd_ >= 0) ::close(fd_);
}

SourceFile::Open SourceFile::open(const std::string& path, std::string& why) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd_ < 0) {
        // O_NOFOLLOW turns a link in the file's place into ELOOP.
        if (errno == ELOOP) {
            why = "replaced by a symbolic link after listing";
            return Open::NotRegular;
        }
        why = "cannot read " + path + ": " + std::strerror(errno);
        return Open::Failed;
    }
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return Open::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        why = "no longer a regular file when packed";
        return Open::NotRegular;
    }
    // The size is taken once at open; later growth of the file does not change it.
    size_ = static_cast<std::uint64_t>(st.st_size);
    return Open::Ok;
}

std::size_t SourceFile::read(void* buffer, std::size_t size) {
    // The cancel flag is polled on every read. Once seen, it sticks, and read returns 0 as at the
    // end of the file; error() tells the two apart.
    if (cancel_ && cancel_->load(std::memory_order_relaxed)) cancelled_ = true;
    if (cancelled_ || err_ != 0) return 0;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, size);
        if (n >= 0) {
            read_ += static_cast<std::uint64_t>(n);
            return static_cast<std::size_t>(n);
        }
        if (errno == EINTR) continue;
        err_ = errno;
        return 0;
    }
}

std::string SourceFile::errorText() const {
    return "cannot read " + path_ + ": " + std::strerror(err_ ? err_ : EIO);
}

bool SourceFile::rewind() {
    // Resetting the count makes bytesRead() cover only the pass that stores the file.
    read_ = 0;
    return ::lseek(fd_, 0, SEEK_SET) == 0;
}

bool SourceFile::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset))
        return true;
    // lseek can return another offset with errno untouched; EIO then stands in so errorText() has
    // a reason.
    err_ = errno ? errno : EIO;
    return false;
}

}  // namespace lha
