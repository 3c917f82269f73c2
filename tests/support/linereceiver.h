#pragma once

#include "link/comport.h"

#include <QList>
#include <QObject>
#include <QStringList>

/// Gathers what a port announces the way the receive handler takes it: the
/// announced lines, once per event.
class LineReceiver : public QObject
{
public:
    explicit LineReceiver(TComPort &port) : m_port(port)
    {
        connect(&port, &TComPort::RxChar, this, [this](int count) {
            counts.append(count);
            for (const ReceivedLine &line : m_port.ReadLines(count))
                lines.append(line.text);
        });
    }
    QList<int> counts;
    QStringList lines;

private:
    TComPort &m_port;
};
