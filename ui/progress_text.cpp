/*
 * Turns frame counts and times into the progress window's wording; one clock format serves both
 * the elapsed time and the estimate, which TimeText joins.
 */
#include "ui/progress_text.h"

#include <algorithm>

namespace {

QString Clock(int64_t seconds) {
    const int64_t hours = seconds / 3600;
    // With hours the minutes wrap at 60 and get two digits: 3723 s gives "1:02:03", while 75 s
    // gives "1:15".
    const QString minutesAndSeconds =
        QStringLiteral("%1:%2")
            .arg(hours ? (seconds / 60 % 60) : seconds / 60, hours ? 2 : 1, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours ? QStringLiteral("%1:%2").arg(hours).arg(minutesAndSeconds) : minutesAndSeconds;
}

}  // namespace

QString StepText(RunStage stage, int32_t done, int32_t total) {
    if (stage == RunStage::Sizing) return QStringLiteral("Choosing the size that fits the budget");
    const QString what =
        stage == RunStage::Extracting ? QStringLiteral("Extracting") : QStringLiteral("Encoding");
    if (total < 1) return what + QStringLiteral(" frames");
    // The check above leaves total at least 1, as clamp needs its bounds in order.
    const int32_t working = std::clamp(done + 1, 1, total);
    return QStringLiteral("%1 frame %2 of %3").arg(what).arg(working).arg(total);
}

std::optional<int64_t> SecondsLeft(int64_t elapsedMs, int position) {
    // Also keeps a zero position out of the division below.
    if (position < 1 || elapsedMs < 0) return std::nullopt;
    if (position >= 100) return 0;
    // Rounded up: "about 0:00 left" while work remains would read as done.
    const int64_t leftMs = elapsedMs * (100 - position) / position;
    // 12500 ms at position 30 leaves 29166 ms, which becomes 30 s.
    return (leftMs + 999) / 1000;
}

QString ElapsedText(int64_t elapsedMs) {
    return Clock(std::max<int64_t>(elapsedMs, 0) / 1000) + QStringLiteral(" elapsed");
}

QString TimeText(int64_t elapsedMs, int position) {
    const QString elapsed = ElapsedText(elapsedMs);
    const std::optional<int64_t> left = SecondsLeft(elapsedMs, position);
    if (!left) return elapsed + QStringLiteral(", estimating the time left");
    return elapsed + QStringLiteral(", about %1 left").arg(Clock(*left));
}
