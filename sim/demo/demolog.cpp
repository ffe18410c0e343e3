#include "demolog.h"

#include "core/crc32.h"

#include <QByteArray>
#include <QTime>

#include <cstdio>
#include <mutex>

namespace DemoLog {

namespace {

std::mutex g_mutex;

} // namespace

void write(const QString& device, const QString& text)
{
    const QByteArray line =
        QStringLiteral("%1  %2: %3\n")
            .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz")), device, text)
            .toUtf8();
    std::lock_guard<std::mutex> guard(g_mutex);
    const QByteArray fileName = qgetenv("FERMLINK_DEMO_LOG");
    // Opened per line in append mode, so that lines of the program and of the
    // serial-device process land whole and in order in the one file.
    FILE* out = fileName.isEmpty() ? stderr : std::fopen(fileName.constData(), "a");
    if (!out)
        out = stderr;
    std::fwrite(line.constData(), 1, size_t(line.size()), out);
    std::fflush(out);
    if (out != stderr)
        std::fclose(out);
}

QString describe(const QByteArray& payload)
{
    const quint32 crc = CRC32::crc(CRC32::kPreset, payload);
    return QStringLiteral("%1 bytes, CRC-32 0x%2")
        .arg(payload.size())
        .arg(QString::number(crc, 16).toUpper().rightJustified(8, QLatin1Char('0')));
}

} // namespace DemoLog
