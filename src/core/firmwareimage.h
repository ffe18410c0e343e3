#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Firmware images: a 512-byte information block followed by the payload that
// an updater writes into the device. All numbers are 32-bit little-endian.
//
//   offset   0  magic      model magic number (see ModelMagic)
//   offset   4  len        payload length in bytes
//   offset   8  readCrc    CRC-32 of the payload
//   offset  12  buffName   64 bytes of model name text, UTF-8
//   offset 507  old_ble    not 0: write the payload in one pass
//   offset 508  boot_size  length of the first pass when old_ble is 0
//   offset 512  payload
//
// The rules that decide whether an image is sound and whether it fits a
// device live here once; the pages only call them and show the outcome.
namespace FirmwareImage {

inline constexpr quint32 kInfoSize = 512;
// The information block and the most payload its 32-bit length field can
// name: no file longer than this can pass the check.
inline constexpr qint64 kLargestImageBytes = qint64(kInfoSize) + 0xFFFFFFFF;
inline constexpr int kMagicOffset = 0;
inline constexpr int kLengthOffset = 4;
inline constexpr int kCrcOffset = 8;
inline constexpr int kNameOffset = 12;
inline constexpr int kNameSize = 64;
inline constexpr int kOnePassOffset = 507;
inline constexpr int kBootSizeOffset = 508;

// The information block as stored; nothing here is checked yet.
struct Header
{
    quint32 magic = 0;
    quint32 length = 0;
    quint32 crc = 0;
    QByteArray name;      // the whole 64-byte buffName field
    bool onePass = false; // old_ble != 0
    quint32 bootSize = 0; // the whole 32-bit field
};

// The header of image, or nothing when image is shorter than the
// information block, so that no caller reads beyond a short buffer.
std::optional<Header> readHeader(const QByteArray& image);

// Outcome of the image check, in the order the steps run: the first failing
// step decides.
enum class CheckResult { Ok, CannotOpen, TooShort, WrongFormat, WrongLength, WrongCrc };

// The image check on bytes, whatever their source (a picked file, a
// remembered one, a download): accepted magic, length, CRC-32 of the payload.
CheckResult checkBytes(const QByteArray& image);
// The same with the CRC-32 of the payload computed already (payloadCrc()),
// so that a caller can compute it away from a thread that must stay free.
CheckResult checkBytes(const QByteArray& image, quint32 payloadCrc);
// CRC-32 of everything after the information block; 0 for an image shorter
// than that block.
quint32 payloadCrc(const QByteArray& image);

// The image check on the file at path. The payload is read only when the
// information block and the file's size agree, so a huge file that is no
// image costs one block. When contents is given it receives exactly the
// bytes that passed the check, and stays empty otherwise.
CheckResult checkFile(const QString& path, QByteArray* contents = nullptr);

// The message for result as untranslated source text (empty for Ok), and
// translated (context "FirmwareImage") as the user reads it.
const char* checkMessage(CheckResult result);
QString checkMessageText(CheckResult result);

} // namespace FirmwareImage

// The model magic numbers. Images carry one in their information block,
// devices report one in their information record. Two entries are
// one-sided: NX-260 ORBIT images carry NX260Z while the device reports
// INTERNALNX260Z.
namespace ModelMagic {

inline constexpr quint32 NX260Z = 0xFE02A185;
inline constexpr quint32 NX260Z2 = 0x5C622302;
inline constexpr quint32 HIDKADE = 0x87651388;
inline constexpr quint32 HID45z = 0x5C623501;
inline constexpr quint32 NX65BLE = 0x5C720A02;
inline constexpr quint32 NX65R2 = 0x20231121;
inline constexpr quint32 HID = 0x5C620202; // generic HID image, paired by model name
inline constexpr quint32 INTERNALNX260Z = 0x87654321;
inline constexpr quint32 WAND260 = 0x3AC12D95;
inline constexpr quint32 WANDPLUS = 0x3AC12D96;
inline constexpr quint32 WANDULTRA = 0x4E9FE6AA;
inline constexpr quint32 WAND520 = 0x436B3F46;
inline constexpr quint32 OSTRAND = 0x4F5701AA;
inline constexpr quint32 NX40VORN = 0x5C623002;
inline constexpr quint32 NX2400Z = 0x1A2B3C4D;
inline constexpr quint32 NX3300Z = 0x22EE55BC;
inline constexpr quint32 NX680Z = 0xE4AB9365;
inline constexpr quint32 NX1700Z = 0x2CF17408;
inline constexpr quint32 NX1700ZSE = 0x2CF17409;
inline constexpr quint32 VORNII = 0x20214001;
inline constexpr quint32 GLANCE = 0x20214003;
inline constexpr quint32 GLANCEEINK = 0x20214004;
inline constexpr quint32 TUNEX = 0xA9BACBDC;
inline constexpr quint32 BRANDLE = 0x9F3E17AB;
inline constexpr quint32 SUPPLY_520 = 0x20230710;
inline constexpr quint32 SUPPLY_640 = 0x20240104;
inline constexpr quint32 QV1c07 = 0x85AD5561;
inline constexpr quint32 QV3d18 = 0x44A097EE;
inline constexpr quint32 QV5e29 = 0x5E02C039;
inline constexpr quint32 QV7a3b = 0xEADB4E84;
inline constexpr quint32 QV9b4c = 0x271BD903;
inline constexpr quint32 QVb05d = 0xE14CA097;
inline constexpr quint32 QVc16e = 0x738FF582;
inline constexpr quint32 QVd27f = 0xF2E5EC29;
inline constexpr quint32 QVe380 = 0x5133676F;
inline constexpr quint32 QVf491 = 0x55C0FFB6;
inline constexpr quint32 QV05a2 = 0x5FA9411B;
inline constexpr quint32 QV16b3 = 0xDE451773;
inline constexpr quint32 QV27c4 = 0x65EB5C15;
inline constexpr quint32 QV38d5 = 0xE2CF3B30;
inline constexpr quint32 QV49e6 = 0x932431A5;
inline constexpr quint32 QV5af7 = 0x3147662F;
inline constexpr quint32 QV6b08 = 0x2D7560CD;
inline constexpr quint32 QV7c19 = 0x8887FE83;
inline constexpr quint32 QV8d2a = 0x0B420043;
inline constexpr quint32 QV9e3b = 0xC66FC52C;
inline constexpr quint32 QVaf4c = 0x996DACB8;
inline constexpr quint32 DECKHAND_TURNLINK = 0x7483B2D0;
inline constexpr quint32 DECKHAND_PLEXO = 0x7592A8FC;
inline constexpr quint32 PAIRO = 0x987654AB;
inline constexpr quint32 PAIRO_U = 0x96B54A87;

// An image with this magic passes the image check (every value but
// INTERNALNX260Z).
bool isImageMagic(quint32 magic);

// A device reporting this magic is a known model (every value but NX260Z);
// 0, what a silent device yields, is not.
bool isDeviceMagic(quint32 magic);

// The name test for generic HID images: the first line of the image's
// 64-byte name field, without any "-ORBIT", must occur in the device's model
// name. NUL bytes stay in the text, so a padded name without a line feed
// does not match; an empty remainder matches no name.
bool nameMatches(const QByteArray& imageName, const QString& deviceName);

// Whether an image may be written into a device. imageName is the image's
// name field and deviceName the device's model name; both matter only for
// generic HID images, which fit only a device handled by the HID bootloader
// updater (viaHidBootloader) and only when the name test succeeds.
bool imageFitsDevice(quint32 imageMagic, quint32 deviceMagic, bool viaHidBootloader,
                     const QByteArray& imageName, const QString& deviceName);

// The firmware version as a device of `magic` reports it: "major.minor",
// except for a TUNEX, whose version is the byte its application gave before
// the reset (`tunexVersion`; "--" when it gave none).
QString versionText(quint32 magic, quint32 major, quint32 minor, quint8 tunexVersion);

} // namespace ModelMagic
