// The device-information record decoded from what a bootloader answered: the
// HID bootloader's answer report, the NX260's 68-byte record, and the NX-40
// VORN / DeckHand information frame found in a reply.
#include "protocol/firmwareinfo.h"
#include "protocol/hidbootprotocol.h"
#include "protocol/nx40protocol.h"
#include "updater/hidreportlink.h"

#include <QtEndian>

#include <cstdlib>
#include <cstring>

namespace {

// The record holds the bytes that arrived, in order, and zeros after them.
void checkRecord(const QByteArray& bytes)
{
    const QByteArray record = FirmwareInfo::fromBytes(bytes).toBytes();
    const QByteArray expected =
        bytes.left(FirmwareInfo::kSize) +
        QByteArray(FirmwareInfo::kSize - qMin<qsizetype>(bytes.size(), FirmwareInfo::kSize), '\0');
    if (record != expected)
        std::abort();
}

// The HID bootloader's answer report: the record is bytes 6 to 63 of an
// answer of at least 64 bytes, zeros after them; a shorter answer gives the
// no record (read as the empty one, all zeros), and bytes beyond the report
// do not count.
void checkHidAnswer(const QByteArray& answer)
{
    const QByteArray record =
        HidReportLink::recordFromAnswer(answer).value_or(FirmwareInfo::empty()).toBytes();
    QByteArray expected(FirmwareInfo::kSize, '\0');
    if (answer.size() >= HidBootProtocol::kInfoAnswerLength) {
        const QByteArray carried =
            answer.mid(HidBootProtocol::kInfoAnswerOffset,
                       HidBootProtocol::kInfoAnswerLength - HidBootProtocol::kInfoAnswerOffset);
        expected.replace(0, carried.size(), carried);
    }
    if (record != expected)
        std::abort();
}

// A reply yields a record only through a whole information frame, and the
// record's numbers come from that frame's payload.
void checkInformationFrame(const QByteArray& reply)
{
    Nx40Frame frame;
    if (!Nx40Protocol::findInformationFrame(reply, &frame))
        return;
    if (!Nx40Protocol::isInformationFrame(frame))
        std::abort();
    const QByteArray wire = Nx40Frame::encode(frame.code, frame.payload);
    if (!reply.contains(wire))
        std::abort();
    const FirmwareInfo info = Nx40Protocol::informationFrom(frame);
    // Whatever the payload says, no number reads from outside of it: the
    // magic is some 4 bytes of the payload.
    bool found = false;
    for (qsizetype at = 0; at + 4 <= frame.payload.size() && !found; ++at)
        found = qFromLittleEndian<quint32>(frame.payload.constData() + at) == info.magic;
    if (!found)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    checkRecord(bytes);
    checkHidAnswer(bytes);
    checkInformationFrame(bytes);
    return 0;
}
