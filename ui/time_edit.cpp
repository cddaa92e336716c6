#include "ui/time_edit.h"

#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <algorithm>

#include "pipeline/settings.h"

namespace {

// The parts of "HH:MM:SS.d" by where they end, and what a step of each is worth in tenths.
struct TimePart {
    int end;
    int32_t tenths;
};
constexpr TimePart kParts[] = {{2, 36000}, {5, 600}, {8, 10}, {10, 1}};

}  // namespace

QString TimeFieldText(int32_t tenths) {
    const int32_t seconds = tenths / 10;
    return QStringLiteral("%1:%2:%3.%4")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

CTenthsTimeEdit::CTenthsTimeEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    lineEdit()->setText(TimeFieldText(0));
    connect(lineEdit(), &QLineEdit::textEdited, this, &CTenthsTimeEdit::OnTextEdited);
    connect(this, &QAbstractSpinBox::editingFinished, this, &CTenthsTimeEdit::OnEditingFinished);
}

void CTenthsTimeEdit::SetTenths(int32_t tenths) {
    m_nBeforeTyping.reset();
    SetValue(tenths, true);
}

void CTenthsTimeEdit::SetTenthsRange(int32_t first, int32_t last) {
    m_nMinimum = first;
    m_nMaximum = std::max(first, last);
    SetValue(m_nTenths, true);
}

void CTenthsTimeEdit::SetValue(int32_t tenths, bool showText) {
    const int32_t kept = std::clamp(tenths, m_nMinimum, m_nMaximum);
    if (showText && lineEdit()->text() != TimeFieldText(kept)) {
        const int cursor = lineEdit()->cursorPosition();
        lineEdit()->setText(TimeFieldText(kept));
        lineEdit()->setCursorPosition(cursor);
    }
    if (kept == m_nTenths) return;
    m_nTenths = kept;
    emit TenthsChanged(kept);
}

QValidator::State CTenthsTimeEdit::validate(QString& input, int&) const {
    // Any text may be typed on the way to a time; one that is none is said so when the field
    // is left, instead of keys being swallowed without a word.
    return ParseTypedTime(input.toStdString()) ? QValidator::Acceptable : QValidator::Intermediate;
}

void CTenthsTimeEdit::OnTextEdited(const QString& text) {
    if (!m_nBeforeTyping) m_nBeforeTyping = m_nTenths;
    // A time within the range counts at once, the text left as typed; a time beyond it waits
    // for the field to be left ("1" on the way to "12" must not be taken as the end).
    const std::optional<int32_t> typed = ParseTypedTime(text.toStdString());
    if (typed && *typed >= m_nMinimum && *typed <= m_nMaximum) SetValue(*typed, false);
}

void CTenthsTimeEdit::OnEditingFinished() {
    const std::optional<int32_t> before = m_nBeforeTyping;
    m_nBeforeTyping.reset();
    const QString text = lineEdit()->text();
    if (text == TimeFieldText(m_nTenths)) return;
    const std::optional<int32_t> typed = ParseTypedTime(text.toStdString());
    if (typed) {
        SetValue(*typed, true);
        return;
    }
    // Back to the time the field had before the typing began (the keys on the way may have
    // passed through times).
    SetValue(before.value_or(m_nTenths), true);
    lineEdit()->setText(TimeFieldText(m_nTenths));
    if (!text.trimmed().isEmpty()) emit NotATime(text);
}

void CTenthsTimeEdit::stepBy(int steps) {
    // A time still being typed is taken first, and stepped by the second; the field's own text
    // is stepped by the part the cursor is in.
    int32_t unit = 10;
    if (lineEdit()->text() == TimeFieldText(m_nTenths)) {
        const int cursor = lineEdit()->cursorPosition();
        for (const TimePart& part : kParts) {
            if (cursor <= part.end) {
                unit = part.tenths;
                break;
            }
        }
    } else if (const std::optional<int32_t> typed =
                   ParseTypedTime(lineEdit()->text().toStdString())) {
        SetValue(*typed, true);
        lineEdit()->setCursorPosition(kParts[2].end);
    }
    SetValue(m_nTenths + steps * unit, true);
}

QAbstractSpinBox::StepEnabled CTenthsTimeEdit::stepEnabled() const {
    StepEnabled enabled = StepNone;
    if (m_nTenths > m_nMinimum) enabled |= StepDownEnabled;
    if (m_nTenths < m_nMaximum) enabled |= StepUpEnabled;
    return enabled;
}

QSize CTenthsTimeEdit::sizeHint() const {
    ensurePolished();
    // Room for the widest time the field shows, as a spin box measures its text.
    const int width = fontMetrics().horizontalAdvance(TimeFieldText(0) + QLatin1Char(' ')) + 2;
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option,
                                     QSize(width, lineEdit()->sizeHint().height()), this);
}

QSize CTenthsTimeEdit::minimumSizeHint() const { return sizeHint(); }
