#pragma once

#include <QByteArray>
#include <QString>

/// A pseudo-terminal pair standing in for a serial line: the program under
/// test opens slavePath() as its port, the test plays the far end on the
/// master. Both sides are raw (no echo, no line editing, bytes as they are).
/// The pair keeps a slave descriptor of its own, so the line stays up while
/// the port is closed and reopened.
class PtyPair
{
public:
    PtyPair();
    ~PtyPair();
    PtyPair(const PtyPair &) = delete;
    PtyPair &operator=(const PtyPair &) = delete;

    /// False when openpty failed; error() says why.
    bool isOpen() const { return m_master >= 0; }
    const QString &error() const { return m_error; }

    const QString &slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }

    /// Writes bytes to the master: the port receives them. False on failure.
    bool write(const QByteArray &bytes);
    /// Everything the port has sent that is waiting on the master, at once.
    QByteArray readAll();
    /// Waits (processing Qt events meanwhile) until at least count bytes have
    /// arrived or timeoutMs has passed, and returns what arrived.
    QByteArray waitForBytes(int count, int timeoutMs = 3000);
    /// What the port sends next when count bytes are expected: waits for
    /// them (generously, the machine may be busy), then for anything more
    /// that follows within a short quiet spell.
    QByteArray receive(int count, int timeoutMs = 10000);
    /// Collects what arrives until the line has been quiet for quietMs, at
    /// most timeoutMs in all.
    QByteArray readUntilQuiet(int quietMs = 200, int timeoutMs = 3000);

    /// The line settings in force on the pty, as the port set them. A pty
    /// keeps 8 data bits without parity whatever it is asked for.
    struct LineSettings {
        int baudRate = 0; ///< output bits per second
        int dataBits = 0; ///< 5..8
        bool parity = false;
        bool twoStopBits = false;
    };
    LineSettings lineSettings() const;

    /// Ends the far side, as an unplugged adapter would.
    void closeMaster();
    /// Gives up the pair's own slave descriptor (the port's stays).
    void closeSlave();

private:
    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
    QString m_error;
};
