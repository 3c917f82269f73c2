// Reads the pty's termios through termios2, which carries any bit rate, not
// only the standard ones; <asm/termbits.h> cannot share a file with <termios.h>.
#include "support/pty.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

PtyPair::LineSettings PtyPair::lineSettings() const
{
    LineSettings settings;
    termios2 tio{};
    // On a pty master the request reads the slave's settings.
    if (::ioctl(m_master, TCGETS2, &tio) != 0)
        return settings;
    settings.baudRate = int(tio.c_ospeed);
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        settings.dataBits = 5;
        break;
    case CS6:
        settings.dataBits = 6;
        break;
    case CS7:
        settings.dataBits = 7;
        break;
    default:
        settings.dataBits = 8;
        break;
    }
    settings.parity = tio.c_cflag & PARENB;
    settings.twoStopBits = tio.c_cflag & CSTOPB;
    return settings;
}
