/*
 * Table-driven checks of TCallLink::Decode, which turns the bytes of a link into a TCallRequest
 * with the help of a function that fetches address files. Each row pairs a link with the request
 * it should give. That request is built with TExpect from the target plus the fields the link
 * should set, so every other field keeps the value a default TCallRequest has. The test function
 * compares all ten fields one by one, so a failing row names the field that differs. The rows
 * cover key case, repeated, empty and overlong values, one and two rounds of percent escapes,
 * length bounds, a decoded zero and the address file lookup.
 */
#include "CallLink.h"

#include <QTest>

// Registers TCallRequest as a metatype so it can be the type of a QTest data column.
Q_DECLARE_METATYPE(TCallRequest)

namespace {

// A request with the target Call and every other field as the builder sets it.
struct TExpect
{
    // Starts from a default-constructed request, so any field no chained call sets keeps its
    // default and must match what Decode leaves untouched.
    TCallRequest Request;
    explicit TExpect(const QString& Call) { Request.Call = Call; }
    TExpect& Server(const QString& V)
    {
        Request.Server = V;
        return *this;
    }
    TExpect& Host(const QString& V)
    {
        Request.Host = V;
        return *this;
    }
    TExpect& Port(const QString& V)
    {
        Request.Port = V;
        return *this;
    }
    TExpect& File(const QString& V)
    {
        Request.ServerFile = V;
        return *this;
    }
    TExpect& ID(const QString& V)
    {
        Request.ID = V;
        return *this;
    }
    TExpect& Login(const QString& V)
    {
        Request.Login = V;
        return *this;
    }
    TExpect& Password(const QString& V)
    {
        Request.Password = V;
        return *this;
    }
    TExpect& CallPass(const QString& V)
    {
        Request.CallPass = V;
        return *this;
    }
    TExpect& Type(qint32 V)
    {
        Request.ConfType = V;
        return *this;
    }
    // The implicit conversion lets a row wrap a whole chain in TCallRequest(...).
    operator TCallRequest() const { return Request; }
};

// Address files under "http://ok/" arrive; any other fails.
std::optional<QString> FetchServerFile(const QString& Url)
{
    if (!Url.startsWith(QLatin1String("http://ok/")))
        return std::nullopt;
    return QStringLiteral("/cache/") + Url.mid(10);
}

} // namespace

class TestCallLink : public QObject
{
    Q_OBJECT
private slots:
    void linksAreReadIntoCallRequests_data();
    void linksAreReadIntoCallRequests();
};

void TestCallLink::linksAreReadIntoCallRequests_data()
{
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<TCallRequest>("request");
    using namespace KrGUI;
    // a300 is longer than the bound on a target or value, and a259 is what survives of it: 300
    // characters are cut to 259.
    const QByteArray a300(300, 'a');
    const QString a259(259, QLatin1Char('a'));

    QTest::newRow("target only") << QByteArray("pellory:bob") << TCallRequest(TExpect("bob"));
    QTest::newRow("conference type") << QByteArray("pellory:bob&conftype=multi&callpass=s3")
                                     << TCallRequest(TExpect("bob").Type(ctMulti).CallPass("s3"));
    // Keys are matched without case but type names are not, so "Multi" is no type and ConfType
    // keeps its default.
    QTest::newRow("conference type names keep their case")
        << QByteArray("pellory:bob&conftype=Multi") << TCallRequest(TExpect("bob"));
    QTest::newRow("every type name") << QByteArray("pellory:b&conftype=halfprivatejoin")
                                     << TCallRequest(TExpect("b").Type(ctHalfPrivateJoin));
    QTest::newRow("keys without case") << QByteArray("pellory:bob&SERVER=EUR0&LogIn=ann")
                                       << TCallRequest(TExpect("bob").Server("EUR0").Login("ann"));
    QTest::newRow("address with port")
        << QByteArray("pellory:bob&addr=10.0.0.1:5000")
        << TCallRequest(TExpect("bob").Host("10.0.0.1").Port("5000"));
    // A later addr with no port replaces only Host, so the port 5000 from the earlier addr
    // remains.
    QTest::newRow("address without port keeps the port")
        << QByteArray("pellory:bob&addr=10.0.0.1:5000&addr=10.0.0.2")
        << TCallRequest(TExpect("bob").Host("10.0.0.2").Port("5000"));
    QTest::newRow("empty value skipped")
        << QByteArray("pellory:bob&login=ann&login=") << TCallRequest(TExpect("bob").Login("ann"));
    QTest::newRow("doubled separator")
        << QByteArray("pellory:bob&&login=ann") << TCallRequest(TExpect("bob").Login("ann"));
    // The link is decoded before it is split, so %26 becomes & and separates the target "a" from
    // login=ann.
    QTest::newRow("escaped separator separates")
        << QByteArray("pellory:a%26login=ann") << TCallRequest(TExpect("a").Login("ann"));
    // Two rounds of decoding are traced here. The first, before splitting, turns a%2526b%253Dc+d
    // into a%26b%3Dc+d, which holds no separator. The value is then decoded again to a&b=c+d, and
    // + stays a plus sign rather than becoming a blank.
    QTest::newRow("doubly escaped separator is kept")
        << QByteArray("pellory:bob&password=a%2526b%253Dc+d")
        << TCallRequest(TExpect("bob").Password("a&b=c+d"));
    // Everything up to the first & is the target even when it looks like key=value, so "x=1" is
    // kept whole.
    QTest::newRow("target read as a parameter")
        << QByteArray("pellory:x=1&login=ann") << TCallRequest(TExpect("x=1").Login("ann"));
    // The first segment is read both as the target and as a parameter: "login=ann" becomes the
    // target and also sets Login to ann.
    QTest::newRow("target holding a known key")
        << QByteArray("pellory:login=ann&myid=7")
        << TCallRequest(TExpect("login=ann").Login("ann").ID("7"));
    QTest::newRow("later key wins") << QByteArray("pellory:bob&login=ann&login=eve")
                                    << TCallRequest(TExpect("bob").Login("eve"));
    QTest::newRow("unknown key ignored")
        << QByteArray("pellory:bob&colour=red") << TCallRequest(TExpect("bob"));
    QTest::newRow("login link")
        << QByteArray("pellory:echo@demo.pellory&login=alice%40demo.pellory&password=alice")
        << TCallRequest(TExpect("echo@demo.pellory").Login("alice@demo.pellory").Password("alice"));
    // Without the "pellory:" prefix the text is still read as a target followed by parameters.
    QTest::newRow("no scheme") << QByteArray("bob&addr=h:1")
                               << TCallRequest(TExpect("bob").Host("h").Port("1"));
    QTest::newRow("characters beyond ASCII")
        << QByteArray("pellory:J%C3%BCrgen&login=%C3%A5sa")
        << TCallRequest(TExpect(u"Jürgen"_qs).Login(u"åsa"_qs));
    QTest::newRow("long target cut") << "pellory:" + a300 << TCallRequest(TExpect(a259));
    QTest::newRow("long target cut before a parameter")
        << "pellory:" + a300 + "&login=ann" << TCallRequest(TExpect(a259).Login("ann"));
    // 258 bytes of 'a' plus the two bytes of %C3%BC would make 260, which is over 259. The whole
    // character is dropped rather than split, leaving 258 characters.
    QTest::newRow("target never cut inside a character")
        << "pellory:" + QByteArray(258, 'a') + "%C3%BC"
        << TCallRequest(TExpect(QString(258, QLatin1Char('a'))));
    // A 260-byte value is ignored and the earlier Login "ann" stands. The next row shows that 259
    // bytes are still taken.
    QTest::newRow("long value ignored") << "pellory:bob&login=ann&login=" + QByteArray(260, 'e')
                                        << TCallRequest(TExpect("bob").Login("ann"));
    QTest::newRow("value of the longest size")
        << "pellory:bob&login=" + QByteArray(259, 'e')
        << TCallRequest(TExpect("bob").Login(QString(259, 'e')));
    // A 260-byte key is skipped, and reading goes on to login=ann after it.
    QTest::newRow("long key ignored") << "pellory:bob&" + QByteArray(260, 'k') + "=1&login=ann"
                                      << TCallRequest(TExpect("bob").Login("ann"));
    // The 2600-byte parameter pushes login=ann past the bound on how much of the link is read, so
    // Login stays empty.
    QTest::newRow("parameters beyond the bound unread")
        << "pellory:bob&x=" + QByteArray(2600, 'x') + "&login=ann" << TCallRequest(TExpect("bob"));
    // %00 decodes to a zero byte, and everything from there on is dropped, parameters included.
    QTest::newRow("decoded zero ends the link")
        << QByteArray("pellory:bob%00&login=ann") << TCallRequest(TExpect("bob"));
    // A % not followed by two hex digits is kept as written, both in the target and in a value.
    QTest::newRow("broken escapes stay")
        << QByteArray("pellory:50%&login=%zz%4") << TCallRequest(TExpect("50%").Login("%zz%4"));
    QTest::newRow("address file fetched")
        << QByteArray("pellory:bob&addrfile=http%3A%2F%2Fok%2Fa.srv")
        << TCallRequest(TExpect("bob").File("/cache/a.srv"));
    // The second addrfile fails to fetch, so ServerFile keeps the result of the first one instead
    // of being cleared.
    QTest::newRow("failed address file leaves the field")
        << QByteArray("pellory:bob&addrfile=http://ok/a.srv&addrfile=ftp://x/b")
        << TCallRequest(TExpect("bob").File("/cache/a.srv"));
    // An empty link gives an empty target and sets no other field.
    QTest::newRow("empty link") << QByteArray() << TCallRequest(TExpect(""));
}

void TestCallLink::linksAreReadIntoCallRequests()
{
    QFETCH(QByteArray, link);
    QFETCH(TCallRequest, request);
    // FetchServerFile is passed as the fetcher, so the addrfile rows never touch the network.
    const TCallRequest decoded = TCallLink::Decode(link, FetchServerFile);
    // Comparing field by field makes a failure name the field that differs.
    QCOMPARE(decoded.Call, request.Call);
    QCOMPARE(decoded.Server, request.Server);
    QCOMPARE(decoded.Host, request.Host);
    QCOMPARE(decoded.Port, request.Port);
    QCOMPARE(decoded.ServerFile, request.ServerFile);
    QCOMPARE(decoded.ID, request.ID);
    QCOMPARE(decoded.Login, request.Login);
    QCOMPARE(decoded.Password, request.Password);
    QCOMPARE(decoded.CallPass, request.CallPass);
    QCOMPARE(decoded.ConfType, request.ConfType);
}

QTEST_APPLESS_MAIN(TestCallLink)
#include "tst_calllink.moc"
