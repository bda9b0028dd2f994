#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

// SIGTERM and SIGINT (the desktop session's end sends SIGTERM too) run OnEnd
// on the calling thread, from its event loop. The notifier returned starts
// disabled: a signal that comes before it is enabled is acted on then. None
// when the signals cannot be caught.
std::unique_ptr<QSocketNotifier> CatchEndSignals(std::function<void()> OnEnd);
