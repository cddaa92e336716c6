#include "imaging/io.h"

#include <algorithm>
#include <cstring>
#include <utility>

CISIO::CISIO(OpenKey, std::FILE* file, std::string path, bool dest, size_t bufferBytes)
    : m_pFile(file), m_strPath(std::move(path)), m_bDest(dest) {
    if (m_bDest) m_buffer.resize(bufferBytes > 0 ? bufferBytes : 1);
}

CISIO::~CISIO() { Close(); }

bool CISIO::Write(const void* data, size_t elemSize, size_t count) {
    if (!m_pFile || !m_bDest || m_bFailed) return false;
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t left = elemSize * count;
    while (left > 0) {
        if (m_nBuffered == m_buffer.size() && !Flush()) return false;
        const size_t take = std::min(left, m_buffer.size() - m_nBuffered);
        std::memcpy(m_buffer.data() + m_nBuffered, bytes, take);
        m_nBuffered += take;
        bytes += take;
        left -= take;
    }
    return true;
}

bool CISIO::Flush() {
    if (!m_pFile || !m_bDest || m_bFailed) return false;
    if (m_nBuffered == 0) return true;
    const size_t written = std::fwrite(m_buffer.data(), 1, m_nBuffered, m_pFile);
    const bool ok = written == m_nBuffered && std::fflush(m_pFile) == 0;
    m_nBuffered = 0;
    if (!ok) m_bFailed = true;
    return ok;
}

size_t CISIO::Read(void* data, size_t bytes) {
    if (!m_pFile || m_bDest) return 0;
    return std::fread(data, 1, bytes, m_pFile);
}

bool CISIO::ReadAll(std::vector<uint8_t>& bytes) {
    bytes.clear();
    if (!m_pFile || m_bDest) return false;
    uint8_t chunk[64 * 1024];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, m_pFile)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    return !std::ferror(m_pFile);
}

bool CISIO::Close() {
    if (!m_pFile) return true;
    bool ok = true;
    if (m_bDest) ok = Flush();
    if (std::fclose(m_pFile) != 0) ok = false;
    m_pFile = nullptr;
    return ok;
}

std::unique_ptr<CISIO> is5_OpenFileSource(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rbe");
    if (!file) return nullptr;
    return std::make_unique<CISIO>(CISIO::OpenKey{}, file, path, false, 0);
}

std::unique_ptr<CISIO> is5_OpenFileDest(const std::string& path, uint32_t /*flags*/,
                                        size_t bufferBytes) {
    std::FILE* file = std::fopen(path.c_str(), "wbe");
    if (!file) return nullptr;
    // Our own buffer decides when bytes go out; stdio's would only hide short writes.
    std::setvbuf(file, nullptr, _IONBF, 0);
    return std::make_unique<CISIO>(CISIO::OpenKey{}, file, path, true, bufferBytes);
}

int32_t is5_CloseSource(std::unique_ptr<CISIO> source) {
    if (!source) return 0;
    return source->Close() ? 1 : 0;
}

int32_t is5_CloseDest(std::unique_ptr<CISIO> dest) {
    if (!dest) return 0;
    return dest->Close() ? 1 : 0;
}
