/*
 * The caption names what a click will do, not the state.
 */
#include "views/scancaption.h"

QString scanButtonCaption(bool running)
{
    return running ? QStringLiteral("Stop Scan") : QStringLiteral("Start Scan");
}
