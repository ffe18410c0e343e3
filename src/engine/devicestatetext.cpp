#include "devicestatetext.h"

#include <QCoreApplication>

#include <iterator>

namespace {

using State = UpdateSession::DeviceState;

// One row per device state. A new state needs one row here, with its
// translations; the views pick it up without a change of their own.
struct Row
{
    State state;
    // Where the unit is, said the same way by both programs.
    const char* where;
    // What to do next in the wizard (nullptr: nothing), and for a device on a
    // serial port when that differs (nullptr: the same).
    const char* wizardAction;
    const char* wizardSerialAction;
    // What to do next with the command-line tool (nullptr: nothing).
    const char* toolAction;
};

// The texts' context in the translations. lupdate reads the context from
// each QT_TRANSLATE_NOOP and translate() call, so there it is spelt out.
const char kContext[] = "DeviceStateText";

const Row kRows[] = {
    {State::Unknown, QT_TRANSLATE_NOOP("DeviceStateText", "The device may be in its bootloader."),
     QT_TRANSLATE_NOOP("DeviceStateText", "Press Restart to search for the device again."), nullptr,
     QT_TRANSLATE_NOOP("DeviceStateText", "Run the update again, or power it off and on.")},
    {State::Application,
     QT_TRANSLATE_NOOP("DeviceStateText",
                       "Nothing was written: the device runs its firmware as before."),
     QT_TRANSLATE_NOOP("DeviceStateText", "Press Restart to try again."), nullptr, nullptr},
    {State::Bootloader,
     QT_TRANSLATE_NOOP("DeviceStateText", "Nothing was written: the device waits in its "
                                          "bootloader; its firmware is unchanged."),
     QT_TRANSLATE_NOOP("DeviceStateText", "Press Restart to try again."), nullptr,
     QT_TRANSLATE_NOOP("DeviceStateText", "Run the update again, or power the device off and on "
                                          "to start its firmware.")},
    {State::BootloaderIncomplete,
     QT_TRANSLATE_NOOP("DeviceStateText", "The device is still in its bootloader; its old "
                                          "firmware is gone or incomplete."),
     QT_TRANSLATE_NOOP("DeviceStateText",
                       "Leave it connected and press Restart: the device is listed in bootloader "
                       "mode, and a new update completes it."),
     QT_TRANSLATE_NOOP("DeviceStateText",
                       "Leave it connected, press Restart, choose the same device again (an "
                       "NX-40 VORN or DeckHand device through \"Manual mode\" and the same port: "
                       "its bootloader answers there) and write the image again."),
     QT_TRANSLATE_NOOP("DeviceStateText",
                       "Leave it connected and run the update again to complete it.")},
    {State::Updated, QT_TRANSLATE_NOOP("DeviceStateText", "The device runs its new firmware."),
     nullptr, nullptr, nullptr},
};

const Row* rowOf(State state)
{
    for (const Row& row : kRows) {
        if (row.state == state)
            return &row;
    }
    return nullptr;
}

QString translated(const char* text)
{
    return text ? QCoreApplication::translate(kContext, text) : QString();
}

} // namespace

QString DeviceStateText::where(UpdateSession::DeviceState state)
{
    const Row* row = rowOf(state);
    return row ? translated(row->where) : QString();
}

QString DeviceStateText::action(UpdateSession::DeviceState state, Face face,
                                KvDeviceInfo::InterfaceType connection)
{
    const Row* row = rowOf(state);
    if (!row)
        return QString();
    if (face == Face::Tool)
        return translated(row->toolAction);
    if (connection == KvDeviceInfo::Serial && row->wizardSerialAction)
        return translated(row->wizardSerialAction);
    return translated(row->wizardAction);
}

QString DeviceStateText::nextStep(UpdateSession::DeviceState state, Face face,
                                  KvDeviceInfo::InterfaceType connection)
{
    const QString then = action(state, face, connection);
    if (then.isEmpty())
        return QString();
    // Languages join two sentences differently (Japanese without a blank).
    return QCoreApplication::translate("DeviceStateText", "%1 %2",
                                       "where the device is, what to do next")
        .arg(where(state), then);
}
