#pragma once

#include "devicejob.h"
#include "interruptwatcher.h"
#include "jobbatch.h"
#include "progressview.h"
#include <QCoreApplication>

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>

#include <memory>
#include <optional>

// The command line of fermlink-cli: reads the arguments, runs one command
// and returns the process's exit status (see exitstatus.h).
class CliApp
{
    Q_DECLARE_TR_FUNCTIONS(CliApp)

public:
    // outputRedraws: whether standard output, where it is a terminal, takes
    // the sequences that redraw the progress block (Console::setUp()).
    explicit CliApp(bool outputRedraws);
    int run(const QStringList& arguments);

private:
    int usageError(const QString& reason) const;
    QString helpText() const;
    // Where this tool's log files go, for the help text.
    static QString logFolderText();
    // The options given that `command` does not take, as "--name" texts.
    QStringList misplacedOptions(const QString& command) const;
    // The --jobs value; 0 when it is not a number.
    int jobs() const;

    int list();
    int check(const QString& file);
    int info(const QString& deviceSpec);
    int latest(const QString& deviceSpec);
    int update(const QString& deviceSpec);
    int station();
    int fetch(const QStringList& models);
    // How many of --file, --latest and --bundle are given.
    int imageSources() const;
    // Why the --server or --proxy value cannot be used; empty when both can
    // (or are not given).
    QString badServiceOption() const;
    // The proxy --proxy names (checked by badServiceOption); none without it.
    std::optional<ProxySettings::Choice> proxyOption() const;
    int checkAgainstDevice(const QString& file);
    int history(const QString& serial);

    // DEVICE or --port resolved; prints the reason when there is no device.
    std::optional<KvDeviceInfo> resolveDevice(const QString& selector) const;
    DeviceJob::Image image() const;
    ProgressView::Style progressStyle() const;
    int runSingle(DeviceJob*& job, const KvDeviceInfo& device, const DeviceJob::Image& image,
                  UpdateSession::Operation operation, ProgressView::Style style);
    // The error lines for a job that failed; returns its exit status.
    int reportFailure(const DeviceJob& job) const;
    // The jobs whose unit runs an older version than offered; the others
    // are noted as current and let go.
    QList<DeviceJob*> jobsNotCurrent();
    // Shows what will be written where and asks; the jobs to write.
    QList<DeviceJob*> confirmedJobs(const QList<DeviceJob*>& checked);
    // Errors, the summary (--all) and the exit status of an update.
    int finishUpdate();

    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_version;
    QCommandLineOption m_json;
    QCommandLineOption m_quiet;
    QCommandLineOption m_port;
    QCommandLineOption m_device;
    QCommandLineOption m_server;
    QCommandLineOption m_proxy;
    QCommandLineOption m_file;
    QCommandLineOption m_latest;
    QCommandLineOption m_bundle;
    QCommandLineOption m_to;
    QCommandLineOption m_attached;
    QCommandLineOption m_yes;
    QCommandLineOption m_all;
    QCommandLineOption m_jobs;
    QCommandLineOption m_force;
    QCommandLineOption m_history;
    QCommandLineOption m_since;
    QCommandLineOption m_stationName;
    QCommandLineOption m_failed;
    QCommandLineOption m_csv;
    QCommandLineOption m_local;
    const bool m_outputRedraws;

    InterruptWatcher m_interrupt;
    std::unique_ptr<ProgressView> m_view;
    std::unique_ptr<JobBatch> m_batch;
    QList<const DeviceJob*> m_declined;
    QList<const DeviceJob*> m_current; // found running the offered version: left alone
};
