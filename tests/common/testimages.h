#pragma once

#include "core/crc32.h"
#include "core/firmwareimage.h"

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QtEndian>

// Firmware images for the tests that drive whole updates.
namespace TestImages {

// Bytes from a seeded generator: a byte lost, doubled or moved shows.
inline QByteArray randomPayload(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray payload(size, Qt::Uninitialized);
    for (char& c : payload)
        c = static_cast<char>(random.bounded(256));
    return payload;
}

// A sound image: information block with magic, length, CRC-32, name and
// write mode, then the payload.
inline QByteArray makeImage(quint32 magic, const QByteArray& payload, bool onePass = true,
                            quint32 bootSize = 0, const QByteArray& name = QByteArray())
{
    QByteArray image(int(FirmwareImage::kInfoSize), '\0');
    qToLittleEndian<quint32>(magic, image.data() + FirmwareImage::kMagicOffset);
    qToLittleEndian<quint32>(quint32(payload.size()), image.data() + FirmwareImage::kLengthOffset);
    qToLittleEndian<quint32>(CRC32::crc(CRC32::kPreset, payload),
                             image.data() + FirmwareImage::kCrcOffset);
    image.replace(FirmwareImage::kNameOffset, name.size(), name);
    image[FirmwareImage::kOnePassOffset] = onePass ? 1 : 0;
    qToLittleEndian<quint32>(bootSize, image.data() + FirmwareImage::kBootSizeOffset);
    return image + payload;
}

inline bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace TestImages
