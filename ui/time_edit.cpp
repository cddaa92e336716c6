#include "ui/time_edit.h"

CTenthsTimeEdit::CTenthsTimeEdit(QWidget* parent) : QTimeEdit(parent) {
    // The format first: setting it afterwards would widen the range again.
    setDisplayFormat(QStringLiteral("HH:mm:ss.z"));
}

int32_t CTenthsTimeEdit::Tenths() const { return TenthsOfTime(time()); }

void CTenthsTimeEdit::SetTenths(int32_t tenths) { setTime(TimeOfTenths(tenths)); }

void CTenthsTimeEdit::SetTenthsRange(int32_t first, int32_t last) {
    setTimeRange(TimeOfTenths(first), TimeOfTenths(last));
}

void CTenthsTimeEdit::stepBy(int steps) {
    // The fraction's section would step by a millisecond, which the field cannot show.
    if (currentSection() == QDateTimeEdit::MSecSection) {
        const QTime stepped = time().addMSecs(steps * 100);
        // Stepping past midnight would wrap around to the other end of the day.
        if ((steps > 0 && stepped < time()) || (steps < 0 && stepped > time())) return;
        setTime(stepped < minimumTime()   ? minimumTime()
                : stepped > maximumTime() ? maximumTime()
                                          : stepped);
        return;
    }
    QTimeEdit::stepBy(steps);
}

int32_t TenthsOfTime(const QTime& time) { return QTime(0, 0).msecsTo(time) / 100; }

QTime TimeOfTenths(int32_t tenths) { return QTime(0, 0).addMSecs(tenths * 100); }
