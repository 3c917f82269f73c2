#pragma once

#include <QString>

/// Who a serial device is, as far as the system can tell: the adapter's
/// serial number with its USB vendor and product, where it has them.
struct PortIdentity {
    QString serialNumber;
    int vendorId = -1;
    int productId = -1;

    /// A pty or a plain UART tells nothing about itself.
    bool isEmpty() const { return serialNumber.isEmpty() && vendorId < 0 && productId < 0; }
    friend bool operator==(const PortIdentity &, const PortIdentity &) = default;
};

/// Where the identity of the device behind a port name comes from.
class PortInfoSource
{
public:
    virtual ~PortInfoSource() = default;
    virtual PortIdentity identity(const QString &port) const = 0;
};

/// The identity QSerialPortInfo reports for the device a port name opens.
class SystemPortInfo : public PortInfoSource
{
public:
    PortIdentity identity(const QString &port) const override;
};

/// A name that says by itself who the device is: the adapter's stable name
/// under /dev/serial/by-id/.
bool nameIsIdentity(const QString &port);
