#pragma once

#include <QtGlobal>

// The analyzers behind a USB-serial converter whose bootloader speaks a byte
// protocol on the application's own port, at one rate for both.
namespace Nx260Protocol {

constexpr qint32 kBaudRate = 115200;

// Makes the application start its bootloader (a line feed, no carriage return).
inline constexpr char kBootCommand[] = "BOOTLOADER\n";
// The bootloader answers with its 68-byte information record.
inline constexpr char kInfoRequest[] = "1";
// Starts a write: a return code, then one after each block of image bytes.
inline constexpr char kWriteCommand[] = "3";
// Image bytes per block; a shorter block ends the image. The write command
// and every block are answered with one byte: 0 for success, else the
// device's error code.
constexpr int kBlockSize = 512;

} // namespace Nx260Protocol
