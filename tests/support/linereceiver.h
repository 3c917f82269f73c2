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
            const ReceivedLines taken = m_port.ReadLines(count);
            takenCounts.append(int(taken.size()));
            for (const ReceivedLine &line : taken)
                lines.append(line.text);
        });
    }
    /// What each RxChar announced, and what ReadLines then gave.
    QList<int> counts;
    QList<int> takenCounts;
    QStringList lines;

private:
    TComPort &m_port;
};
