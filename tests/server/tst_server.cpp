/*
 * Runs the built pellory-server as a child process and checks from outside what it does on its TLS
 * protocol port, its UDP media port, its HTTP port, its command line and its standard-error log.
 * TServer starts and stops the process and reads the listening port and certificate fingerprint
 * from its log; TWireClient, TUdpPeer and HttpRequest speak to it as clients would. initTestCase
 * starts two shared servers, FDemo for the protocol tests and FWeb for the HTTP tests, whose logs,
 * login counters and connections carry over from test to test. Tests that need a fresh state start
 * a TServer of their own on a temporary folder. Most waits spin the event loop through
 * QTest::qWaitFor, since socket reads and timers only run there.
 */
#include "PostgresFixture.h"
#include "ServerProcess.h"
#include "net/ServerFile.h"
#include "platform/Download.h"
#include "platform/Skin.h"
#include "service/DemoDirectory.h"
#include "startup/LanguageFile.h"
#include "wire/WireCodec.h"

#include <QBuffer>
#include <QCborMap>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <QtEndian>

#include <csignal>
#include <deque>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The account commandLines creates in each fresh store, with the password "ann pw"; several rows
// expect it to survive a command or to change.
const QString Ann = QStringLiteral("ann@example.org");

// What Run reports. The defaults, ExitCode -1 and empty output, are also what Run returns when the
// program did not start, did not end within ProcessTimeoutMs, or did not exit normally.
struct TRun
{
    int ExitCode = -1;
    QString Output; // standard output, then standard error
};

// Closing the write channel right after writing Input gives the program end of input, so a command
// that reads a password line meets the end after Input, even an empty Input, instead of a pipe
// that stays open.
TRun Run(const QStringList& Arguments, const QByteArray& Input = {})
{
    QProcess process;
    process.start(QStringLiteral(PELLORY_SERVER), Arguments);
    if (!process.waitForStarted())
        return {};
    process.write(Input);
    process.closeWriteChannel();
    if (!process.waitForFinished(ProcessTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return {};
    // Both streams are read only after the process ended, standard output first, so a test's
    // contains() finds a message whichever stream the program wrote it to.
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

// Trusts the server's certificate only when its SHA-256 digest is
// Fingerprint, as a client pinning it does.
void PinCertificate(QSslSocket& Socket, const QString& Fingerprint)
{
    // The socket is both sender and context object, so the connection is removed with the socket
    // and the captured reference is never used after it.
    QObject::connect(&Socket, &QSslSocket::sslErrors, &Socket, [&Socket, Fingerprint] {
        // The digest is written as upper-case hex pairs joined by colons, the form WaitListening
        // captures from the log, so a string comparison is enough; any other digest leaves the
        // errors standing and the handshake fails.
        const QString seen = QString::fromLatin1(
            Socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
        if (seen == Fingerprint)
            Socket.ignoreSslErrors();
    });
}

// A TLS handshake with the server, pinning Fingerprint.
bool Handshake(quint16 Port, const QString& Fingerprint)
{
    // The socket lives only for this call; the result says only whether encryption was reached
    // within ProcessTimeoutMs, so a Fingerprint such as "00:11" gives false.
    QSslSocket socket;
    PinCertificate(socket, Fingerprint);
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), Port);
    return socket.waitForEncrypted(ProcessTimeoutMs);
}

// How long a test waits for one answer of the server before it takes the absence as the result.
constexpr int AnswerTimeoutMs = 15000;
// Thousands of answers to queue first: the sanitizer build takes its time.
constexpr int SlowAnswerTimeoutMs = 4 * AnswerTimeoutMs;

// A client of the protocol, from a local address of its choice.
class TWireClient
{
public:
    // The constructor blocks until the TLS handshake ends or ProcessTimeoutMs passes; whether it
    // succeeded is left to Encrypted, which handshake checks.
    TWireClient(const TServer& Server, const QString& From = QStringLiteral("127.0.0.1"))
    {
        PinCertificate(FSocket, Server.Fingerprint);
        // Frames are read only when readyRead is delivered, that is while the event loop runs, so
        // messages become visible to Holds only after some wait such as Take, Served or a QTRY
        // macro has spun it.
        QObject::connect(&FSocket, &QIODevice::readyRead, &FSocket, [this] { Read(); });
        FSocket.bind(QHostAddress(From));
        FSocket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), Server.Port);
        FSocket.waitForEncrypted(ProcessTimeoutMs);
        // Taken once the link is up, the local address and port form the prefix of this link's
        // lines in the server's log.
        FEndpoint =
            QStringLiteral("%1:%2").arg(FSocket.localAddress().toString()).arg(FSocket.localPort());
    }

    bool Encrypted() const { return FSocket.isEncrypted(); }
    // "ADDRESS:PORT" as the server's log names this client.
    QString Endpoint() const { return FEndpoint; }

    void Send(const Wire::TMessage& Message) { SendRaw(*Wire::Frame(Message)); }
    // Writes bytes as given, with no framing of its own, so a test can send a broken frame or
    // plain text that Send would never produce.
    void SendRaw(const QByteArray& Bytes) { FSocket.write(Bytes); }
    QSslSocket& Socket() { return FSocket; }

    // The first message of type T that passes Wanted, taken out of what arrived.
    template <class T> std::optional<T> Take(const std::function<bool(const T&)>& Wanted = {})
    {
        std::optional<T> found;
        // What arrived tells; the wait's own answer adds nothing.
        (void)QTest::qWaitFor(
            [&] {
                // Each time the wait polls, the inbox is searched from the oldest message; the
                // first of type T that Wanted accepts, or any T when Wanted is empty, is moved
                // out, and the rest keep their order. With an inbox of a ping, a user list of kind
                // 10 and one of kind 1, a Take of kind 1 removes the third and leaves the other
                // two.
                for (auto it = FInbox.begin(); it != FInbox.end(); ++it) {
                    const T* message = std::get_if<T>(&*it);
                    if (message && (!Wanted || Wanted(*message))) {
                        found = *message;
                        FInbox.erase(it);
                        return true;
                    }
                }
                // A closed link ends the wait at once instead of at the timeout; messages decoded
                // before the close were already searched in the same poll.
                return Closed();
            },
            AnswerTimeoutMs);
        // Empty when nothing wanted arrived within AnswerTimeoutMs or before the link closed.
        return found;
    }
    bool WaitClosed()
    {
        // True once the socket is unconnected, whichever side ended the link; false after
        // AnswerTimeoutMs.
        return QTest::qWaitFor([this] { return Closed(); }, AnswerTimeoutMs);
    }
    bool Closed() const { return FSocket.state() == QAbstractSocket::UnconnectedState; }
    // Whether a message of type T has arrived, without waiting.
    template <class T> bool Holds() const
    {
        // Looks only at what Read has already decoded and takes nothing out, so callers first have
        // the server answer a ping through Served to be sure earlier traffic has come.
        return std::ranges::any_of(FInbox, [](const Wire::TMessage& Message) {
            return std::holds_alternative<T>(Message);
        });
    }
    // The error text Decode left in FError while reading the server's frames.
    QString Refused() const { return FError; }

    bool Greet()
    {
        // The client's name and version here are what the server logs on "link up", as handshake
        // checks.
        Send(
            Wire::THello{Wire::ProtocolVersion, QStringLiteral("tst_server"), QStringLiteral("1")});
        // Any hello from the server counts; the version it names is left for the caller to check.
        return Take<Wire::THello>().has_value();
    }
    std::optional<Wire::TLoginAccepted> Login(const QString& User, const QString& Password)
    {
        Send(Wire::TLogin{User.toUtf8(), Password.toUtf8(), false});
        std::optional<Wire::TLoginAccepted> accepted;
        (void)QTest::qWaitFor(
            [&] {
                // Whichever answer has arrived is taken. A refusal stores its code in LastRefusal
                // and ends the wait too, so the result is empty after a refusal, a closed link or
                // the timeout; LastRefusal keeps its old value after an acceptance.
                if (const auto ok = TakeArrived<Wire::TLoginAccepted>())
                    accepted = ok;
                else if (const auto refused = TakeArrived<Wire::TLoginRefused>())
                    LastRefusal = refused->Code;
                else
                    return Closed();
                return true;
            },
            AnswerTimeoutMs);
        return accepted;
    }
    // A whole list of Kind, its parts joined.
    QList<TServiceUser> List(int Kind)
    {
        // Answers of several kinds can wait in the inbox at once; taking only parts of Kind leaves
        // the others, such as the kind 10 lists twoClientsSeeAndCallEachOther waits for, to later
        // takes.
        QList<TServiceUser> users;
        // Parts are joined until one has More false; a timeout or a closed link ends the loop too,
        // returning only what came.
        while (const auto part =
                   Take<Wire::TUserList>([Kind](const auto& L) { return L.Kind == Kind; })) {
            users += part->Users;
            if (!part->More)
                break;
        }
        return users;
    }
    // Code of the last TLoginRefused that Login took; 0 until a login is refused.
    int LastRefusal = 0;

private:
    // Unlike Take, looks once at what has arrived without waiting, so Login can poll for two
    // message types within one wait.
    template <class T> std::optional<T> TakeArrived()
    {
        for (auto it = FInbox.begin(); it != FInbox.end(); ++it)
            if (const T* message = std::get_if<T>(&*it)) {
                const T found = *message;
                FInbox.erase(it);
                return found;
            }
        return std::nullopt;
    }
    void Read()
    {
        // All bytes waiting on the socket go to the frame reader; a frame split over several reads
        // stays there until its rest arrives, and one read can yield many frames.
        FReader.Feed(FSocket.readAll());
        while (const std::optional<QByteArray> frame = FReader.Next()) {
            // Frames are decoded as messages a server may send; one that fails to decode is
            // dropped and leaves only its error in FError.
            if (auto message = Wire::Decode(*frame, Wire::TSender::Server, &FError))
                FInbox.push_back(std::move(*message));
        }
    }

    QSslSocket FSocket;
    Wire::TFrameReader FReader;
    // Decoded messages in arrival order; Take and TakeArrived remove from anywhere in it, Holds
    // only looks.
    std::deque<Wire::TMessage> FInbox;
    QString FError;
    QString FEndpoint;
};

// A UDP socket of a member, or of someone posing as one, on a loopback address.
class TUdpPeer
{
public:
    explicit TUdpPeer(const QString& From = QStringLiteral("127.0.0.1"))
    {
        FSocket.bind(QHostAddress(From), 0);
    }
    void Send(const QByteArray& Datagram, quint16 Port)
    {
        FSocket.writeDatagram(Datagram, QHostAddress::LocalHost, Port);
    }
    // The next datagram that arrives, within TimeoutMs.
    std::optional<QByteArray> Next(int TimeoutMs = AnswerTimeoutMs)
    {
        // Waits with the events going: what the test wrote to a link has yet to leave.
        if (!QTest::qWaitFor([this] { return FSocket.hasPendingDatagrams(); }, TimeoutMs))
            return std::nullopt;
        // Only the payload is returned; the sender's address and port are dropped.
        return FSocket.receiveDatagram().data();
    }
    // Drops what has arrived so far.
    void Clear()
    {
        // Used where datagrams sent before a switch back to UDP would otherwise be taken for the
        // answer to a later keep-alive.
        while (FSocket.hasPendingDatagrams())
            FSocket.receiveDatagram();
    }

private:
    QUdpSocket FSocket;
};

// One parsed HTTP answer; an empty one, with Status 0, is what HttpRequest returns when it could
// not connect or the answer was not whole within AnswerTimeoutMs.
struct THttpAnswer
{
    int Status = 0;                       // 0: no whole answer came
    QMap<QByteArray, QByteArray> Headers; // names in lower case
    QByteArray Body;
};

// One request exactly as written, on a connection of its own, so that no
// client library tidies the path first.
THttpAnswer HttpRequest(quint16 Port, const QByteArray& Target, const QByteArray& Method = "GET",
                        const QByteArray& Host = "127.0.0.1",
                        const QString& From = QStringLiteral("127.0.0.1"))
{
    // A fresh socket per request; binding to From lets a request come from another loopback
    // address, as httpBoundsWhatAClientHolds needs in order to stand outside the limit of
    // 127.0.0.1.
    QTcpSocket socket;
    socket.bind(QHostAddress(From));
    socket.connectToHost(QHostAddress::LocalHost, Port);
    if (!socket.waitForConnected(AnswerTimeoutMs))
        return {};
    // The target goes onto the request line byte for byte, so encoded dots, backslashes and %00
    // reach the server as the test wrote them; an empty Host gives an empty header value, which
    // the server-file tests expect refused.
    socket.write(Method + ' ' + Target + " HTTP/1.1\r\nHost: " + Host + "\r\n\r\n");
    QByteArray received;
    THttpAnswer answer;
    // Called on every poll, it parses all that has come so far from the start and reports whether
    // the answer is whole.
    const auto whole = [&] {
        received += socket.readAll();
        // Until the blank line after the headers has arrived there is nothing to parse.
        const qsizetype headerEnd = received.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return false;
        const QList<QByteArray> lines = received.left(headerEnd).split('\n');
        // The status is the second word of the status line: "HTTP/1.1 404 Not Found" gives 404.
        answer.Status = lines.first().split(' ').value(1).toInt();
        for (const QByteArray& line : lines.mid(1)) {
            const qsizetype colon = line.indexOf(':');
            // Each header line still ends in a carriage return after the split on newlines;
            // trimmed removes it, and the names are lowered so lookups need not match the server's
            // spelling.
            answer.Headers.insert(line.left(colon).trimmed().toLower(),
                                  line.mid(colon + 1).trimmed());
        }
        // A HEAD answer has no body whatever its Content-Length says, and an answer without
        // Content-Length counts as whole once its headers are in.
        const qsizetype length =
            Method == "HEAD" ? 0 : answer.Headers.value("content-length").toLongLong();
        answer.Body = received.mid(headerEnd + 4);
        // Body keeps everything after the headers; with Content-Length 22 the answer is whole once
        // at least 22 bytes follow the blank line.
        return answer.Body.size() >= length;
    };
    if (!QTest::qWaitFor(whole, AnswerTimeoutMs))
        return {};
    return answer;
}

// An empty object when the request failed or the body was not a JSON object, so each key then
// reads as absent.
QJsonObject HttpJson(quint16 Port, const QByteArray& Target)
{
    return QJsonDocument::fromJson(HttpRequest(Port, Target).Body).object();
}

const QByteArray Hello = "hello from the folder\n";
const QByteArray Secret = "TOP SECRET";
// Holds characters that HTML must escape, so httpStatusCountsWithoutNames can check that the
// status page escapes the server's name.
const QString WebName = QStringLiteral("<Office & Co>");

// One frame of raw CBOR, however wrong its content.
QByteArray RawFrame(const QCborMap& Map)
{
    // Whatever the map holds is encoded, fields of the wrong type and message types only a server
    // sends included, which Wire's own encoder would not write.
    const QByteArray cbor = QCborValue(Map).toCbor();
    // The header carries the CBOR size as a big-endian number in FrameHeaderBytes bytes, so the
    // server reads one well-formed frame around content that may still be wrong.
    QByteArray frame(Wire::FrameHeaderBytes, Qt::Uninitialized);
    qToBigEndian(quint32(cbor.size()), frame.data());
    return frame + cbor;
}

// Accounts of the demo store; Alice logs in with "alice", Echo answers calls and Carol rings
// whoever logs in, as playedUsersAnswerNetworkClients shows.
const QString Alice = QStringLiteral("alice@demo.pellory");
const QString Echo = QStringLiteral("echo@demo.pellory");
const QString Carol = QStringLiteral("carol@demo.pellory");
// Two people with each other in their books and no played user to ring them.
const QString Nora = QStringLiteral("nora@net.example");
const QString Ben = QStringLiteral("ben@net.example");
// A third, who with Nora and Ben has Erin and her conference in the book.
const QString Kim = QStringLiteral("kim@net.example");
// A demo account whose conference, ErinsConference, conferenceIsRekeyedOnEveryJoinAndLeave joins
// by name.
const QString Erin = QStringLiteral("erin@demo.pellory");
const QByteArray ErinsConference = "design-review";

// User ids are compared as exact UTF-8 bytes, so letter case matters; the default Status of -2
// matches any status, any other value only that one.
bool HasUser(const QList<TServiceUser>& Users, const QString& UserId, int Status = -2)
{
    return std::ranges::any_of(Users, [&](const TServiceUser& User) {
        return User.UserId == UserId.toUtf8() && (Status == -2 || User.Status == Status);
    });
}

} // namespace

// The tests share FDemo and FWeb, started once in initTestCase and running between tests, so
// counts in their logs, such as "refused a path" or "Get More needs --http", add up over the whole
// run.
class TestServer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void handshake_data();
    void handshake();
    void loginAndAddressBook();
    void playedUsersAnswerNetworkClients();
    void playedUsersStayStillWithoutDemo();
    void nobodyShownOnlineWhoIsNot();
    void twoClientsSeeAndCallEachOther();
    void mediaIsRelayedOnlyWhenAuthentic();
    void mediaForAStalledMemberIsDroppedNotQueued();
    void mediaGoesByUdpOnceTheAddressIsLearnt();
    void udpDatagramsOfOthersRedirectNothing();
    void conferenceIsRekeyedOnEveryJoinAndLeave();
    void hostileInputEndsOnlyThatLink_data();
    void hostileInputEndsOnlyThatLink();
    void clientThatDoesNotReadIsCut();
    void bandwidthFillerIsPacedAndBounded();
    void loginFailuresAreLimited();
    void passwordChecksStarveNobody();
    void linksBeyondTheLimitAreRefused();
    void silentLinkIsPingedThenEnded();

    void commandLines_data();
    void commandLines();
    void secondServerOnTheSameFolderIsRefused();
    void certificateIsMadeOnceAndServesTls();
    void demoFillsOnlyANewStore_data();
    void demoFillsOnlyANewStore();
    void storeInPostgres();

    void httpServesFiles_data();
    void httpServesFiles();
    void httpNeverLeavesItsFolder_data();
    void httpNeverLeavesItsFolder();
    void httpServerFileDescribesThisServer_data();
    void httpServerFileDescribesThisServer();
    void httpServerFileHostFollowsOptions_data();
    void httpServerFileHostFollowsOptions();
    void httpServerFileReachedByDownload();
    void httpOffersTheBuiltSkinsAndLanguages_data();
    void httpOffersTheBuiltSkinsAndLanguages();
    void offerAddressFollowsOptions_data();
    void offerAddressFollowsOptions();
    void httpStatusCountsWithoutNames();
    void httpBoundsWhatAClientHolds();

private:
    // Still served: a ping is answered.
    static bool Served(TWireClient& Client)
    {
        // The tests rely on the pong coming only after the server handled every earlier message of
        // this client, so anything the server forwarded because of them has been sent by the time
        // it arrives.
        Client.Send(Wire::TPing{});
        return Client.Take<Wire::TPong>().has_value();
    }

    // A store with the demo accounts, and Nora and Ben.
    static void MakePeopleStore(const QString& Folder);
    // Stops at the first step that fails, so a false does not tell which client was greeted or
    // logged in.
    static bool LogInNoraAndBen(TWireClient& NoraClient, TWireClient& BenClient)
    {
        return NoraClient.Greet() && BenClient.Greet() &&
               NoraClient.Login(Nora, QStringLiteral("pw")) &&
               BenClient.Login(Ben, QStringLiteral("pw"));
    }
    // Nora and Ben in a call; Ben has a UDP socket for his media.
    struct TUdpCall
    {
        // Both clients connect and finish their TLS handshake here, before Start; BenUdp binds its
        // own port.
        explicit TUdpCall(const TServer& Server) : Nora(Server), Ben(Server) {}
        // False when a login, the call or its media port failed; the fields are filled only when
        // every step succeeded.
        bool Start()
        {
            if (!LogInNoraAndBen(Nora, Ben))
                return false;
            const auto [noraKey, benKey] = NoraCallsBen(Nora, Ben);
            // A port of 0 leaves no UDP port to send Ben's media to, so such a call does not count
            // as started.
            if (!noraKey || !benKey || benKey->Port == 0)
                return false;
            Key = benKey->Key;
            BenSecret = benKey->MemberSecret;
            BenId = quint32(benKey->Sender);
            Port = quint16(benKey->Port);
            // Nora and Ben seal under the shared call key, each with the sender id the server gave
            // them.
            FromNora.emplace(Key, quint32(noraKey->Sender));
            FromBen.emplace(Key, BenId);
            // Keep-alives are sealed with Ben's own member secret, not the call key that Nora also
            // holds; a keep-alive under the call key is one of the forgeries
            // udpDatagramsOfOthersRedirectNothing sends.
            BenKeepAlives.emplace(BenSecret, BenId, MediaTransport::TKeyUse::KeepAlive);
            return true;
        }
        // Whatever either sent before has passed the server.
        bool Settled() { return Served(Nora) && Served(Ben); }

        // Tests unpack this struct with a structured binding of exactly these ten members in this
        // order, so adding, removing or reordering a member breaks them.
        TWireClient Nora;
        TWireClient Ben;
        TUdpPeer BenUdp;
        QByteArray Key;
        QByteArray BenSecret; // his alone
        quint32 BenId = 0;
        quint16 Port = 0; // the server's, for media
        // Empty until Start succeeds, since a TDatagramSender needs its key and sender id when it
        // is made.
        std::optional<MediaTransport::TDatagramSender> FromNora;
        std::optional<MediaTransport::TDatagramSender> FromBen;
        std::optional<MediaTransport::TDatagramSender> BenKeepAlives;
    };
    // The server properties Alice is given at her login on Server.
    static QMap<QByteArray, QByteArray> AlicesProperties(const TServer& Server)
    {
        // Logs in on a link of its own, which closes when the function returns; empty when the
        // greeting or login fails or no properties arrive.
        TWireClient client(Server);
        if (!client.Greet() || !client.Login(Alice, QStringLiteral("alice")))
            return {};
        const auto properties = client.Take<Wire::TProperties>();
        return properties ? properties->Values : QMap<QByteArray, QByteArray>();
    }
    // Nora calls Ben, he takes it: their media keys.
    static std::pair<std::optional<Wire::TMediaKey>, std::optional<Wire::TMediaKey>>
    NoraCallsBen(TWireClient& NoraClient, TWireClient& BenClient)
    {
        // Whether the call is offered is not checked here: without an offer Ben never accepts, and
        // the caller sees empty keys.
        NoraClient.Send(Wire::TCall{0, Ben.toUtf8(), {}});
        if (BenClient.Take<Wire::TCallOffered>())
            BenClient.Send(Wire::TAccept{});
        // Each key arrives on its own link; Nora's is taken first, though either may come first,
        // since Take searches what has already arrived.
        return {NoraClient.Take<Wire::TMediaKey>(), BenClient.Take<Wire::TMediaKey>()};
    }

    QTemporaryDir FDemoFolder;
    std::unique_ptr<TServer> FDemo; // a demo server that the protocol tests share
    // A demo server on all addresses with an HTTP port, its folder www
    // holding the files the HTTP tests ask for and Secret beside it.
    QTemporaryDir FWebFolder;
    std::unique_ptr<TServer> FWeb;
};

// Writes pellory.sqlite into Folder, opened with KR_DEMO_SEED, before any server opens it. A
// failing QVERIFY or QCOMPARE here returns only from this helper; the calling test goes on but is
// marked failed.
void TestServer::MakePeopleStore(const QString& Folder)
{
    const std::unique_ptr<TDemoDirectory> store = TDemoDirectory::Open(
        QDir(Folder).filePath(QStringLiteral("pellory.sqlite")), QStringLiteral(KR_DEMO_SEED));
    QVERIFY(store);
    for (const QString& user : {Nora, Ben, Kim}) {
        QCOMPARE(store->CreateAccount(user, user.section('@', 0, 0), user + QStringLiteral(".mail"),
                                      QStringLiteral("pw")),
                 TAccountResult::Done);
        QCOMPARE(store->AddContact(user, Erin), TBookResult::Done);
    }
    // Only Nora and Ben have each other; Kim is in neither book.
    QCOMPARE(store->AddContact(Nora, Ben), TBookResult::Done);
    QCOMPARE(store->AddContact(Ben, Nora), TBookResult::Done);
}

void TestServer::initTestCase()
{
    // MakePeopleStore opens the store with the demo seed, so the demo accounts such as Alice are
    // in it beside Nora, Ben and Kim.
    MakePeopleStore(FDemoFolder.path());
    FDemo = std::make_unique<TServer>(FDemoFolder.path(), QStringList{QStringLiteral("--demo")});
    // The log is printed on failure, so a server that did not start shows why.
    QVERIFY2(FDemo->WaitListening(), qPrintable(FDemo->Log()));

    MakePeopleStore(FWebFolder.path());
    const QDir data(FWebFolder.path());
    // The files the HTTP tests expect served go under www; secret.txt goes beside it, where no
    // request may reach.
    QVERIFY(data.mkpath(QStringLiteral("www/skins")));
    const auto write = [&data](const QString& Name, const QByteArray& Bytes) {
        QFile file(data.filePath(Name));
        return file.open(QIODevice::WriteOnly) && file.write(Bytes) == Bytes.size();
    };
    QVERIFY(write(QStringLiteral("www/hello.txt"), Hello));
    // Six bytes, zeros included, given with an explicit length so the NUL does not end the array;
    // httpServesFiles_data expects exactly them.
    QVERIFY(write(QStringLiteral("www/skins/Blue.kr1"), QByteArray("KR1\0\1\2", 6)));
    QVERIFY(write(QStringLiteral("www/.hidden"), Secret));
    QVERIFY(write(QStringLiteral("secret.txt"), Secret));
    // A relative link that stays inside www, served like its target.
    QVERIFY(QFile::link(QStringLiteral("hello.txt"),
                        data.filePath(QStringLiteral("www/greeting.txt"))));
    QVERIFY(
        QFile::link(QStringLiteral("../secret.txt"), data.filePath(QStringLiteral("www/out.txt"))));
    QVERIFY(QFile::link(data.path(), data.filePath(QStringLiteral("www/data"))));
    // A pipe opened for reading would wait for a writer, and hold the server with it.
    QCOMPARE(::mkfifo(QFile::encodeName(data.filePath(QStringLiteral("www/pipe.txt"))).constData(),
                      0600),
             0);
    FWeb = std::make_unique<TServer>(
        FWebFolder.path(),
        QStringList{QStringLiteral("--demo"), QStringLiteral("--listen"),
                    QStringLiteral("0.0.0.0:0"), QStringLiteral("--http"),
                    QStringLiteral("127.0.0.1:0"), QStringLiteral("--name"), WebName});
    QVERIFY2(FWeb->WaitListening(), qPrintable(FWeb->Log()));
    // HttpPort stays 0 unless the log said where HTTP listens.
    QVERIFY(FWeb->HttpPort != 0);
}

void TestServer::handshake_data()
{
    // Each row sends a hello of some version, maybe after a login, and names the line the server
    // must then log for the link.
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("loginFirst");
    QTest::addColumn<int>("refusal"); // 0: the server says hello
    QTest::addColumn<QString>("logged");

    // Version 1 is accepted, and the test then checks the server's hello names
    // Wire::ProtocolVersion.
    QTest::newRow("version 1") << 1 << false << 0 << "link up, client \"tst_server\" \"1\"";
    QTest::newRow("version 2") << 2 << false << Wire::VersionRefused
                               << "link down: refused: speaks version 2";
    // -1: the link ends with no refusal message, since a login came before the hello.
    QTest::newRow("no hello first")
        << 1 << true << -1 << "link down: the first message is not hello";
}

void TestServer::handshake()
{
    QFETCH(int, version);
    QFETCH(bool, loginFirst);
    QFETCH(int, refusal);
    QFETCH(QString, logged);

    TWireClient client(*FDemo);
    QVERIFY(client.Encrypted());
    // A login before the hello must end the link whatever hello follows it.
    if (loginFirst)
        client.Send(Wire::TLogin{Alice.toUtf8(), "alice", false});
    client.Send(Wire::THello{version, QStringLiteral("tst_server"), QStringLiteral("1")});
    if (refusal == 0) {
        const auto hello = client.Take<Wire::THello>();
        QVERIFY(hello);
        QCOMPARE(hello->Version, Wire::ProtocolVersion);
        QCOMPARE(hello->Software, QStringLiteral("pellory-server"));
        QVERIFY(Served(client));
    } else {
        // A negative code expects no refusal message, only the close.
        if (refusal > 0) {
            const auto refuse = client.Take<Wire::TRefuse>();
            QVERIFY(refuse);
            QCOMPARE(refuse->Code, refusal);
        }
        QVERIFY(client.WaitClosed());
        // Take also searches messages decoded before the close, so this proves no hello came from
        // the server.
        QVERIFY(!client.Take<Wire::THello>());
    }
    // " -" stands where a logged-in link shows its quoted user id, since none of these links logs
    // in; QTRY waits because the log line may come after the client saw the close.
    QTRY_VERIFY2(FDemo->Log().contains(client.Endpoint() + QStringLiteral(" -: ") + logged),
                 qPrintable(FDemo->Log()));
}

void TestServer::loginAndAddressBook()
{
    TWireClient client(*FDemo);
    QVERIFY(client.Greet());
    // Requests before a login are ignored, not answered.
    client.Send(Wire::TDetailsRequest{Alice.toUtf8()});
    // The details request just sent comes before any login; the details check further down takes
    // the first TUserDetails and expects Bob's, which shows that request was never answered.
    QVERIFY(!client.Login(Alice, QStringLiteral("wrong")));
    QCOMPARE(client.LastRefusal, Wire::WrongCredentials);
    // A user id cannot write lines of its own into the log.
    QVERIFY(!client.Login(QStringLiteral("x\n127.0.0.1:1 bob: login ok"), QStringLiteral("pw")));
    QVERIFY(FDemo->Log().contains(
        QStringLiteral("login as \"x\\u000a127.0.0.1:1 bob: login ok\" refused (33)")));
    // The refused password "wrong" must not appear anywhere in the log.
    QVERIFY(!FDemo->Log().contains(QStringLiteral("wrong")));

    const auto accepted = client.Login(Alice, QStringLiteral("alice"));
    QVERIFY(accepted);
    QCOMPARE(accepted->Account.UserId, Alice.toUtf8());
    QCOMPARE(accepted->Account.DisplayName, QStringLiteral("Alice Fenwright"));
    QTRY_VERIFY(FDemo->Log().contains(client.Endpoint() + QStringLiteral(" \"") + Alice +
                                      QStringLiteral("\": login ok")));
    const auto properties = client.Take<Wire::TProperties>();
    QVERIFY(properties);
    QVERIFY(properties->Values.value("site_url").startsWith("https://"));
    // Without an HTTP port the offer's relative addresses are left out, as said at the start.
    QVERIFY(!properties->Values.contains("skin_url"));
    QVERIFY(!properties->Values.contains("lang_url"));
    // Exactly one such line on FDemo, however many clients have logged in by now.
    QCOMPARE(FDemo->Log().count(QStringLiteral("Get More needs --http")), 1);

    // No request for kind 1 was sent; the server sends this list on its own after the login.
    const QList<TServiceUser> book = client.List(1);
    QVERIFY(HasUser(book, QStringLiteral("bob@demo.pellory")));
    QVERIFY(HasUser(book, QStringLiteral("busy@demo.pellory"), 2));
    QVERIFY(HasUser(book, Echo, 1));

    client.Send(Wire::TDetailsRequest{"bob@demo.pellory"});
    const auto details = client.Take<Wire::TUserDetails>();
    QVERIFY(details);
    QCOMPARE(details->UserId, "bob@demo.pellory"); // the request before the login went unanswered
    QCOMPARE(details->Texts.size(), Wire::UserInfoCount);
    client.Send(Wire::TDetailsRequest{"nobody@demo.pellory"});
    // An unknown user is answered with empty texts rather than not at all.
    QVERIFY(client.Take<Wire::TUserDetails>([](const auto& D) { return D.Texts.isEmpty(); }));

    // Book changes answer with the client's own request number.
    client.Send(Wire::TAddressBook{41, 1, Ben.toUtf8(), 0});
    // The answer is matched to the request by the number the client chose, 41 here.
    const auto added = client.Take<Wire::TBookAnswer>();
    QVERIFY(added);
    QCOMPARE(added->RequestId, 41);
    QCOMPARE(added->Result, int(TBookResult::Done));
    client.Send(Wire::TAddressBook{42, 2, Ben.toUtf8(), 0});
    // Found by its request number, so answers in any order would pass.
    QVERIFY(client.Take<Wire::TBookAnswer>(
        [](const auto& A) { return A.RequestId == 42 && A.Result == 0; }));
    // A search text written like SQL; its matches come back as a user list of kind 6, whose parts
    // List joins.
    client.Send(Wire::TAddressBook{43, 3, "p.first_name LIKE N'Bo%'", 0});
    QVERIFY(HasUser(client.List(6), QStringLiteral("bob@demo.pellory")));

    // Server properties: a client sets the plugin name space alone.
    client.Send(Wire::TSetProperty{"plugin:note", "hi"});
    // A property outside the plugin name space; the test finds its refusal only in the log.
    client.Send(Wire::TSetProperty{"setup_url", "https://evil.example/setup"});
    // The properties message carrying plugin:note is taken; any earlier properties message stays
    // in the inbox.
    QVERIFY(client.Take<Wire::TProperties>(
        [](const auto& P) { return P.Values.value("plugin:note") == "hi"; }));
    QTRY_VERIFY(FDemo->Log().contains(QStringLiteral("may not set the property \"setup_url\"")));
    client.Send(Wire::TLogout{});
    const auto loggedOut = client.Take<Wire::TLoggedOut>();
    QVERIFY(loggedOut);
    QCOMPARE(loggedOut->Code, Wire::LogoutAsked);
}

void TestServer::playedUsersAnswerNetworkClients()
{
    TWireClient client(*FDemo);
    QVERIFY(client.Greet());
    QVERIFY(client.Login(Alice, QStringLiteral("alice")));

    client.Send(Wire::TCall{0, Echo.toUtf8(), {}});
    const auto up = client.Take<Wire::TCallLinkUp>();
    QVERIFY(up);
    QCOMPARE(up->Peer, Echo.toUtf8());
    QVERIFY(client.Take<Wire::TCallEstablished>());
    // Markup and a non-ASCII letter must come back unchanged in the echoed chat.
    const QString line = QStringLiteral("hello <b>echo</b> \u00e9");
    client.Send(Wire::TChat{line});
    const auto chat = client.Take<Wire::TChatArrived>();
    QVERIFY(chat);
    QCOMPARE(chat->UserId, Echo.toUtf8());
    QCOMPARE(chat->Text, line);
    // The echo answers this command with "EchoOnCommit"; only after it does the test take the
    // call's media key.
    client.Send(Wire::TCommand{"EchoOn", {}});
    QVERIFY(client.Take<Wire::TCommandArrived>(
        [](const auto& Command) { return Command.Command == "EchoOnCommit"; }));
    // The played peer sends the client's media back, as it came.
    const auto key = client.Take<Wire::TMediaKey>();
    // Sealed under the call key with the sender id the server gave this client; the echo must
    // return exactly these bytes.
    QVERIFY(key);
    MediaTransport::TDatagramSender sender(key->Key, quint32(key->Sender));
    const QByteArray datagram = sender.Seal(MediaTransport::TKind::Audio, "sound");
    client.Send(Wire::TMediaDatagram{datagram});
    const auto echoed = client.Take<Wire::TMediaDatagram>();
    QVERIFY(echoed);
    QCOMPARE(echoed->Datagram, datagram);
    client.Send(Wire::THangUp{});
    QVERIFY(client.Take<Wire::TCallEnded>());
    QTRY_VERIFY(FDemo->Log().contains(QStringLiteral("call with \"%1\" ended").arg(Echo)));

    // The busy demo account fails the call with code 133, the code a rejected call also gives in
    // twoClientsSeeAndCallEachOther.
    client.Send(Wire::TCall{0, "busy@demo.pellory", {}});
    const auto failed = client.Take<Wire::TCallFailed>();
    QVERIFY(failed);
    QCOMPARE(failed->Code, 133);

    // The played caller rings whoever logs in.
    const auto offer = client.Take<Wire::TCallOffered>();
    // Taken only now, though Carol's offer may have arrived earlier, since Take searches
    // everything still in the inbox.
    QVERIFY(offer);
    QCOMPARE(offer->UserId, Carol.toUtf8());
    client.Send(Wire::TAccept{});
    QVERIFY(
        client.Take<Wire::TCallLinkUp>([](const auto& Up) { return Up.Peer == Carol.toUtf8(); }));
    client.Send(Wire::THangUp{});
    QVERIFY(client.Take<Wire::TCallEnded>());

    client.Send(Wire::TAddressBook{1, 0, {}, 5});
    // List kind 5 is asked for with operation 0 and no text; Echo, called above, must be in it.
    QVERIFY(HasUser(client.List(5), Echo));
}

// A server of real people on a store that holds the demo accounts: nobody
// who is not connected answers or calls.
void TestServer::playedUsersStayStillWithoutDemo()
{
    QTemporaryDir folder;
    MakePeopleStore(folder.path());
    TServer server(folder.path());
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    TWireClient client(server);
    QVERIFY(client.Greet());
    QVERIFY(client.Login(Alice, QStringLiteral("alice")));
    // The seed put Echo into the store, but without --demo nobody plays it, so the call fails with
    // 135 instead of being answered.
    client.Send(Wire::TCall{0, Echo.toUtf8(), {}});
    const auto failed = client.Take<Wire::TCallFailed>();
    QVERIFY(failed);
    QCOMPARE(failed->Code, 135);
}

// On a server without --demo: neither the seed's presence nor that of a
// killed server's users outlives the start.
void TestServer::nobodyShownOnlineWhoIsNot()
{
    QTemporaryDir folder;
    MakePeopleStore(folder.path());
    auto server = std::make_unique<TServer>(folder.path());
    QVERIFY2(server->WaitListening(), qPrintable(server->Log()));
    {
        TWireClient alice(*server);
        QVERIFY(alice.Greet());
        QVERIFY(alice.Login(Alice, QStringLiteral("alice")));
        const QList<TServiceUser> book = alice.List(1);
        QVERIFY(!book.isEmpty());
        // Without --demo every user in Alice's book shows status 0, though the store was filled
        // from the seed.
        QVERIFY(
            std::ranges::all_of(book, [](const TServiceUser& User) { return User.Status == 0; }));
    }
    TWireClient nora(*server);
    QVERIFY(nora.Greet());
    QVERIFY(nora.Login(Nora, QStringLiteral("pw")));
    const quint16 port = server->Port;
    // The TServer destructor kills the process, so the server gets no chance to mark Nora offline
    // on the way out.
    server.reset(); // SIGKILL, with Nora online
    // The same port, given explicitly, so the restarted server listens where the first one did.
    server = std::make_unique<TServer>(folder.path(), QStringList{}, port);
    QVERIFY2(server->WaitListening(), qPrintable(server->Log()));
    TWireClient ben(*server);
    QVERIFY(ben.Greet());
    QVERIFY(ben.Login(Ben, QStringLiteral("pw")));
    // Nora's client still holds its link to the killed server, yet she must show status 0 to Ben.
    QVERIFY(HasUser(ben.List(1), Nora, 0));
}

void TestServer::twoClientsSeeAndCallEachOther()
{
    TWireClient nora(*FDemo);
    TWireClient ben(*FDemo);
    QVERIFY(nora.Greet());
    QVERIFY(ben.Greet());
    QVERIFY(nora.Login(Nora, QStringLiteral("pw")));
    // Ben has not logged in yet, so Nora sees him with status 0; after his login Ben sees Nora
    // with 1.
    QVERIFY(HasUser(nora.List(1), Ben, 0));
    QVERIFY(ben.Login(Ben, QStringLiteral("pw")));
    QVERIFY(HasUser(ben.List(1), Nora, 1));
    // Makes a predicate for a kind 10 user list holding Ben with Status, used for the update Nora
    // gets when Ben logs in and when he logs out.
    const auto statusOfBen = [](int Status) {
        return [Status](const Wire::TUserList& List) {
            return List.Kind == 10 && HasUser(List.Users, Ben, Status);
        };
    };
    QVERIFY(nora.Take<Wire::TUserList>(statusOfBen(1)));

    // Works for any message with a UserId field, such as TCallOffered, TChatArrived and
    // TCommandArrived.
    const auto from = [](const QString& User) {
        return [User](const auto& Message) { return Message.UserId == User.toUtf8(); };
    };
    const auto linkedTo = [](const QString& User) {
        return [User](const Wire::TCallLinkUp& Up) { return Up.Peer == User.toUtf8(); };
    };
    // Nora calls, Ben takes it; they chat and Ben hangs up.
    nora.Send(Wire::TCall{0, Ben.toUtf8(), {}});
    // Ben's link may carry other messages first; the offer is picked out by its caller.
    QVERIFY(ben.Take<Wire::TCallOffered>(from(Nora)));
    ben.Send(Wire::TAccept{});
    QVERIFY(nora.Take<Wire::TCallLinkUp>(linkedTo(Ben)));
    QVERIFY(ben.Take<Wire::TCallLinkUp>(linkedTo(Nora)));
    QVERIFY(nora.Take<Wire::TCallEstablished>());
    nora.Send(Wire::TChat{QStringLiteral("hi Ben")});
    QVERIFY(ben.Take<Wire::TChatArrived>(from(Nora)));
    ben.Send(Wire::TCommand{"plugin:wave", {}});
    QVERIFY(nora.Take<Wire::TCommandArrived>(from(Ben)));
    ben.Send(Wire::THangUp{});
    const auto ended = nora.Take<Wire::TCallEnded>();
    QVERIFY(ended);
    // The one who did not hang up is told the peer hung up.
    QCOMPARE(ended->How, TCallEnd::PeerHungUp);
    QVERIFY(ben.Take<Wire::TCallEnded>());

    // Ben calls, Nora declines.
    ben.Send(Wire::TCall{0, Nora.toUtf8(), {}});
    QVERIFY(nora.Take<Wire::TCallOffered>(from(Ben)));
    // Rejecting withdraws the offer at Nora and fails the call at Ben with 133.
    nora.Send(Wire::TReject{});
    QVERIFY(nora.Take<Wire::TOfferWithdrawn>());
    const auto declined = ben.Take<Wire::TCallFailed>();
    QVERIFY(declined);
    QCOMPARE(declined->Code, 133);

    // Ben calls again, Nora takes it and hangs up.
    ben.Send(Wire::TCall{0, Nora.toUtf8(), {}});
    QVERIFY(nora.Take<Wire::TCallOffered>(from(Ben)));
    nora.Send(Wire::TAccept{});
    QVERIFY(ben.Take<Wire::TCallLinkUp>(linkedTo(Nora)));
    nora.Send(Wire::THangUp{});
    QVERIFY(ben.Take<Wire::TCallEnded>(
        [](const auto& End) { return End.How == TCallEnd::PeerHungUp; }));

    // Kinds 5 and 4 are the lists each asks for after the calls above; Nora's must hold Ben and
    // Ben's Nora.
    nora.Send(Wire::TAddressBook{1, 0, {}, 5});
    QVERIFY(HasUser(nora.List(5), Ben));
    ben.Send(Wire::TAddressBook{1, 0, {}, 4});
    QVERIFY(HasUser(ben.List(4), Nora));

    ben.Send(Wire::TLogout{});
    // Ben's logout reaches Nora as a kind 10 update with his status back at 0.
    QVERIFY(nora.Take<Wire::TUserList>(statusOfBen(0)));
}

void TestServer::mediaIsRelayedOnlyWhenAuthentic()
{
    TWireClient nora(*FDemo);
    TWireClient ben(*FDemo);
    QVERIFY(LogInNoraAndBen(nora, ben));
    using namespace MediaTransport;
    // Each call goes through the same offer-and-accept steps, so the second call below can be
    // compared with the first.
    const auto callUp = [&] { return NoraCallsBen(nora, ben); };
    // Whatever the server forwarded to Ben before Nora's later messages has
    // arrived once a ping of each has been answered.
    const auto settled = [&] { return Served(nora) && Served(ben); };

    // Datagrams outside a call are dropped.
    TDatagramSender early(QByteArray(CallKeyBytes, 'k'), 1);
    // The sender uses a key of 'k' bytes and sender id 1, while no call is up at all.
    nora.Send(Wire::TMediaDatagram{early.Seal(TKind::Audio, "before")});
    QVERIFY(settled());
    QVERIFY(!ben.Holds<Wire::TMediaDatagram>());

    const auto [noraKey, benKey] = callUp();
    QVERIFY(noraKey && benKey);
    QCOMPARE(noraKey->Key, benKey->Key);
    QVERIFY(noraKey->Sender != benKey->Sender);
    // Without --media the announced UDP port is the TLS port's number.
    QCOMPARE(noraKey->Port, int(FDemo->Port)); // by default the TLS port's number
    TDatagramSender fromNora(noraKey->Key, quint32(noraKey->Sender));
    // Nora holds the call key too, so she can seal under Ben's sender id; the server must still
    // refuse it as not hers.
    TDatagramSender posingAsBen(noraKey->Key, quint32(benKey->Sender));
    // At a sequence number Nora has not used, so that only the key gives it away.
    const TMediaCrypto otherKey(QByteArray(CallKeyBytes, 'x'), quint32(noraKey->Sender));
    constexpr quint64 UnusedSequence = 1000;

    const QByteArray sound = fromNora.Seal(TKind::Audio, "sound");
    nora.Send(Wire::TMediaDatagram{sound});
    const auto relayed = ben.Take<Wire::TMediaDatagram>();
    QVERIFY(relayed);
    QCOMPARE(relayed->Datagram, sound);

    QByteArray tampered = fromNora.Seal(TKind::VideoFragment, "picture");
    // Flips the lowest bit of the first byte after the header, so authentication fails while the
    // header stays valid.
    tampered[HeaderBytes] = char(tampered[HeaderBytes] ^ 1);
    // Each forgery is sent and checked on its own, so one that slipped through is named by its
    // label; "replayed" is sound, relayed once above, and "truncated" is one byte short of
    // MinDatagramBytes.
    const QList<std::pair<const char*, QByteArray>> forged{
        {"another member's sender id", posingAsBen.Seal(TKind::Audio, "forged")},
        {"tampered", tampered},
        {"sealed with another key",
         otherKey.Seal({TKind::Audio, quint32(noraKey->Sender), EveryMember, UnusedSequence},
                       "forged")},
        {"replayed", sound},
        {"truncated", sound.left(MinDatagramBytes - 1)},
    };
    for (const auto& [what, datagram] : forged) {
        nora.Send(Wire::TMediaDatagram{datagram});
        QVERIFY2(settled(), what); // the link lives on
        QVERIFY2(!ben.Holds<Wire::TMediaDatagram>(), what);
    }
    // A datagram aimed at Ben reaches him; Nora does not get her own back.
    const QByteArray request = fromNora.Seal(TKind::KeyFrameRequest, {}, benKey->Sender);
    // Addressed to Ben's sender id: it goes to him alone, and Nora's check shows no copy came back
    // to her.
    nora.Send(Wire::TMediaDatagram{request});
    QVERIFY(ben.Take<Wire::TMediaDatagram>());
    QVERIFY(!nora.Holds<Wire::TMediaDatagram>());

    ben.Send(Wire::THangUp{});
    QVERIFY(nora.Take<Wire::TCallEnded>());
    QVERIFY(ben.Take<Wire::TCallEnded>());
    // After the hang-up even an authentic datagram under the old key reaches nobody.
    nora.Send(Wire::TMediaDatagram{fromNora.Seal(TKind::Audio, "after")});
    QVERIFY(settled());
    QVERIFY(!ben.Holds<Wire::TMediaDatagram>());

    // The next call has a key of its own, and new sender ids.
    const auto [noraAgain, benAgain] = callUp();
    QVERIFY(noraAgain && benAgain);
    QVERIFY(noraAgain->Key != noraKey->Key);
    // No sender id of the first call is handed out again in the second.
    for (const int used : {noraKey->Sender, benKey->Sender})
        QVERIFY(noraAgain->Sender != used && benAgain->Sender != used);
    nora.Send(Wire::THangUp{});
    QVERIFY(ben.Take<Wire::TCallEnded>());
    // Each reason is logged, once for all the datagrams it dropped.
    const QString dropped =
        QStringLiteral("%1 \"%2\": media dropped (not logged again): ").arg(nora.Endpoint(), Nora);
    // Both "tampered" and "sealed with another key" log as "not authentic", yet that line appears
    // once; the same holds for each other reason.
    for (const char* reason : {"another sender's id", "not authentic", "replayed", "truncated"})
        QVERIFY2(FDemo->Log().count(dropped + QLatin1String(reason)) == 1, reason);
}

void TestServer::mediaForAStalledMemberIsDroppedNotQueued()
{
    TWireClient nora(*FDemo);
    TWireClient ben(*FDemo);
    QVERIFY(LogInNoraAndBen(nora, ben));
    const auto [noraKey, benKey] = NoraCallsBen(nora, ben);
    QVERIFY(noraKey && benKey);

    // Far more than the server would queue for a link before it cuts it.
    ben.Socket().setReadBufferSize(1);
    // With Ben's socket taking at most one byte into its buffer, his client stops reading, so the
    // server's writes to his link back up.
    MediaTransport::TDatagramSender fromNora(noraKey->Key, quint32(noraKey->Sender));
    const QByteArray fragment(MediaTransport::MaxPayloadBytes, 'v');
    // 24 MiB, in steps of MaxDatagramBytes.
    constexpr qint64 FloodBytes = 24 * 1024 * 1024;
    for (qint64 sent = 0; sent < FloodBytes; sent += MediaTransport::MaxDatagramBytes)
        nora.Send(
            Wire::TMediaDatagram{fromNora.Seal(MediaTransport::TKind::VideoFragment, fragment)});
    // A pong on Nora's link shows the server read the whole flood without cutting her link.
    QVERIFY(Served(nora)); // the server has taken the whole flood
    // 0 lifts the limit again, so Ben reads what was held back and answers the ping.
    ben.Socket().setReadBufferSize(0);
    QVERIFY(Served(ben));
    QVERIFY2(
        FDemo->Log().contains(ben.Endpoint() + QStringLiteral(" \"%1\": media dropped").arg(Ben)),
        qPrintable(FDemo->Log()));
    nora.Send(Wire::THangUp{});
    QVERIFY(ben.Take<Wire::TCallEnded>());
}

void TestServer::mediaGoesByUdpOnceTheAddressIsLearnt()
{
    using namespace MediaTransport;
    TUdpCall call(*FDemo);
    QVERIFY(call.Start());
    // The names follow TUdpCall's members in order.
    auto& [nora, ben, benUdp, key, benSecret, benId, port, fromNora, fromBen, keepAlives] = call;
    // Opens what the server sends Ben by UDP, with his member secret and the keep-alive key use.
    TDatagramReceiver answersAtBen(benSecret, TKeyUse::KeepAlive);
    const auto settled = [&] { return call.Settled(); };

    // Before the server knows Ben's address, his media comes on his link.
    const QByteArray early = fromNora->Seal(TKind::Audio, "early");
    nora.Send(Wire::TMediaDatagram{early});
    // Until a keep-alive from Ben's UDP socket arrives, his media goes on his TLS link.
    QCOMPARE(ben.Take<Wire::TMediaDatagram>()->Datagram, early);

    // A keep-alive is answered by the server, under its own sender id and Ben's secret.
    benUdp.Send(keepAlives->Seal(TKind::KeepAlive, {}), port);
    // The keep-alive just sent from BenUdp is what makes the server learn his UDP address.
    const std::optional<QByteArray> answer = benUdp.Next();
    QVERIFY(answer);
    const std::optional<TOpened> opened = answersAtBen.Open(*answer);
    QVERIFY(opened);
    // The header carries the keep-alive kind, the server's own sender id, Ben's id as the one it
    // is for, and sequence 0.
    QCOMPARE(opened->Header, (THeader{TKind::KeepAlive, ServerSender, benId, 0}));

    // From now on Ben's media comes by UDP, and only there.
    const QByteArray sound = fromNora->Seal(TKind::Audio, "sound");
    // From here Nora's media for Ben must come on his UDP socket.
    nora.Send(Wire::TMediaDatagram{sound});
    QCOMPARE(benUdp.Next(), std::optional(sound));
    // What Ben sends by UDP reaches Nora on her link; his keep-alives are not forwarded.
    const QByteArray reply = fromBen->Seal(TKind::Audio, "reply");
    // Sent by UDP from Ben's learnt address; it reaches Nora on her TLS link.
    benUdp.Send(reply, port);
    QCOMPARE(nora.Take<Wire::TMediaDatagram>()->Datagram, reply);
    // Settled lets anything still under way arrive, so the absence checks below mean nothing was
    // sent on the links.
    QVERIFY(settled());
    QVERIFY(!ben.Holds<Wire::TMediaDatagram>());
    QVERIFY(!nora.Holds<Wire::TMediaDatagram>());

    // Silent by UDP for a while, Ben gets his media on the link again...
    QVERIFY(QTest::qWaitFor(
        [&] {
            // Each poll sends another datagram; once Ben has sent nothing by UDP for long enough,
            // one shows up on his link. SlowAnswerTimeoutMs covers that idle time.
            nora.Send(Wire::TMediaDatagram{fromNora->Seal(TKind::Audio, "x")});
            return ben.Holds<Wire::TMediaDatagram>();
        },
        SlowAnswerTimeoutMs));
    QVERIFY(
        FDemo->Log().contains(QStringLiteral("%1 \"%2\": media on the link: nothing came by UDP")
                                  .arg(ben.Endpoint(), Ben)));
    // ... and by UDP from the next keep-alive on.
    QVERIFY(settled());
    // Datagrams sent before the fallback may still wait on the socket and would be taken for the
    // keep-alive's answer.
    benUdp.Clear(); // what came before the switch
    benUdp.Send(keepAlives->Seal(TKind::KeepAlive, {}), port);
    QVERIFY(benUdp.Next());
    const QByteArray again = fromNora->Seal(TKind::Audio, "again");
    nora.Send(Wire::TMediaDatagram{again});
    QCOMPARE(benUdp.Next(), std::optional(again));

    nora.Send(Wire::THangUp{});
    QVERIFY(ben.Take<Wire::TCallEnded>());
    // The call is over: nothing is answered any more.
    benUdp.Send(keepAlives->Seal(TKind::KeepAlive, {}), port);
    // The keep-alive just sent comes after the hang-up; after settled, Next(0) looks once at what
    // has come without waiting further.
    QVERIFY(settled());
    QVERIFY(!benUdp.Next(0));
}

void TestServer::udpDatagramsOfOthersRedirectNothing()
{
    using namespace MediaTransport;
    TUdpCall call(*FDemo);
    QVERIFY(call.Start());
    auto& [nora, ben, benUdp, key, benSecret, benId, port, fromNora, fromBen, keepAlives] = call;
    // Before Ben's address is known, nothing by UDP speaks for him.
    TUdpPeer intruder(QStringLiteral("127.0.0.2"));
    intruder.Send(fromBen->Seal(TKind::Audio, "before"), port);
    const QByteArray benKeepAlive = keepAlives->Seal(TKind::KeepAlive, {});
    benUdp.Send(benKeepAlive, port);
    // Ben's own keep-alive is answered, so his address is now learnt.
    QVERIFY(benUdp.Next());

    // Someone on another address tries to take Ben's media: Nora, who holds
    // the call key, or a stranger without it.
    TDatagramSender otherCall(QByteArray(CallKeyBytes, 'o'), benId);
    // A keep-alive with a payload, its first byte after the header flipped.
    QByteArray tampered = keepAlives->Seal(TKind::KeepAlive, "x");
    tampered[HeaderBytes] = char(tampered[HeaderBytes] ^ 1);
    // At a sequence number Ben has not used, so that only the key gives it away.
    constexpr quint64 UnusedSequence = 1000;
    // All forgeries come from the intruder's address, sent together with no check between them:
    // one under the call key Nora also holds, Ben's real media, his already-answered keep-alive,
    // one under a made-up key of 'o' bytes, the tampered one, Wire::MaxInt as an id no call has,
    // and the server's own id.
    const QList<std::pair<const char*, QByteArray>> forged{
        {"Ben's keep-alive under the call key",
         TMediaCrypto(key, benId).Seal({TKind::KeepAlive, benId, EveryMember, UnusedSequence}, {})},
        {"Ben's media from another address", fromBen->Seal(TKind::Audio, "posing")},
        {"Ben's keep-alive replayed", benKeepAlive},
        {"Ben's id under another call's key", otherCall.Seal(TKind::KeepAlive, {})},
        {"Ben's id, tampered", tampered},
        {"an id no call has", TDatagramSender(key, Wire::MaxInt).Seal(TKind::KeepAlive, {})},
        {"the server's own id", TDatagramSender(key, ServerSender).Seal(TKind::KeepAlive, {})},
    };
    for (const auto& [what, datagram] : forged)
        intruder.Send(datagram, port);
    // A flood of junk and oversized datagrams costs the server nothing it keeps.
    constexpr int FloodDatagrams = 3000;
    // For i = 1 the datagram is MinDatagramBytes + 1 bytes of 0x01, its first two bytes set to
    // DatagramVersion and the audio kind and 1000001 written big-endian from offset 2; lengths
    // cycle through 200 sizes.
    for (int i = 0; i < FloodDatagrams; ++i) {
        QByteArray junk(MinDatagramBytes + i % 200, char(i));
        junk[0] = char(DatagramVersion);
        junk[1] = char(TKind::Audio);
        qToBigEndian(quint32(i + 1000000), junk.data() + 2);
        // Every third datagram, from i = 0, is instead over MaxDatagramBytes by 1 to 500 bytes,
        // 1000 of the 3000.
        intruder.Send(i % 3 == 0 ? QByteArray(MaxDatagramBytes + 1 + i % 500, 'j') : junk, port);
    }
    QVERIFY(call.Settled());
    QVERIFY2(!intruder.Next(0), "the server answered a forgery");
    QVERIFY2(!nora.Holds<Wire::TMediaDatagram>(), "the server forwarded media posing as Ben's");

    // Ben's media still goes to his own address.
    const QByteArray sound = fromNora->Seal(TKind::Audio, "for Ben");
    nora.Send(Wire::TMediaDatagram{sound});
    QCOMPARE(benUdp.Next(), std::optional(sound));
    QVERIFY(!intruder.Next(0));
    QVERIFY(!FDemo->Log().contains(QStringLiteral("media by UDP from 127.0.0.2")));

    nora.Send(Wire::THangUp{});
    QVERIFY(ben.Take<Wire::TCallEnded>());
    // Each reason once, however many datagrams gave it.
    const QString benDropped =
        QStringLiteral("%1 \"%2\": media dropped (not logged again): by UDP: ")
            .arg(ben.Endpoint(), Ben);
    // Reasons tied to Ben's id are logged once each under his link; reasons tied to no member, an
    // unknown id or an oversized datagram, once each on a line of their own.
    for (const char* reason : {"replayed", "not authentic", "not from the member's address"})
        QVERIFY2(FDemo->Log().count(benDropped + QLatin1String(reason)) == 1, reason);
    for (const char* reason : {"no call has its sender id", "oversized"})
        QVERIFY2(FDemo->Log().count(QStringLiteral("UDP media dropped (not logged again): ") +
                                    QLatin1String(reason)) == 1,
                 reason);
}

void TestServer::conferenceIsRekeyedOnEveryJoinAndLeave()
{
    using namespace MediaTransport;
    TWireClient nora(*FDemo);
    TWireClient ben(*FDemo);
    TWireClient kim(*FDemo);
    QVERIFY(LogInNoraAndBen(nora, ben) && kim.Greet() && kim.Login(Kim, QStringLiteral("pw")));
    struct TMember
    {
        TWireClient* Client;
        QString User;
    };
    // Kept over the whole test, so a repeated sender id or member secret in any later grant fails
    // the check.
    std::set<int> idsGiven;
    std::set<QByteArray> secretsGiven;
    QByteArray lastKey;
    // Each member's next grant: one key for all, new to them, and a sender
    // id and a secret for each never given before; the list tells every
    // member who is who.
    const auto rekeyed = [&](const QList<TMember>& Members, std::deque<TDatagramSender>& Senders) {
        QList<Wire::TMediaMember> expected;
        QList<QByteArray> keys;
        Senders.clear();
        for (const TMember& member : Members) {
            const auto key = member.Client->Take<Wire::TMediaKey>();
            QVERIFY2(key, qPrintable(member.User));
            // lastKey is the previous grant's key, empty before the first grant.
            QVERIFY(key->Key != lastKey);
            QVERIFY(idsGiven.insert(key->Sender).second);
            QVERIFY(key->MemberSecret != key->Key);
            QVERIFY(secretsGiven.insert(key->MemberSecret).second);
            keys << key->Key;
            expected.append({key->Sender, member.User.toUtf8()});
            Senders.emplace_back(key->Key, quint32(key->Sender));
        }
        // Every member of one grant got the same key.
        QCOMPARE(QSet<QByteArray>(keys.begin(), keys.end()).size(), 1);
        lastKey = keys.first();
        for (const TMember& member : Members) {
            const auto list = member.Client->Take<Wire::TMediaMembers>();
            QVERIFY(list);
            // Every member gets the same list, each member's sender id beside its user, in the
            // order the keys were taken.
            QCOMPARE(list->Members, expected);
        }
    };
    // A datagram of member From reaches exactly the members in To.
    const auto reaches = [&](const QList<TMember>& Members, int From, TDatagramSender& Sender,
                             const QList<int>& To) {
        const QByteArray datagram = Sender.Seal(TKind::Audio, "sound");
        Members[From].Client->Send(Wire::TMediaDatagram{datagram});
        // Served on the sender makes sure the server handled the datagram, Served on each member
        // that whatever was forwarded has arrived before Holds looks.
        QVERIFY(Served(*Members[From].Client));
        for (int i = 0; i < Members.size(); ++i) {
            QVERIFY(Served(*Members[i].Client));
            if (!To.contains(i)) {
                QVERIFY2(!Members[i].Client->Holds<Wire::TMediaDatagram>(),
                         qPrintable(Members[i].User));
                continue;
            }
            const auto relayed = Members[i].Client->Take<Wire::TMediaDatagram>();
            QVERIFY2(relayed, qPrintable(Members[i].User));
            QCOMPARE(relayed->Datagram, datagram);
        }
    };
    const auto join = [](TWireClient& Client) {
        constexpr int JoinByName = 12;
        Client.Send(Wire::TCall{JoinByName, ErinsConference, {}});
    };
    // Index 0 is Nora, 1 Ben and 2 Kim in the three-member lists passed to reaches.
    const TMember noraMember{&nora, Nora}, benMember{&ben, Ben}, kimMember{&kim, Kim};

    // Alone, Nora gets her own back, as from any peer the service plays.
    join(nora);
    // Alone in the conference, Nora's datagram comes back to her, index 0.
    std::deque<TDatagramSender> alone;
    rekeyed({noraMember}, alone);
    reaches({noraMember}, 0, alone[0], {0});

    join(ben);
    std::deque<TDatagramSender> two;
    rekeyed({noraMember, benMember}, two);
    // Nora's sender from before Ben joined seals under the old key; its datagram reaches nobody.
    reaches({noraMember, benMember, kimMember}, 0, alone[0], {}); // under the old key
    reaches({noraMember, benMember, kimMember}, 0, two[0], {1});

    join(kim);
    std::deque<TDatagramSender> three;
    rekeyed({noraMember, benMember, kimMember}, three);
    // Ben's sender from the two-member grant reaches nobody once Kim has joined.
    reaches({noraMember, benMember, kimMember}, 1, two[1], {});
    for (int from = 0; from < 3; ++from) {
        QList<int> others{0, 1, 2};
        others.removeOne(from);
        // With three members, each datagram reaches the other two.
        reaches({noraMember, benMember, kimMember}, from, three[from], others);
    }

    // Ben leaves: the two who stay get a key he never held; he gets none.
    ben.Send(Wire::THangUp{});
    QVERIFY(ben.Take<Wire::TCallEnded>());
    std::deque<TDatagramSender> after;
    // Nora and Kim in that order, so after[0] is Nora's sender and after[1] Kim's.
    rekeyed({noraMember, kimMember}, after);
    QVERIFY(!ben.Holds<Wire::TMediaKey>() && !ben.Holds<Wire::TMediaMembers>());
    reaches({noraMember, benMember, kimMember}, 1, three[1], {});
    // Kim's new sender, sent from index 2, reaches Nora at index 0 and not Ben at index 1.
    reaches({noraMember, benMember, kimMember}, 2, after[1], {0});
    // Ben's leaving ends the call for him only.
    QVERIFY(!nora.Holds<Wire::TCallEnded>() && !kim.Holds<Wire::TCallEnded>());

    // What was still under way under an old key went quietly.
    for (const TMember& member : {noraMember, benMember})
        QVERIFY2(!FDemo->Log().contains(QStringLiteral("%1 \"%2\": media dropped")
                                            .arg(member.Client->Endpoint(), member.User)),
                 qPrintable(FDemo->Log()));
    nora.Send(Wire::THangUp{});
    kim.Send(Wire::THangUp{});
    QVERIFY(nora.Take<Wire::TCallEnded>() && kim.Take<Wire::TCallEnded>());
}

void TestServer::hostileInputEndsOnlyThatLink_data()
{
    // Without greetFirst the bytes are the first data on the link.
    QTest::addColumn<bool>("greetFirst");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");

    QTest::newRow("not CBOR") << false << QByteArray::fromHex("00000004fffefdfc")
                              << "refused a message: bad CBOR";
    // An HTTP request line comes where a frame header is expected; its first bytes, read as the
    // frame's length, give the number the log reports, far over the limit.
    QTest::newRow("a length over the limit") << false << QByteArray("GET / HTTP/1.1\r\n\r\n")
                                             << "frame of 1195725856 bytes is over the limit";
    // These rows greet first, so the bad frame is refused as a message rather than as a first
    // message that is not hello; only the reason's prefix is checked, so any detail after it
    // passes.
    QTest::newRow("a field of the wrong type")
        << true
        << RawFrame({{QStringLiteral("t"), QStringLiteral("login")},
                     {QStringLiteral("u"), 5},
                     {QStringLiteral("pw"), QStringLiteral("x")},
                     {QStringLiteral("al"), false}})
        << "refused a message: ";
    QTest::newRow("a message of the server")
        << true << RawFrame({{QStringLiteral("t"), QStringLiteral("offer_withdrawn")}})
        << "refused a message: ";
}

void TestServer::hostileInputEndsOnlyThatLink()
{
    QFETCH(bool, greetFirst);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);

    // The bystander's link must still be served after the hostile one ends.
    TWireClient bystander(*FDemo);
    QVERIFY(bystander.Greet());
    TWireClient hostile(*FDemo);
    QVERIFY(!greetFirst || hostile.Greet());
    hostile.SendRaw(bytes);
    QVERIFY(hostile.WaitClosed());
    QTRY_VERIFY2(
        FDemo->Log().contains(hostile.Endpoint() + QStringLiteral(" -: link down: ") + reason),
        qPrintable(FDemo->Log()));
    QVERIFY(Served(bystander));
}

void TestServer::clientThatDoesNotReadIsCut()
{
    TWireClient bystander(*FDemo);
    QVERIFY(bystander.Greet());
    TWireClient stalled(*FDemo);
    QVERIFY(stalled.Greet());
    QVERIFY(stalled.Login(QStringLiteral("grace@demo.pellory"), QStringLiteral("grace")));
    // LIKE N'%' matches every first name, so each answer lists all users.
    const QByteArray everyone = "p.first_name LIKE N'%'";
    stalled.Send(Wire::TAddressBook{1, 3, everyone, 0});
    // More than 50 users makes each answer large.
    QVERIFY(stalled.List(6).size() > 50);

    // Each answer is a few kilobytes; far more than the server may queue are asked for.
    stalled.Socket().setReadBufferSize(1);
    // With the read buffer set to one byte just before, the client stops reading, so the server's
    // answers pile up.
    constexpr int Requests = 5000;
    // 4998 requests, numbered 2 to 4999.
    for (int request = 2; request < Requests; ++request)
        stalled.Send(Wire::TAddressBook{request, 3, everyone, 0});
    // SlowAnswerTimeoutMs allows for building thousands of answers before the queue limit is
    // reached.
    QTRY_VERIFY2_WITH_TIMEOUT(
        FDemo->Log().contains(stalled.Endpoint() +
                              QStringLiteral(" \"grace@demo.pellory\": link down: does "
                                             "not read what it is sent")),
        qPrintable(FDemo->Log()), SlowAnswerTimeoutMs);
    QVERIFY(Served(bystander));
}

void TestServer::bandwidthFillerIsPacedAndBounded()
{
    using namespace Wire;
    TWireClient client(*FDemo);
    QVERIFY(client.Greet()); // no login: the network test runs before one

    // Three uploads of MaxFillerBytes each; the count is cumulative: MaxFillerBytes, then twice
    // and three times that.
    for (int received = MaxFillerBytes; received <= 3 * MaxFillerBytes;
         received += MaxFillerBytes) {
        client.Send(TFillerUp{QByteArray(MaxFillerBytes, '\0')});
        const auto count = client.Take<TFillerCount>();
        QVERIFY(count);
        QCOMPARE(count->Received, received);
    }

    // Adds up filler until Bytes have arrived or a Take comes back empty, so a shortfall shows as
    // a smaller sum instead of a hang.
    const auto fillerArriving = [&client](qint64 Bytes) {
        qint64 arrived = 0;
        while (arrived < Bytes)
            if (const auto filler = client.Take<TFillerDown>())
                arrived += filler->Filler.size();
            else
                break;
        return arrived;
    };
    // A client that reads nothing is not cut: the server sends filler only as the link takes it.
    client.Socket().setReadBufferSize(1);
    // Half the link's share, asked while the client reads nothing; the half second lets the server
    // try to send.
    client.Send(TFillerAsk{MaxFillerPerLink / 2});
    QTest::qWait(500);
    QVERIFY2(!FDemo->Log().contains(client.Endpoint() + QStringLiteral(" -: link down")),
             qPrintable(FDemo->Log()));
    client.Socket().setReadBufferSize(0);
    QCOMPARE(fillerArriving(MaxFillerPerLink / 2), MaxFillerPerLink / 2);

    // A link carries no more filler than its share, either way.
    client.Send(TFillerAsk{MaxFillerPerLink});
    // The full share is asked, but half was sent already, so only the other half comes.
    QCOMPARE(fillerArriving(MaxFillerPerLink), MaxFillerPerLink / 2);
    QVERIFY(!client.Closed());
    // With the three uploads above, the loop ends one upload past MaxFillerPerLink: were it ten
    // times MaxFillerBytes, steps 3 to 10 give eight more uploads, eleven in all.
    for (int sent = 3 * MaxFillerBytes; sent <= MaxFillerPerLink; sent += MaxFillerBytes)
        client.Send(TFillerUp{QByteArray(MaxFillerBytes, '\0')});
    QVERIFY(client.WaitClosed());
    QTRY_VERIFY2(FDemo->Log().contains(client.Endpoint() +
                                       QStringLiteral(" -: link down: sent more bandwidth test "
                                                      "filler than a link may")),
                 qPrintable(FDemo->Log()));
}

void TestServer::loginFailuresAreLimited()
{
    const QString dave = QStringLiteral("dave@demo.pellory");
    const QString frank = QStringLiteral("frank@demo.pellory");
    // Five wrong guesses in a row; false when one is accepted or refused for any other reason,
    // such as the address being closed early.
    const auto guess = [](TWireClient& Client, const QString& User) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (Client.Login(User, QStringLiteral("guess %1").arg(attempt)) ||
                Client.LastRefusal != Wire::WrongCredentials)
                return false;
        }
        return true;
    };

    // Five failures close an address, for every account...
    TWireClient guesser(*FDemo, QStringLiteral("127.0.0.2"));
    QVERIFY(guesser.Greet());
    QVERIFY(guess(guesser, dave));
    QVERIFY(!guesser.Login(dave, QStringLiteral("dave")));
    QCOMPARE(guesser.LastRefusal, Wire::ServerBusy);
    // Frank was never guessed from this address, yet the address is closed for him too.
    QVERIFY(!guesser.Login(frank, QStringLiteral("frank")));
    QCOMPARE(guesser.LastRefusal, Wire::ServerBusy);
    QVERIFY(FDemo->Log().contains(
        QStringLiteral("login as \"%1\" refused: too many failed logins").arg(frank)));
    // ...but one address does not lock the account out for others.
    TWireClient owner(*FDemo, QStringLiteral("127.0.0.3"));
    // Another address with the right password still gets in.
    QVERIFY(owner.Greet());
    QVERIFY(owner.Login(dave, QStringLiteral("dave")));

    // Guesses from many addresses close the account.
    for (const char* from : {"127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"}) {
        // Twenty failures on frank, five from each of four fresh addresses.
        TWireClient client(*FDemo, QLatin1String(from));
        QVERIFY(client.Greet());
        QVERIFY(guess(client, frank));
    }
    TWireClient late(*FDemo, QStringLiteral("127.0.0.8"));
    QVERIFY(late.Greet());
    QVERIFY(!late.Login(frank, QStringLiteral("frank")));
    // The right password from yet another address is refused as busy: the account itself is
    // closed.
    QCOMPARE(late.LastRefusal, Wire::ServerBusy);

    // Guesses sent at once over many links get no more tries than one after the other.
    constexpr int FailuresPerAddress = 5;
    const QString erin = QStringLiteral("erin@demo.pellory");
    const QString from = QStringLiteral("127.0.0.9");
    TWireClient first(*FDemo, from);
    QVERIFY(first.Greet());
    // One failure first, so four remain before this address reaches five.
    QVERIFY(!first.Login(erin, QStringLiteral("guess")));
    std::vector<std::unique_ptr<TWireClient>> links;
    for (int i = 0; i < 2 * FailuresPerAddress; ++i) {
        links.push_back(std::make_unique<TWireClient>(*FDemo, from));
        QVERIFY(links.back()->Greet());
    }
    // All ten logins are written before any answer is read, so the server has them all at once.
    for (const auto& link : links)
        link->Send(Wire::TLogin{erin.toUtf8(), "guess", false});
    int checked = 0;
    for (const auto& link : links) {
        const auto refused = link->Take<Wire::TLoginRefused>();
        QVERIFY(refused);
        checked += refused->Code == Wire::WrongCredentials;
    }
    // Only four of the ten were refused as wrong credentials; the other six were refused with
    // another code, as they would have been one after the other.
    QCOMPARE(checked, FailuresPerAddress - 1);
}

// Password checks at the real cost take their time away from the links:
// a client is served while many logins are still being checked.
void TestServer::passwordChecksStarveNobody()
{
    constexpr int Logins = 12;
    QTemporaryDir folder;
    MakePeopleStore(folder.path());
    TServer server(folder.path());
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    std::vector<std::unique_ptr<TWireClient>> logins;
    for (int i = 0; i < Logins; ++i) {
        logins.push_back(std::make_unique<TWireClient>(server));
        QVERIFY(logins.back()->Greet());
    }
    TWireClient other(server);
    QVERIFY(other.Greet());
    // The right password for the same account, sent together on twelve links.
    for (const auto& client : logins)
        client->Send(Wire::TLogin{Nora.toUtf8(), "pw", false});
    // The wait lets all twelve logins reach the server before the ping that Served sends.
    QTest::qWait(200); // all arrived, ahead of the ping
    QVERIFY(Served(other));
    const auto answered = [&logins] {
        return std::ranges::count_if(logins, [](const auto& Client) {
            return Client->template Holds<Wire::TLoginAccepted>() ||
                   Client->template Holds<Wire::TLoginRefused>();
        });
    };
    // Had the ping waited for every password check, all twelve would be answered by now.
    QVERIFY2(answered() < Logins, "the ping waited for every password check");
    // Sixty seconds for twelve checks at full cost.
    QTRY_COMPARE_WITH_TIMEOUT(answered(), Logins, 60000);
}

void TestServer::linksBeyondTheLimitAreRefused()
{
    QTemporaryDir folder;
    TServer server(folder.path(), {QStringLiteral("--max-links"), QStringLiteral("2")});
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    auto first = std::make_unique<TWireClient>(server);
    TWireClient second(server);
    QVERIFY(first->Greet());
    QVERIFY(second.Greet());

    TWireClient third(server);
    // A default hello; the refusal comes whatever it says, since the link is over the limit.
    third.Send(Wire::THello{});
    const auto refuse = third.Take<Wire::TRefuse>();
    QVERIFY(refuse);
    QCOMPARE(refuse->Code, Wire::ServerBusy);
    QVERIFY(third.WaitClosed());
    QVERIFY(server.Log().contains(third.Endpoint() +
                                  QStringLiteral(" -: link down: refused: the server is full")));
    // Refusing the third leaves the two links within the limit working.
    QVERIFY(Served(*first));
    QVERIFY(Served(second));

    // A link that ends makes room.
    const QString firstEndpoint = first->Endpoint();
    // Destroying the client closes its link, which the log must report before the next link is
    // tried.
    first.reset();
    QTRY_VERIFY(server.Log().contains(firstEndpoint +
                                      QStringLiteral(" -: link down: closed by the client")));
    TWireClient fourth(server);
    // The freed place lets a fourth link in and be greeted.
    QVERIFY(fourth.Greet());
}

void TestServer::silentLinkIsPingedThenEnded()
{
    constexpr int IdleSeconds = 3;
    QTemporaryDir folder;
    TServer server(folder.path(), {QStringLiteral("--idle-timeout"), QString::number(IdleSeconds)});
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    // A link that only pings must still say hello within 10 s.
    TWireClient mute(server);
    // Pinging every 750 ms, a quarter of IdleSeconds, keeps the mute link from the 3 s timeout,
    // but it never says hello and must still end after 10 s. The timer fires only while the waits
    // below spin the event loop.
    QTimer pinging;
    QObject::connect(&pinging, &QTimer::timeout, [&mute] { mute.Send(Wire::TPing{}); });
    pinging.start(IdleSeconds * 1000 / 4);
    TWireClient client(server);
    QVERIFY(client.Greet());
    // After the greeting, the idle client is pinged by the server first.
    QVERIFY(client.Take<Wire::TPing>());
    // Any message is a sign of life, the answer to a ping among them.
    client.Send(Wire::TPong{});
    QElapsedTimer sinceAnswer;
    sinceAnswer.start();
    QVERIFY(client.WaitClosed());
    // More than 2.7 s since the pong: the idle time counts from the last message, with a tenth of
    // margin.
    QVERIFY(sinceAnswer.elapsed() > IdleSeconds * 900);
    QVERIFY(
        server.Log().contains(client.Endpoint() + QStringLiteral(" -: link down: silent for 3 s")));
    QVERIFY(mute.WaitClosed());
    QVERIFY2(
        server.Log().contains(mute.Endpoint() + QStringLiteral(" -: link down: silent for 10 s")),
        qPrintable(server.Log()));
}

void TestServer::commandLines_data()
{
    QTest::addColumn<QStringList>("arguments"); // FOLDER stands for a data folder holding Ann
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    // The login columns are checked against the store after the command: an empty loginUser skips
    // the check, otherwise CheckPassword must give loginAccepted.
    QTest::addColumn<QString>("loginUser");
    QTest::addColumn<QString>("loginPassword");
    QTest::addColumn<bool>("loginAccepted");

    const QStringList addZoe{"--data", "FOLDER",    "add-user", "zoe@example.org",
                             "--name", "Zoe Quill", "--email",  "zoe@mail.example"};
    const auto data = [](const QStringList& Rest) {
        return QStringList{"--data", "FOLDER"} + Rest;
    };
    // The password is the input line without its end.
    QTest::newRow("add") << addZoe << QByteArray("zoe pw\n") << 0 << "added zoe@example.org"
                         << "zoe@example.org"
                         << "zoe pw" << true;
    QTest::newRow("add, the last line without its end")
        << addZoe << QByteArray("zoe pw") << 0 << "added"
        << "zoe@example.org"
        << "zoe pw" << true;
    // Ann's id in other letter case counts as taken, and Ann's password stays.
    QTest::newRow("add, user id taken")
        << data({"add-user", "ANN@example.org", "--name", "Ann Two", "--email", "x@example.org"})
        << QByteArray("pw\n") << 1 << "the user id ANN@example.org is taken" << Ann << "ann pw"
        << true;
    // The e-mail is compared without letter case too.
    QTest::newRow("add, e-mail taken")
        << data({"add-user", "zoe@example.org", "--name", "Zoe", "--email", "ANN@mail.example"})
        << QByteArray("pw\n") << 1 << "belongs to another account"
        << "zoe@example.org"
        << "pw" << false;
    // Empty input gives no password line.
    QTest::newRow("add, no password") << addZoe << QByteArray() << 1 << "no password given"
                                      << "zoe@example.org"
                                      << "" << false;
    // 300 bytes, over the 255 the message names.
    QTest::newRow("add, password too long") << addZoe << QByteArray(300, 'p') + '\n'
                                            << 1 << "a password is 1 to 255 bytes"
                                            << "zoe@example.org" << QString(300, 'p') << false;
    QTest::newRow("add, name with a control character")
        << data({"add-user", "zoe@example.org", "--name", "Zoe\x07", "--email", "z@example.org"})
        << QByteArray("pw\n") << 1 << "a name is"
        << "zoe@example.org"
        << "pw" << false;
    QTest::newRow("add, user id with a blank")
        << data({"add-user", "zoe quill", "--name", "Zoe", "--email", "z@example.org"})
        << QByteArray("pw\n") << 1 << "a user id is"
        << ""
        << "" << false;
    // Exit code 2 for a wrong command line and 1 for a command that failed, as the rows show.
    QTest::newRow("add without --email") << data({"add-user", "zoe@example.org", "--name", "Zoe"})
                                         << QByteArray("pw\n") << 2 << "needs --name and --email"
                                         << ""
                                         << "" << false;
    // The user id in other letter case finds Ann.
    QTest::newRow("passwd") << data({"passwd", "Ann@Example.org"}) << QByteArray("new pw\n") << 0
                            << "changed the password" << Ann << "new pw" << true;
    QTest::newRow("passwd leaves the old password behind")
        << data({"passwd", Ann}) << QByteArray("new pw\n") << 0 << "changed" << Ann << "ann pw"
        << false;
    QTest::newRow("passwd, unknown user")
        << data({"passwd", "nobody@example.org"}) << QByteArray("pw\n") << 1
        << "there is no account" << Ann << "ann pw" << true;
    QTest::newRow("remove") << data({"remove", Ann}) << QByteArray() << 0 << "removed" << Ann
                            << "ann pw" << false;
    QTest::newRow("remove, unknown user") << data({"remove", "nobody@example.org"}) << QByteArray()
                                          << 1 << "there is no account" << Ann << "ann pw" << true;
    // One line per account, its fields separated by tabs.
    QTest::newRow("list") << data({"list"}) << QByteArray() << 0
                          << "ann@example.org\tAnn Example\tann@mail.example\n"
                          << ""
                          << "" << false;
    QTest::newRow("list, with a user")
        << data({"list", Ann}) << QByteArray() << 2 << "list takes no user"
        << ""
        << "" << false;
    QTest::newRow("unknown command")
        << data({"frobnicate"}) << QByteArray() << 2 << "unknown command"
        << ""
        << "" << false;
    QTest::newRow("no data folder")
        << QStringList{"list"} << QByteArray() << 2 << "--data FOLDER is missing"
        << ""
        << "" << false;
    QTest::newRow("data folder missing") << QStringList{"--data", "/nonexistent/pellory", "list"}
                                         << QByteArray() << 1 << "does not exist"
                                         << ""
                                         << "" << false;
    QTest::newRow("listen given to a command")
        << data({"--listen", "127.0.0.1:0", "list"}) << QByteArray() << 2
        << "--listen is not for account commands"
        << ""
        << "" << false;
    QTest::newRow("listen without a port")
        << data({"--listen", "127.0.0.1"}) << QByteArray() << 2 << "--listen wants ADDRESS:PORT"
        << ""
        << "" << false;
    QTest::newRow("http without a port") << data({"--listen", "127.0.0.1:0", "--http", "127.0.0.1"})
                                         << QByteArray() << 2 << "--http wants ADDRESS:PORT"
                                         << ""
                                         << "" << false;
    QTest::newRow("public host that is no host")
        << data({"--listen", "127.0.0.1:0", "--http", "127.0.0.1:0", "--public-host", "a/b"})
        << QByteArray() << 2 << "--public-host wants"
        << ""
        << "" << false;
    QTest::newRow("media without a port")
        << data({"--listen", "127.0.0.1:0", "--media", "127.0.0.1"}) << QByteArray() << 2
        << "--media wants ADDRESS:PORT"
        << ""
        << "" << false;
    // Zero, a number over 65535 and a word are each refused, in a row named after the port.
    for (const char* port : {"0", "65536", "seven"})
        QTest::addRow("media public port %s", port)
            << data({"--listen", "127.0.0.1:0", "--media-public-port", port}) << QByteArray() << 2
            << "--media-public-port wants a port"
            << ""
            << "" << false;
    QTest::newRow("http given to a command")
        << data({"--http", "127.0.0.1:0", "list"}) << QByteArray() << 2
        << "--http is not for account commands"
        << ""
        << "" << false;
    QTest::newRow("certificate without its key")
        << data({"--listen", "127.0.0.1:0", "--cert", "/tmp/x.crt"}) << QByteArray() << 2
        << "--cert and --key go together"
        << ""
        << "" << false;
    QTest::newRow("help") << QStringList{"--help"} << QByteArray() << 0 << "add-user USER"
                          << ""
                          << "" << false;
}

void TestServer::commandLines()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(QString, loginUser);
    QFETCH(QString, loginPassword);
    QFETCH(bool, loginAccepted);

    QTemporaryDir folder;
    const QString store = folder.filePath(QStringLiteral("pellory.sqlite"));
    {
        // The directory is destroyed at the end of this block, before the program opens the same
        // store.
        const std::unique_ptr<TDemoDirectory> directory = TDemoDirectory::Open(store, QString());
        QVERIFY(directory);
        QCOMPARE(directory->CreateAccount(Ann, QStringLiteral("Ann Example"),
                                          QStringLiteral("ann@mail.example"),
                                          QStringLiteral("ann pw")),
                 TAccountResult::Done);
    }
    // Only an argument that is exactly FOLDER is replaced.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^FOLDER$")), folder.path());
    const TRun run = Run(arguments, input);
    // The output is printed when the expected text is missing.
    QVERIFY2(run.Output.contains(said), qPrintable(run.Output));
    QCOMPARE(run.ExitCode, exitCode);

    if (!loginUser.isEmpty()) {
        // Reopened after the command, so what it wrote is read back from the file.
        const std::unique_ptr<TDemoDirectory> directory = TDemoDirectory::Open(store, QString());
        QVERIFY(directory);
        QCOMPARE(directory->CheckPassword(loginUser, loginPassword), loginAccepted);
    }
}

void TestServer::secondServerOnTheSameFolderIsRefused()
{
    QTemporaryDir folder;
    // The path does not exist yet; the first server creates it, nested folder included.
    const QString data = folder.filePath(QStringLiteral("new/data"));
    TServer first(data);
    QVERIFY2(first.WaitListening(), qPrintable(first.Log()));

    const TRun second = Run({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                             QStringLiteral("--data"), data});
    QCOMPARE(second.ExitCode, 1);
    // The refusal names the first server's process ID.
    QVERIFY2(second.Output.contains(
                 QStringLiteral("in use by another server (process %1 ").arg(first.Pid())),
             qPrintable(second.Output));

    // SIGTERM ends the server with exit code 0 and a last "ended" line, and its lock file goes
    // with it.
    QCOMPARE(first.End(SIGTERM), 0);
    QVERIFY(first.Log().endsWith(QStringLiteral("ended\n")));
    QVERIFY(!QFile::exists(data + QStringLiteral("/pellory.lock")));
    // Its data folder is the owner's alone.
    struct stat status = {};
    // The folder the server created must be open to its owner only, mode 0700.
    QCOMPARE(::stat(QFile::encodeName(data).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0700));
}

void TestServer::certificateIsMadeOnceAndServesTls()
{
    QTemporaryDir folder;
    QString fingerprint;
    // Two runs on the same folder, ended by different signals; each must exit with 0.
    for (const int signal : {SIGINT, SIGTERM}) {
        TServer server(folder.path());
        QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
        // The first run has no fingerprint yet and must make the key; the second must reuse it and
        // log the same fingerprint.
        if (fingerprint.isEmpty()) {
            QVERIFY(server.Log().contains(QStringLiteral("made a new key")));
            fingerprint = server.Fingerprint;
        } else {
            QVERIFY(!server.Log().contains(QStringLiteral("made a new key")));
            QCOMPARE(server.Fingerprint, fingerprint);
        }
        QVERIFY(Handshake(server.Port, fingerprint));
        // A fingerprint that cannot match makes the pinning refuse the certificate.
        QVERIFY(!Handshake(server.Port, QStringLiteral("00:11")));
        // Waited for, since the server may write the line after the client's handshake ends.
        QTRY_VERIFY(server.Log().contains(QStringLiteral("connection from 127.0.0.1:")));
        QCOMPARE(server.End(signal), 0);
    }
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(folder.filePath(QStringLiteral("server.key"))).constData(),
                    &status),
             0);
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
    QVERIFY(QDir(folder.path())
                .entryList({QStringLiteral("*.XXXXXX"), QStringLiteral("server.*.*")}, QDir::Files)
                .isEmpty());
}

void TestServer::demoFillsOnlyANewStore_data()
{
    QTest::addColumn<bool>("demo");
    QTest::addColumn<bool>("alreadyMade");
    QTest::addColumn<QString>("accounts");

    // The regular expression runs on the listing with newlines turned into spaces, so "accounts:
    // $" means nothing was listed.
    QTest::newRow("new store with the demo") << true << false << "accounts: .*alice@demo";
    QTest::newRow("new store without the demo") << false << false << "accounts: $";
    QTest::newRow("store already made, with the demo") << true << true << "accounts: $";
}

void TestServer::demoFillsOnlyANewStore()
{
    QFETCH(bool, demo);
    QFETCH(bool, alreadyMade);
    QFETCH(QString, accounts);

    QTemporaryDir folder;
    // Opening with no seed creates a store before the server starts, so --demo finds one already
    // made.
    if (alreadyMade)
        QVERIFY(TDemoDirectory::Open(folder.filePath(QStringLiteral("pellory.sqlite")), QString()));
    TServer server(folder.path(),
                   demo ? QStringList{QStringLiteral("--demo"), QStringLiteral("--seed"),
                                      QStringLiteral(KR_DEMO_SEED)}
                        : QStringList());
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    QCOMPARE(server.End(SIGTERM), 0);
    const TRun list = Run({QStringLiteral("--data"), folder.path(), QStringLiteral("list")});
    QCOMPARE(list.ExitCode, 0);
    const QString listed =
        QStringLiteral("accounts: ") + QString(list.Output).replace(QLatin1Char('\n'), ' ');
    QVERIFY2(QRegularExpression(accounts).match(listed).hasMatch(), qPrintable(listed));
}

// Accounts made by the commands log in through a server on the same database;
// one that cannot be reached ends the program with the reason.
void TestServer::storeInPostgres()
{
    SKIP_WITHOUT_POSTGRES();
    // A socket folder that does not exist makes the database unreachable.
    const TRun unreachable =
        Run({QStringLiteral("--postgres"), QStringLiteral("host=/nonexistent"), "list"});
    QCOMPARE(unreachable.ExitCode, 1);
    QVERIFY2(unreachable.Output.contains(QStringLiteral("cannot be reached")),
             qPrintable(unreachable.Output));

    TPostgresDatabase database;
    const QStringList store{QStringLiteral("--postgres"), database.Connection()};
    const TRun added = Run(store + QStringList{"add-user", Ann, "--name", "Ann Example", "--email",
                                               "ann@mail.example"},
                           "ann pw\n");
    QVERIFY2(added.ExitCode == 0, qPrintable(added.Output));
    const TRun list = Run(store + QStringList{"list"});
    QCOMPARE(list.ExitCode, 0);
    // Exactly Ann's line, nothing else.
    QCOMPARE(list.Output, QStringLiteral("ann@example.org\tAnn Example\tann@mail.example\n"));

    QTemporaryDir folder;
    // --demo adds no demo accounts to this store that already holds Ann, so Alice's login fails
    // below.
    TServer server(folder.path(), store + QStringList{QStringLiteral("--demo")});
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    TWireClient client(server);
    QVERIFY(client.Greet());
    QVERIFY(!client.Login(QStringLiteral("alice@demo.pellory"), QStringLiteral("alice")));
    // The user id in other letter case logs in.
    const auto accepted = client.Login(QStringLiteral("ANN@example.org"), QStringLiteral("ann pw"));
    QVERIFY(accepted);
    QCOMPARE(accepted->Account.DisplayName, QStringLiteral("Ann Example"));
    // The store is in the database, so no SQLite file appears in the folder.
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("pellory.sqlite"))));
}

void TestServer::httpServesFiles_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("GET") << QByteArray("GET") << QByteArray("/hello.txt") << 200
                         << QByteArray("text/plain; charset=utf-8") << Hello;
    QTest::newRow("HEAD") << QByteArray("HEAD") << QByteArray("/hello.txt") << 200
                          << QByteArray("text/plain; charset=utf-8") << QByteArray();
    // %42 decodes to B, so the target names Blue.kr1 in www/skins.
    QTest::newRow("skin package, encoded name")
        << QByteArray("GET") << QByteArray("/skins/%42lue.kr1") << 200
        << QByteArray("application/octet-stream") << QByteArray("KR1\0\1\2", 6);
    QTest::newRow("link inside the folder")
        << QByteArray("GET") << QByteArray("/greeting.txt") << 200
        << QByteArray("text/plain; charset=utf-8") << Hello;
    QTest::newRow("missing") << QByteArray("GET") << QByteArray("/missing.txt") << 404
                             << QByteArray() << QByteArray();
    QTest::newRow("no listing of the folder")
        << QByteArray("GET") << QByteArray("/") << 404 << QByteArray() << QByteArray();
    QTest::newRow("no listing of a subfolder")
        << QByteArray("GET") << QByteArray("/skins") << 404 << QByteArray() << QByteArray();
    // The FIFO made in initTestCase.
    QTest::newRow("a pipe is no file")
        << QByteArray("GET") << QByteArray("/pipe.txt") << 404 << QByteArray() << QByteArray();
    QTest::newRow("POST") << QByteArray("POST") << QByteArray("/hello.txt") << 405 << QByteArray()
                          << QByteArray();
    QTest::newRow("DELETE") << QByteArray("DELETE") << QByteArray("/hello.txt") << 405
                            << QByteArray() << QByteArray();
}

void TestServer::httpServesFiles()
{
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(int, status);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, body);

    const THttpAnswer answer = HttpRequest(FWeb->HttpPort, target, method);
    QCOMPARE(answer.Status, status);
    QCOMPARE(answer.Body, body);
    if (status == 200) {
        QCOMPARE(answer.Headers.value("content-type"), type);
        // For HEAD the body is empty, but Content-Length still gives the file's size.
        QCOMPARE(answer.Headers.value("content-length"),
                 QByteArray::number(method == "HEAD" ? Hello.size() : body.size()));
    }
    // Still answering: nothing above held the server.
    QCOMPARE(HttpRequest(FWeb->HttpPort, "/hello.txt").Status, 200);
}

void TestServer::httpNeverLeavesItsFolder_data()
{
    QTest::addColumn<QByteArray>("target");

    // Every target must end in 404, with neither the secret's text nor a private key in the body.
    QTest::newRow("dot dot") << QByteArray("/../secret.txt");
    QTest::newRow("dot dot below a folder") << QByteArray("/skins/../../secret.txt");
    QTest::newRow("encoded slash") << QByteArray("/..%2fsecret.txt");
    QTest::newRow("encoded dots") << QByteArray("/%2e%2e/secret.txt");
    QTest::newRow("doubly encoded dots") << QByteArray("/%252e%252e/secret.txt");
    QTest::newRow("backslashes") << QByteArray("/..\\secret.txt");
    QTest::newRow("encoded backslashes") << QByteArray("/..%5csecret.txt");
    QTest::newRow("absolute path") << QByteArray("//etc/passwd");
    QTest::newRow("absolute address") << QByteArray("http://127.0.0.1/../secret.txt");
    QTest::newRow("NUL") << QByteArray("/hello.txt%00/../../secret.txt");
    QTest::newRow("link out of the folder") << QByteArray("/out.txt");
    QTest::newRow("through a link out of the folder") << QByteArray("/data/secret.txt");
    QTest::newRow("the server's key through a link") << QByteArray("/data/server.key");
    QTest::newRow("hidden file") << QByteArray("/.hidden");
    QTest::newRow("out of the offer") << QByteArray("/offer/../demo/seed.json");
    QTest::newRow("out of the offer, encoded dots") << QByteArray("/offer/%2e%2e/secret.txt");
    QTest::newRow("out of the offer, encoded slash")
        << QByteArray("/offer/skins%2f..%2f..%2fdemo/seed.json");
}

void TestServer::httpNeverLeavesItsFolder()
{
    QFETCH(QByteArray, target);

    const THttpAnswer answer = HttpRequest(FWeb->HttpPort, target);
    QCOMPARE(answer.Status, 404);
    QVERIFY(!answer.Body.contains(Secret));
    // The count below covers every row run so far on the shared FWeb, and must stay at one line.
    QVERIFY(!answer.Body.contains("PRIVATE KEY"));
    // Refusals are logged once, not once per request.
    QCOMPARE(FWeb->Log().count(QStringLiteral("refused a path")), 1);
}

void TestServer::httpServerFileDescribesThisServer_data()
{
    QTest::addColumn<QByteArray>("hostHeader");
    QTest::addColumn<QString>("host"); // empty: refused

    QTest::newRow("address and port") << QByteArray("127.0.0.1:8080") << "127.0.0.1";
    QTest::newRow("name") << QByteArray("conf.example.org") << "conf.example.org";
    // An IPv6 host loses its brackets as well as its port.
    QTest::newRow("IPv6 address") << QByteArray("[::1]:8080") << "::1";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("a path") << QByteArray("conf.example.org/x") << "";
    QTest::newRow("a user") << QByteArray("eve@conf.example.org") << "";
    // A host holding quotes and commas is refused with 400, not written into the JSON.
    QTest::newRow("JSON of its own") << QByteArray("a\",\"port\":1,\"x\":\"") << "";
    QTest::newRow("a blank") << QByteArray("conf example") << "";
}

void TestServer::httpServerFileDescribesThisServer()
{
    QFETCH(QByteArray, hostHeader);
    QFETCH(QString, host);

    const THttpAnswer answer = HttpRequest(FWeb->HttpPort, "/server.json", "GET", hostHeader);
    if (host.isEmpty()) {
        QCOMPARE(answer.Status, 400);
        return;
    }
    QCOMPARE(answer.Status, 200);
    QString error;
    const std::optional<TServerAddress> address = TServerFile::Parse(answer.Body, &error);
    QVERIFY2(address, qPrintable(error));
    QCOMPARE(address->Name, WebName);
    QCOMPARE(address->Host, host);
    // The port in the file is the TLS port, not the HTTP one.
    QCOMPARE(address->Port, FWeb->Port);
    // The file holds the digest as bytes; the logged fingerprint gives the same bytes once its
    // colons are removed.
    QCOMPARE(address->CertificateSha256,
             QByteArray::fromHex(QString(FWeb->Fingerprint).remove(QLatin1Char(':')).toLatin1()));

    const THttpAnswer head = HttpRequest(FWeb->HttpPort, "/server.json", "HEAD", hostHeader);
    QCOMPARE(head.Status, 200);
    QCOMPARE(head.Body, QByteArray());
    // HEAD announces the size of the GET body.
    QCOMPARE(head.Headers.value("content-length"), QByteArray::number(answer.Body.size()));
}

void TestServer::httpServerFileHostFollowsOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("host");

    QTest::newRow("the listening address") << QStringList() << "127.0.0.1";
    // Given in mixed case, the public host is written in lower case.
    QTest::newRow("the public host")
        << QStringList{QStringLiteral("--public-host"), QStringLiteral("Conf.Example.org")}
        << "conf.example.org";
}

void TestServer::httpServerFileHostFollowsOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, host);

    QTemporaryDir folder;
    TServer server(folder.path(),
                   options + QStringList{QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")});
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    // The server made www itself.
    QVERIFY(QFileInfo(folder.filePath(QStringLiteral("www"))).isDir());
    const QJsonObject file = HttpJson(server.HttpPort, "/server.json");
    QCOMPARE(file.value(QStringLiteral("host")).toString(), host);
    // Without --name the file names the machine's host name.
    QCOMPARE(file.value(QStringLiteral("name")).toString(), QSysInfo::machineHostName());
}

void TestServer::httpServerFileReachedByDownload()
{
    QTemporaryDir folder;
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(FWeb->HttpPort);
    const QString serverFile = folder.filePath(QStringLiteral("server.json"));
    // Fetched through TDownload, the code path a client uses, not through HttpRequest.
    const TDownload::TOutcome fetched =
        TDownload::ToFile(QUrl(base + QStringLiteral("/server.json")), serverFile);
    QVERIFY2(fetched.Succeeded(), qPrintable(fetched.Error));
    const std::optional<TServerAddress> address = TServerFile::Read(serverFile);
    QVERIFY(address);
    QCOMPARE(address->Port, FWeb->Port);

    // The folder is read for each request: a file dropped in is served at once.
    const QByteArray language("LN0 language bytes");
    // Written into www while FWeb runs.
    QFile dropped(FWebFolder.filePath(QStringLiteral("www/Deutsch.ln0")));
    QVERIFY(dropped.open(QIODevice::WriteOnly));
    dropped.write(language);
    dropped.close();
    const QString languageFile = folder.filePath(QStringLiteral("Deutsch.ln0"));
    QVERIFY(
        TDownload::ToFile(QUrl(base + QStringLiteral("/Deutsch.ln0")), languageFile).Succeeded());
    QFile fetchedLanguage(languageFile);
    QVERIFY(fetchedLanguage.open(QIODevice::ReadOnly));
    QCOMPARE(fetchedLanguage.readAll(), language);
}

void TestServer::httpOffersTheBuiltSkinsAndLanguages_data()
{
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("listFile");
    QTest::addColumn<QString>("extension");

    QTest::newRow("skins") << QByteArray("skin_url") << "skins"
                           << "skins1.txt"
                           << ".kr1";
    QTest::newRow("languages") << QByteArray("lang_url") << "lang"
                               << "lang.kll"
                               << ".ln0";
}

void TestServer::httpOffersTheBuiltSkinsAndLanguages()
{
    QFETCH(QByteArray, property);
    QFETCH(QString, folder);
    QFETCH(QString, listFile);
    QFETCH(QString, extension);

    // As a client fetches the offer: the list at the base address, then each file named in it.
    const QString base = QString::fromUtf8(AlicesProperties(*FWeb).value(property));
    // The offer lives under /offer/ on the HTTP port given to the server.
    QCOMPARE(base, QStringLiteral("http://127.0.0.1:%1/offer/%2/").arg(FWeb->HttpPort).arg(folder));
    QTemporaryDir downloads;
    const QString list = downloads.filePath(listFile);
    const TDownload::TOutcome listed = TDownload::ToFile(QUrl(base + listFile), list);
    QVERIFY2(listed.Succeeded(), qPrintable(listed.Error));
    QFile listing(list);
    QVERIFY(listing.open(QIODevice::ReadOnly | QIODevice::Text));
    // One file name per line; empty lines are skipped.
    const QStringList names =
        QString::fromUtf8(listing.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!names.isEmpty());
    for (const QString& name : names) {
        QVERIFY2(name.endsWith(extension), qPrintable(name));
        const QString file = downloads.filePath(name);
        const TDownload::TOutcome fetched = TDownload::ToFile(QUrl(base + name), file);
        QVERIFY2(fetched.Succeeded(), qPrintable(name + QStringLiteral(": ") + fetched.Error));
        QString reason;
        TStringTable table;
        // A skin must load as a package, a language file must load and give a non-empty string
        // table.
        const bool loads = extension == QStringLiteral(".kr1")
                               ? TSkinPackage::FromFile(file, &reason) != nullptr
                               : TLanguageFile::Load(file, table, &reason) && !table.isEmpty();
        QVERIFY2(loads, qPrintable(name + QStringLiteral(": ") + reason));
    }
}

void TestServer::offerAddressFollowsOptions_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("host");

    QTest::newRow("the public host")
        << QStringList{QStringLiteral("--public-host"), QStringLiteral("conf.example.org"),
                       QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")}
        << "conf.example.org";
    // With HTTP on all addresses, the offer names the address the client reached.
    QTest::newRow("all addresses: the one the client reached")
        << QStringList{QStringLiteral("--http"), QStringLiteral("0.0.0.0:0")} << "127.0.0.1";
}

void TestServer::offerAddressFollowsOptions()
{
    QFETCH(QStringList, options);
    QFETCH(QString, host);

    QTemporaryDir folder;
    TServer server(folder.path(), QStringList{QStringLiteral("--demo")} + options);
    QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
    QVERIFY(server.HttpPort != 0);
    const QMap<QByteArray, QByteArray> properties = AlicesProperties(server);
    QCOMPARE(properties.value("lang_url"),
             QStringLiteral("http://%1:%2/offer/lang/").arg(host).arg(server.HttpPort).toUtf8());
    // With an HTTP port, no notice about Get More is logged.
    QVERIFY(!server.Log().contains(QStringLiteral("Get More needs --http")));
}

void TestServer::httpStatusCountsWithoutNames()
{
    // -1 when the key is missing or the page could not be read.
    const auto count = [this](const char* Key) {
        return HttpJson(FWeb->HttpPort, "/status.json").value(QLatin1String(Key)).toInt(-1);
    };
    QCOMPARE(count("users"), 0);
    TWireClient nora(*FWeb);
    TWireClient ben(*FWeb);
    QVERIFY(nora.Greet());
    QVERIFY(ben.Greet());
    // QTRY lets the count settle at the two links greeted here.
    QTRY_COMPARE(count("links"), 2);
    // Greeted but not logged in, they count as links, not as users.
    QCOMPARE(count("users"), 0);
    QVERIFY(nora.Login(Nora, QStringLiteral("pw")));
    QVERIFY(ben.Login(Ben, QStringLiteral("pw")));
    QCOMPARE(count("users"), 2);
    QCOMPARE(count("calls"), 0);

    // A call between two clients is one call, though both ends are up.
    nora.Send(Wire::TCall{0, Ben.toUtf8(), {}});
    QVERIFY(ben.Take<Wire::TCallOffered>());
    ben.Send(Wire::TAccept{});
    QVERIFY(nora.Take<Wire::TCallLinkUp>());
    QVERIFY(ben.Take<Wire::TCallLinkUp>());
    // One call, though both ends have their link up.
    QCOMPARE(count("calls"), 1);

    const THttpAnswer page = HttpRequest(FWeb->HttpPort, "/status");
    QCOMPARE(page.Status, 200);
    QVERIFY(page.Headers.value("content-type").startsWith("text/html"));
    // WebName appears escaped.
    QVERIFY(page.Body.contains("<h1>&lt;Office &amp; Co&gt;</h1>"));
    QVERIFY(page.Body.contains("Calls in progress</th><td>1<"));
    // The page shows counts only, no user ids.
    QVERIFY(!page.Body.contains("nora") && !page.Body.contains("ben@"));

    ben.Send(Wire::THangUp{});
    QVERIFY(nora.Take<Wire::TCallEnded>());
    QTRY_COMPARE(count("calls"), 0);
    ben.Send(Wire::TLogout{});
    QVERIFY(ben.Take<Wire::TLoggedOut>());
    // Ben logged out but his link stays, so links remain 2 while users drop to 1.
    QCOMPARE(count("users"), 1);
    QCOMPARE(count("links"), 2);
}

void TestServer::httpBoundsWhatAClientHolds()
{
    const quint16 port = FWeb->HttpPort;
    // A request that never completes holds neither the server nor its connection for long.
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(slow.waitForConnected(AnswerTimeoutMs));
    // Content-Length announces 100 MB while only 1 MiB follows, so the request never completes.
    slow.write("POST /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
    slow.write(QByteArray(1024 * 1024, 'x'));
    // Another request is served while the slow one hangs.
    QCOMPARE(HttpRequest(port, "/hello.txt").Status, 200);
    constexpr int IdleLimitMs = 15000;
    // The incomplete request's connection must close within twice the 15 s idle limit.
    QTRY_COMPARE_WITH_TIMEOUT(slow.state(), QAbstractSocket::UnconnectedState, 2 * IdleLimitMs);

    // Connections that say nothing: one address gets a bounded share.
    std::vector<std::unique_ptr<QTcpSocket>> silent;
    const auto allConnected = [&silent] {
        return std::ranges::all_of(silent, [](const auto& Socket) {
            return Socket->state() == QAbstractSocket::ConnectedState;
        });
    };
    constexpr int PerAddress = 16;
    for (int i = 0; i < PerAddress; ++i) {
        silent.push_back(std::make_unique<QTcpSocket>());
        silent.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    QTRY_VERIFY(allConnected());
    // The seventeenth from the same address.
    QTcpSocket oneTooMany;
    oneTooMany.connectToHost(QHostAddress::LocalHost, port);
    // Closed at once, well before the idle limit would close it.
    QTRY_COMPARE_WITH_TIMEOUT(oneTooMany.state(), QAbstractSocket::UnconnectedState,
                              IdleLimitMs / 3);
    QTRY_VERIFY(FWeb->Log().contains(QStringLiteral("refused a connection beyond the limit")));
    // The connections already open stay.
    QVERIFY(allConnected());
    QCOMPARE(HttpRequest(port, "/hello.txt", "GET", "x", QStringLiteral("127.0.0.2")).Status, 200);
    silent.clear();
    QTRY_COMPARE_WITH_TIMEOUT(HttpRequest(port, "/hello.txt").Status, 200, AnswerTimeoutMs);
}

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
