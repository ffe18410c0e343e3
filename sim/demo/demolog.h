#pragma once

// What the demo's simulated devices report about themselves, one line per
// event, so that a newcomer can watch a device receive its image. Lines go to
// the file named by FERMLINK_DEMO_LOG (appended; several processes may share
// it) or, without it, to stderr.

#include <QString>

namespace DemoLog {

void write(const QString& device, const QString& text);

// "65536 bytes, CRC-32 0x1A2B3C4D": the figures an image's information
// block holds for its payload, for comparing with what a device received.
QString describe(const QByteArray& payload);

} // namespace DemoLog
