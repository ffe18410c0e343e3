// The manual port dialog's probe: does a whole reply, read at once, hold the
// bootloader's information answer? The input is noise before, the answer's
// payload and noise after; the answer must be found unless a frame the
// reader took before it overlaps it (a stray start byte whose bytes happen to
// form a frame with a correct CRC).
#include "protocol/hidbootprotocol.h"
#include "protocol/nx40protocol.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>

namespace {

constexpr int kPayloadSize = Nx40Protocol::kInfoAnswerSize - Nx40Frame::kOverhead;

QByteArray consumeBytes(FuzzedDataProvider& input, size_t count)
{
    const std::string bytes = input.ConsumeBytesAsString(count);
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Whether a frame the reader takes from reply, in front of the information
// frame at answerAt, reaches into it.
bool earlierFrameOverlaps(const QByteArray& reply, qsizetype answerAt)
{
    Nx40FrameReader reader;
    reader.append(reply);
    Nx40Frame frame;
    while (reader.takeFrame(&frame, Nx40FrameReader::Input::Ended)) {
        const qsizetype start =
            reply.size() - reader.pending().size() - (frame.payload.size() + Nx40Frame::kOverhead);
        if (start >= answerAt)
            return false;
        const qsizetype end = start + frame.payload.size() + Nx40Frame::kOverhead;
        if (end > answerAt)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider input(data, size);
    const QByteArray before = QByteArray::fromStdString(input.ConsumeRandomLengthString(200));
    const QByteArray payload = consumeBytes(input, kPayloadSize).leftJustified(kPayloadSize, '\0');
    const QByteArray after = consumeBytes(input, input.remaining_bytes());
    const QByteArray answer = Nx40Frame::encode(HidBootProtocol::BL_CMD_DATA, payload);
    const QByteArray reply = before + answer + after;

    Nx40Frame found;
    if (Nx40Protocol::findInformationFrame(reply, &found)) {
        if (!Nx40Protocol::isInformationFrame(found) ||
            !reply.contains(Nx40Frame::encode(found.code, found.payload)))
            std::abort();
        return 0;
    }
    if (!earlierFrameOverlaps(reply, before.size()))
        std::abort();
    return 0;
}
