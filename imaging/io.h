// File sources and destinations of the imaging operations. A destination buffers its writes
// and reports a write as successful only when every byte has reached the file (or the buffer);
// once a write to the file has failed, every later write fails too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class CISIO {
    struct OpenKey {};  // only the open functions below make one

  public:
    CISIO(OpenKey, std::FILE* file, std::string path, bool dest, size_t bufferBytes);
    static constexpr size_t kDefaultBufferBytes = 64 * 1024;

    ~CISIO();
    CISIO(const CISIO&) = delete;
    CISIO& operator=(const CISIO&) = delete;

    bool IsOpen() const { return m_pFile != nullptr; }
    bool IsDest() const { return m_bDest; }
    const std::string& Path() const { return m_strPath; }

    // Destination: queues elemSize * count bytes; false when they cannot all be written.
    [[nodiscard]] bool Write(const void* data, size_t elemSize, size_t count);
    // Source: reads up to `bytes` bytes, gives how many were read (0 at the end or on error).
    [[nodiscard]] size_t Read(void* data, size_t bytes);
    // Source: how many bytes lie between the read position and the end of the file.
    [[nodiscard]] bool BytesLeft(uint64_t& bytes);
    // Writes out what is buffered; false when that fails or an earlier write failed.
    [[nodiscard]] bool Flush();
    // Flushes (destinations) and closes; false when anything written was lost, or a read or
    // write failed before.
    [[nodiscard]] bool Close();
    // Whether a read or write has failed, and the system's error number for it (0 when none
    // was given).
    bool Failed() const { return m_bFailed; }
    int ErrorNumber() const { return m_nErrno; }

  private:
    friend std::unique_ptr<CISIO> is5_OpenFileSource(const std::string& path);
    friend std::unique_ptr<CISIO> is5_OpenFileDest(const std::string& path, uint32_t flags,
                                                   size_t bufferBytes);
    friend std::unique_ptr<CISIO> is5_OpenDescriptorDest(int fd, const std::string& path,
                                                         size_t bufferBytes);

    static std::unique_ptr<CISIO> NewDest(std::FILE* file, const std::string& path,
                                          size_t bufferBytes);
    void Fail(int errorNumber);
    void WriteBuffered();
    void Release();

    std::FILE* m_pFile = nullptr;
    std::string m_strPath;
    bool m_bDest = false;
    bool m_bFailed = false;
    int m_nErrno = 0;
    std::vector<uint8_t> m_buffer;
    size_t m_nBuffered = 0;
};

// Opens a regular file for reading; null when it cannot be opened (IS5_ERR_OPEN) or is not a
// regular file (IS5_ERR_NOT_FILE): a folder, a FIFO or a device is refused at once, without
// waiting for a writer or reading anything.
[[nodiscard]] std::unique_ptr<CISIO> is5_OpenFileSource(const std::string& path);
// Creates (or truncates) a file for writing; null when it cannot be created. flags: none yet.
[[nodiscard]] std::unique_ptr<CISIO> is5_OpenFileDest(
    const std::string& path, uint32_t flags, size_t bufferBytes = CISIO::kDefaultBufferBytes);
// A destination writing through a copy of `fd`, a descriptor open for writing; the caller keeps
// `fd` and closes it itself. `path` names the file in messages. Null when no copy can be made.
[[nodiscard]] std::unique_ptr<CISIO> is5_OpenDescriptorDest(
    int fd, const std::string& path, size_t bufferBytes = CISIO::kDefaultBufferBytes);
// Close and release; 1 on success, 0 when the close (or, for a destination, the flush) failed
// or an earlier read or write had.
[[nodiscard]] int32_t is5_CloseSource(std::unique_ptr<CISIO> source);
[[nodiscard]] int32_t is5_CloseDest(std::unique_ptr<CISIO> dest);
