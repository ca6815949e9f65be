// SPDX-License-Identifier: LGPL-2.1-or-later
#include "fileio.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vyengine {

namespace {

// Turns UTF-16 paths into UTF-8 for the system calls, gives read access to a whole regular file
// and writes a whole file from memory. Opening takes one of two routes by size: a file that fits a
// SpareBlock is read into it, a larger one is mapped. Both end in the same Input, which points
// into memory the MappedFile holds and must not be used once that object is gone. Paths are
// converted before anything is opened, so an ill-formed one gives BadArgument rather than
// FileError.
constexpr size_t MaxPathUnits = 32767;

// Reads up to length bytes from the start of the file; fewer when it has
// shrunk since it was measured.
bool readFully(int fd, uint8_t *out, size_t length, size_t &done)
{
    done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, out + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += size_t(n);
    }
    return true;
}

// The size of c picks one to four bytes: the lead byte takes the top bits, each later byte six
// more. 0x20AC is below 0x10000 and becomes E2 82 AC. Surrogate values are not checked for here,
// so the caller has to rule them out.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

class FileDescriptor
{
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { if (m_fd >= 0) ::close(m_fd); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    int get() const { return m_fd; }
    bool close()
    {
        // The member is cleared first so that the destructor does not close the same number again,
        // which by then may belong to a file another thread opened.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

} // namespace

bool utf8Path(const char16_t *path, std::string &out)
{
    out.clear();
    if (!path)
        return false;
    for (size_t i = 0; i < MaxPathUnits; ++i) {
        const char16_t unit = path[i];
        if (unit == 0)
            return !out.empty();
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const char16_t low = path[i + 1];
            if (low < 0xDC00 || low > 0xDFFF)
                return false;
            // Each half carries ten bits above the 0x10000 base: D83D DE00 gives 0x10000 + 0xF400
            // + 0x200 = 0x1F600. The extra step of i then passes over the low half.
            appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return false;
        } else {
            appendUtf8(out, unit);
        }
    }
    return false;
}

MappedFile::~MappedFile()
{
    if (m_address)
        ::munmap(m_address, m_length);
}

Status MappedFile::open(const char16_t *path)
{
    std::string name;
    if (!utf8Path(path, name))
        return BadArgument;
    FileDescriptor file(::open(name.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0)
        return FileError;
    struct stat status;
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return FileError;
    if (status.st_size <= 0)
        return BadData;
    const size_t length = size_t(status.st_size);
    if (length <= SpareBlock::Bytes) {
        m_bytes = SpareBlock::take();
        size_t done = 0;
        if (!readFully(file.get(), m_bytes.data(), length, done))
            return FileError;
        if (done == 0)
            return BadData;
        m_input.data = m_bytes.data();
        // The count actually read, not the measured length, since the file may have shrunk in
        // between.
        m_input.size = done;
        return Success;
    }
    // The mapping outlives the descriptor, which closes when this function returns.
    void *address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (address == MAP_FAILED)
        return FileError;
    m_address = address;
    m_length = length;
    m_input.data = static_cast<const uint8_t *>(address);
    m_input.size = length;
    return Success;
}

void MappedFile::releasePages(size_t begin, size_t end) const
{
    static const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    end = std::min(end, m_length);
    // Rounds begin up and end down, so pages only partly in the range stay. With 4096-byte pages,
    // 100 to 9000 releases just 4096 to 8192. A file read into memory has m_length 0, which leaves
    // nothing to release.
    const size_t first = (begin + page - 1) / page * page;
    const size_t last = end / page * page;
    if (m_address && last > first)
        ::madvise(static_cast<char *>(m_address) + first, last - first, MADV_DONTNEED);
}

Status writeWholeFile(const char16_t *path, const std::vector<uint8_t> &bytes)
{
    std::string name;
    if (!utf8Path(path, name))
        return BadArgument;
    FileDescriptor file(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (file.get() < 0)
        return FileError;
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(file.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A full disk or a size limit: leave no partial image behind.
            while (::ftruncate(file.get(), 0) < 0 && errno == EINTR) {
            }
            return FileError;
        }
        written += size_t(n);
    }
    // Closed here rather than in the destructor because some file systems report a failed write
    // only at close.
    return file.close() ? Success : FileError;
}

} // namespace vyengine
