/*
 * Reads the small JSON file that names a conference server and turns it into a TServerAddress.
 * Read loads at most one byte past MaxBytes and hands the bytes to Parse. Parse checks each field
 * in turn and stops at the first bad one, returning the reason through Refused. ValidHost and
 * ParsePort are also used on their own for hosts and ports given elsewhere. HostPort builds the
 * text that keys a server's certificate pin.
 */
#include "ServerFile.h"

#include "platform/JsonFile.h"

#include <QFile>
#include <QHostAddress>
#include <QJsonObject>
#include <QRegularExpression>
#include <cmath>

namespace {

constexpr int MaxNameBytes = 255;
constexpr int MaxHostBytes = 253; // the longest DNS name
constexpr int Sha256HexDigits = 64;

// Writes Reason only when the caller asked for it. The nullopt_t it returns converts to any empty
// optional, so each refusal is one return statement.
std::nullopt_t Refused(QString* Error, const QString& Reason)
{
    if (Error)
        *Error = Reason;
    return std::nullopt;
}

} // namespace

// Example: Host "::1", Port 443 gives "[::1]:443"; a DNS name such as "host.example" gives
// "host.example:443".
QString TServerAddress::HostPort() const
{
    // An IPv6 address keeps its colons apart from the port's.
    const QString host =
        Host.contains(QLatin1Char(':')) ? QLatin1Char('[') + Host + QLatin1Char(']') : Host;
    return host + QLatin1Char(':') + QString::number(Port);
}

namespace TServerFile {

bool ValidHost(const QString& Host)
{
    // The byte bound is applied before any parsing, so an overlong text never reaches the regular
    // expression.
    if (Host.isEmpty() || Host.toUtf8().size() > MaxHostBytes)
        return false;
    // Anything QHostAddress parses as an IPv4 or IPv6 literal is accepted here, colons included.
    if (!QHostAddress(Host).isNull())
        return true;
    // Each label is 1 to 63 letters, digits or inner hyphens and neither starts nor ends with a
    // hyphen; one trailing dot is allowed. No "@", "/" or ":" can pass this branch.
    static const QRegularExpression name(
        QStringLiteral("^(?=.{1,253}$)([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)(\\.[A-Za-z0-9]("
                       "[A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*\\.?$"));
    return name.match(Host).hasMatch();
}

quint16 ParsePort(const QByteArray& Text)
{
    bool ok = false;
    // Blanks around the number are dropped. Example: " 8080\n" gives 8080, while "0", "70000" and
    // "abc" give 0.
    const uint port = Text.trimmed().toUInt(&ok);
    return ok && port >= 1 && port <= 65535 ? quint16(port) : 0;
}

std::optional<TServerAddress> Parse(const QByteArray& Bytes, QString* Error)
{
    if (Bytes.size() > MaxBytes)
        return Refused(Error, QStringLiteral("larger than %1 bytes").arg(MaxBytes));
    const std::optional<QJsonObject> object = TJsonFile::Parse(Bytes);
    if (!object)
        return Refused(Error, QStringLiteral("not a JSON object"));
    const QJsonValue name = object->value(QStringLiteral("name"));
    const QJsonValue host = object->value(QStringLiteral("host"));
    const QJsonValue port = object->value(QStringLiteral("port"));
    const QJsonValue sha256 = object->value(QStringLiteral("sha256"));
    TServerAddress address;
    if (!name.isString() || name.toString().isEmpty() ||
        name.toString().toUtf8().size() > MaxNameBytes)
        return Refused(Error,
                       QStringLiteral("\"name\" is not a text of 1 to %1 bytes").arg(MaxNameBytes));
    address.Name = name.toString();
    if (!host.isString() || !ValidHost(host.toString()))
        return Refused(Error, QStringLiteral("\"host\" is not a host name or address"));
    address.Host = host.toString();
    // JSON numbers are doubles: a port must be a whole number in range.
    const double portNumber = port.toDouble(-1);
    if (!port.isDouble() || portNumber < 1 || portNumber > 65535 ||
        portNumber != std::floor(portNumber))
        return Refused(Error, QStringLiteral("\"port\" is not a whole number from 1 to 65535"));
    address.Port = quint16(portNumber);
    // An absent "sha256" leaves CertificateSha256 empty. A present one must be exactly 64 hex
    // digits, which decode to the 32 bytes of the digest.
    if (!sha256.isUndefined()) {
        static const QRegularExpression hex(
            QStringLiteral("^[0-9A-Fa-f]{%1}$").arg(Sha256HexDigits));
        if (!sha256.isString() || !hex.match(sha256.toString()).hasMatch())
            return Refused(Error,
                           QStringLiteral("\"sha256\" is not %1 hex digits").arg(Sha256HexDigits));
        address.CertificateSha256 = QByteArray::fromHex(sha256.toString().toLatin1());
    }
    return address;
}

std::optional<TServerAddress> Read(const QString& Path, QString* Error)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        return Refused(Error, file.errorString());
    // One byte past the bound tells a file that is too large.
    return Parse(file.read(MaxBytes + 1), Error);
}

} // namespace TServerFile
