// The NX-40 VORN / DeckHand frame reader, fed the way a serial port delivers:
// in pieces of any size. The first input byte chooses the piece size.
#include "protocol/crc8.h"
#include "protocol/nx40frame.h"

#include <QList>

#include <cstdlib>

namespace {

QList<Nx40Frame> framesOf(Nx40FrameReader& reader)
{
    QList<Nx40Frame> frames;
    Nx40Frame frame;
    while (reader.takeFrame(&frame)) {
        frames.append(frame);
        frame = Nx40Frame();
    }
    return frames;
}

bool sameFrames(const QList<Nx40Frame>& a, const QList<Nx40Frame>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].code != b[i].code || a[i].payload != b[i].payload)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 16;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1),
                           static_cast<qsizetype>(size - 1));

    Nx40FrameReader whole;
    whole.append(bytes);
    const QList<Nx40Frame> atOnce = framesOf(whole);

    Nx40FrameReader pieces;
    QList<Nx40Frame> inPieces;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        pieces.append(bytes.mid(at, piece));
        inPieces += framesOf(pieces);
    }
    // How the bytes were cut up changes nothing.
    if (!sameFrames(atOnce, inPieces) || whole.pending() != pieces.pending())
        std::abort();

    qsizetype taken = 0;
    for (const Nx40Frame& frame : atOnce) {
        // Every frame taken is a frame that arrived, whole and with its CRC.
        if (frame.payload.size() > Nx40Frame::kMaxPayload)
            std::abort();
        const QByteArray wire = Nx40Frame::encode(frame.code, frame.payload);
        if (!bytes.contains(wire))
            std::abort();
        taken += wire.size();
    }
    // Each byte was taken, dropped or is still pending, once.
    if (taken + whole.droppedBytes() + whole.pending().size() != bytes.size())
        std::abort();
    // What is left cannot be a frame yet: it starts with the start byte and
    // is shorter than the frame its length byte announces.
    const QByteArray rest = whole.pending();
    if (!rest.isEmpty()) {
        if (quint8(rest.at(0)) != Nx40Frame::kStart)
            std::abort();
        if (rest.size() >= 2 && rest.size() >= 2 + quint8(rest.at(1)))
            std::abort();
    }
    return 0;
}
