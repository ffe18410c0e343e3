#pragma once

#include <QByteArray>

// One frame of the framed serial bootloader of the NX-40 VORN and the DeckHand
// accessories, as it goes on the wire in both directions: the start byte
// 0xAF, a length byte L that counts the bytes after it, the command or answer
// code, L - 2 payload bytes and the CRC-8 of code and payload.
struct Nx40Frame
{
    static constexpr quint8 kStart = 0xAF;
    // The longest payload of the protocol (a data frame's image bytes); the
    // device's own answers are shorter.
    static constexpr int kMaxPayload = 64;
    // Start byte, length byte, code and CRC around the payload.
    static constexpr int kOverhead = 4;
    // What the length byte may say: code and CRC, plus the payload.
    static constexpr int kMinLength = 2;
    static constexpr int kMaxLength = kMaxPayload + kMinLength;

    quint8 code = 0;
    QByteArray payload;

    // The bytes to send for `code` and `payload` (at most kMaxPayload bytes).
    static QByteArray encode(quint8 code, const QByteArray& payload = QByteArray());
};

// Cuts frames out of the bytes a serial port delivers, in whatever pieces
// they arrive. Works on raw bytes only, so anything a device (or a fuzzer)
// sends can be fed in; it never reads past what was appended, and once
// takeFrame() has returned false it holds less than one frame.
class Nx40FrameReader
{
public:
    void append(const QByteArray& bytes);

    // Takes the next whole frame with a correct CRC out of the bytes appended.
    // Bytes in front of a start byte are line noise and dropped. A start byte
    // whose length byte no frame can have, or whose frame fails its CRC, is
    // dropped as noise too, and the search goes on right after it. Returns
    // false when no whole frame is there yet; the start of an incomplete
    // frame is kept for the next call. The bytes after a frame taken stay
    // for the next call as well.
    //
    // With Input::Ended no more bytes will come (a whole reply read at once,
    // or the wait is over): a start byte whose frame did not arrive whole is
    // noise as well, so that a stray start byte cannot hide a frame behind it.
    enum class Input { MayContinue, Ended };
    bool takeFrame(Nx40Frame* frame, Input input = Input::MayContinue);

    // The bytes not taken or dropped yet.
    QByteArray pending() const { return m_buffer; }
    // Bytes dropped as noise, and frames dropped for their CRC, since the
    // last clear().
    qsizetype droppedBytes() const { return m_droppedBytes; }
    int corruptFrames() const { return m_corruptFrames; }
    void clear();

private:
    void drop(qsizetype count);

    QByteArray m_buffer;
    qsizetype m_droppedBytes = 0;
    int m_corruptFrames = 0;
};
