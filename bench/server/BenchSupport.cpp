/*
 * Helpers for the benchmarks run by hand. WaitFor and Idle spin the Qt event loop in place, so the
 * sockets and timers of the caller keep working while it waits. ReadCpuSeconds samples a process's
 * CPU time from /proc; callers take the difference of two samples. Summarise sorts delays into a
 * median and a 99th percentile. The option parsers share one Valid flag across calls.
 */
#include "BenchSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <unistd.h>

bool WaitFor(const std::function<bool()>& Done, int TimeoutMs)
{
    // Without this timer, WaitForMoreEvents could block indefinitely on a quiet loop. The timer
    // wakes it at least every WakeMs, so Done and the clock are looked at even when nothing else
    // happens.
    QTimer wake;
    wake.start(WakeMs);
    QElapsedTimer clock;
    clock.start();
    while (!Done()) {
        // Done is tested before the clock. A condition that already holds returns true even with a
        // timeout of 0.
        if (clock.elapsed() > TimeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void Idle(int Ms)
{
    WaitFor([] { return false; }, Ms);
}

double ReadCpuSeconds(qint64 Pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(Pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command's closing parenthesis; utime and stime are the 12th and 13th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    constexpr int UserTime = 11, SystemTime = 12;
    if (fields.size() <= SystemTime)
        return 0;
    // The two fields count clock ticks. Dividing by the system's ticks per second gives seconds.
    // An unreadable or short file gives 0.
    return double(fields[UserTime].toLongLong() + fields[SystemTime].toLongLong()) /
           double(sysconf(_SC_CLK_TCK));
}

TLatency Summarise(std::vector<double> Ms, int Missed)
{
    TLatency latency{int(Ms.size()), Missed};
    if (Ms.empty())
        return latency;
    std::ranges::sort(Ms);
    const auto at = [&Ms](double Fraction) {
        // The index is floor(Fraction × size), clamped to the last element. For 10 sorted values,
        // 0.5 picks index 5 and 0.99 picks 9.9, which becomes 9.
        return Ms[std::min(Ms.size() - 1, size_t(Fraction * double(Ms.size())))];
    };
    latency.MedianMs = at(0.5);
    latency.P99Ms = at(0.99);
    return latency;
}

bool RaiseDescriptorLimit(rlim_t Needed, QString* Error)
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < Needed) {
        *Error = QStringLiteral("%1 open files are needed; the hard limit is %2")
                     .arg(Needed)
                     .arg(limit.rlim_max);
        return false;
    }
    limit.rlim_cur = std::max(limit.rlim_cur, Needed);
    return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

int PositiveNumber(const QString& Text, bool& Valid)
{
    bool isNumber = false;
    const int value = Text.toInt(&isNumber);
    Valid = Valid && isNumber && value >= 1;
    return value;
}

QList<int> PositiveNumbers(const QString& Text, bool& Valid)
{
    QList<int> numbers;
    for (const QString& number : Text.split(QLatin1Char(',')))
        numbers << PositiveNumber(number, Valid);
    return numbers;
}
