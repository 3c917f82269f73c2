#include "app/display.h"

#include <QByteArray>
#include <QtGlobal>

void prepareDisplay()
{
    // A frame changes a strip of the plot and a few readouts. Through shared
    // memory X hands each frame back with a round trip, one wake-up more per
    // frame than sending those few pixels; whole-window repaints are rare.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM"))
        qputenv("QT_XCB_NO_MITSHM", QByteArrayLiteral("1"));
}
