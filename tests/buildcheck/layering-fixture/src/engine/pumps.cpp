// An engine file that serves the event loop while it waits: the layering
// check must name it.
void waitForDevice()
{
    QCoreApplication::processEvents();
}
