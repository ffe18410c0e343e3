#pragma once

#include "devinfo/kvdeviceinfo.h"

#include <QWizardPage>

class Downloader;
class UpdateSession;

// Common base of the wizard pages. The pages hand their results to each other
// only through the statics below; there are no wizard fields.
class BasePage : public QWizardPage
{
    Q_OBJECT
public:
    enum PageType { Intro = 0, ChoiceDevice = 1, Firmware = 2, Progress = 3 };

    BasePage(PageType type, QWidget* parent = nullptr);
    ~BasePage() override;

    void cleanupPage() override;

    // What the pages have handed over so far, for anyone who drives the wizard.
    static KvDeviceInfo chosenDevice() { return m_chosenDev; }
    static QString firmwarePath() { return m_pathToFw; }
    static Downloader* downloader() { return m_downloader; }
    static UpdateSession* session() { return m_session; }

    // Length of the information block at the start of a firmware image.
    const quint32 m_INFOSIZE;

public slots:
    void addHelpButton();

protected:
    PageType pageType() const { return m_type; }

    static KvDeviceInfo m_chosenDev;
    static Downloader* m_downloader;
    static QString m_pathToFw;
    // The update of the chosen device: the firmware source page prepares it,
    // the progress page writes. It lives as long as the downloader it uses.
    static UpdateSession* m_session;

private:
    static int m_pageCnt;
    const PageType m_type;
};
