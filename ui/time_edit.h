// The main window's time fields, to a tenth of a second. The field shows HH:MM:SS.d and takes
// a time as people type it: "12.3" seconds, "1:05" minutes and seconds, "1:02:03.4" (one Tab
// stop a field). A time typed is taken as it becomes one; the text is set right when the field
// is left or Enter is pressed, where a text that is no time is reported and the field shows its
// time again. The arrows step the part under the cursor (the tenth by a tenth), within the
// field's range.
#pragma once

#include <QAbstractSpinBox>
#include <QString>
#include <cstdint>
#include <optional>

class CTenthsTimeEdit : public QAbstractSpinBox {
    Q_OBJECT

  public:
    explicit CTenthsTimeEdit(QWidget* parent = nullptr);

    int32_t Tenths() const { return m_nTenths; }
    // Shows `tenths`, kept within the range; TenthsChanged follows when the time changed.
    void SetTenths(int32_t tenths);
    void SetTenthsRange(int32_t first, int32_t last);
    int32_t Minimum() const { return m_nMinimum; }
    int32_t Maximum() const { return m_nMaximum; }

    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void TenthsChanged(int32_t tenths);
    // The field was left with `text`, which is not a time; it shows its time again.
    void NotATime(const QString& text);

  protected:
    StepEnabled stepEnabled() const override;

  private:
    void OnTextEdited(const QString& text);
    // Takes the text typed as the field's time, or reports that it is none.
    void OnEditingFinished();
    void SetValue(int32_t tenths, bool showText);

    int32_t m_nTenths = 0;
    int32_t m_nMinimum = 0;
    int32_t m_nMaximum = 0;
    std::optional<int32_t> m_nBeforeTyping;  // the time when the typing under way began
};

// "HH:MM:SS.d", as the field shows a time in tenths of a second.
QString TimeFieldText(int32_t tenths);
