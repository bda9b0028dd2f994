/*
 * Starts the conference server, or runs one account command against a store. main parses the
 * command line. With no positional command it requires --listen and hands the absolute data folder
 * to Serve; otherwise it rejects every serving option, opens the store and calls
 * RunAccountCommand. Serve checks all options before touching the disk, then makes and locks the
 * data folder, opens the store, wraps it in the demo service, loads or makes the TLS identity,
 * binds the TLS and UDP listeners and the optional HTTP port, and runs the event loop until
 * SIGTERM or SIGINT. Every error goes through Fail, which reports it and returns an exit code.
 */
#include "AccountCommands.h"
#include "ConferenceServer.h"
#include "Console.h"
#include "ExitCodes.h"
#include "HttpPort.h"
#include "ServerIdentity.h"

#include "platform/EndSignals.h"
#include "service/ClientProperties.h"
#include "service/DemoDirectory.h"
#include "service/DemoService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QSysInfo>

namespace {

// Names inside the data folder. The store file is not used with --postgres, and the certificate
// and key are not used when --cert and --key are given.
const QString StoreFile = QStringLiteral("pellory.sqlite");
const QString LockFile = QStringLiteral("pellory.lock");
const QString CertificateFile = QStringLiteral("server.crt");
const QString KeyFile = QStringLiteral("server.key");
const QString WebFolder = QStringLiteral("www");
// Beside the program: what a demo server offers for download.
const QString OfferFolder = QStringLiteral("offer");
// Limit on the UTF-8 byte length of --name, not its character count.
constexpr int MaxServerNameBytes = 255;

// Result of ParseEndpoint; Port 0 lets the system choose.
struct TEndpoint
{
    QHostAddress Address;
    quint16 Port = 0;
};

// "ADDRESS:PORT", an IPv6 address in brackets; port 0 lets the system choose.
std::optional<TEndpoint> ParseEndpoint(const QString& Text)
{
    // Splitting at the last colon keeps IPv6 colons in the host: "[::1]:7420" gives "[::1]" and
    // "7420". A missing colon (-1) or a leading one (empty host) is rejected.
    const qsizetype colon = Text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    QString host = Text.left(colon);
    // An unbracketed host that still holds a colon is a bare IPv6 address such as "::1:80", whose
    // port cannot be told apart, so it is refused.
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return std::nullopt;
    bool isNumber = false;
    const uint port = Text.mid(colon + 1).toUInt(&isNumber);
    TEndpoint endpoint{QHostAddress(host), quint16(port)};
    // The range is checked on the uint, not the truncated quint16, so 70000 is refused rather than
    // wrapped to 4464. A host that is not a literal address, such as a DNS name, leaves Address
    // null and is refused.
    if (!isNumber || port > 65535 || endpoint.Address.isNull())
        return std::nullopt;
    return endpoint;
}

// Usage errors pass ExitUsage; everything else defaults to ExitFailure.
int Fail(const QString& Message, int Code = ExitFailure)
{
    Report(QStringLiteral("pellory-server: ") + Message);
    return Code;
}

// A whole number of at least 1 given as Name, else Default; nullopt when it is not one.
std::optional<int> PositiveOption(const QCommandLineParser& Options, const QString& Name,
                                  int Default)
{
    // The default is returned unchecked, so a default of 0, as for --media-public-port, passes
    // even though a given 0 would not.
    if (!Options.isSet(Name))
        return Default;
    bool isNumber = false;
    const int value = Options.value(Name).toInt(&isNumber);
    // "0", "-5" and "abc" all give nullopt.
    if (!isNumber || value < 1)
        return std::nullopt;
    return value;
}

// The PostgreSQL database of --postgres, else the file in the data folder.
TStoreLocation StoreLocation(const QCommandLineParser& Options, const QString& Folder)
{
    // --postgres wins over the data folder whenever both are set.
    if (Options.isSet(QStringLiteral("postgres")))
        return TStoreLocation::Postgres(Options.value(QStringLiteral("postgres")));
    return QDir(Folder).filePath(StoreFile);
}

std::unique_ptr<TDemoDirectory> OpenStore(const TStoreLocation& Location, const QString& SeedPath)
{
    QString error;
    // Reports its own failure, so callers only return ExitFailure on null.
    std::unique_ptr<TDemoDirectory> store = TDemoDirectory::Open(Location, SeedPath, &error);
    if (!store)
        Fail(error);
    return store;
}

bool IsWildcard(const QHostAddress& Address)
{
    // A wildcard address says nothing to a client about where to connect, so callers leave the
    // host unset for it.
    return Address == QHostAddress::Any || Address == QHostAddress::AnyIPv4 ||
           Address == QHostAddress::AnyIPv6;
}

// What the HTTP port's server file says, as far as the command line tells it;
// nullopt with a usage error reported.
std::optional<TServerFileFacts> ServerFileOptions(const QCommandLineParser& Options,
                                                  const QHostAddress& ListenAddress)
{
    TServerFileFacts facts;
    facts.Name = Options.isSet(QStringLiteral("name")) ? Options.value(QStringLiteral("name"))
                                                       : QSysInfo::machineHostName();
    // The byte count is taken after UTF-8 encoding: 100 three-byte characters make 300 bytes and
    // fail.
    if (facts.Name.isEmpty() || facts.Name.toUtf8().size() > MaxServerNameBytes) {
        Fail(QStringLiteral("--name wants a name of 1 to %1 bytes").arg(MaxServerNameBytes),
             ExitUsage);
        return std::nullopt;
    }
    if (Options.isSet(QStringLiteral("public-host"))) {
        const std::optional<QString> host =
            ServerFileHost(Options.value(QStringLiteral("public-host")), false);
        if (!host) {
            Fail(QStringLiteral("--public-host wants a DNS name or an IP address"), ExitUsage);
            return std::nullopt;
        }
        facts.Host = *host;
    } else if (!IsWildcard(ListenAddress)) {
        facts.Host = ListenAddress.toString();
    }
    return facts;
}

// Holds the data folder's lock while the server runs.
int Serve(const QCommandLineParser& Options, const QString& Folder)
{
    // All option checks come before the folder is made or locked, so a usage error leaves the disk
    // untouched.
    const std::optional<TEndpoint> endpoint =
        ParseEndpoint(Options.value(QStringLiteral("listen")));
    if (!endpoint)
        return Fail(QStringLiteral("--listen wants ADDRESS:PORT, for example 0.0.0.0:7420"),
                    ExitUsage);
    TServerLimits limits;
    const std::optional<int> maxLinks =
        PositiveOption(Options, QStringLiteral("max-links"), limits.MaxLinks);
    constexpr int MsPerSecond = 1000;
    // The default is converted from milliseconds to seconds here and back after the check.
    const std::optional<int> idleSeconds =
        PositiveOption(Options, QStringLiteral("idle-timeout"), limits.IdleTimeoutMs / MsPerSecond);
    // The upper bound keeps the multiplication by 1000 from overflowing int; 2147484 seconds would
    // overflow.
    if (!maxLinks || !idleSeconds || *idleSeconds > std::numeric_limits<int>::max() / MsPerSecond)
        return Fail(QStringLiteral("--max-links and --idle-timeout want a number of at least 1"),
                    ExitUsage);
    limits.MaxLinks = *maxLinks;
    limits.IdleTimeoutMs = *idleSeconds * MsPerSecond;
    const bool http = Options.isSet(QStringLiteral("http"));
    const std::optional<TEndpoint> httpEndpoint =
        http ? ParseEndpoint(Options.value(QStringLiteral("http"))) : std::nullopt;
    if (http && !httpEndpoint)
        return Fail(QStringLiteral("--http wants ADDRESS:PORT, for example 0.0.0.0:8080"),
                    ExitUsage);
    // Media by UDP on the TLS listener's address and port number unless told otherwise.
    const bool ownMediaEndpoint = Options.isSet(QStringLiteral("media"));
    const std::optional<TEndpoint> mediaEndpoint =
        ownMediaEndpoint ? ParseEndpoint(Options.value(QStringLiteral("media"))) : endpoint;
    if (!mediaEndpoint)
        return Fail(QStringLiteral("--media wants ADDRESS:PORT, for example 0.0.0.0:7420"),
                    ExitUsage);
    const std::optional<int> mediaPublicPort =
        PositiveOption(Options, QStringLiteral("media-public-port"), 0);
    // Not given yields 0 from PositiveOption, which is passed on as is.
    if (!mediaPublicPort || *mediaPublicPort > std::numeric_limits<quint16>::max())
        return Fail(QStringLiteral("--media-public-port wants a port, 1 .. 65535"), ExitUsage);
    // The host comes from the --listen address, not the --http address.
    std::optional<TServerFileFacts> serverFile = ServerFileOptions(Options, endpoint->Address);
    if (!serverFile)
        return ExitUsage;
    const bool ownIdentity = Options.isSet(QStringLiteral("cert"));
    // Both or neither; mixing a given certificate with a generated key cannot work.
    if (ownIdentity != Options.isSet(QStringLiteral("key")))
        return Fail(QStringLiteral("--cert and --key go together"), ExitUsage);

    // Permissions are set only on a folder made here; an existing folder keeps its own.
    if (!QFileInfo::exists(Folder)) {
        if (!QDir().mkpath(Folder))
            return Fail(QStringLiteral("cannot make the data folder %1").arg(Folder));
        // The store's password hashes and the key are the owner's alone.
        QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
    }
    QLockFile lock(QDir(Folder).filePath(LockFile));
    // With stale detection off, a second server never takes over this lock as stale.
    lock.setStaleLockTime(0); // a live server holds it however long it runs
    // Does not wait: a held lock fails at once.
    if (!lock.tryLock(0)) {
        qint64 pid = 0;
        QString host;
        QString program;
        // The holder's process and host are named only when the lock file can be read; any other
        // failure gets the generic message.
        if (lock.error() == QLockFile::LockFailedError && lock.getLockInfo(&pid, &host, &program))
            return Fail(QStringLiteral("the data folder %1 is in use by another server "
                                       "(process %2 on %3); stop that one first")
                            .arg(Folder, QString::number(pid), host));
        return Fail(QStringLiteral("cannot take the lock in the data folder %1").arg(Folder));
    }

    const bool demo = Options.isSet(QStringLiteral("demo"));
    // A seed path exists only with --demo; otherwise it stays empty.
    const QString seed = !demo ? QString()
                         : Options.isSet(QStringLiteral("seed"))
                             ? Options.value(QStringLiteral("seed"))
                             : QDir(QCoreApplication::applicationDirPath())
                                   .filePath(QStringLiteral("demo/seed.json"));
    const TStoreLocation location = StoreLocation(Options, Folder);
    // Opened only while the lock is held.
    std::unique_ptr<TDemoDirectory> store = OpenStore(location, seed);
    if (!store)
        return ExitFailure;
    Report(QStringLiteral("store %1: %2 accounts")
               .arg(store->DatabasePath())
               .arg(store->Accounts().size()));
    // Presence left behind by a server that was killed, and the seed's
    // played presence, would show people online who are not. A database
    // that other servers share keeps theirs.
    if (!demo && !location.IsPostgres() && !store->SetEveryoneOffline())
        return Fail(QStringLiteral("cannot reset the presence in the store"));
    // Without --http, properties that need this server's HTTP base are only warned about, not
    // refused.
    if (!http) {
        const QStringList relative = TClientProperties::NeedingBase(store->ServerProperties());
        if (!relative.isEmpty())
            Report(QStringLiteral("the properties %1 are addresses on this server's HTTP port: "
                                  "clients are not given them, and Get More needs --http")
                       .arg(relative.join(QStringLiteral(", "))));
    }
    TDemoService service(std::move(store));
    // On a server of real people nobody may answer, call or be shown online
    // who is not connected.
    service.PlayedUsersAct = demo;

    const QString certificatePath = ownIdentity ? Options.value(QStringLiteral("cert"))
                                                : QDir(Folder).filePath(CertificateFile);
    // LoadIdentity may make files only at the data folder's default paths; files named by --cert
    // and --key are never generated.
    const QString keyPath =
        ownIdentity ? Options.value(QStringLiteral("key")) : QDir(Folder).filePath(KeyFile);
    bool made = false;
    QString error;
    const std::optional<TServerIdentity> identity =
        LoadIdentity(certificatePath, keyPath, !ownIdentity, &made, &error);
    if (!identity)
        return Fail(error);
    if (made)
        Report(
            QStringLiteral("made a new key %1 and certificate %2").arg(keyPath, certificatePath));

    TConferenceServer server(*identity, service, limits);
    if (!server.Listen(endpoint->Address, endpoint->Port, &error) ||
        !server.ListenForMedia(mediaEndpoint->Address,
                               ownMediaEndpoint ? mediaEndpoint->Port : server.Port(),
                               quint16(*mediaPublicPort), &error))
        return Fail(error);
    Report(QStringLiteral("media by UDP on %1").arg(server.MediaEndpoint()));
    std::unique_ptr<THttpPort> httpPort;
    if (http) {
        const QString root = QDir(Folder).filePath(WebFolder);
        if (!QDir().mkpath(root))
            return Fail(QStringLiteral("cannot make the folder %1").arg(root));
        // The server file gets the bound TLS port and the certificate's SHA-256 as plain lowercase
        // hex, a different form from Fingerprint's colon-separated one.
        serverFile->Port = server.Port();
        serverFile->CertificateSha256 =
            identity->Certificate.digest(QCryptographicHash::Sha256).toHex();
        const QString offer =
            demo ? QDir(QCoreApplication::applicationDirPath()).filePath(OfferFolder) : QString();
        httpPort = std::make_unique<THttpPort>(root, offer, *serverFile, server);
        if (!httpPort->Listen(httpEndpoint->Address, httpEndpoint->Port, &error))
            return Fail(error);
        Report(QStringLiteral("http on %1, serving %2 and %3")
                   .arg(httpPort->Endpoint(), root, THttpPort::ServerFilePath) +
               (demo ? QStringLiteral(", and %1 under %2").arg(offer, THttpPort::OfferPath)
                     : QString()));
        // The address a client is given: as the operator names the server, else as bound.
        const bool publicHost = Options.isSet(QStringLiteral("public-host"));
        // Host for clients: --public-host (already validated in ServerFileOptions), else a
        // concrete --http address, else empty. This differs from the server file, which falls back
        // to the --listen address.
        server.ServeFilesAt(publicHost                           ? serverFile->Host
                            : !IsWildcard(httpEndpoint->Address) ? httpEndpoint->Address.toString()
                                                                 : QString(),
                            httpPort->Port());
    }
    // The handler only quits the event loop; the notifier is held until Serve returns so signals
    // keep being caught.
    const std::unique_ptr<QSocketNotifier> endSignals =
        CatchEndSignals([] { QCoreApplication::quit(); });
    if (!endSignals)
        return Fail(QStringLiteral("cannot catch SIGTERM and SIGINT"));
    endSignals->setEnabled(true);
    Report(QStringLiteral("listening on %1, certificate sha256 %2")
               .arg(server.Endpoint(), Fingerprint(identity->Certificate)));
    // On return, locals are destroyed in reverse order, so the lock is released only after the
    // HTTP port, server, service and store are gone.
    const int code = QCoreApplication::exec();
    Report(QStringLiteral("ended"));
    return code;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pellory-server"));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral(
        "The Pellory conference server.\n\n"
        "  pellory-server --listen ADDRESS:PORT --data FOLDER [--demo] [--cert FILE --key FILE]\n"
        "                 [--max-links N] [--idle-timeout SECONDS] [--postgres CONNECTION]\n"
        "                 [--http ADDRESS:PORT [--name NAME] [--public-host HOST]]\n"
        "                 [--media ADDRESS:PORT] [--media-public-port PORT]\n"
        "  pellory-server STORE add-user USER --name NAME --email EMAIL\n"
        "  pellory-server STORE passwd USER\n"
        "  pellory-server STORE list\n"
        "  pellory-server STORE remove USER\n"
        "STORE is --data FOLDER or --postgres CONNECTION.\n\n"
        "Passwords are read from standard input, one line, or asked for on a terminal."));
    // Kept to test for --help after parsing.
    const QCommandLineOption help = options.addHelpOption();
    options.addOptions({
        {QStringLiteral("data"), QStringLiteral("The data folder: store, key, certificate."),
         QStringLiteral("FOLDER")},
        {QStringLiteral("listen"), QStringLiteral("Serve on ADDRESS:PORT."),
         QStringLiteral("ADDRESS:PORT")},
        {QStringLiteral("postgres"),
         QStringLiteral("Keep the store in this PostgreSQL database, given as libpq's "
                        "keyword=value pairs; the password comes from PGPASSWORD, ~/.pgpass or "
                        "passfile=."),
         QStringLiteral("CONNECTION")},
        {QStringLiteral("demo"), QStringLiteral("Fill a new store with the demo accounts.")},
        {QStringLiteral("seed"),
         QStringLiteral("The demo seed (default: demo/seed.json beside "
                        "the program)."),
         QStringLiteral("FILE")},
        {QStringLiteral("cert"), QStringLiteral("The server's certificate (PEM)."),
         QStringLiteral("FILE")},
        {QStringLiteral("key"), QStringLiteral("The certificate's private key (PEM)."),
         QStringLiteral("FILE")},
        {QStringLiteral("max-links"),
         QStringLiteral("Clients served at once (default 1000); more are told the server is "
                        "busy."),
         QStringLiteral("N")},
        {QStringLiteral("idle-timeout"),
         QStringLiteral("End a link silent this long (default 90); a third of it brings a ping."),
         QStringLiteral("SECONDS")},
        {QStringLiteral("http"),
         QStringLiteral("Serve the folder www of the data folder, the server file and the "
                        "status page over HTTP on ADDRESS:PORT; with --demo also the skins and "
                        "languages offered, under /offer/."),
         QStringLiteral("ADDRESS:PORT")},
        {QStringLiteral("media"),
         QStringLiteral("Take the media of calls by UDP on ADDRESS:PORT (default: the --listen "
                        "address and port)."),
         QStringLiteral("ADDRESS:PORT")},
        {QStringLiteral("media-public-port"),
         QStringLiteral("The UDP port clients send media to, when a port forward in front of "
                        "the server maps another one to --media's (default: that port)."),
         QStringLiteral("PORT")},
        {QStringLiteral("public-host"),
         QStringLiteral("The host the server file names (default: the --listen address, or for "
                        "a wildcard the host each request was sent to)."),
         QStringLiteral("HOST")},
        {QStringLiteral("name"),
         QStringLiteral("add-user: the display name; serving: the server's name in its server "
                        "file (default: the host name)."),
         QStringLiteral("NAME")},
        {QStringLiteral("email"), QStringLiteral("add-user: the e-mail address."),
         QStringLiteral("EMAIL")},
    });
    options.addPositionalArgument(QStringLiteral("command"),
                                  QStringLiteral("add-user, passwd, list or remove"));
    // Unknown options or missing option values fail here with a usage code.
    if (!options.parse(QCoreApplication::arguments()))
        return Fail(options.errorText() + QStringLiteral(" (see --help)"), ExitUsage);
    // Help is printed to stdout and ends the program before any other check.
    if (options.isSet(help)) {
        std::fputs(qPrintable(options.helpText()), stdout);
        return ExitSuccess;
    }

    const QString folder = options.value(QStringLiteral("data"));
    const QStringList command = options.positionalArguments();
    const bool postgres = options.isSet(QStringLiteral("postgres"));
    // Serving always needs --data, even with --postgres, for the lock and identity; an account
    // command may use --postgres alone.
    if (folder.isEmpty() && (command.isEmpty() || !postgres))
        return Fail(QStringLiteral("--data FOLDER is missing (see --help)"), ExitUsage);
    if (command.isEmpty()) {
        if (!options.isSet(QStringLiteral("listen")))
            return Fail(QStringLiteral("give --listen ADDRESS:PORT or a command (see --help)"),
                        ExitUsage);
        // The absolute path makes the lock, store and identity paths and all messages independent
        // of later working-directory changes.
        return Serve(options, QFileInfo(folder).absoluteFilePath());
    }
    // --name and --email are shared with add-user, so they are not in this list.
    for (const char* serving :
         {"listen", "demo", "seed", "cert", "key", "max-links", "idle-timeout", "http",
          "public-host", "media", "media-public-port"}) {
        if (options.isSet(QLatin1String(serving)))
            return Fail(
                QStringLiteral("--%1 is not for account commands").arg(QLatin1String(serving)),
                ExitUsage);
    }
    // Account commands never create the data folder; a missing one is an error.
    if (!postgres && !QFileInfo(folder).isDir())
        return Fail(QStringLiteral("the data folder %1 does not exist").arg(folder));
    const std::unique_ptr<TDemoDirectory> store =
        OpenStore(StoreLocation(options, folder), QString());
    if (!store)
        return ExitFailure;
    // Unset --name and --email arrive as empty strings; RunAccountCommand decides what they mean.
    return RunAccountCommand(*store, command, options.value(QStringLiteral("name")),
                             options.value(QStringLiteral("email")));
}
