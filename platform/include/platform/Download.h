#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// Fetching a file from an address, for the caller as one synchronous step:
// events go on being delivered meanwhile. What is fetched is bounded in time
// and size and reaches the file only whole: the file is written beside its
// place and renamed over it, so a failed download leaves the earlier file.
namespace TDownload {

struct TOptions
{
    // The address schemes fetched; others are refused. Redirections are
    // followed only to addresses no less safe.
    QStringList Schemes{QStringLiteral("http"), QStringLiteral("https")};
    int TimeoutMs = 30000;             // for the whole download
    qint64 MaxBytes = 4 * 1024 * 1024; // what may be written to the file
    // Told what has arrived so far (Total is -1 while unknown), as it arrives
    // and at least every ProgressIntervalMs; returning false cancels. While it
    // is set, user input is delivered too: the caller shows a modal dialog.
    std::function<bool(qint64 Received, qint64 Total)> Progress;
};

constexpr int ProgressIntervalMs = 100;

enum class TStatus
{
    Done,
    Refused, // no address, or a scheme not allowed
    Failed,  // the network or the server said no
    TimedOut,
    TooLarge,
    NotSaved,  // the file could not be written
    Cancelled, // Progress said to stop
};

struct TOutcome
{
    TStatus Status = TStatus::Failed;
    QString Error; // what went wrong, for a message or the log; empty when done
    bool Succeeded() const { return Status == TStatus::Done; }
};

TOutcome ToFile(const QUrl& Url, const QString& File, const TOptions& Options = {});

// The file that stands for Url in the download cache's folder Kind: its name
// is made from the address, never taken from it.
QString CacheFile(const QString& Kind, const QUrl& Url);

} // namespace TDownload
