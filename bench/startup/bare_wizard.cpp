// The yardstick for the program's start-up: a bare Qt Widgets program that
// shows an empty four-page QWizard and nothing else.

#include <QApplication>
#include <QWizard>
#include <QWizardPage>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWizard wizard;
    for (int i = 0; i < 4; ++i)
        wizard.addPage(new QWizardPage);
    wizard.show();
    return app.exec();
}
