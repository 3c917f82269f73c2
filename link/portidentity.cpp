/*
 * Looks up the adapter behind a port name in the system's port list, and recognises names that
 * already identify the adapter.
 */
#include "link/portidentity.h"

#include "link/portworker.h"

#include <QFileInfo>
#include <QSerialPortInfo>

PortIdentity SystemPortInfo::identity(const QString &port) const
{
    const QString path = portDevicePath(port);
    const QString device = QFileInfo(path).canonicalFilePath();
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        // A link under /dev/serial/by-id/ matches through its resolved target, say /dev/ttyUSB0.
        if (info.systemLocation() != path && info.systemLocation() != device && info.portName() != port)
            continue;
        PortIdentity identity;
        identity.serialNumber = info.serialNumber();
        // An identifier the system lacks stays -1, which isEmpty() counts as unknown.
        if (info.hasVendorIdentifier())
            identity.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            identity.productId = info.productIdentifier();
        return identity;
    }
    return {};
}

bool nameIsIdentity(const QString &port)
{
    return port.startsWith(QLatin1String("/dev/serial/by-id/"));
}
