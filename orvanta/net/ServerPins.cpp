/*
 * Keeps one SHA-256 digest per host:port in a JSON file under the config folder and decides
 * whether a certificate matches. Check looks up the pin and, on first use, stores the digest
 * through Keep.
 */
#include "ServerPins.h"

#include "platform/JsonFile.h"
#include "platform/Paths.h"

#include <QDir>

TServerPins& TServerPins::Instance()
{
    static TServerPins pins(
        QDir(TPaths::ConfigDir()).filePath(QStringLiteral("engine/known_servers.json")));
    return pins;
}

TServerPins::TServerPins(QString FileName) : FFileName(std::move(FileName))
{
    FPins = TJsonFile::LoadOwned(FFileName, QStringLiteral("the known servers' certificates"),
                                 FWritable);
}

QByteArray TServerPins::Pin(const QString& HostPort) const
{
    // The key is lowercased, so "Host.Example:443" and "host.example:443" share one pin. A missing
    // entry decodes to an empty array, which Check treats as first use.
    return QByteArray::fromHex(FPins.value(HostPort.toLower()).toString().toLatin1());
}

TServerPins::TVerdict TServerPins::Check(const QString& HostPort, const QByteArray& Sha256)
{
    const QByteArray pinned = Pin(HostPort);
    if (!pinned.isEmpty())
        return pinned == Sha256 ? TVerdict::Matches : TVerdict::Changed;
    // When the file cannot be written, the answer is Unsaved rather than Kept.
    return Keep(HostPort, Sha256) ? TVerdict::Kept : TVerdict::Unsaved;
}

bool TServerPins::Keep(const QString& HostPort, const QByteArray& Sha256)
{
    if (!FWritable)
        return false;
    // The change is made on a copy, and FPins is replaced only after Save succeeds, so memory
    // never holds a pin the file lacks.
    QJsonObject pins = FPins;
    pins.insert(HostPort.toLower(), QString::fromLatin1(Sha256.toHex()));
    if (!TJsonFile::Save(FFileName, pins, TJsonFile::TAccess::OwnerOnly))
        return false;
    FPins = pins;
    return true;
}
