#include "service/DemoDirectory.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

namespace {

constexpr int ProcessTimeoutMs = 60000;
const QString Ann = QStringLiteral("ann@example.org");

struct TRun
{
    int ExitCode = -1;
    QString Output; // standard output, then standard error
};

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
    return {process.exitCode(),
            QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError())};
}

// A server on a port of the system's choosing.
class TServer
{
public:
    explicit TServer(const QString& Folder, const QStringList& Extra = {})
    {
        FProcess.start(QStringLiteral(PELLORY_SERVER),
                       QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                   QStringLiteral("--data"), Folder} +
                           Extra);
    }
    ~TServer()
    {
        if (FProcess.state() != QProcess::NotRunning) {
            FProcess.kill();
            FProcess.waitForFinished();
        }
    }

    // Waits for the line saying where the server listens.
    bool WaitListening()
    {
        static const QRegularExpression line(
            QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+), certificate sha256 ([0-9A-F:]+)"));
        QRegularExpressionMatch match;
        const bool listening = QTest::qWaitFor(
            [&] {
                match = line.match(Log());
                return match.hasMatch() || FProcess.state() == QProcess::NotRunning;
            },
            ProcessTimeoutMs);
        Port = quint16(match.captured(1).toUInt());
        Fingerprint = match.captured(2);
        return listening && match.hasMatch();
    }

    QString Log()
    {
        FLog += QString::fromUtf8(FProcess.readAllStandardError());
        return FLog;
    }

    // The exit code after Signal, or -1 when it did not end normally.
    int End(int Signal)
    {
        ::kill(pid_t(FProcess.processId()), Signal);
        if (!FProcess.waitForFinished(ProcessTimeoutMs) ||
            FProcess.exitStatus() != QProcess::NormalExit)
            return -1;
        Log();
        return FProcess.exitCode();
    }

    qint64 Pid() const { return FProcess.processId(); }

    quint16 Port = 0;
    QString Fingerprint;

private:
    QProcess FProcess;
    QString FLog;
};

// A TLS handshake with the server that trusts its certificate only when its
// SHA-256 digest is Fingerprint, as a client pinning it does.
bool Handshake(quint16 Port, const QString& Fingerprint)
{
    QSslSocket socket;
    QObject::connect(&socket, &QSslSocket::sslErrors, &socket, [&] {
        const QString seen = QString::fromLatin1(
            socket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
        if (seen == Fingerprint)
            socket.ignoreSslErrors();
    });
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), Port);
    if (!socket.waitForEncrypted(ProcessTimeoutMs))
        return false;
    // Nothing is served yet: the server closes the connection politely.
    return socket.state() == QAbstractSocket::UnconnectedState ||
           socket.waitForDisconnected(ProcessTimeoutMs);
}

} // namespace

class TestServer : public QObject
{
    Q_OBJECT
private slots:
    void commandLines_data();
    void commandLines();
    void secondServerOnTheSameFolderIsRefused();
    void certificateIsMadeOnceAndServesTls();
    void demoFillsOnlyANewStore_data();
    void demoFillsOnlyANewStore();
};

void TestServer::commandLines_data()
{
    QTest::addColumn<QStringList>("arguments"); // FOLDER stands for a data folder holding Ann
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("loginUser");
    QTest::addColumn<QString>("loginPassword");
    QTest::addColumn<bool>("loginAccepted");

    const QStringList addZoe{"--data", "FOLDER",    "add-user", "zoe@example.org",
                             "--name", "Zoe Quill", "--email",  "zoe@mail.example"};
    const auto data = [](const QStringList& Rest) {
        return QStringList{"--data", "FOLDER"} + Rest;
    };
    QTest::newRow("add") << addZoe << QByteArray("zoe pw\n") << 0 << "added zoe@example.org"
                         << "zoe@example.org"
                         << "zoe pw" << true;
    QTest::newRow("add, the last line without its end")
        << addZoe << QByteArray("zoe pw") << 0 << "added"
        << "zoe@example.org"
        << "zoe pw" << true;
    QTest::newRow("add, user id taken")
        << data({"add-user", "ANN@example.org", "--name", "Ann Two", "--email", "x@example.org"})
        << QByteArray("pw\n") << 1 << "the user id ANN@example.org is taken" << Ann << "ann pw"
        << true;
    QTest::newRow("add, e-mail taken")
        << data({"add-user", "zoe@example.org", "--name", "Zoe", "--email", "ANN@mail.example"})
        << QByteArray("pw\n") << 1 << "belongs to another account"
        << "zoe@example.org"
        << "pw" << false;
    QTest::newRow("add, no password") << addZoe << QByteArray() << 1 << "no password given"
                                      << "zoe@example.org"
                                      << "" << false;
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
    QTest::newRow("add without --email") << data({"add-user", "zoe@example.org", "--name", "Zoe"})
                                         << QByteArray("pw\n") << 2 << "needs --name and --email"
                                         << ""
                                         << "" << false;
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
        const std::unique_ptr<TDemoDirectory> directory = TDemoDirectory::Open(store, QString());
        QVERIFY(directory);
        QCOMPARE(directory->CreateAccount(Ann, QStringLiteral("Ann Example"),
                                          QStringLiteral("ann@mail.example"),
                                          QStringLiteral("ann pw")),
                 TAccountResult::Done);
    }
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^FOLDER$")), folder.path());
    const TRun run = Run(arguments, input);
    QVERIFY2(run.Output.contains(said), qPrintable(run.Output));
    QCOMPARE(run.ExitCode, exitCode);

    if (!loginUser.isEmpty()) {
        const std::unique_ptr<TDemoDirectory> directory = TDemoDirectory::Open(store, QString());
        QVERIFY(directory);
        QCOMPARE(directory->CheckPassword(loginUser, loginPassword), loginAccepted);
    }
}

void TestServer::secondServerOnTheSameFolderIsRefused()
{
    QTemporaryDir folder;
    const QString data = folder.filePath(QStringLiteral("new/data"));
    TServer first(data);
    QVERIFY2(first.WaitListening(), qPrintable(first.Log()));

    const TRun second = Run({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                             QStringLiteral("--data"), data});
    QCOMPARE(second.ExitCode, 1);
    QVERIFY2(second.Output.contains(
                 QStringLiteral("in use by another server (process %1 ").arg(first.Pid())),
             qPrintable(second.Output));

    QCOMPARE(first.End(SIGTERM), 0);
    QVERIFY(first.Log().endsWith(QStringLiteral("ended\n")));
    QVERIFY(!QFile::exists(data + QStringLiteral("/pellory.lock")));
    // Its data folder is the owner's alone.
    struct stat status = {};
    QCOMPARE(::stat(QFile::encodeName(data).constData(), &status), 0);
    QCOMPARE(status.st_mode & 0777, mode_t(0700));
}

void TestServer::certificateIsMadeOnceAndServesTls()
{
    QTemporaryDir folder;
    QString fingerprint;
    for (const int signal : {SIGINT, SIGTERM}) {
        TServer server(folder.path());
        QVERIFY2(server.WaitListening(), qPrintable(server.Log()));
        if (fingerprint.isEmpty()) {
            QVERIFY(server.Log().contains(QStringLiteral("made a new key")));
            fingerprint = server.Fingerprint;
        } else {
            QVERIFY(!server.Log().contains(QStringLiteral("made a new key")));
            QCOMPARE(server.Fingerprint, fingerprint);
        }
        QVERIFY(Handshake(server.Port, fingerprint));
        QVERIFY(!Handshake(server.Port, QStringLiteral("00:11")));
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

QTEST_GUILESS_MAIN(TestServer)
#include "tst_server.moc"
