// The one table of what the user is told about a device after an operation:
// every state has its words, each face its action, and the Japanese
// translation covers all of it.

#include "engine/devicestatetext.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTest>
#include <QTranslator>

using State = UpdateSession::DeviceState;
using Face = DeviceStateText::Face;
// Lets a Face be stored in a QVariant, which is how addColumn() and QFETCH carry it between the
// rows and the test. State needs no such line: QMetaEnum::fromType() works only for enums
// registered with Q_ENUM, and that registration covers it.
Q_DECLARE_METATYPE(DeviceStateText::Face)

namespace {

// Reads the states from the enum's meta-object instead of a list kept by hand, so a state added to
// the engine enters the loops below without an edit here.
QList<State> allStates()
{
    const QMetaEnum states = QMetaEnum::fromType<State>();
    QList<State> list;
    // keyCount() counts names and value(i) gives the number behind the i-th name, so gaps between
    // the enum's values do no harm.
    for (int i = 0; i < states.keyCount(); ++i)
        list << State(states.value(i));
    return list;
}

} // namespace

class TestDeviceStateText : public QObject
{
    Q_OBJECT
private slots:
    void everyStateSaysWhereTheDeviceIs();
    void nextStep_data();
    void nextStep();
    void japaneseForEveryState();
};

// A state added to the engine without its row leaves the views speechless.
void TestDeviceStateText::everyStateSaysWhereTheDeviceIs()
{
    // The failure message is the state's own key, because a bare "is empty" would not tell which
    // of the looped states lacks its text.
    for (const State state : allStates()) {
        QVERIFY2(!DeviceStateText::where(state).isEmpty(),
                 QMetaEnum::fromType<State>().valueToKey(int(state)));
    }
}

// Each row fixes one combination of state, face and connection. The connection changes the
// expected words for an incomplete unit in the wizard: over HID the unit is listed again, over
// serial the user has to choose it again.
void TestDeviceStateText::nextStep_data()
{
    QTest::addColumn<State>("state");
    QTest::addColumn<Face>("face");
    QTest::addColumn<KvDeviceInfo::InterfaceType>("connection");
    QTest::addColumn<QString>("expected");

    // The shared first sentence ends with a blank, since the English sentences are joined by one;
    // dropping it would break each row built on this string.
    const QString waits = "Nothing was written: the device waits in its bootloader; its firmware "
                          "is unchanged. ";
    QTest::newRow("bootloader, wizard") << State::Bootloader << Face::Wizard << KvDeviceInfo::HID
                                        << waits + "Press Restart to try again.";
    QTest::newRow("bootloader, tool")
        << State::Bootloader << Face::Tool << KvDeviceInfo::HID
        << waits + "Run the update again, or power the device off and on to start its firmware.";
    const QString incomplete =
        "The device is still in its bootloader; its old firmware is gone or incomplete. ";
    QTest::newRow("incomplete, wizard, HID")
        << State::BootloaderIncomplete << Face::Wizard << KvDeviceInfo::HID
        << incomplete + "Leave it connected and press Restart: the device is listed in "
                        "bootloader mode, and a new update completes it.";
    QTest::newRow("incomplete, wizard, serial")
        << State::BootloaderIncomplete << Face::Wizard << KvDeviceInfo::Serial
        << incomplete + "Leave it connected, press Restart, choose the same device again (an "
                        "NX-40 VORN or DeckHand device through \"Manual mode\" and the same "
                        "port: its bootloader answers there) and write the image again.";
    QTest::newRow("incomplete, tool, serial")
        << State::BootloaderIncomplete << Face::Tool << KvDeviceInfo::Serial
        << incomplete + "Leave it connected and run the update again to complete it.";
    QTest::newRow("application, wizard")
        << State::Application << Face::Wizard << KvDeviceInfo::HID
        << "Nothing was written: the device runs its firmware as before. Press Restart to try "
           "again.";
    // The tool's error line says it all: the device was never touched.
    QTest::newRow("application, tool")
        << State::Application << Face::Tool << KvDeviceInfo::HID << QString();
    // An unknown state promises nothing about what was written, so the text only says where the
    // unit may be and how to search for it.
    QTest::newRow("unknown, wizard")
        << State::Unknown << Face::Wizard << KvDeviceInfo::Serial
        << "The device may be in its bootloader. Press Restart to search for the device again.";
    QTest::newRow("updated needs no word")
        << State::Updated << Face::Tool << KvDeviceInfo::HID << QString();
}

void TestDeviceStateText::nextStep()
{
    QFETCH(State, state);
    QFETCH(Face, face);
    QFETCH(KvDeviceInfo::InterfaceType, connection);
    QFETCH(QString, expected);
    QCOMPARE(DeviceStateText::nextStep(state, face, connection), expected);
}

// Both faces say it in Japanese as well: each text of the table, joined the
// Japanese way (no blank between the sentences).
void TestDeviceStateText::japaneseForEveryState()
{
    QTranslator translator;
    // FERMLINK_APP_DIR has to be a string literal given by the build, as it is joined with the
    // file name at compile time. If the translation file is absent the test fails here instead of
    // comparing English with English.
    QVERIFY(translator.load(QStringLiteral(FERMLINK_APP_DIR "/lang_jp.qm")));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    for (const State state : allStates()) {
        for (const Face face : {Face::Wizard, Face::Tool}) {
            for (const auto connection : {KvDeviceInfo::HID, KvDeviceInfo::Serial}) {
                // Each pass takes the translator out for the English text and puts it back for the
                // Japanese one, as the same call is answered in whichever language is installed at
                // that moment.
                QCoreApplication::removeTranslator(&translator);
                const QString english = DeviceStateText::nextStep(state, face, connection);
                QCoreApplication::installTranslator(&translator);
                const QString japanese = DeviceStateText::nextStep(state, face, connection);
                const QString name = QMetaEnum::fromType<State>().valueToKey(int(state));
                // A combination without words in English must have none in Japanese, and the
                // reverse. Two empty texts then end the pass, because the inequality check below
                // would fail on them.
                QCOMPARE(japanese.isEmpty(), english.isEmpty());
                if (english.isEmpty())
                    continue;
                QVERIFY2(japanese != english, qPrintable(name + ": " + japanese));
                // A full stop followed by a blank would show that the sentences were joined the
                // English way.
                QVERIFY2(!japanese.contains(QStringLiteral("。 ")), qPrintable(japanese));
                // The translator is still installed here, so where() gives its Japanese text too,
                // and the longer text has to contain it word for word.
                QVERIFY2(japanese.contains(DeviceStateText::where(state)), qPrintable(japanese));
            }
        }
    }
    QCoreApplication::removeTranslator(&translator);
}

// Runs with a QCoreApplication only: translators need an application object but no display.
QTEST_GUILESS_MAIN(TestDeviceStateText)
#include "tst_devicestatetext.moc"
