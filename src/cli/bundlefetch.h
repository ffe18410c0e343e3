#pragma once

#include "progressview.h"

#include "core/proxysettings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class InterruptWatcher;

// fermlink-cli fetch: the newest image of each model, asked of the firmware
// service, checked as every image is and written into a bundle folder with
// its manifest, for a bench without Internet.
//
// Models are named as the service's model value ("nx65orbit") or as the
// wizard shows them ("NX-65 ORBIT"); such a query carries no serial number,
// revision or firmware version. With `attached`, the attached units are
// read from their bootloaders and asked for as `update --latest` asks, and
// each image is checked against its unit.
class BundleFetch
{
    Q_DECLARE_TR_FUNCTIONS(BundleFetch)

public:
    struct Options
    {
        QString dir;
        QStringList models;
        bool attached = false;
        QUrl server; // empty: the "server" setting
        // The proxy of --proxy; none: the "proxy" setting, else the system's.
        std::optional<ProxySettings::Choice> proxy;
        ProgressView::Style style = ProgressView::Style::Plain;
    };

    BundleFetch(const Options& options, InterruptWatcher& interrupt);
    // Fetches, writes the bundle and prints a line per model; returns the
    // exit status (the first failure's, or success).
    int run();

private:
    struct Fetched
    {
        QString model; // the service's model value
        QString version;
        QString link;
        QByteArray bytes;
    };

    // One model's image without a unit; nothing, with the reason printed and
    // `status` set, when it cannot be had.
    std::optional<Fetched> fetchModel(const QString& model, int* status);
    QList<Fetched> fetchForAttached(int* status);
    void fail(const QString& what, const QString& reason, int status, int* firstStatus) const;

    Options m_options;
    InterruptWatcher& m_interrupt;
};
