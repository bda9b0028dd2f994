#pragma once

#include <QList>
#include <QString>

#include <cstdio>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <vector>

// What the benchmarks run by hand share: waiting on the event loop, reading a
// process's CPU time and summing up delays.

// How often a wait looks at its condition and clock.
constexpr int WakeMs = 20;

// Runs the event loop until Done holds or TimeoutMs pass; whether it holds.
bool WaitFor(const std::function<bool()>& Done, int TimeoutMs);
// Runs the event loop for Ms.
void Idle(int Ms);

// User and system CPU time the process has used, in seconds.
double ReadCpuSeconds(qint64 Pid);

struct TLatency
{
    int Deliveries = 0;
    int Missed = 0;
    double MedianMs = 0;
    double P99Ms = 0;
};

TLatency Summarise(std::vector<double> Ms, int Missed);

// Raises the soft limit of open files to Needed; false, with the reason, when
// the hard limit is lower.
bool RaiseDescriptorLimit(rlim_t Needed, QString* Error);

// A whole number of at least 1 from an option's text; clears Valid when it is none.
int PositiveNumber(const QString& Text, bool& Valid);
// The same for each of an option's comma-separated numbers ("10,50").
QList<int> PositiveNumbers(const QString& Text, bool& Valid);

// Runs Run for each of Sizes in turn, telling standard error which
// ("<Program>: <size> <Unit>..."); the results, or nullopt after the first
// run that failed, whose reason it tells too.
template <class TResult>
std::optional<QList<TResult>>
RunEach(const char* Program, const QList<int>& Sizes, const char* Unit,
        const std::function<std::optional<TResult>(int Size, QString* Error)>& Run)
{
    QList<TResult> results;
    for (const int size : Sizes) {
        std::fprintf(stderr, "%s: %d %s...\n", Program, size, Unit);
        QString error;
        const std::optional<TResult> result = Run(size, &error);
        if (!result) {
            std::fprintf(stderr, "%s: %s\n", Program, qPrintable(error));
            return std::nullopt;
        }
        results << *result;
    }
    return results;
}
