#include "firmwareimage.h"

#include "crc32.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <array>

namespace {

using namespace ModelMagic;

// Every model magic, in the order of the maker's table.
constexpr std::array<quint32, 51> kAllMagics = {
    NX260Z,         NX260Z2,    HIDKADE,   HID45z,  NX65BLE, NX65R2,     HID,     INTERNALNX260Z,
    WAND260,        WANDPLUS,   WANDULTRA, WAND520, OSTRAND, NX40VORN,   NX2400Z, NX3300Z,
    NX680Z,         NX1700Z,    NX1700ZSE, VORNII,  GLANCE,  GLANCEEINK, TUNEX,   BRANDLE,
    SUPPLY_520,     SUPPLY_640, QV1c07,    QV3d18,  QV5e29,  QV7a3b,     QV9b4c,  QVb05d,
    QVc16e,         QVd27f,     QVe380,    QVf491,  QV05a2,  QV16b3,     QV27c4,  QV38d5,
    QV49e6,         QV5af7,     QV6b08,    QV7c19,  QV8d2a,  QV9e3b,     QVaf4c,  DECKHAND_TURNLINK,
    DECKHAND_PLEXO, PAIRO,      PAIRO_U};

bool inTable(quint32 magic)
{
    return std::find(kAllMagics.begin(), kAllMagics.end(), magic) != kAllMagics.end();
}

quint32 readLe32(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// The check's messages, in the order of CheckResult.
const char kContext[] = "FirmwareImage";
const char* const kCheckMessages[] = {
    "",
    QT_TRANSLATE_NOOP("FirmwareImage", "Firmware file can not open"),
    QT_TRANSLATE_NOOP("FirmwareImage", "Firmware file is too short."),
    QT_TRANSLATE_NOOP("FirmwareImage", "Firmware file has wrong format"),
    QT_TRANSLATE_NOOP("FirmwareImage", "Firmware file has wrong length."),
    QT_TRANSLATE_NOOP("FirmwareImage", "Firmware file has wrong CRC."),
};

} // namespace

std::optional<FirmwareImage::Header> FirmwareImage::readHeader(const QByteArray& image)
{
    if (image.size() < qsizetype(kInfoSize))
        return std::nullopt;
    Header header;
    header.magic = readLe32(image, kMagicOffset);
    header.length = readLe32(image, kLengthOffset);
    header.crc = readLe32(image, kCrcOffset);
    header.name = image.mid(kNameOffset, kNameSize);
    header.onePass = image.at(kOnePassOffset) != 0;
    header.bootSize = readLe32(image, kBootSizeOffset);
    return header;
}

FirmwareImage::CheckResult FirmwareImage::checkBytes(const QByteArray& image)
{
    return checkBytes(image, payloadCrc(image));
}

FirmwareImage::CheckResult FirmwareImage::checkBytes(const QByteArray& image, quint32 payloadCrc)
{
    const std::optional<Header> header = readHeader(image);
    if (!header)
        return CheckResult::TooShort;
    if (!ModelMagic::isImageMagic(header->magic))
        return CheckResult::WrongFormat;
    if (qint64(header->length) != qint64(image.size()) - qint64(kInfoSize))
        return CheckResult::WrongLength;
    if (payloadCrc != header->crc)
        return CheckResult::WrongCrc;
    return CheckResult::Ok;
}

quint32 FirmwareImage::payloadCrc(const QByteArray& image)
{
    if (image.size() < qsizetype(kInfoSize))
        return 0;
    // The payload is read where it lies: an image is not copied for it.
    return CRC32::crc(CRC32::kPreset, QByteArrayView(image).sliced(kInfoSize));
}

FirmwareImage::CheckResult FirmwareImage::checkFile(const QString& path, QByteArray* contents)
{
    if (contents)
        contents->clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return CheckResult::CannotOpen;
    // The information block decides first, as the check's order has it: a
    // file that is no image, or whose size disagrees with its own length
    // field, is refused before its payload is read. Someone may pick a disk
    // image or a video by mistake, larger than memory.
    QByteArray bytes = file.read(kInfoSize);
    const std::optional<Header> header = readHeader(bytes);
    if (!header)
        return CheckResult::TooShort;
    if (!ModelMagic::isImageMagic(header->magic))
        return CheckResult::WrongFormat;
    // A pipe has no size to compare: its bytes are read and then judged.
    if (!file.isSequential() && file.size() - qint64(kInfoSize) != qint64(header->length))
        return CheckResult::WrongLength;
    bytes += file.readAll();
    const CheckResult result = checkBytes(bytes);
    if (contents && result == CheckResult::Ok)
        *contents = bytes;
    return result;
}

const char* FirmwareImage::checkMessage(CheckResult result)
{
    return kCheckMessages[static_cast<int>(result)];
}

QString FirmwareImage::checkMessageText(CheckResult result)
{
    return QCoreApplication::translate(kContext, checkMessage(result));
}

bool ModelMagic::isImageMagic(quint32 magic)
{
    return magic != INTERNALNX260Z && inTable(magic);
}

bool ModelMagic::isDeviceMagic(quint32 magic)
{
    return magic != NX260Z && inTable(magic);
}

bool ModelMagic::nameMatches(const QByteArray& imageName, const QString& deviceName)
{
    // Qt 6 keeps NUL bytes as U+0000 characters: the text does not end there.
    const QString text = QString::fromUtf8(imageName);
    QString firstLine = text.section(QLatin1Char('\n'), 0, 0);
    firstLine.remove(QStringLiteral("-ORBIT"));
    // Every name contains the empty text: a name that names no model must
    // not fit every device.
    return !firstLine.isEmpty() && deviceName.contains(firstLine);
}

QString ModelMagic::versionText(quint32 magic, quint32 major, quint32 minor, quint8 tunexVersion)
{
    if (magic != TUNEX)
        return QStringLiteral("%1.%2").arg(major).arg(minor);
    if (tunexVersion == 0)
        return QStringLiteral("--");
    return QStringLiteral("%1.%2")
        .arg(tunexVersion / 100 + 1)
        .arg(tunexVersion % 100, 2, 10, QLatin1Char('0'));
}

bool ModelMagic::imageFitsDevice(quint32 imageMagic, quint32 deviceMagic, bool viaHidBootloader,
                                 const QByteArray& imageName, const QString& deviceName)
{
    if (imageMagic == NX260Z)
        return deviceMagic == INTERNALNX260Z;
    if (imageMagic == HID)
        return viaHidBootloader && nameMatches(imageName, deviceName);
    return deviceMagic == imageMagic;
}
