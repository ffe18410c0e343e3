#pragma once

// The small serial devices found through the manual port dialog: the NX-40
// VORN analyzer and the DeckHand accessories running their application (an
// identity text in answer to "VER"), and the NX-40 VORN's framed bootloader at
// 115200 baud. Each has knobs for the replies a probe must cope with.

#include "simserial.h"

#include <QList>

#include <mutex>

namespace SimSerial {

// Application rates: the VORN listens at 38400, the DeckHand devices at 9600.
constexpr qint32 kVornAppBaud = 38400;
constexpr qint32 kDeckHandAppBaud = 9600;
constexpr qint32 kBootloaderBaud = 115200;

// Application firmware: text lines; "VER" is answered with the identity.
class Nx40Application : public Device
{
public:
    // `identity` e.g. "NX-40 VORN", "DeckHand_Plexo", "DeckHand_Turnlink".
    Nx40Application(const QByteArray& identity, qint32 baudRate);
    ~Nx40Application() override;

    static Nx40Application* vorn() { return new Nx40Application("NX-40 VORN", kVornAppBaud); }

    // The whole answer to "VER" (default: identity + "\r\n"), sent in pieces
    // `gapMs` apart when more than one is given. No pieces: no answer.
    void setReply(const QByteArray& reply);
    void setReplyPieces(const QList<QByteArray>& pieces, int gapMs);
    int versionRequests() const;

protected:
    void onReceived(const QByteArray& bytes) override;
    // One line the program sent (without line ends). Answers "VER"; a
    // subclass may add commands.
    virtual void onCommand(const QByteArray& line);

private:
    mutable std::mutex m_replyMutex;
    QList<QByteArray> m_pieces;
    int m_gapMs = 0;
    int m_versionRequests = 0;
    QByteArray m_line;
};

// Bootloader with guarded frames: 0xAF, L, code, L-2 payload bytes, CRC-8 of
// code and payload. Answers the information request (code 1) with a 64-byte
// information frame (code 4).
class Nx40Bootloader : public Device
{
public:
    struct Info
    {
        quint32 magic = 0;
        quint32 major = 0;
        quint32 minor = 0;
        quint32 serialNumber = 0;
        quint32 revision = 0;

        // The unit most tests meet: version 2.4, serial number 40123,
        // revision 1, of the model `magic`.
        static Info sample(quint32 magic)
        {
            Info info;
            info.magic = magic;
            info.major = 2;
            info.minor = 4;
            info.serialNumber = 40123;
            info.revision = 1;
            return info;
        }
    };
    static constexpr quint8 kStart = 0xAF;
    static constexpr quint8 kGetId = 1;
    static constexpr quint8 kData = 4;
    static constexpr int kInfoFrameLength = 64;

    explicit Nx40Bootloader(const Info& info);
    ~Nx40Bootloader() override;

    static QByteArray frame(quint8 code, const QByteArray& payload);

    // Shape of the information answer. Length 64 is the real frame; a shorter
    // one is cut off, a longer one carries extra bytes after the CRC byte,
    // which the CRC then covers as well (bytes 2..62 and 64..end).
    void setInfoLength(int bytes);
    void setInfoCrcWrong(bool wrong);
    // Sends the answer in two pieces: `firstBytes`, then the rest `gapMs` later.
    void setInfoSplit(int firstBytes, int gapMs);
    void setSilent(bool silent);
    // Line noise sent right before and after the answer. With an information
    // length of 0 only the noise goes out: a garbage answer.
    void setInfoNoise(const QByteArray& before, const QByteArray& after);
    // Replaces the length byte (byte 1) of the answer; the CRC stays as it was.
    void setInfoLengthByte(int lengthByte);
    QByteArray infoAnswer() const;
    int infoRequests() const;
    int badFrames() const;

protected:
    void onReceived(const QByteArray& bytes) override;
    // One frame with a correct CRC. Answers the information request; a
    // subclass adds the write commands.
    virtual void onFrame(quint8 code, const QByteArray& payload);

private:
    mutable std::mutex m_knobMutex;
    Info m_info;
    int m_infoLength = kInfoFrameLength;
    bool m_crcWrong = false;
    int m_splitFirst = 0;
    int m_splitGapMs = 0;
    bool m_silent = false;
    QByteArray m_noiseBefore;
    QByteArray m_noiseAfter;
    int m_lengthByte = -1;
    int m_infoRequests = 0;
    int m_badFrames = 0;
    QByteArray m_pending;
};

} // namespace SimSerial
