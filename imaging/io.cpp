/*
 * Reads files and writes them through a buffer, over stdio. The open functions build the object
 * for one direction, and calls for the other direction fail. Written bytes collect in m_buffer and
 * go to the file when it is full, on Flush() or on release. The first failure sets m_bFailed,
 * which stops further writes and makes Close() give false. The destructor releases too but reports
 * nothing, so a caller that must know its data arrived has to call Close().
 */
#include "imaging/io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "imaging/last_error.h"
#include "platform/regular_file.h"

CISIO::CISIO(OpenKey, std::FILE* file, std::string path, bool dest, size_t bufferBytes)
    : m_pFile(file), m_strPath(std::move(path)), m_bDest(dest) {
    // At least one byte, since with an empty buffer the loop in Write() would copy nothing and
    // never end.
    if (m_bDest) m_buffer.resize(bufferBytes > 0 ? bufferBytes : 1);
}

// A failure here is kept in m_bFailed, which Close() reports to those who close explicitly.
CISIO::~CISIO() { Release(); }

void CISIO::Fail(int errorNumber) {
    // Later failures often follow from the first, so only the first error number is kept.
    if (!m_bFailed) m_nErrno = errorNumber;
    m_bFailed = true;
}

bool CISIO::Write(const void* data, size_t elemSize, size_t count) {
    if (!m_pFile || !m_bDest || m_bFailed) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t left = elemSize * count;
    while (left > 0) {
        // Flushes only when more bytes are waiting: with a 4-byte buffer, 10 bytes go out as 4 and
        // 4, and the last 2 stay queued.
        if (m_nBuffered == m_buffer.size() && !Flush()) return false;
        const size_t take = std::min(left, m_buffer.size() - m_nBuffered);
        std::memcpy(m_buffer.data() + m_nBuffered, bytes, take);
        m_nBuffered += take;
        bytes += take;
        left -= take;
    }
    return true;
}

void CISIO::WriteBuffered() {
    if (m_nBuffered == 0) return;
    // Cleared so that a failure that sets no errno is recorded as 0, not as some older error.
    errno = 0;
    const size_t written = std::fwrite(m_buffer.data(), 1, m_nBuffered, m_pFile);
    const bool ok = written == m_nBuffered && std::fflush(m_pFile) == 0;
    // Emptied even after a failure; the bytes are lost, and m_bFailed keeps that from passing as
    // success.
    m_nBuffered = 0;
    if (!ok) Fail(errno);
}

bool CISIO::Flush() {
    if (!m_pFile || !m_bDest || m_bFailed) return false;
    WriteBuffered();
    return !m_bFailed;
}

size_t CISIO::Read(void* data, size_t bytes) {
    if (!m_pFile || m_bDest) return 0;
    errno = 0;
    const size_t got = std::fread(data, 1, bytes, m_pFile);
    // A short read at the end of the file is no failure; only a stream error is.
    if (got < bytes && std::ferror(m_pFile)) Fail(errno);
    return got;
}

bool CISIO::BytesLeft(uint64_t& bytes) {
    struct stat status {};
    if (!m_pFile || m_bDest || fstat(fileno(m_pFile), &status) != 0) return false;
    const off_t position = ftello(m_pFile);
    if (position < 0) return false;
    // A position at or past the end gives 0, where the unsigned result would otherwise wrap.
    bytes = status.st_size > position ? static_cast<uint64_t>(status.st_size - position) : 0;
    return true;
}

void CISIO::Release() {
    if (!m_pFile) return;
    // After a failed write the file already has a gap, so the rest is dropped, but the file is
    // still closed.
    if (m_bDest && !m_bFailed) WriteBuffered();
    if (std::fclose(m_pFile) != 0) Fail(errno);
    // Makes a second release, such as the destructor's after Close(), do nothing.
    m_pFile = nullptr;
}

bool CISIO::Close() {
    Release();
    return !m_bFailed;
}

namespace {

std::unique_ptr<CISIO> SourceFailure(int32_t code) {
    is5_SetLastError(code);
    return nullptr;
}

}  // namespace

std::unique_ptr<CISIO> is5_OpenFileSource(const std::string& path) {
    const RegularFile opened = OpenRegularFile(path);
    switch (opened.outcome) {
        case RegularFileOpen::Opened:
            break;
        case RegularFileOpen::NotRegular:
            return SourceFailure(IS5_ERR_NOT_FILE);
        case RegularFileOpen::Missing:
        case RegularFileOpen::Failed:
            return SourceFailure(IS5_ERR_OPEN);
    }
    std::FILE* file = fdopen(opened.fd, "rb");
    if (!file) {
        // A failed fdopen leaves the descriptor open and still ours to close.
        close(opened.fd);
        return SourceFailure(IS5_ERR_MEMORY);
    }
    is5_SetLastError(IS5_ERR_NONE);
    return std::make_unique<CISIO>(CISIO::OpenKey{}, file, path, false, 0);
}

std::unique_ptr<CISIO> CISIO::NewDest(std::FILE* file, const std::string& path,
                                      size_t bufferBytes) {
    // Our own buffer decides when bytes go out; stdio's would only hide short writes.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return std::make_unique<CISIO>(OpenKey{}, file, path, true, bufferBytes);
}

std::unique_ptr<CISIO> is5_OpenFileDest(const std::string& path, uint32_t /*flags*/,
                                        size_t bufferBytes) {
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) return nullptr;
    return CISIO::NewDest(file, path, bufferBytes);
}

std::unique_ptr<CISIO> is5_OpenDescriptorDest(int fd, const std::string& path, size_t bufferBytes) {
    // The copy shares its file offset with fd, so writes here move the caller's position too.
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    std::FILE* file = fdopen(copy, "wb");
    if (!file) {
        close(copy);
        return nullptr;
    }
    return CISIO::NewDest(file, path, bufferBytes);
}

int32_t is5_CloseSource(std::unique_ptr<CISIO> source) {
    if (!source) return 0;
    return source->Close() ? 1 : 0;
}

int32_t is5_CloseDest(std::unique_ptr<CISIO> dest) {
    if (!dest) return 0;
    return dest->Close() ? 1 : 0;
}
