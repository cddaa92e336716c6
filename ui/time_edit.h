// The main window's time fields: HH:mm:ss.z, to a tenth of a second. Typing "5" after the
// point means half a second; the arrows step the section under the cursor, tenths by a tenth.
#pragma once

#include <QTimeEdit>
#include <cstdint>

class CTenthsTimeEdit : public QTimeEdit {
    Q_OBJECT

  public:
    explicit CTenthsTimeEdit(QWidget* parent = nullptr);

    int32_t Tenths() const;
    void SetTenths(int32_t tenths);
    void SetTenthsRange(int32_t first, int32_t last);

    void stepBy(int steps) override;
};

// A time of day as tenths of a second since midnight, and back.
int32_t TenthsOfTime(const QTime& time);
QTime TimeOfTenths(int32_t tenths);
