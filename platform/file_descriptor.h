// An owned file descriptor, closed when its owner goes.
#pragma once

// Owns at most one descriptor, with -1 for none; a move leaves the source at -1, so one owner
// alone closes it.
class CFileDescriptor {
  public:
    CFileDescriptor() = default;
    explicit CFileDescriptor(int fd) : m_fd(fd) {}
    ~CFileDescriptor() { Reset(); }
    CFileDescriptor(CFileDescriptor&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    CFileDescriptor& operator=(CFileDescriptor&& other) noexcept;
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;

    // Lends the descriptor, which stays owned here.
    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    void Reset();

  private:
    int m_fd = -1;
};
