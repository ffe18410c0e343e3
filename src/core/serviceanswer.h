#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the firmware service answers to the version query: an XML document
// whose root holds VERSION, INFO and LINK elements. The values are the
// service's text as it was sent; show or log them only through OutsideText.
struct ServiceAnswer
{
    QString version;
    QString info;
    QString link;
};

// The answer's elements lie two levels deep; markup inside INFO adds a
// few. A deeper document is refused as malformed.
inline constexpr int kMaxServiceAnswerDepth = 16;

// Reads the service's document. Only the root's direct children count (the
// root's own name does not); an element's value is its whole text, nested
// elements' text included, and a later element replaces an earlier one.
// A malformed document, one nested deeper than kMaxServiceAnswerDepth, and
// one with a document type declaration are refused: nothing is returned and
// `refusal`, when given, says why.
std::optional<ServiceAnswer> parseServiceAnswer(const QByteArray& document,
                                                QString* refusal = nullptr);
