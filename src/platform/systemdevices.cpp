#include "devinfo/systemdevices.h"

#include <QtGlobal>

#ifdef Q_OS_UNIX
#include <dirent.h>
#endif

#ifdef FERMLINK_HAVE_LIBUDEV
#include <QDebug>
#include <QSocketNotifier>

#include <libudev.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef FERMLINK_HAVE_LIBUDEV

// The kernel's device events, through libudev's monitor. Where the udev
// daemon runs, its events are read: they come after the daemon has set up the
// device node. Without the daemon the kernel's own events are the only ones.
class UdevChangeSource : public DeviceChangeSource
{
public:
    ~UdevChangeSource() override { stop(); }

    bool start() override
    {
        if (m_monitor)
            return true;
        m_udev = udev_new();
        if (!m_udev)
            return false;
        m_monitor = udev_monitor_new_from_netlink(m_udev, eventSource());
        if (!m_monitor || !watchSubsystems() || udev_monitor_enable_receiving(m_monitor) < 0) {
            qWarning() << "Cannot watch the system's device events";
            stop();
            return false;
        }
        m_notifier = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(m_monitor),
                                                       QSocketNotifier::Read);
        connect(m_notifier.get(), &QSocketNotifier::activated, this, &UdevChangeSource::readEvents);
        return true;
    }

    void stop() override
    {
        m_notifier.reset();
        if (m_monitor)
            udev_monitor_unref(m_monitor);
        m_monitor = nullptr;
        if (m_udev)
            udev_unref(m_udev);
        m_udev = nullptr;
    }

private:
    static const char* eventSource()
    {
        return ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel";
    }

    // HID devices show as hidraw nodes, serial ports as ttys; the USB device
    // event covers drivers that create neither at once.
    bool watchSubsystems()
    {
        for (const char* subsystem : {"hidraw", "tty", "usb"}) {
            if (udev_monitor_filter_add_match_subsystem_devtype(m_monitor, subsystem, nullptr) < 0)
                return false;
        }
        return true;
    }

    // The socket does not block: every queued event is read, and one signal
    // covers all of them.
    void readEvents()
    {
        bool addedOrRemoved = false;
        while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
            const char* action = udev_device_get_action(device);
            if (action && (qstrcmp(action, "add") == 0 || qstrcmp(action, "remove") == 0))
                addedOrRemoved = true;
            udev_device_unref(device);
        }
        if (addedOrRemoved)
            emit devicesAddedOrRemoved();
    }

    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

#endif

} // namespace

std::unique_ptr<DeviceChangeSource> SystemDevices::createChangeSource()
{
#ifdef FERMLINK_HAVE_LIBUDEV
    return std::make_unique<UdevChangeSource>();
#else
    return nullptr;
#endif
}

QByteArray SystemDevices::nodesFingerprint()
{
#ifdef Q_OS_UNIX
    // One directory read: the names of the device nodes and their inode
    // numbers, which are new when a node is made again under an old name.
    DIR* dir = ::opendir("/dev");
    if (!dir)
        return QByteArray();
    QByteArray fingerprint;
    fingerprint.reserve(8192);
    while (const dirent* entry = ::readdir(dir)) {
        fingerprint.append(entry->d_name);
        fingerprint.append('\0');
        const ino_t inode = entry->d_ino;
        fingerprint.append(reinterpret_cast<const char*>(&inode), sizeof inode);
    }
    ::closedir(dir);
    return fingerprint;
#else
    return QByteArray();
#endif
}

QString SystemDevices::usbPortPath(const QByteArray& hidPath)
{
#ifdef FERMLINK_HAVE_LIBUDEV
    // The hidraw backend names a device by its node: the node's USB device
    // parent is named after the port chain it hangs on.
    struct stat node {};
    if (hidPath.isEmpty() || ::stat(hidPath.constData(), &node) != 0 || !S_ISCHR(node.st_mode))
        return QString();
    udev* context = udev_new();
    if (!context)
        return QString();
    QString port;
    if (udev_device* device = udev_device_new_from_devnum(context, 'c', node.st_rdev)) {
        // The parent belongs to the device: it is not released on its own.
        udev_device* usb = udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
        if (const char* name = usb ? udev_device_get_sysname(usb) : nullptr)
            port = QString::fromLatin1(name);
        udev_device_unref(device);
    }
    udev_unref(context);
    return port;
#else
    Q_UNUSED(hidPath)
    return QString();
#endif
}
