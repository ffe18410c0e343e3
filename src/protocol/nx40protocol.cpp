/*
 * Recognises the devices of this family by name, picks the baud rate for their port and interprets
 * the bootloader's frames. Names are matched against one table. Nx40Frame and Nx40FrameReader
 * build frames and cut them out of the bytes; the functions here decide by code and payload size
 * what a frame means.
 */
#include "nx40protocol.h"

#include "hidbootprotocol.h"

#include <QtEndian>

namespace Nx40Protocol {

namespace {

// Information answer fields: their FirmwareInfo offset plus 7 within the
// frame, plus 4 within the payload (which starts at frame byte 3).
constexpr int kInfoPayloadShift = 4;
// What a bootloader of the family adds to its application's name.
const char kBootloaderMark[] = " BOOT";

} // namespace

const char kBootCommand[] = "\n\rBOOTLOADER\n";
const char kIdentifyRequest[] = "\r\nVER\r\n";

const Member kMembers[4] = {
    {"NX-40 VORN", "NX-40 VORN", kVornApplicationBaudRate},
    {"NX-40.VORN", "NX-40.VORN", kVornApplicationBaudRate},
    {"DeckHand_Plexo", "DeckHand Plexo", kDeckHandApplicationBaudRate},
    {"DeckHand_Turnlink", "DeckHand Turnlink", kDeckHandApplicationBaudRate},
};

const char kBootloaderName[] = "NX-40 VORN BOOT";
const char kBootloaderLabel[] = "NX-40 VORN";

namespace {

// Case-sensitive search anywhere in the name, so other text may surround it. The pointer refers to
// the static table and is null when no entry matches.
const Member* memberNamedIn(const QString& systemName)
{
    for (const Member& member : kMembers) {
        if (systemName.contains(QLatin1String(member.reply)))
            return &member;
    }
    return nullptr;
}

} // namespace

bool isFamilyMember(const QString& systemName)
{
    return memberNamedIn(systemName) != nullptr;
}

qint32 baudRateFor(const QString& systemName)
{
    const Member* member = memberNamedIn(systemName);
    if (!member)
        return 0;
    // The bootloader's name contains the application's, so the longer form is tested first: "NX-40
    // VORN BOOT" gives 115200, "NX-40 VORN" gives 38400.
    if (systemName.contains(QLatin1String(member->reply) + QLatin1String(kBootloaderMark)))
        return kBootloaderBaudRate;
    return member->applicationRate;
}

QByteArray frame(quint8 command, const QByteArray& payload)
{
    return Nx40Frame::encode(command, payload);
}

bool isAcknowledgement(const QByteArray& bytes)
{
    Nx40FrameReader reader;
    reader.append(bytes);
    Nx40Frame first;
    // Only the first intact frame counts; an acknowledgement behind another frame gives false.
    return reader.takeFrame(&first) && first.code == HidBootProtocol::BL_CMD_OK;
}

bool isInformationFrame(const Nx40Frame& frame)
{
    return frame.code == HidBootProtocol::BL_CMD_DATA &&
           frame.payload.size() == kInfoAnswerSize - Nx40Frame::kOverhead;
}

FirmwareInfo informationFrom(const Nx40Frame& frame)
{
    FirmwareInfo info = FirmwareInfo::empty();
    if (!isInformationFrame(frame))
        return info;
    auto field = [&frame](int recordOffset) {
        return qFromLittleEndian<quint32>(frame.payload.constData() + recordOffset +
                                          kInfoPayloadShift);
    };
    // Record offset 20, for example, is read from payload bytes 24 to 27. The check above
    // guarantees 60 payload bytes, and the last read ends before byte 32.
    info.magic = field(0);
    info.major = field(8);
    info.minor = field(12);
    info.sn = field(20);
    info.rev = field(24);
    return info;
}

bool takeInformationFrame(Nx40FrameReader& reader, Nx40Frame* frame, Nx40FrameReader::Input input)
{
    // Frames of other kinds are consumed on the way, and on false `frame` may hold the last of
    // them.
    while (reader.takeFrame(frame, input)) {
        if (isInformationFrame(*frame))
            return true;
    }
    return false;
}

bool findInformationFrame(const QByteArray& reply, Nx40Frame* frame)
{
    Nx40FrameReader reader;
    reader.append(reply);
    // A local frame leaves the caller's untouched when nothing is found.
    Nx40Frame candidate;
    if (!takeInformationFrame(reader, &candidate, Nx40FrameReader::Input::Ended))
        return false;
    if (frame)
        *frame = candidate;
    return true;
}

} // namespace Nx40Protocol
