#include "app/display.h"

#include <QByteArray>
#include <QtGlobal>

void prepareDisplay()
{
    // A frame changes a strip of the plot and a few readouts. Through shared
    // memory X hands each frame back with a round trip, one wake-up more per
    // frame than sending those few pixels; whole-window repaints are rare.
    const char *const noSharedMemory = "QT_XCB_NO_MITSHM";
    if (!qEnvironmentVariableIsSet(noSharedMemory))
        qputenv(noSharedMemory, QByteArrayLiteral("1"));
    // Qt takes any value as "off"; 0 is how a user asks for it back.
    else if (qgetenv(noSharedMemory) == "0")
        qunsetenv(noSharedMemory);
}
