#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The certificates of the conference servers this user has reached, one
// SHA-256 digest for each "host:port", like SSH's known hosts: the first
// certificate a server shows is kept, and a server that later shows another
// is refused until its entry is removed from the file. Kept in one file of
// the engine's, written atomically.
class TServerPins
{
public:
    enum class TVerdict
    {
        Kept, // first use: the digest is now the pin
        Matches,
        Changed, // refuse the server
        Unsaved, // first use, but the pin could not be kept: refuse rather than trust unpinned
    };

    // The process's pins, loaded on first use.
    static TServerPins& Instance();
    explicit TServerPins(QString FileName);

    QString FileName() const { return FFileName; }
    QByteArray Pin(const QString& HostPort) const;
    // Checks a server's certificate digest against its pin, keeping it on first use.
    TVerdict Check(const QString& HostPort, const QByteArray& Sha256);

private:
    bool Keep(const QString& HostPort, const QByteArray& Sha256);

    QString FFileName;
    QJsonObject FPins; // host:port -> hex digest
    bool FWritable = true;
};
