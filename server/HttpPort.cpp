/*
 * Serves a small read-only HTTP site next to the conference server. It offers files from a root
 * folder, an optional second folder under /offer/, a generated server.json that tells clients how
 * to reach the server, and a status page and JSON built from TConferenceServer::Status.
 * THttpListener accepts sockets only within connection limits, caps their read buffers and puts
 * each under a TConnectionGuard before the QAbstractHttpServer base takes them through bind.
 * handleRequest then routes each request by its decoded path, and refusals are logged once per
 * kind through Refused.
 */
#include "HttpPort.h"

#include "ConferenceServer.h"
#include "Console.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Connections held open at once, in all and from one address; more are closed at once.
constexpr int MaxConnections = 128;
constexpr int MaxConnectionsPerAddress = 16;
// A connection that neither completes a request nor takes its answer this long is closed.
constexpr int IdleTimeoutMs = 15000;
// What is read from a connection ahead of the request parser: a body nobody
// asked for stays in the network, not in memory.
constexpr qint64 ReadBufferBytes = 16 * 1024;
// Files larger than this are not served.
constexpr qint64 MaxFileBytes = 64 * 1024 * 1024;
// A longer decoded path is refused before any of its segments is checked.
constexpr int MaxPathChars = 1024;

const QString StatusPagePath = QStringLiteral("/status");
const QString StatusJsonPath = QStringLiteral("/status.json");
const QString ServerVersion = QStringLiteral(PELLORY_VERSION);

const QByteArray ContentType = "Content-Type";
const QByteArray ContentLength = "Content-Length";
// Header name and value, sent with served files, generated pages and the method refusal so that
// browsers keep the declared type.
const QByteArray NoSniff[2] = {"X-Content-Type-Options", "nosniff"};
const QByteArray OctetStream = "application/octet-stream";
const QByteArray JsonType = "application/json";
const QByteArray HtmlType = "text/html; charset=utf-8";

QByteArray ContentTypeOf(const QString& Path)
{
    static const QHash<QString, QByteArray> types{
        {QStringLiteral("json"), JsonType},   {QStringLiteral("html"), HtmlType},
        {QStringLiteral("htm"), HtmlType},    {QStringLiteral("txt"), "text/plain; charset=utf-8"},
        {QStringLiteral("png"), "image/png"}, {QStringLiteral("css"), "text/css; charset=utf-8"},
    };
    // Only the last suffix counts, and case is ignored: "Logo.PNG" is image/png, while "a.tar.gz"
    // falls back to octet-stream.
    return types.value(QFileInfo(Path).suffix().toLower(), OctetStream);
}

// The path below the served folder that a request's decoded Path names, or
// nullopt when it could leave the folder or name something hidden: every
// segment must be a plain name that does not start with a dot.
std::optional<QString> RelativePath(const QString& Path)
{
    // Examples: "/a/b.png" gives "a/b.png". "/", "/a/" and "/a//b" fail on an empty segment, and
    // "/../x" and "/.env" fail on a leading dot.
    if (!Path.startsWith(QLatin1Char('/')) || Path.size() > MaxPathChars)
        return std::nullopt;
    const QString relative = Path.mid(1);
    for (const QString& segment : relative.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment.startsWith(QLatin1Char('.')))
            return std::nullopt;
        // Backslashes, control characters and DEL are refused in any segment.
        for (const QChar c : segment)
            if (c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
                return std::nullopt;
    }
    return relative;
}

// A regular file opened without following a last symbolic link and without
// waiting on a pipe; nullptr for anything else or a file over MaxFileBytes.
std::unique_ptr<QFile> OpenRegularFile(const QString& Path)
{
    // O_NONBLOCK keeps a FIFO from stalling the open. The checks that follow run on the opened
    // descriptor, so the file that is tested is the one later read.
    const int fd =
        ::open(QFile::encodeName(Path).constData(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status = {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size > MaxFileBytes) {
        ::close(fd);
        return nullptr;
    }
    auto file = std::make_unique<QFile>();
    // With AutoCloseHandle the QFile owns the descriptor from here on; only when this open fails
    // is the descriptor closed by hand.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}

// A page made here: never cached, nothing in it run; for HEAD its headers alone.
void ReplyMade(QHttpServerResponder& Responder, bool Head, const QByteArray& Type,
               const QByteArray& Body)
{
    // Content-Length is the body's size even for HEAD, so a HEAD request reports what GET would
    // send.
    Responder.writeStatusLine();
    Responder.writeHeaders(
        {{ContentType, Type},
         {ContentLength, QByteArray::number(Body.size())},
         {"Cache-Control", "no-store"},
         {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'"},
         {NoSniff[0], NoSniff[1]}});
    Responder.writeBody(Head ? QByteArray() : Body);
}

QString UptimeText(qint64 Seconds)
{
    constexpr qint64 SecondsPerDay = 86400;
    constexpr qint64 SecondsPerHour = 3600;
    constexpr qint64 SecondsPerMinute = 60;
    // Example: 90061 s gives "1 d 01:01:01". Days are not padded.
    return QStringLiteral("%1 d %2:%3:%4")
        .arg(Seconds / SecondsPerDay)
        .arg(Seconds % SecondsPerDay / SecondsPerHour, 2, 10, QLatin1Char('0'))
        .arg(Seconds % SecondsPerHour / SecondsPerMinute, 2, 10, QLatin1Char('0'))
        .arg(Seconds % SecondsPerMinute, 2, 10, QLatin1Char('0'));
}

// Watches one connection: closes it when it idles, that is when nothing has
// been answered on it for a while, however slowly its request trickles in.
// It lives as the socket's child and deletes the socket in the end, so that
// no connection outlives its limit whatever state its request is in.
class TConnectionGuard : public QObject
{
public:
    // The guard is the socket's child, so the guard and its timer go away with the socket.
    explicit TConnectionGuard(QTcpSocket* Socket) : QObject(Socket)
    {
        FIdle.setSingleShot(true);
        connect(&FIdle, &QTimer::timeout, this, [Socket] {
            Socket->abort();
            Socket->deleteLater();
        });
        FIdle.start(IdleTimeoutMs);
        // Only writes restart the timer; incoming bytes do not. A request trickled in byte by byte
        // is therefore still closed 15 s after the last answer, or after connecting.
        connect(Socket, &QIODevice::bytesWritten, this, [this] { FIdle.start(IdleTimeoutMs); });
    }

private:
    QTimer FIdle;
};

} // namespace

// Takes connections for the HTTP server within the limits, each under a guard.
class THttpListener : public QTcpServer
{
public:
    explicit THttpListener(THttpPort& Port) : QTcpServer(&Port), FPort(Port) {}

protected:
    // Limits are applied here, before the socket reaches the HTTP server, so a refused connection
    // never has a request parsed.
    void incomingConnection(qintptr Descriptor) override
    {
        auto* socket = new QTcpSocket(this);
        // A descriptor that cannot be taken over leaves nothing to count.
        if (!socket->setSocketDescriptor(Descriptor)) {
            delete socket;
            return;
        }
        const QHostAddress peer = socket->peerAddress();
        // Example: the 17th open connection from one address, or the 129th in all, is aborted and
        // logged as a refusal.
        if (FOpen >= MaxConnections || FOpenFrom.value(peer) >= MaxConnectionsPerAddress) {
            FPort.Refused(THttpPort::TRefusal::Connections, peer);
            socket->abort();
            delete socket;
            return;
        }
        ++FOpen;
        ++FOpenFrom[peer];
        // The counts drop when the socket is destroyed, however it ends. An address whose count
        // reaches zero is removed, so the hash holds only peers with open connections.
        connect(socket, &QObject::destroyed, this, [this, peer] {
            --FOpen;
            if (--FOpenFrom[peer] == 0)
                FOpenFrom.remove(peer);
        });
        socket->setReadBufferSize(ReadBufferBytes);
        new TConnectionGuard(socket);
        // The socket is queued for the HTTP server bound to this listener, already under its
        // guard.
        addPendingConnection(socket);
    }

private:
    THttpPort& FPort;
    // Open connections in all and per peer address, kept in step by the destroyed handler above.
    int FOpen = 0;
    QHash<QHostAddress, int> FOpenFrom;
};

const QString THttpPort::ServerFilePath = QStringLiteral("/server.json");
const QString THttpPort::OfferPath = QStringLiteral("/offer/");

THttpPort::THttpPort(QString Root, QString OfferRoot, TServerFileFacts Facts,
                     const TConferenceServer& Server, QObject* Parent)
    : QAbstractHttpServer(Parent), FRoot(std::move(Root)), FOfferRoot(std::move(OfferRoot)),
      FFacts(std::move(Facts)), FServer(Server), FListener(new THttpListener(*this))
{
    FUptime.start();
}

bool THttpPort::Listen(const QHostAddress& Address, quint16 Port, QString* Error)
{
    if (!FListener->listen(Address, Port)) {
        *Error = QStringLiteral("cannot serve HTTP on %1: %2")
                     .arg(EndpointText(Address, Port), FListener->errorString());
        return false;
    }
    // The HTTP server is bound to the listener only after listening succeeds, so a failed listen
    // binds nothing.
    bind(FListener);
    return true;
}

QString THttpPort::Endpoint() const
{
    return EndpointText(FListener->serverAddress(), FListener->serverPort());
}

quint16 THttpPort::Port() const
{
    return FListener->serverPort();
}

QString THttpPort::RefusalText(TRefusal Kind)
{
    switch (Kind) {
    case TRefusal::Method:
        return QStringLiteral("a method other than GET or HEAD");
    case TRefusal::Path:
        return QStringLiteral("a path that leaves the folder or names a hidden file");
    case TRefusal::Host:
        return QStringLiteral("a server file request without a valid host");
    case TRefusal::Connections:
        return QStringLiteral("a connection beyond the limit");
    }
    return {};
}

void THttpPort::Refused(TRefusal Kind, const QHostAddress& Peer)
{
    // There is one bit per kind's enum value. The first refusal of each kind is logged with its
    // address, and later ones of that kind stay silent for the life of this object.
    const quint32 bit = 1u << int(Kind);
    if (FLoggedRefusals & bit)
        return;
    FLoggedRefusals |= bit;
    Report(QStringLiteral("http: refused %1 from %2; further ones are not logged")
               .arg(RefusalText(Kind), Peer.toString()));
}

bool THttpPort::handleRequest(const QHttpServerRequest& Request, QTcpSocket* Socket)
{
    QHttpServerResponder responder = makeResponder(Request, Socket);
    const QHttpServerRequest::Method method = Request.method();
    // Other methods get 405 with an Allow header naming the two methods that are served.
    if (method != QHttpServerRequest::Method::Get && method != QHttpServerRequest::Method::Head) {
        Refused(TRefusal::Method, Request.remoteAddress());
        responder.write({{"Allow", "GET, HEAD"}, {NoSniff[0], NoSniff[1]}},
                        QHttpServerResponder::StatusCode::MethodNotAllowed);
        return true;
    }
    const bool head = method == QHttpServerRequest::Method::Head;
    // The path is fully decoded, so "%2e%2e" arrives as ".." and is caught by RelativePath.
    const QString path = Request.url().path(QUrl::FullyDecoded);
    // Fixed paths are matched first. The offer folder applies only when one is set; otherwise
    // /offer/... is looked up in the root folder. "/offer/a.png" becomes "/a.png" because the
    // prefix's last slash is kept.
    if (path == ServerFilePath)
        ServeServerFile(Request, head, responder);
    else if (path == StatusJsonPath)
        ReplyMade(responder, head, JsonType, StatusJson());
    else if (path == StatusPagePath)
        ReplyMade(responder, head, HtmlType, StatusPage());
    else if (!FOfferRoot.isEmpty() && path.startsWith(OfferPath))
        ServeFile(FOfferRoot, path.mid(OfferPath.size() - 1), head, responder,
                  Request.remoteAddress());
    else
        ServeFile(FRoot, path, head, responder, Request.remoteAddress());
    // Returning true marks the request as answered here, so missingHandler is not used for it.
    return true;
}

void THttpPort::missingHandler(const QHttpServerRequest& Request, QTcpSocket* Socket)
{
    makeResponder(Request, Socket).write(QHttpServerResponder::StatusCode::NotFound);
}

void THttpPort::ServeFile(const QString& Root, const QString& Path, bool Head,
                          QHttpServerResponder& Responder, const QHostAddress& Peer)
{
    const auto notFound = [&Responder] {
        Responder.write(QHttpServerResponder::StatusCode::NotFound);
    };
    const std::optional<QString> relative = RelativePath(Path);
    if (!relative) {
        // A bare "/" is an ordinary request and gets 404 without being logged as a refusal.
        if (Path != QStringLiteral("/"))
            Refused(TRefusal::Path, Peer);
        return notFound();
    }
    // Symbolic links may point anywhere inside the folder, never out of it.
    const QString root = QFileInfo(Root).canonicalFilePath();
    // canonicalFilePath resolves links and is empty for a missing path, which gives 404.
    const QString target = QFileInfo(Root + QLatin1Char('/') + *relative).canonicalFilePath();
    if (root.isEmpty() || target.isEmpty())
        return notFound();
    // The added slash stops a sibling such as "/srv/site2" from passing for root "/srv/site", and
    // the root itself fails as well.
    if (!target.startsWith(root + QLatin1Char('/'))) {
        Refused(TRefusal::Path, Peer);
        return notFound();
    }
    std::unique_ptr<QFile> file = OpenRegularFile(target);
    if (!file)
        return notFound();
    const QByteArray type = ContentTypeOf(target);
    // HEAD gets the type and the opened file's size, with an empty body.
    if (Head) {
        Responder.writeStatusLine();
        Responder.writeHeaders({{ContentType, type},
                                {ContentLength, QByteArray::number(file->size())},
                                {NoSniff[0], NoSniff[1]}});
        Responder.writeBody(QByteArray());
        return;
    }
    // release hands the QFile to the responder, which streams it. No Content-Length is set on this
    // path.
    Responder.write(file.release(), {{ContentType, type}, {NoSniff[0], NoSniff[1]}});
}

void THttpPort::ServeServerFile(const QHttpServerRequest& Request, bool Head,
                                QHttpServerResponder& Responder)
{
    // A host set in the facts wins. Otherwise the request's Host header is checked, and it may
    // carry a port, which is dropped: "files.example:8080" yields "files.example".
    const std::optional<QString> host =
        !FFacts.Host.isEmpty() ? FFacts.Host
                               : ServerFileHost(QString::fromUtf8(Request.value("Host")), true);
    // Without a usable host no server file is made, and the client gets 400.
    if (!host) {
        Refused(TRefusal::Host, Request.remoteAddress());
        return Responder.write(QHttpServerResponder::StatusCode::BadRequest);
    }
    const QJsonObject file{
        {QStringLiteral("name"), FFacts.Name},
        {QStringLiteral("host"), *host},
        {QStringLiteral("port"), FFacts.Port},
        {QStringLiteral("sha256"), QString::fromLatin1(FFacts.CertificateSha256)},
    };
    ReplyMade(Responder, Head, JsonType, QJsonDocument(file).toJson(QJsonDocument::Compact));
}

QByteArray THttpPort::StatusJson() const
{
    // Each request calls Status afresh, which walks all sessions.
    const TServerStatus status = FServer.Status();
    // uptime_s is whole seconds, rounded down.
    const QJsonObject json{
        {QStringLiteral("name"), FFacts.Name},
        {QStringLiteral("links"), status.Links},
        {QStringLiteral("users"), status.Users},
        {QStringLiteral("calls"), status.Calls},
        {QStringLiteral("uptime_s"), FUptime.elapsed() / 1000},
        {QStringLiteral("version"), ServerVersion},
    };
    return QJsonDocument(json).toJson(QJsonDocument::Compact);
}

QByteArray THttpPort::StatusPage() const
{
    const TServerStatus status = FServer.Status();
    // Every label and value is HTML-escaped. The policy set by ReplyMade also forbids scripts and
    // allows only inline styles.
    const QString name = FFacts.Name.toHtmlEscaped();
    const auto row = [](const QString& Label, const QString& Value) {
        return QStringLiteral("<tr><th>%1</th><td>%2</td></tr>\n")
            .arg(Label.toHtmlEscaped(), Value.toHtmlEscaped());
    };
    return QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>%1</title>"
                          "</head>\n<body><h1>%1</h1>\n<table>\n%2</table></body></html>\n")
        .arg(name, row(QStringLiteral("Connected links"), QString::number(status.Links)) +
                       row(QStringLiteral("Logged-in users"), QString::number(status.Users)) +
                       row(QStringLiteral("Calls in progress"), QString::number(status.Calls)) +
                       row(QStringLiteral("Uptime"), UptimeText(FUptime.elapsed() / 1000)) +
                       row(QStringLiteral("Version"), ServerVersion))
        .toUtf8();
}

std::optional<QString> ServerFileHost(const QString& Text, bool MayHavePort)
{
    QUrl url;
    // StrictMode rejects malformed authorities. A user part such as "u@host" is always refused,
    // and a port only when MayHavePort is false.
    url.setAuthority(Text, QUrl::StrictMode);
    if (!url.isValid() || !url.userInfo().isEmpty() || (!MayHavePort && url.port() != -1))
        return std::nullopt;
    // EncodeUnicode turns an international name into its ASCII form, so the pattern below sees
    // only ASCII.
    const QString host = url.host(QUrl::EncodeUnicode);
    // The host must be 1 to 253 letters, digits, dots, colons or hyphens; colons allow IPv6, which
    // host() returns without brackets. An empty Text fails here.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9.:-]{1,253}$"));
    if (!plain.match(host).hasMatch())
        return std::nullopt;
    return host;
}
