#pragma once

#include "firmwareinfo.h"
#include "nx40frame.h"

#include <QByteArray>
#include <QString>

// The small serial devices: the NX-40 VORN analyzer and the DeckHand
// accessories. Their applications answer an identification request at
// their own rate and leave for their bootloader on a text command; the
// bootloader speaks CRC-guarded frames (see Nx40Frame) at 115200 baud, with
// the HID bootloader's command and answer codes.
namespace Nx40Protocol {

constexpr qint32 kBootloaderBaudRate = 115200;
constexpr qint32 kVornApplicationBaudRate = 38400;
constexpr qint32 kDeckHandApplicationBaudRate = 9600;
// Image bytes carried by one data frame.
constexpr int kPayloadPerFrame = 64;
// The information answer as it goes on the wire, frame bytes included.
constexpr int kInfoAnswerSize = 64;

// Makes the application start its bootloader.
extern const char kBootCommand[];
// Asks the application who it is; its answer names the family member.
extern const char kIdentifyRequest[];

// One member of the family as it names itself.
struct Member
{
    const char* reply;      // looked for in the answer to the identification request
    const char* label;      // the device type shown to the user
    qint32 applicationRate; // the rate its application listens at
};
// Checked in this order; the first one found in an answer decides.
extern const Member kMembers[4];
// The bootloader's own name for itself, and the type shown for it.
extern const char kBootloaderName[];
extern const char kBootloaderLabel[];

// True for a serial device of this family (its application or bootloader),
// by the name it was found under.
bool isFamilyMember(const QString& systemName);
// The rate to open a port of `systemName` at; 0 when the name is not one
// of the family's (the port keeps its rate).
qint32 baudRateFor(const QString& systemName);

// The frames as they go on the wire.
QByteArray frame(quint8 command, const QByteArray& payload = QByteArray());
// True when the first frame in `bytes` is an acknowledgement.
bool isAcknowledgement(const QByteArray& bytes);
// The answer to the information request, cut out by Nx40FrameReader: the
// 64-byte frame with answer code BL_CMD_DATA.
bool isInformationFrame(const Nx40Frame& frame);
// The record an information frame carries; the other fields stay 0.
FirmwareInfo informationFrom(const Nx40Frame& frame);
// Takes frames from `reader` until the information frame; frames of other
// kinds answer nothing that was asked.
bool takeInformationFrame(Nx40FrameReader& reader, Nx40Frame* frame,
                          Nx40FrameReader::Input input);
// Looks for the information frame in a whole reply read at once (noise
// around it allowed); stores it in `frame` when one is given.
bool findInformationFrame(const QByteArray& reply, Nx40Frame* frame = nullptr);

} // namespace Nx40Protocol
