// The version query's URL: whatever strings a device or the system reports,
// each value must reach the service exactly as it was, and no value may add,
// drop or rename a parameter. The query is decoded here the way a web service
// reads a form query ("+" is a blank, "%XX" a byte, the bytes UTF-8).
#include "core/firmwarequery.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QList>
#include <QPair>

#include <cstdlib>

namespace {

// The first input byte says how the strings are read: as UTF-8 (what most
// sources give) or as raw UTF-16 units, lone surrogates included.
QString consumeString(FuzzedDataProvider& input, bool utf16)
{
    const std::string bytes = input.ConsumeRandomLengthString(80);
    if (!utf16)
        return QString::fromStdString(bytes);
    return QString(reinterpret_cast<const QChar*>(bytes.data()), qsizetype(bytes.size() / 2));
}

QByteArray formDecoded(QByteArray text)
{
    text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(text);
}

QList<QPair<QByteArray, QByteArray>> parameters(const QUrl& url)
{
    QList<QPair<QByteArray, QByteArray>> result;
    const QByteArray encoded = url.toEncoded();
    const qsizetype query = encoded.indexOf('?');
    if (query < 0)
        return result;
    for (const QByteArray& item : encoded.mid(query + 1).split('&')) {
        const qsizetype equals = item.indexOf('=');
        if (equals < 0)
            result.append({formDecoded(item), QByteArray()});
        else
            result.append({formDecoded(item.left(equals)), formDecoded(item.mid(equals + 1))});
    }
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const bool utf16 = input.ConsumeBool();
    FirmwareQuery::Values values;
    QString* const fields[] = {&values.model,   &values.serial,   &values.revision,
                               &values.os,      &values.cpu,      &values.language,
                               &values.program, &values.firmware, &values.statistics};
    for (QString* field : fields)
        *field = consumeString(input, utf16);

    const QUrl url =
        FirmwareQuery::buildUrl(QUrl(QStringLiteral("https://firmware.example/fermlink/")), values);
    if (!url.isValid() || url.host() != QLatin1String("firmware.example") ||
        url.path() != QLatin1String("/fermlink/getfirmware") || url.hasFragment())
        std::abort();

    QList<QPair<QByteArray, QByteArray>> expected = {
        {"app", "fermlink"},
        {"model", values.model.toUtf8()},
        {"sn", values.serial.toUtf8()},
        {"revision", values.revision.toUtf8()},
        {"os", values.os.toUtf8()},
        {"cpu", values.cpu.toUtf8()},
        {"lang", values.language.toUtf8()},
        {"sw", values.program.toUtf8()},
        {"fw", values.firmware.toUtf8()},
    };
    if (!values.statistics.isEmpty())
        expected.append({"info", values.statistics.toUtf8()});
    if (parameters(url) != expected)
        std::abort();
    return 0;
}
