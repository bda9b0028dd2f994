/*
 * Fetches one URL into a file synchronously, running a local event loop until the reply finishes,
 * within the TOptions limits. Those limits are allowed schemes (checked on the start address and
 * on each redirect), a byte cap, a deadline and an optional progress callback that can cancel.
 * Every early stop goes through the stop lambda, which records the first reason and aborts the
 * reply; that reason then chooses the result ahead of the reply's own error. Data streams into a
 * QSaveFile that is committed only when everything succeeded. Outcome logs every status but Done,
 * and Cancelled bypasses it.
 */
#include "platform/Download.h"

#include "platform/Logging.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QTimer>

namespace TDownload {
namespace {

constexpr int MaxRedirects = 5;

TOutcome Outcome(TStatus Status, const QString& Error)
{
    if (Status != TStatus::Done)
        qCWarning(lcPlatform).noquote() << "download:" << Error;
    return {Status, Error};
}

} // namespace

TOutcome ToFile(const QUrl& Url, const QString& File, const TOptions& Options)
{
    const QString address = Url.toDisplayString();
    // Schemes are lowercased before lookup, so Options.Schemes must hold lowercase names. Any
    // scheme but file needs a host.
    if (!Url.isValid() || !Options.Schemes.contains(Url.scheme().toLower()) ||
        (Url.scheme().toLower() != QLatin1String("file") && Url.host().isEmpty()))
        return Outcome(TStatus::Refused,
                       QStringLiteral("%1 is not an address to fetch").arg(address));
    // The folder and file are prepared before any network access, so a write problem is reported
    // without fetching.
    if (!TPaths::EnsureDir(QFileInfo(File).absolutePath()))
        return Outcome(TStatus::NotSaved,
                       QStringLiteral("cannot create the folder of %1").arg(File));
    QSaveFile file(File);
    if (!file.open(QIODevice::WriteOnly))
        return Outcome(TStatus::NotSaved,
                       QStringLiteral("cannot write %1: %2").arg(File, file.errorString()));

    QNetworkAccessManager manager;
    QNetworkRequest request(Url);
    // The redirect policy refuses redirects to a less secure scheme, such as https to http, and
    // allows at most MaxRedirects of them.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(MaxRedirects);
    QNetworkReply* reply = manager.get(request);
    TStatus stopped = TStatus::Done;
    const auto stop = [&](TStatus Why) {
        // Only the first reason is kept, so a later timeout or cancel does not overwrite, say,
        // TooLarge.
        if (stopped == TStatus::Done)
            stopped = Why;
        reply->abort();
    };
    qint64 received = 0;
    qint64 announced = -1;
    bool written = true;
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [&] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // Without a length header, announced is -1 and is passed to Progress as unknown. An
        // announced size over the cap stops before any body is read.
        announced = length.isValid() ? length.toLongLong() : -1;
        if (announced > Options.MaxBytes)
            stop(TStatus::TooLarge);
    });
    QObject::connect(reply, &QNetworkReply::redirected, reply, [&](const QUrl& Target) {
        if (!Options.Schemes.contains(Target.scheme().toLower()))
            stop(TStatus::Refused);
    });
    const auto take = [&] {
        const QByteArray data = reply->readAll();
        // Bytes are counted before writing, so the chunk that crosses the cap is not written. With
        // MaxBytes 1000 and 600 received, a 500-byte chunk makes 1100 and stops. After one failed
        // write, written stays false while reading continues.
        received += data.size();
        if (received > Options.MaxBytes)
            stop(TStatus::TooLarge);
        else
            written = written && file.write(data) == data.size();
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, take);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    // The deadline bounds the whole download, not idle time between chunks.
    QObject::connect(&deadline, &QTimer::timeout, reply, [&] { stop(TStatus::TimedOut); });
    deadline.start(Options.TimeoutMs);
    // The caller hears of progress even while nothing arrives, so that a
    // cancel is noticed at once.
    QTimer progressTick;
    if (Options.Progress) {
        const auto report = [&] {
            // Progress is not called after a stop, and a reply that has already finished is not
            // turned into a cancel.
            if (stopped == TStatus::Done && !Options.Progress(received, announced) &&
                !reply->isFinished())
                stop(TStatus::Cancelled);
        };
        QObject::connect(reply, &QNetworkReply::downloadProgress, reply, report);
        QObject::connect(&progressTick, &QTimer::timeout, reply, report);
        progressTick.start(ProgressIntervalMs);
    }
    // A reply that finished during get() will not emit finished again, so the loop would never
    // quit.
    if (!reply->isFinished())
        loop.exec(Options.Progress ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    progressTick.stop();
    deadline.stop();
    // What a reply that finished at once (a local file) holds was never announced.
    if (stopped == TStatus::Done && reply->error() == QNetworkReply::NoError)
        take();
    const QNetworkReply::NetworkError error = reply->error();
    const QString errorText = reply->errorString();
    reply->deleteLater();

    // The recorded reason wins over reply->error(), which after abort() only says the operation
    // was cancelled.
    switch (stopped) {
    case TStatus::TooLarge:
        return Outcome(
            stopped,
            QStringLiteral("%1 is larger than %2 bytes").arg(address).arg(Options.MaxBytes));
    case TStatus::TimedOut:
        return Outcome(
            stopped,
            QStringLiteral("%1 did not arrive within %2 ms").arg(address).arg(Options.TimeoutMs));
    case TStatus::Refused:
        return Outcome(stopped,
                       QStringLiteral("%1 redirects to an address not fetched").arg(address));
    case TStatus::Cancelled:
        return {stopped, QStringLiteral("the download of %1 was cancelled").arg(address)};
    default:
        break;
    }
    if (error != QNetworkReply::NoError)
        return Outcome(TStatus::Failed, QStringLiteral("%1: %2").arg(address, errorText));
    // An uncommitted QSaveFile is discarded, so on any failure the existing target stays as it
    // was.
    if (!written || !file.commit())
        return Outcome(TStatus::NotSaved,
                       QStringLiteral("cannot write %1: %2").arg(File, file.errorString()));
    return {TStatus::Done, QString()};
}

QString CacheFile(const QString& Kind, const QUrl& Url)
{
    // The file name is the 64 hex characters of the SHA-256 of the encoded URL, so one URL always
    // maps to one file under CacheDir/Kind.
    const QByteArray name =
        QCryptographicHash::hash(Url.toEncoded(), QCryptographicHash::Sha256).toHex();
    return QDir(TPaths::CacheDir()).filePath(Kind + QLatin1Char('/') + QString::fromLatin1(name));
}

} // namespace TDownload
