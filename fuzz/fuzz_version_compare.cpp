// The comparison of the device's firmware version with the service's. The
// input is the two texts, each ended by a backslash and one more byte
// (FuzzedDataProvider's string format: "1.2\ 1.3").
#include "core/firmwarequery.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QRegularExpression>

#include <cstdlib>

namespace {

bool isPlainVersion(const QString& text)
{
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9]{1,9}\\.[0-9]{1,9}")));
    return plain.match(text).hasMatch();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QString device = QString::fromStdString(input.ConsumeRandomLengthString(64));
    const QString service = QString::fromStdString(input.ConsumeRandomLengthString(64));

    const bool newer = FirmwareQuery::hasDeviceOldestVer(device, service);
    // No version is newer than itself.
    if (FirmwareQuery::hasDeviceOldestVer(device, device) ||
        FirmwareQuery::hasDeviceOldestVer(service, service))
        std::abort();
    // A service version that is not "major.minor" is shown as given but never
    // offered as newer.
    if (newer && !isPlainVersion(service))
        std::abort();
    // Between two proper versions at most one way round is newer, and one is
    // when they differ as numbers.
    if (isPlainVersion(device) && isPlainVersion(service)) {
        const bool older = FirmwareQuery::hasDeviceOldestVer(service, device);
        if (newer && older)
            std::abort();
        const QStringList d = device.split(QLatin1Char('.'));
        const QStringList s = service.split(QLatin1Char('.'));
        const bool sameNumbers = d[0].toInt() == s[0].toInt() && d[1].toInt() == s[1].toInt();
        if (!sameNumbers && newer == older)
            std::abort();
    }
    return 0;
}
