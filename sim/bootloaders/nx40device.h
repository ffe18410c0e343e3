#pragma once

// An NX-40 VORN analyzer or a DeckHand accessory on one serial port: its
// application listens at the model's own rate, answers "VER" with its identity
// text (when it has one) and takes "\n\rBOOTLOADER\n"; then the framed
// bootloader runs at 115200 on the same port. Beyond the
// information answer of the plain bootloader model, this one takes the write
// (3) and data (4) frames, acknowledging each, and the start frame (6), after
// which the application runs again at its own rate.

#include "nx40models.h"

#include <QByteArray>
#include <QList>

#include <mutex>

namespace SimBoot {

class Nx40Device : public SimSerial::Nx40Bootloader
{
public:
    static constexpr quint8 kWrite = 3;
    static constexpr quint8 kStartApp = 6;
    static constexpr quint8 kOk = 7;
    static constexpr quint8 kError = 8;

    // What goes wrong with the answer to one data frame (0-based) or to the
    // start frame.
    enum class Fault {
        None,
        Silent,         // no answer
        BadCrc,         // the acknowledgement with a wrong CRC byte, nothing after it
        BadCrcThenGood, // a broken acknowledgement, then a good one `splitGapMs` later
        Short,          // the first three bytes of the acknowledgement
        OverLong,       // a length byte that claims two more bytes than are sent
        Split,          // the acknowledgement in two pieces, `splitGapMs` apart
        NoiseBefore,    // line noise, then the acknowledgement
        NoiseAfter,     // the acknowledgement, then line noise
        Garbage,        // line noise only
        Refuse,         // the error frame 0xAF 0x02 0x08 CRC
        Unplug,         // the cable is pulled instead
    };
    struct Faults
    {
        Fault fault = Fault::None;
        int atFrame = -1;
        int ackDelayMs = 0;             // every acknowledgement comes this late
        int splitGapMs = 30;            // pause between the two pieces of an answer
        bool refuseStart = false;       // the start frame gets an error frame with a reason byte
        Fault startFault = Fault::None; // what goes wrong with the answer to the start frame
        bool silentApplication = false; // the application ignores "VER" and the boot command
        // The new firmware does not run: after its start the unit answers nothing.
        bool hangsAfterStart = false;
    };
    // An accepted start frame starts the application this long after its
    // acknowledgement: back at its own rate, answering "VER" again.
    static constexpr int kRestartDelayMs = 100;
    // Bytes a noisy line adds around a frame; never the start byte.
    static QByteArray noise();

    // `identity` is the application's answer to "VER" without its line end
    // ("NX-40 VORN", "DeckHand_Plexo", "DeckHand_Turnlink"); empty: the
    // application ignores "VER", as a device only ever met in its bootloader.
    Nx40Device(const Info& info, qint32 applicationBaudRate,
               const QByteArray& identity = QByteArray());
    ~Nx40Device() override;

    void setFaults(const Faults& faults);
    void enterBootloader(); // as after an earlier boot command
    bool inBootloader() const;

    QList<QByteArray> dataFrames() const; // payload of every data frame, in order
    QList<quint8> dataCommands() const;   // their command codes (3 or 4)
    QByteArray payload() const;
    int startFrames() const;
    int bootCommands() const;
    int versionRequests() const; // "VER" lines the application answered
    int restartCount() const;    // times a start frame started the application
    // Times an accepted start frame started the written image, also when the
    // new firmware then never answers (Faults::hangsAfterStart).
    int imagesStarted() const;

    static QByteArray acknowledgement();

protected:
    void onReceived(const QByteArray& bytes) override;
    void onFrame(quint8 code, const QByteArray& payload) override;

private:
    void onApplicationLine(const QByteArray& line);
    void startApplication();
    void answer(Fault fault, const Faults& faults);

    mutable std::mutex m_stateMutex;
    Faults m_faults;
    qint32 m_applicationRate;
    const QByteArray m_identity;
    bool m_bootloader = false;
    QByteArray m_line;
    QList<QByteArray> m_frames;
    QList<quint8> m_commands;
    int m_starts = 0;
    int m_bootCommands = 0;
    int m_versionRequests = 0;
    int m_restarts = 0;
    int m_imagesStarted = 0;
    bool m_hung = false;
};

} // namespace SimBoot
