#include "serviceanswer.h"

#include <QXmlStreamReader>

std::optional<ServiceAnswer> parseServiceAnswer(const QByteArray& document, QString* refusal)
{
    // A streaming reader with a depth bound: a tree builder's time grows
    // faster than the square of the depth, and a document type declaration
    // could expand entities far beyond the answer's size.
    QXmlStreamReader xml(document);
    ServiceAnswer answer;
    QString* target = nullptr; // the value the current root child fills
    int depth = 0;
    QString why;
    while (!xml.atEnd() && why.isEmpty()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            why = QStringLiteral("document type declaration");
            break;
        case QXmlStreamReader::StartElement:
            if (++depth > kMaxServiceAnswerDepth) {
                why = QStringLiteral("nested deeper than %1 levels").arg(kMaxServiceAnswerDepth);
                break;
            }
            if (depth == 2) {
                const QStringView tag = xml.name();
                target = tag == QLatin1String("INFO")      ? &answer.info
                         : tag == QLatin1String("VERSION") ? &answer.version
                         : tag == QLatin1String("LINK")    ? &answer.link
                                                           : nullptr;
                if (target)
                    target->clear();
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 2)
                target = nullptr;
            --depth;
            break;
        case QXmlStreamReader::Characters:
            // Text of blanks alone between elements is layout.
            if (target && !xml.isWhitespace())
                target->append(xml.text());
            break;
        default:
            break;
        }
    }
    if (why.isEmpty() && xml.hasError())
        why = xml.errorString();
    if (!why.isEmpty()) {
        if (refusal)
            *refusal = why;
        return std::nullopt;
    }
    return answer;
}
