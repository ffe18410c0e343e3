#pragma once

#include "hidbootloader.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QWizard>

#include <memory>

class QFileDialog;

class DeviceMonitor;
class SerialBoxDialog;
class Wizard;

// What every wizard test needs: a working directory of its own (the program
// keeps "sets.ini" in the current directory) whose firmware service address
// points at this machine, an empty simulated bus, short device waits, and a
// hand that answers the program's message boxes and remembers what they said.
class WizardFixture : public QObject
{
    Q_OBJECT
public:
    WizardFixture();
    ~WizardFixture() override;

    // Clears the simulated devices and the settings between test cases.
    void reset();
    // Writes one key of the program's "sets.ini".
    void setSetting(const QString& key, const QVariant& value);
    QString workDir() const { return m_dir.path(); }

    // Message boxes the program showed, in order, as "title: text".
    QStringList messages() const { return m_messages; }
    void clearMessages() { m_messages.clear(); }
    // The next open-file dialog the program shows picks this file.
    void chooseInFileDialog(const QString& path) { m_fileToChoose = path; }
    // Questions (boxes with a Yes button) are answered with this button; Yes
    // unless changed. NoButton leaves them open.
    void answerQuestionsWith(QMessageBox::StandardButton button) { m_answer = button; }
    // Message boxes on screen.
    static QList<QMessageBox*> openMessageBoxes();
    // Dialogs are looked for every few tens of milliseconds; a benchmark
    // pauses that while it measures, so that the wizard's own work is what it
    // counts. On by default.
    void setWatchingForDialogs(bool on) { on ? m_boxWatcher.start() : m_boxWatcher.stop(); }

    // A HID analyzer running its application; it reboots into the returned
    // bootloader on the reset report.
    struct HidAnalyzer
    {
        std::shared_ptr<SimBoot::HidApplication> application;
        std::shared_ptr<SimBoot::HidBootloader> bootloader;
    };
    static HidAnalyzer plugHidAnalyzer(const QString& serial, quint32 magic, quint32 major = 1,
                                       quint32 minor = 0);
    static std::shared_ptr<SimBoot::HidBootloader> plugHidBootloader(const QString& serial,
                                                                     quint32 magic);

    // The manual serial-port dialogs on screen.
    static QList<SerialBoxDialog*> openSerialDialogs();
    static bool nextEnabled(QWizard& wizard);
    // Devices in these tests come back from a reboot within a fraction of a
    // second: the wizard's engine need not wait the full ten seconds a
    // person would. Call it once the wizard is made.
    static void useQuickWaits(Wizard& wizard);
    // The device monitors of the wizard's pages that are following the
    // devices now (at most the one of the page on screen).
    static QList<DeviceMonitor*> activeMonitors(QWizard& wizard);
    // Waits until the first page, shown, has read the device lists.
    static bool waitForFirstDeviceList(QWizard& wizard);
    // Clicks a wizard button. Next onto the firmware source page returns once
    // the engine has prepared the device (or failed to); the version query
    // that follows may still be under way.
    static void click(Wizard& wizard, QWizard::WizardButton which);

    // Delay before a rebooted HID device shows up again.
    static constexpr int kRebootDelayMs = 100;
    // Longest wait for the engine to prepare a device.
    static constexpr int kEngineWaitMs = 30000;

private slots:
    void answerMessageBoxes();

private:
    void chooseFile(QFileDialog& dialog);

    QTemporaryDir m_dir;
    QString m_previousDir;
    QTimer m_boxWatcher;
    QStringList m_messages;
    QString m_fileToChoose;
    QMessageBox::StandardButton m_answer = QMessageBox::Yes;
    QList<QPointer<QMessageBox>> m_recorded;
};
