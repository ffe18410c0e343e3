#include "outsidetext.h"

namespace {

constexpr char32_t kLineFeed = 0x0A;
constexpr char32_t kCarriageReturn = 0x0D;
constexpr char32_t kTab = 0x09;
constexpr QChar kEllipsis(0x2026);

enum class Lines { Single, Multi };

QString visibleCodePoint(char32_t c)
{
    const QString hex = QString::number(uint(c), 16).toUpper().rightJustified(4, QLatin1Char('0'));
    return QStringLiteral("<U+") + hex + QLatin1Char('>');
}

// Characters that are shown as their code instead of as themselves.
bool mustBeMadeVisible(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:       // C0, DEL, C1
    case QChar::Other_Format:        // bidirectional controls, zero-width characters
    case QChar::Separator_Line:      // U+2028
    case QChar::Separator_Paragraph: // U+2029
        return true;
    default:
        return false;
    }
}

QString sanitized(const QString& text, Lines lines, int maxChars)
{
    QString out;
    out.reserve(qMin<qsizetype>(text.size(), maxChars) + 1);
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        // Whole code points are copied or replaced, so that a cut never
        // splits a surrogate pair.
        QString piece;
        const QChar unit = text.at(i);
        char32_t c = unit.unicode();
        if (unit.isHighSurrogate() && i + 1 < size && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text.at(i + 1));
            piece = text.mid(i, 2);
            ++i;
        } else if (unit.isSurrogate()) {
            piece = QChar(QChar::ReplacementCharacter);
        } else {
            piece = unit;
        }

        if (lines == Lines::Multi) {
            if (c == kCarriageReturn) {
                // CR LF is one line break; a lone CR is one as well.
                if (i + 1 < size && text.at(i + 1).unicode() == kLineFeed)
                    ++i;
                c = kLineFeed;
                piece = QChar(kLineFeed);
            } else if (QChar::category(c) == QChar::Separator_Line ||
                       QChar::category(c) == QChar::Separator_Paragraph) {
                c = kLineFeed;
                piece = QChar(kLineFeed);
            }
        }
        const bool keptLayout = lines == Lines::Multi && (c == kLineFeed || c == kTab);
        if (!keptLayout && mustBeMadeVisible(c))
            piece = visibleCodePoint(c);

        if (out.size() + piece.size() > maxChars) {
            out += kEllipsis;
            return out;
        }
        out += piece;
    }
    return out;
}

} // namespace

QString OutsideText::singleLine(const QString& text, int maxChars)
{
    return sanitized(text, Lines::Single, maxChars);
}

QString OutsideText::multiLine(const QString& text, int maxChars)
{
    return sanitized(text, Lines::Multi, maxChars);
}
