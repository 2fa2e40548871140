/*
 * Rounds the seconds to whole milliseconds; a wait that is not above zero fires on the next
 * event-loop pass.
 */
#include "Espera.h"

#include <QTimer>

#include <cmath>

void Espera(float nSeg, QObject *context, std::function<void()> then)
{
    const int ms = nSeg > 0 ? int(std::lround(double(nSeg) * 1000.0)) : 0;
    QTimer::singleShot(ms, Qt::PreciseTimer, context, std::move(then));
}
