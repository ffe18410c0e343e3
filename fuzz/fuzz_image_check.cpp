// The image check on bytes, as every image (picked file, remembered file,
// download) goes through it.
#include "core/crc32.h"
#include "core/firmwareimage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray image(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const FirmwareImage::CheckResult result = FirmwareImage::checkBytes(image);
    const std::optional<FirmwareImage::Header> header = FirmwareImage::readHeader(image);

    // An accepted image is exactly what its header says: an image magic,
    // the information block plus the payload length, and the payload's CRC.
    if (result == FirmwareImage::CheckResult::Ok) {
        if (!header || !ModelMagic::isImageMagic(header->magic))
            std::abort();
        if (quint64(image.size()) != quint64(FirmwareImage::kInfoSize) + header->length)
            std::abort();
        if (CRC32::crc(CRC32::kPreset, QByteArrayView(image).sliced(FirmwareImage::kInfoSize)) !=
            header->crc)
            std::abort();
    }
    // Only a buffer shorter than the information block has no header.
    if (header.has_value() != (size >= FirmwareImage::kInfoSize))
        std::abort();
    if (header && header->name.size() != FirmwareImage::kNameSize)
        std::abort();
    return 0;
}
