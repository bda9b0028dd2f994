/*
 * Tests TDownload::ToFile and TDownload::CacheFile against a local HTTP test server. The server
 * has routes for a normal body, a 404, a hang, an oversized length header, an unbounded stream and
 * a redirect to a file address. Before each test, init gives it a fresh TTestPlatformRoot, and
 * every target path is built under FRoot->Path(), so no files carry over between tests. The tests
 * check that a success writes exactly the served body and nothing else, and that the progress
 * callback sees the final counts and can cancel. They also check that each failure status leaves
 * an earlier file at the target byte for byte.
 */
#include "HttpTestServer.h"
#include "TestSupport.h"
#include "platform/Download.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QTimer>

namespace {

// "/ok" a small file, "/missing" 404, "/slow" never, "/big" announces more
// than allowed, "/endless" sends without announcing a length, "/to-file"
// redirects to a local file.
class TTestServer : public THttpTestServer
{
public:
    // The only body this server sends in full, 22 bytes long. The progress test also expects it as
    // the final received and total count.
    static inline const QByteArray Body = "server=demo\nport=8000\n";

    TTestServer()
    {
        Serve("/ok", Body);
        Hold("/slow");
        Handle("/big", [](QTcpSocket* Socket) {
            // Only the header goes out, with no body bytes, so a size limit can only act on the
            // announced length.
            Socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n");
        });
        Handle("/to-file", [](QTcpSocket* Socket) {
            Socket->write("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\n"
                          "Content-Length: 0\r\n\r\n");
        });
        Handle("/endless", [](QTcpSocket* Socket) {
            // The reply has no Content-Length, so the size is only known as data arrives. The
            // timer then writes 4096-byte chunks every millisecond, and it dies with the socket
            // because the socket is its parent. The 64 * 1024 limit used below equals 16 chunks,
            // so the 17th chunk passes it.
            Socket->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
            auto* timer = new QTimer(Socket);
            QObject::connect(timer, &QTimer::timeout, Socket,
                             [Socket] { Socket->write(QByteArray(4096, 'x')); });
            timer->start(1);
        });
    }
    // Forwards to the base Url so the tests can build addresses for the routes above.
    QUrl Url(const char* Path) const { return THttpTestServer::Url(Path); }
};

QByteArray ReadFile(const QString& Path)
{
    QFile file(Path);
    // An unreadable file gives "(none)", which equals neither Body nor "earlier", so a missing
    // file fails the comparisons rather than matching them.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function, so each test works in a new root, which cleanup drops
    // afterwards.
    void init() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanup() { FRoot.reset(); }

    void fetchesWholeFiles();
    void fetchesLocalFilesWhenAllowed();
    void progressIsToldAndMayCancel();
    void failuresLeaveTheEarlierFile_data();
    void failuresLeaveTheEarlierFile();
    void cacheNamesComeFromTheAddress();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

void TestDownload::fetchesWholeFiles()
{
    TTestServer server;
    // Neither folder on this path exists yet, so success also means ToFile made the parent
    // folders.
    const QString file = FRoot->Path() + QStringLiteral("/a/b/servers.txt");
    const TDownload::TOutcome outcome = TDownload::ToFile(server.Url("/ok"), file);
    QVERIFY2(outcome.Succeeded(), qPrintable(outcome.Error));
    QCOMPARE(ReadFile(file), TTestServer::Body);
    // Exactly one file in the target folder means no temporary or partial file was left beside it.
    QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files).size(), 1);
}

void TestDownload::fetchesLocalFilesWhenAllowed()
{
    const QString source = FRoot->Path() + QStringLiteral("/offer/list.txt");
    QVERIFY(QDir().mkpath(QFileInfo(source).path()));
    QFile list(source);
    QVERIFY(list.open(QIODevice::WriteOnly) && list.write(TTestServer::Body) > 0);
    list.close();
    TDownload::TOptions options;
    // Without this, file addresses come back Refused, as the "local file" row of the failure table
    // expects.
    options.Schemes.append(QStringLiteral("file"));
    const QString file = FRoot->Path() + QStringLiteral("/copy.txt");
    const TDownload::TOutcome outcome =
        TDownload::ToFile(QUrl::fromLocalFile(source), file, options);
    QVERIFY2(outcome.Succeeded(), qPrintable(outcome.Error));
    QCOMPARE(ReadFile(file), TTestServer::Body);
    // A missing local source must give Failed, not an empty copy.
    QCOMPARE(TDownload::ToFile(QUrl::fromLocalFile(source + QStringLiteral(".gone")), file, options)
                 .Status,
             TDownload::TStatus::Failed);
}

void TestDownload::progressIsToldAndMayCancel()
{
    TTestServer server;
    const QString file = FRoot->Path() + QStringLiteral("/servers.txt");
    qint64 lastReceived = -1;
    qint64 lastTotal = -1;
    TDownload::TOptions options;
    options.Progress = [&](qint64 Received, qint64 Total) {
        lastReceived = Received;
        lastTotal = Total;
        return true;
    };
    QVERIFY(TDownload::ToFile(server.Url("/ok"), file, options).Succeeded());
    QCOMPARE(lastReceived, TTestServer::Body.size());
    QCOMPARE(lastTotal, TTestServer::Body.size());

    // A server that never answers: the cancel is heard long before the time-out.
    int asked = 0;
    options.TimeoutMs = 60000;
    // The callback returns true for its first two calls and false for the third. The download must
    // therefore keep asking while no data comes, and stop at the first refusal. The later check
    // that asked is 3 shows it is not called again after that.
    options.Progress = [&](qint64, qint64) { return ++asked < 3; };
    QElapsedTimer clock;
    clock.start();
    const TDownload::TOutcome outcome = TDownload::ToFile(server.Url("/slow"), file, options);
    QCOMPARE(outcome.Status, TDownload::TStatus::Cancelled);
    // Finishing well inside the 60-second time-out shows that the cancel, not the time-out, ended
    // the wait.
    QVERIFY(clock.elapsed() < options.TimeoutMs);
    QCOMPARE(asked, 3);
    // The file from the first download survives the cancel unchanged.
    QCOMPARE(ReadFile(file), TTestServer::Body);
}

void TestDownload::failuresLeaveTheEarlierFile_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<TDownload::TStatus>("status");
    using enum TDownload::TStatus;
    QTest::newRow("not found") << "/missing" << Failed;
    QTest::newRow("no answer") << "/slow" << TimedOut;
    QTest::newRow("announced too large") << "/big" << TooLarge;
    QTest::newRow("grows too large") << "/endless" << TooLarge;
    // The server answers with a redirect to a file address, which must not be followed into a
    // local file read.
    QTest::newRow("redirected to a local file") << "/to-file" << Failed;
    QTest::newRow("local file") << "file:///etc/hostname" << Refused;
    QTest::newRow("other scheme") << "ftp://127.0.0.1/x" << Refused;
    // Rows given as full addresses skip the test server; a missing host or a scheme not in Schemes
    // is Refused.
    QTest::newRow("no host") << "http:///x" << Refused;
    // Nothing normally listens on loopback port 1, so the connection is refused quickly and gives
    // Failed rather than TimedOut.
    QTest::newRow("nobody listening") << "http://127.0.0.1:1/x" << Failed;
}

void TestDownload::failuresLeaveTheEarlierFile()
{
    QFETCH(QString, address);
    QFETCH(TDownload::TStatus, status);
    TTestServer server;
    // Addresses beginning with a slash are routes on this server; the others are used exactly as
    // written.
    const QUrl url =
        address.startsWith(QLatin1Char('/')) ? server.Url(qPrintable(address)) : QUrl(address);
    const QString file = FRoot->Path() + QStringLiteral("/servers.txt");
    QFile earlier(file);
    // Seven known bytes at the target, which every row must find unchanged afterwards.
    QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier") == 7);
    earlier.close();

    TDownload::TOptions options;
    // The short time-out keeps the "/slow" row brief. The 64 KiB limit is far below what "/big"
    // announces and is crossed by "/endless" after its 16th chunk.
    options.TimeoutMs = 500;
    options.MaxBytes = 64 * 1024;
    const TDownload::TOutcome outcome = TDownload::ToFile(url, file, options);
    QCOMPARE(outcome.Status, status);
    QVERIFY(!outcome.Error.isEmpty());
    QCOMPARE(ReadFile(file), QByteArray("earlier"));
    // Only the target is left in the root, so a failed download leaves no temporary file behind.
    QCOMPARE(QDir(FRoot->Path()).entryList(QDir::Files), QStringList{"servers.txt"});
}

void TestDownload::cacheNamesComeFromTheAddress()
{
    // The address holds ".." parts; the checks below show it cannot steer the path outside the
    // named cache folder.
    const QString plain = TDownload::CacheFile("servers", QUrl("http://x/../../etc/passwd"));
    const QString other = TDownload::CacheFile("servers", QUrl("http://x/a"));
    QVERIFY(plain != other);
    // The file name has a fixed length of 64 characters whatever the address.
    QCOMPARE(QFileInfo(plain).fileName().size(), 64);
    QCOMPARE(QFileInfo(plain).dir().dirName(), QStringLiteral("servers"));
    QVERIFY(plain.startsWith(FRoot->Path()));
}

QTEST_GUILESS_MAIN(TestDownload)
#include "tst_download.moc"
