/*
 * Turns SIGTERM and SIGINT into a call on the Qt event loop. The handler writes one byte into a
 * pipe, and a notifier on the read end drains it and runs OnEnd. The notifier is returned
 * disabled, so OnEnd runs only once the caller enables it; bytes written meanwhile wait in the
 * pipe.
 */
#include "platform/EndSignals.h"

#include "platform/Logging.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The handler only writes a byte into a pipe; the event loop reads it.
int EndSignalPipe[2] = {-1, -1};

void NoteEndSignal(int)
{
    // errno is restored because the interrupted code may read it after write changes it.
    const int saved = errno;
    const char byte = 0;
    // The write is non-blocking: on a full pipe the byte is dropped, but the bytes already waiting
    // still wake the notifier.
    [[maybe_unused]] const ssize_t written = ::write(EndSignalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

std::unique_ptr<QSocketNotifier> CatchEndSignals(std::function<void()> OnEnd)
{
    if (::pipe2(EndSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qCWarning(lcPlatform) << "No pipe for the end signals:" << qt_error_string(errno);
        return nullptr;
    }
    auto notifier = std::make_unique<QSocketNotifier>(EndSignalPipe[0], QSocketNotifier::Read);
    notifier->setEnabled(false);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [OnEnd = std::move(OnEnd)] {
        char bytes[16];
        // The pipe is emptied until read fails with EAGAIN, so several signals give one OnEnd per
        // wake-up.
        while (::read(EndSignalPipe[0], bytes, sizeof bytes) > 0) {
        }
        OnEnd();
    });
    struct sigaction action = {};
    action.sa_handler = NoteEndSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls that the signal interrupts.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT})
        if (sigaction(signal, &action, nullptr) != 0)
            qCWarning(lcPlatform) << "Signal" << signal << "not caught:" << qt_error_string(errno);
    return notifier;
}
