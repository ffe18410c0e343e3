/*
 * Builds outgoing frames and recovers incoming ones from a byte stream. The reader collects bytes
 * in one buffer through append(), and takeFrame() moves along it from start byte to start byte
 * until a frame passes the length and CRC checks. Both directions keep the same rule: the checksum
 * covers code and payload, not the start and length bytes.
 */
#include "nx40frame.h"

#include "crc8.h"

namespace {

constexpr int kLengthIndex = 1;
constexpr int kCodeIndex = 2;
// Start byte and length byte: the bytes the length does not count.
constexpr int kHeaderSize = 2;

} // namespace

QByteArray Nx40Frame::encode(quint8 code, const QByteArray& payload)
{
    QByteArray guarded;
    guarded.reserve(payload.size() + 1);
    guarded.append(static_cast<char>(code));
    guarded.append(payload);
    QByteArray bytes;
    bytes.reserve(guarded.size() + 3);
    bytes.append(static_cast<char>(kStart));
    // The CRC is counted too: an acknowledgement without payload, code 7, goes out as AF 02 07 15.
    bytes.append(static_cast<char>(guarded.size() + 1));
    bytes.append(guarded);
    bytes.append(static_cast<char>(Crc8::compute(guarded)));
    return bytes;
}

void Nx40FrameReader::append(const QByteArray& bytes)
{
    m_buffer.append(bytes);
}

void Nx40FrameReader::clear()
{
    m_buffer.clear();
    m_droppedBytes = 0;
    m_corruptFrames = 0;
}

void Nx40FrameReader::drop(qsizetype count)
{
    m_buffer.remove(0, count);
    m_droppedBytes += count;
}

bool Nx40FrameReader::takeFrame(Nx40Frame* frame, Input input)
{
    for (;;) {
        const qsizetype start = m_buffer.indexOf(static_cast<char>(Nx40Frame::kStart));
        if (start < 0) {
            drop(m_buffer.size());
            return false;
        }
        drop(start);
        if (m_buffer.size() <= kLengthIndex)
            return false;
        const int length = static_cast<quint8>(m_buffer.at(kLengthIndex));
        if (length < Nx40Frame::kMinLength || length > Nx40Frame::kMaxLength) {
            drop(1); // not a frame's start after all
            continue;
        }
        const qsizetype frameSize = kHeaderSize + length;
        if (m_buffer.size() < frameSize) {
            if (input == Input::MayContinue)
                return false;
            drop(1);
            continue;
        }
        const qsizetype crcIndex = frameSize - 1;
        const quint8 crc = Crc8::compute(m_buffer.constData() + kCodeIndex, length - 1);
        if (static_cast<quint8>(m_buffer.at(crcIndex)) != crc) {
            ++m_corruptFrames;
            // Only the start byte goes, because a real frame may begin inside the bytes this one
            // claimed.
            drop(1);
            continue;
        }
        frame->code = static_cast<quint8>(m_buffer.at(kCodeIndex));
        frame->payload = m_buffer.mid(kCodeIndex + 1, length - Nx40Frame::kMinLength);
        // Not drop(): these bytes were a frame and must not count as noise.
        m_buffer.remove(0, frameSize);
        return true;
    }
}
