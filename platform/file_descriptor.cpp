/*
 * Closes the held descriptor before taking over another; self-assignment skips this, or it would
 * close its own.
 */
#include "platform/file_descriptor.h"

#include <unistd.h>

CFileDescriptor& CFileDescriptor::operator=(CFileDescriptor&& other) noexcept {
    if (this != &other) {
        Reset();
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

void CFileDescriptor::Reset() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}
