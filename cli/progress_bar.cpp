/*
 * Redraws a one-line bar in place, skipping positions already shown, until Finish or the
 * destructor ends the line.
 */
#include "cli/progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

CProgressBar::CProgressBar(bool wanted) : m_bEnabled(wanted && isatty(STDERR_FILENO) == 1) {}

CProgressBar::~CProgressBar() { Finish(); }

void CProgressBar::Set(int position) {
    position = std::clamp(position, 0, 100);
    if (!m_bEnabled || position == m_nPosition) return;
    m_nPosition = position;
    constexpr int kWidth = 40;
    // Rounds down: 99 fills 39 of the 40 cells, so a full bar means 100.
    const int filled = position * kWidth / 100;
    const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, '.');
    std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), position);
    std::fflush(stderr);
    m_bDrawn = true;
}

void CProgressBar::Finish() {
    if (m_bDrawn) std::fputc('\n', stderr);
    m_bDrawn = false;
    // No clamped position equals -1, so a later Set draws even at 0.
    m_nPosition = -1;
}
