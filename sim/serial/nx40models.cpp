/*
 * Two simulated serial devices that answer an identity query, one in text lines, the other in
 * frames with a CRC. Received chunks are gathered in a buffer, cut into lines or frames and handed
 * to onCommand() or onFrame(), which queue the answer with send(). The setters shape that answer
 * from other threads, so settings and counters sit behind a mutex; the receive buffers are used on
 * the device thread alone and need none.
 */
#include "nx40models.h"

#include "protocol/crc8.h"

#include <QtEndian>

namespace SimSerial {

// --- Application --------------------------------------------------------------

Nx40Application::Nx40Application(const QByteArray& identity, qint32 baudRate)
    : Device(baudRate), m_pieces{identity + "\r\n"}
{
}

Nx40Application::~Nx40Application()
{
    // Joins the device thread while this class's members and overrides still exist; the stop() in
    // ~Device() would come too late.
    stop();
}

void Nx40Application::setReply(const QByteArray& reply)
{
    setReplyPieces({reply}, 0);
}

void Nx40Application::setReplyPieces(const QList<QByteArray>& pieces, int gapMs)
{
    std::lock_guard<std::mutex> guard(m_replyMutex);
    m_pieces = pieces;
    m_gapMs = gapMs;
}

int Nx40Application::versionRequests() const
{
    std::lock_guard<std::mutex> guard(m_replyMutex);
    return m_versionRequests;
}

void Nx40Application::onReceived(const QByteArray& bytes)
{
    for (char byte : bytes) {
        if (byte != '\r' && byte != '\n') {
            m_line += byte;
            continue;
        }
        // An empty line is no command, so CR LF ends one line, not two: "VER\r\n" calls
        // onCommand() once.
        if (!m_line.isEmpty())
            onCommand(m_line);
        m_line.clear();
    }
}

void Nx40Application::onCommand(const QByteArray& line)
{
    if (line != "VER")
        return;
    std::lock_guard<std::mutex> guard(m_replyMutex);
    ++m_versionRequests;
    int delayMs = 0;
    // Delays count from this call, not from the previous piece, so they add up: three pieces with
    // a gap of 20 ms are due at 0, 20 and 40 ms.
    for (const QByteArray& piece : std::as_const(m_pieces)) {
        send(piece, delayMs);
        delayMs += m_gapMs;
    }
}

// --- Bootloader ---------------------------------------------------------------

Nx40Bootloader::Nx40Bootloader(const Info& info) : Device(kBootloaderBaud), m_info(info) {}

Nx40Bootloader::~Nx40Bootloader()
{
    stop();
}

QByteArray Nx40Bootloader::frame(quint8 code, const QByteArray& payload)
{
    QByteArray body;
    body += char(code);
    body += payload;
    QByteArray bytes;
    bytes += char(kStart);
    // The length counts code, payload and CRC: a 60-byte payload gives 62 and a frame of 64 bytes.
    // It has to fit one byte, so a payload may have at most 253 bytes.
    bytes += char(body.size() + 1);
    bytes += body;
    bytes += char(Crc8::compute(body));
    return bytes;
}

void Nx40Bootloader::setInfoLength(int bytes)
{
    std::lock_guard<std::mutex> guard(m_knobMutex);
    m_infoLength = bytes;
}

void Nx40Bootloader::setInfoCrcWrong(bool wrong)
{
    std::lock_guard<std::mutex> guard(m_knobMutex);
    m_crcWrong = wrong;
}

void Nx40Bootloader::setInfoSplit(int firstBytes, int gapMs)
{
    std::lock_guard<std::mutex> guard(m_knobMutex);
    m_splitFirst = firstBytes;
    m_splitGapMs = gapMs;
}

void Nx40Bootloader::setSilent(bool silent)
{
    std::lock_guard<std::mutex> guard(m_knobMutex);
    m_silent = silent;
}

void Nx40Bootloader::setInfoNoise(const QByteArray& before, const QByteArray& after)
{
    std::lock_guard<std::mutex> guard(m_knobMutex);
    m_noiseBefore = before;
    m_noiseAfter = after;
}

void Nx40Bootloader::setInfoLengthByte(int lengthByte)
{
    std::lock_guard<std::mutex> guard(m_knobMutex);
    m_lengthByte = lengthByte;
}

int Nx40Bootloader::infoRequests() const
{
    std::lock_guard<std::mutex> guard(m_knobMutex);
    return m_infoRequests;
}

int Nx40Bootloader::badFrames() const
{
    std::lock_guard<std::mutex> guard(m_knobMutex);
    return m_badFrames;
}

QByteArray Nx40Bootloader::infoAnswer() const
{
    std::lock_guard<std::mutex> guard(m_knobMutex);
    // Payload: frame bytes 3..62, filled with a pattern the CRC must cover;
    // the fields sit at frame offsets 7, 15, 19, 27 and 31 (their record
    // offsets plus 7).
    QByteArray payload(kInfoFrameLength - 4, '\0');
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(0x30 + i);
    // Start byte, length and code come before the payload, hence the 3: the magic at frame offset
    // 7 lands at payload[4].
    auto put = [&payload](int frameOffset, quint32 value) {
        qToLittleEndian(value, payload.data() + frameOffset - 3);
    };
    put(7, m_info.magic);
    put(15, m_info.major);
    put(19, m_info.minor);
    put(27, m_info.serialNumber);
    put(31, m_info.revision);

    QByteArray answer = frame(kData, payload); // exactly 64 bytes
    if (m_infoLength > kInfoFrameLength) {
        QByteArray extra;
        for (int i = kInfoFrameLength; i < m_infoLength; ++i)
            extra += char(0xA0 + i);
        answer += extra;
        // For 70 bytes the length byte becomes 68, and the CRC is computed anew with the six extra
        // bytes but stays at offset 63.
        answer[1] = char(m_infoLength - 2);
        QByteArray covered = answer.mid(2, 61) + extra;
        answer[63] = char(Crc8::compute(covered));
    }
    // XOR with a non-zero value changes the byte whatever the correct CRC was.
    if (m_crcWrong)
        answer[63] = char(answer.at(63) ^ 0x5A);
    if (m_lengthByte >= 0)
        answer[1] = char(m_lengthByte);
    return answer.left(m_infoLength);
}

void Nx40Bootloader::onReceived(const QByteArray& bytes)
{
    m_pending += bytes;
    for (;;) {
        const int start = m_pending.indexOf(char(kStart));
        if (start < 0) {
            m_pending.clear();
            return;
        }
        m_pending.remove(0, start);
        if (m_pending.size() < 2)
            return;
        const int length = quint8(m_pending.at(1));
        // Length plus the start and length bytes is the whole frame; a partial one waits in
        // m_pending for the next chunk. The shortest valid frame, a code without payload, has
        // length 2 and takes four bytes.
        if (m_pending.size() < length + 2)
            return;
        const QByteArray body = m_pending.mid(2, length - 1);
        const quint8 crc = quint8(m_pending.at(length + 1));
        // A length of 0 or 1 leaves no room for code and CRC; refusing it here also keeps
        // body.at(0) below in range.
        if (length < 2 || Crc8::compute(body) != crc) {
            {
                std::lock_guard<std::mutex> guard(m_knobMutex);
                ++m_badFrames;
            }
            m_pending.remove(0, 1); // resynchronise on the next start byte
            continue;
        }
        m_pending.remove(0, length + 2);
        onFrame(quint8(body.at(0)), body.mid(1));
    }
}

void Nx40Bootloader::onFrame(quint8 code, const QByteArray&)
{
    if (code != kGetId)
        return;
    int splitFirst;
    int gapMs;
    QByteArray before;
    QByteArray after;
    {
        // infoAnswer() locks the same non-recursive mutex, so the settings are copied here and the
        // lock is released before that call.
        std::lock_guard<std::mutex> guard(m_knobMutex);
        ++m_infoRequests;
        if (m_silent)
            return;
        splitFirst = m_splitFirst;
        gapMs = m_splitGapMs;
        before = m_noiseBefore;
        after = m_noiseAfter;
    }
    if (splitFirst > 0)
        splitFirst += int(before.size()); // the split point stays within the answer
    const QByteArray answer = before + infoAnswer() + after;
    if (splitFirst <= 0 || splitFirst >= answer.size()) {
        send(answer);
        return;
    }
    send(answer.left(splitFirst));
    send(answer.mid(splitFirst), gapMs);
}

} // namespace SimSerial
