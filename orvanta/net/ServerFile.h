#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Where a conference server is reached, as a server entry or a server file
// names it.
struct TServerAddress
{
    QString Name;
    QString Host;
    quint16 Port = 0;
    // The SHA-256 digest of the server's certificate, known in advance: pins
    // it before the first connection. Empty when the file gives none.
    QByteArray CertificateSha256;
    // "host:port", the key of the certificate's pin.
    QString HostPort() const;
};

namespace TServerFile {

inline constexpr qint64 MaxBytes = 4096;

// The address a server file holds: a JSON object with "name", "host",
// "port" and optionally "sha256" (64 hex digits). Anything else, a field
// of the wrong type or out of bounds, or a file over MaxBytes gives nothing
// and the reason in Error.
std::optional<TServerAddress> Parse(const QByteArray& Bytes, QString* Error = nullptr);
std::optional<TServerAddress> Read(const QString& Path, QString* Error = nullptr);

// A host as an entry or a file may give it: a DNS name or an IP address,
// nothing that could smuggle a path, a user or a port into it.
bool ValidHost(const QString& Host);
// A port given as text, 1 .. 65535; 0 when it is not one.
quint16 ParsePort(const QByteArray& Text);

} // namespace TServerFile
