#pragma once

#include <QObject>

#include <functional>

// Waits nSeg seconds, then runs `then` (unless `context` is gone by then). The program goes
// on handling its events meanwhile. The wait is a timer, not a loop: it takes no processor,
// it runs on the monotonic clock so it ends on time across midnight or a change of the system
// clock, and waits begun one after another run side by side instead of inside each other.
void Espera(float nSeg, QObject *context, std::function<void()> then);
