/*
 * Runs the network service end to end against a fake conference server on localhost. It covers the
 * handshake, login and what the server pushes, user details and photos, call media sealed into
 * datagrams, key-frame requests, receiver reports and limits, media counters, the move between UDP
 * and the link, ways a link ends, certificate pins, server files, a silent server, reconnection
 * and proxies. TEvents turns each client callback into a short text so tests can compare logs.
 * TServiceFixture keeps options and pins under a temporary root, and TCallFixture adds a call with
 * bob whose datagrams it opens with the call key. The service and the fake server work through the
 * event loop, so tests wait with QTRY macros and qWaitFor rather than checking at once.
 */
#include "FakeConferenceServer.h"
#include "NetworkOptions.h"
#include "ServiceLink.h"
#include "TestSupport.h"
#include "media/codec/OpusCodec.h"
#include "media/codec/Vp8Codec.h"
#include "net/NetworkMedia.h"
#include "net/NetworkService.h"
#include "net/ServerFile.h"
#include "net/ServerPins.h"
#include "platform/Messages.h"
#include "transport/Fragments.h"
#include "transport/MediaPayloads.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QNetworkDatagram>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <cmath>

using namespace Wire;

namespace {

// What the service tells the engine, as short texts.
class TEvents : public IServiceClient
{
public:
    // One entry per logged callback. Callbacks with empty bodies leave nothing, so call tests see
    // only link-up, member and media events.
    QStringList Log;
    void ServiceConnected() override { Log << QStringLiteral("connected"); }
    void ServiceDisconnected() override { Log << QStringLiteral("disconnected"); }
    void LoginAccepted(const TServiceAccount& Account) override
    {
        Log << QStringLiteral("accepted ") + QString::fromUtf8(Account.UserId);
    }
    void LoginRefused(int Code) override { Log << QStringLiteral("refused %1").arg(Code); }
    void LoggedOut(int Code) override { Log << QStringLiteral("logged out %1").arg(Code); }
    void PropertiesChanged() override { Log << QStringLiteral("props"); }
    void ListArrived(int Kind, const QList<TServiceUser>& Users) override
    {
        // The entry holds the kind, the user count and the first user's id, or nothing after the
        // count for an empty list. For example, bob's details arriving give "list 8 1 bob".
        Log << QStringLiteral("list %1 %2 %3")
                   .arg(Kind)
                   .arg(Users.size())
                   .arg(Users.isEmpty() ? QString() : QString::fromUtf8(Users.first().UserId));
    }
    void BookResult(int Request, int Result) override
    {
        Log << QStringLiteral("book %1 %2").arg(Request).arg(Result);
    }
    void CallOffered(const QByteArray&, const QString&, bool) override {}
    void JoinRequested(const QByteArray&, const QString&) override {}
    void OfferWithdrawn() override {}
    void CallFailed(int) override {}
    void CallLinkUp(const QByteArray& Peer, const QString&, bool) override
    {
        Log << QStringLiteral("link up ") + QString::fromUtf8(Peer);
    }
    void CallEstablished() override {}
    void CallEnded(TCallEnd) override {}
    void ChatArrived(const QByteArray&, const QString&, bool) override {}
    void CommandArrived(const QByteArray&, const QByteArray&) override {}
    void MembersChanged(const QByteArrayList& Members) override
    {
        Log << QStringLiteral("members ") + QString::fromUtf8(Members.join(' '));
    }
    void PeerFrame(const QByteArray&, const QImage& Frame) override
    {
        Log << QStringLiteral("frame %1x%2").arg(Frame.width()).arg(Frame.height());
    }
    void PeerAudio(const QByteArray&, const QByteArray& Pcm) override
    {
        Log << QStringLiteral("audio %1").arg(Pcm.size());
    }
};

// Gives user id "user<n>", display name "User <n>" and status 1.
TServiceUser User(int Index)
{
    TServiceUser user;
    user.UserId = "user" + QByteArray::number(Index);
    user.DisplayName = QStringLiteral("User %1").arg(Index);
    user.Status = 1;
    return user;
}

// A capture's size, red on the left and blue on the right.
QImage TwoColours()
{
    // The red left half and blue right half let a decoded copy be checked by sampling a point in
    // each half, at (80, 120) and (240, 120).
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 2; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(0, 0, 255));
    return image;
}

// A 440 Hz tone at the service's rate.
QByteArray Tone(int Samples)
{
    // Samples 16-bit values of amplitude 8000.
    QByteArray pcm(Samples * qsizetype(sizeof(qint16)), Qt::Uninitialized);
    auto* samples = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < Samples; ++i)
        samples[i] = qint16(8000 * std::sin(2 * M_PI * 440 * i / ServiceAudioRate));
    return pcm;
}

// The engine's files in a temporary folder, and a service for one address.
struct TServiceFixture
{
    TTestPlatformRoot Root;
    TNetworkOptions Options{Root.Path() + QStringLiteral("/network.json")};
    TServerPins Pins{Root.Path() + QStringLiteral("/known_servers.json")};
    TEvents Events;

    TServerAddress Address(quint16 Port, const QByteArray& Sha256 = {}) const
    {
        return {QStringLiteral("Office"), QStringLiteral("127.0.0.1"), Port, Sha256};
    }
    std::unique_ptr<IServiceConnection> Connect(const TServerAddress& Address)
    {
        // Only the returned connection outlives this call; the service object is a local that ends
        // when Connect returns.
        TNetworkService service(Address, Pins, Options);
        return service.Connect(&Events);
    }
    // Connected to Server and logged in as alice, who has no automatic login.
    std::unique_ptr<IServiceConnection> LogIn(TFakeServer& Server)
    {
        auto connection = Connect(Address(Server.Port()));
        // Waits until the log holds exactly "connected". A timeout gives a null connection, so
        // callers verify the pointer before use.
        if (!QTest::qWaitFor([this] { return Events.Log == QStringList{"connected"}; }))
            return nullptr;
        // No automatic login here, unlike the session in lostLinkComesBackAndLogsInAgain.
        connection->Login("alice", "secret", false);
        // The acceptance is sent at once, without waiting for the server to see the login.
        Server.Send(TLoginAccepted{{"alice", QStringLiteral("Alice"), 0x10, -1}});
        // Two entries means "connected" followed by the acceptance.
        return QTest::qWaitFor([this] { return Events.Log.size() == 2; }) ? std::move(connection)
                                                                          : nullptr;
    }
};

// An HTTP proxy that answers CONNECT, optionally only with Basic credentials,
// and then carries the bytes both ways.
class TConnectProxy : public QObject
{
public:
    // Credentials are "user:password"; when empty, every CONNECT is accepted.
    explicit TConnectProxy(QByteArray Credentials) : FCredentials(std::move(Credentials))
    {
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = FServer.nextPendingConnection())
                Serve(client);
        });
        // Listens on a free localhost port, which Port() reads back.
        FServer.listen(QHostAddress::LocalHost);
    }
    quint16 Port() const { return FServer.serverPort(); }
    // Counts the 407 answers sent.
    int Refused = 0;

private:
    void Serve(QTcpSocket* Client)
    {
        // One request buffer per client socket, freed when that socket is destroyed.
        auto* request = new QByteArray;
        connect(Client, &QObject::destroyed, this, [request] { delete request; });
        connect(Client, &QTcpSocket::readyRead, this, [this, Client, request] {
            // Once the tunnel is set up this handler does nothing. The forwarding handler
            // connected later on the same signal moves the bytes instead.
            if (Client->property("tunnel").toBool())
                return;
            *request += Client->readAll();
            // The head ends at the first blank line. Bytes after it stay in the buffer and go
            // upstream as soon as the upstream socket connects.
            const qsizetype end = request->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray head = request->left(end);
            request->remove(0, end + 4);
            const QByteArray expected = "Proxy-Authorization: Basic " + FCredentials.toBase64();
            // The expected header is the HTTP Basic form, the base64 of "user:password", and it is
            // looked for anywhere in the head.
            if (!FCredentials.isEmpty() && !head.contains(expected)) {
                ++Refused;
                Client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"test\"\r\n"
                              "Content-Length: 0\r\n\r\n");
                // The socket stays open and the buffer is already past this head, so a retried
                // CONNECT on the same connection is read afresh.
                return;
            }
            const QList<QByteArray> target = head.split(' ').value(1).split(':');
            // A child of the client socket, so it goes away with it.
            auto* upstream = new QTcpSocket(Client);
            Client->setProperty("tunnel", true);
            // Answers 200 only once upstream is connected, then forwards the bytes held after the
            // head before anything the client sent meanwhile, keeping their order.
            connect(upstream, &QTcpSocket::connected, Client, [Client, upstream, request] {
                Client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                upstream->write(*request);
                upstream->write(Client->readAll());
            });
            connect(upstream, &QTcpSocket::readyRead, Client,
                    [Client, upstream] { Client->write(upstream->readAll()); });
            // Client bytes that come before upstream connects stay in the client's buffer until
            // the connected handler reads them.
            connect(Client, &QTcpSocket::readyRead, upstream, [Client, upstream] {
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    upstream->write(Client->readAll());
            });
            // When the server side closes, the client side is closed too.
            connect(upstream, &QTcpSocket::disconnected, Client, &QTcpSocket::disconnectFromHost);
            upstream->connectToHost(QString::fromLatin1(target.value(0)),
                                    target.value(1).toUShort());
        });
    }

    QTcpServer FServer;
    QByteArray FCredentials;
};

} // namespace

class TestNetworkService : public QObject
{
    Q_OBJECT
private slots:
    void handshakeLoginAndWhatTheServerPushes();
    void detailsAndPhotosAnswerTheGettersOnceArrived();
    void callMediaTravelsAsSealedDatagrams();
    void lostPeerFrameAsksForAKeyFrame();
    void reportsAndLimitsSetThePictureRate();
    void keyFrameRequestsCollapse();
    void mediaStatsCountTheDatagramsOnTheWire();
    void mediaGoesByUdpWhileTheServerAnswers();
    void udpOnlyOnADirectLink_data();
    void udpOnlyOnADirectLink();
    void endOfLink_data();
    void endOfLink();
    void certificatePins_data();
    void certificatePins();
    void changedCertificateIsRefusedAndSaysWhereThePinIs();
    void serverFile_data();
    void serverFile();
    void silentServerIsAskedThenLeft();
    void lostLinkComesBackAndLogsInAgain();
    void proxyFromTheOptions_data();
    void proxyFromTheOptions();
    void throughHttpProxy_data();
    void throughHttpProxy();
};

void TestNetworkService::handshakeLoginAndWhatTheServerPushes()
{
    TServiceFixture f;
    TFakeServer server(Identity(QStringLiteral("server-a")));
    const auto connection = f.Connect(f.Address(server.Port()));

    QTRY_COMPARE(f.Events.Log, QStringList{"connected"});
    QCOMPARE(server.Last<THello>()->Version, ProtocolVersion);
    // The engine sends its hello and then waits; the single message received shows it sends
    // nothing more before the server answers.
    QCOMPARE(server.Received.size(), 1); // nothing before the server's hello

    // Before login, AddressBook returns -1 and sends nothing, which is why request numbering below
    // still starts at 1.
    QCOMPARE(connection->AddressBook(0, {}, 1), -1); // not logged in yet
    connection->Login("alice", "secret", true);
    QTRY_VERIFY(server.Last<TLogin>());
    // The login carries the user, password and automatic-login flag exactly as given to Login.
    QCOMPARE(*server.Last<TLogin>(), (TLogin{"alice", "secret", true}));

    server.Send(TLoginAccepted{{"alice", QStringLiteral("Alice"), 0x10, 1}});
    server.Send(TProperties{{{"motd", "hello"}}});
    // The two kind-1 parts arrive as a single callback with three users once the part flagged
    // false comes. The kind-10 list is reported on its own.
    server.Send(TUserList{1, {User(1), User(2)}, true});
    server.Send(TUserList{1, {User(3)}, false});
    server.Send(TUserList{10, {User(2)}, false});
    QTRY_COMPARE(f.Events.Log, (QStringList{"connected", "accepted alice", "props",
                                            "list 1 3 user1", "list 10 1 user2"}));
    // A pushed property is returned by name; an unknown name gives an empty array.
    QCOMPARE(connection->Property("motd"), QByteArray("hello"));
    QCOMPARE(connection->Property("other"), QByteArray());

    // Requests are numbered from 1; the kind travels with a list request only.
    QCOMPARE(connection->AddressBook(0, {}, 5), 1);
    QCOMPARE(connection->AddressBook(1, "bob", 5), 2);
    QTRY_COMPARE(server.Count<TAddressBook>(), 2);
    QCOMPARE(*server.Last<TAddressBook>(), (TAddressBook{2, 1, "bob", 0}));
    server.Send(TBookAnswer{2, 3});
    // The answer is logged with the request number it belongs to and its result.
    QTRY_COMPARE(f.Events.Log.last(), QStringLiteral("book 2 3"));
}

void TestNetworkService::detailsAndPhotosAnswerTheGettersOnceArrived()
{
    TServiceFixture f;
    TFakeServer server(Identity(QStringLiteral("server-a")));
    const auto connection = f.LogIn(server);
    QVERIFY(connection);

    QVERIFY(connection->UserInfo("bob").isEmpty());
    // The first call sends a details request and returns empty. The second returns empty without a
    // second request, as the count of one below shows.
    QVERIFY(connection->UserInfo("bob").isEmpty()); // asked once until the answer comes
    QTRY_VERIFY(server.Last<TDetailsRequest>());
    const QByteArrayList details{"Bob", "B", "bob@example.org", "", "", "", "", "", "", "",
                                 "",    "x"};
    server.Send(TUserDetails{"bob", details});
    // The details arrive logged as a list of kind 8 holding bob alone, and from then on the getter
    // returns the twelve fields as sent.
    QTRY_COMPARE(f.Events.Log.last(), QStringLiteral("list 8 1 bob"));
    QCOMPARE(connection->UserInfo("bob"), details);
    QCOMPARE(server.Count<TDetailsRequest>(), 1);

    // The photo getter gives an empty pair and asks the server. Once the photo arrives, logged as
    // a list of kind 11, it gives the data and its format.
    QCOMPARE(connection->UserPhoto("bob"), (std::pair<QByteArray, QByteArray>()));
    QTRY_VERIFY(server.Last<TPhotoRequest>());
    server.Send(TUserPhoto{"bob", "\x89PNG data", "PNG"});
    QTRY_COMPARE(f.Events.Log.last(), QStringLiteral("list 11 1 bob"));
    QCOMPARE(connection->UserPhoto("bob"),
             std::pair(QByteArray("\x89PNG data"), QByteArray("PNG")));
}

namespace {

using namespace MediaTransport;

// The call key and the member secret are each one repeated byte at the size their constants
// require.
const QByteArray CallKey(CallKeyBytes, 'c');
const QByteArray MemberSecret(MemberSecretBytes, 'm'); // this member's alone
// The ids this member and bob use as sender and target in datagram headers.
constexpr quint32 OwnId = 7;
constexpr quint32 PeerId = 8;

// The server's side of a call: the datagrams the engine sent, opened.
struct TCallFixture : TServiceFixture
{
    TFakeServer Server{Identity(QStringLiteral("server-a"))};
    std::unique_ptr<IServiceConnection> Connection;
    TDatagramReceiver Opener{CallKey};
    // Index in Server.Received of the first message TakeOpened has not looked at, so each datagram
    // is opened once.
    qsizetype Taken = 0; // of Server.Received

    // Logged in, in a call with bob, with this member's key; the server
    // takes media by UDP on UdpPort (0: on the link alone).
    bool CallUp(quint16 UdpPort = 0)
    {
        // Logs in, then has the server bring up the call link with bob and hand over the media
        // key.
        Connection = LogIn(Server);
        if (!Connection)
            return false;
        Server.Send(TCallLinkUp{"bob", QStringLiteral("Bob"), false});
        // The key names the call key, this member's id, the server's UDP port and this member's
        // secret.
        Server.Send(TMediaKey{CallKey, int(OwnId), UdpPort, MemberSecret});
        return QTest::qWaitFor(
            [this] { return Events.Log.contains(QStringLiteral("link up bob")); });
    }
    // The datagrams that arrived since the last call, opened.
    QList<TOpened> TakeOpened()
    {
        QList<TOpened> opened;
        // Messages that are not media datagrams, or do not open under the call key, are skipped
        // but still counted as taken.
        for (; Taken < Server.Received.size(); ++Taken)
            if (const auto* media = std::get_if<TMediaDatagram>(&Server.Received[Taken]))
                if (auto datagram = Opener.Open(media->Datagram))
                    opened << *datagram;
        return opened;
    }
};

// The pictures among Datagrams, joined and decoded.
QList<QImage> Pictures(const QList<TOpened>& Datagrams, TReassembler& Frames, TVp8Decoder& Decoder,
                       QList<bool>* KeyFrames = nullptr)
{
    QList<QImage> pictures;
    for (const TOpened& datagram : Datagrams) {
        if (datagram.Header.Kind != TKind::VideoFragment)
            continue;
        // The reassembler gives a frame only once all of its fragments have been added.
        const auto frame = Frames.Add(datagram.Payload, 0);
        QImage picture;
        // A frame that fails to decode adds neither a picture nor a flag, so KeyFrames stays
        // parallel to the returned pictures.
        if (frame && Decoder.Decode(frame->Data, picture) == TCodecStatus::Ok) {
            pictures << picture;
            if (KeyFrames)
                *KeyFrames << frame->KeyFrame;
        }
    }
    return pictures;
}

} // namespace

void TestNetworkService::callMediaTravelsAsSealedDatagrams()
{
    TCallFixture f;
    QVERIFY(f.CallUp());
    // Own pictures and sound go out sealed with this member's key and id.
    f.Connection->SendFrame(TwoColours());
    // In chunks of a frame and a half: each half waits for the next.
    constexpr int SoundFrames = 10;
    const QByteArray tone = Tone(OpusAudio::FrameSamples * SoundFrames);
    // With ten frames in chunks of one and a half, SendAudio is called seven times, and the last
    // chunk holds one frame. Ten packets are still expected.
    constexpr qsizetype Chunk = OpusAudio::FrameBytes * 3 / 2;
    for (qsizetype at = 0; at < tone.size(); at += Chunk)
        f.Connection->SendAudio(tone.mid(at, Chunk));
    QList<TOpened> sent;
    // Gathers into sent because TakeOpened gives each datagram only once.
    const auto audioPackets = [&] {
        sent += f.TakeOpened();
        return std::ranges::count_if(
            sent, [](const TOpened& D) { return D.Header.Kind == TKind::Audio; });
    };
    QTRY_COMPARE(audioPackets(), SoundFrames);
    QVERIFY(std::ranges::all_of(sent, [](const TOpened& D) { return D.Header.Sender == OwnId; }));
    TReassembler frames;
    TVp8Decoder decoder;
    QList<bool> keyFrames;
    const QList<QImage> pictures = Pictures(sent, frames, decoder, &keyFrames);
    // The single picture is decoded at the capture's 320x240, red on the left and blue on the
    // right within the codec's loss.
    QCOMPARE(pictures.size(), 1);
    QCOMPARE(pictures[0].size(), QSize(320, 240));
    QVERIFY(qRed(pictures[0].pixel(80, 120)) > 200 && qBlue(pictures[0].pixel(80, 120)) < 60);
    QVERIFY(qBlue(pictures[0].pixel(240, 120)) > 200 && qRed(pictures[0].pixel(240, 120)) < 60);
    // The tone keeps its pitch: count its rising zero crossings once the codec has settled.
    TOpusDecoder sound;
    QByteArray heard;
    for (const TOpened& datagram : sent) {
        // Declared per datagram, so datagrams that are not audio add nothing to heard.
        QByteArray pcm;
        if (datagram.Header.Kind == TKind::Audio)
            QCOMPARE(sound.Decode(DecodeAudio(datagram.Payload).value().Packet, pcm),
                     TCodecStatus::Ok);
        heard += pcm;
    }
    QCOMPARE(heard.size(), tone.size());
    const auto* samples = reinterpret_cast<const qint16*>(heard.constData());
    // Only the second half is measured, skipping the first five frames while the codec settles.
    const int settled = OpusAudio::FrameSamples * SoundFrames / 2;
    int rising = 0;
    for (int i = settled; i + 1 < OpusAudio::FrameSamples * SoundFrames; ++i)
        rising += samples[i] < 0 && samples[i + 1] >= 0;
    // Crossings over settled samples, times the rate, gives the frequency. A 440 Hz tone makes
    // about 440 * settled / ServiceAudioRate rising crossings, which scales back to 440. The
    // tolerance is 10%.
    const double hertz = rising * double(ServiceAudioRate) / settled;
    QVERIFY2(qAbs(hertz - 440) < 44, qPrintable(QString::number(hertz)));

    // Bob asks for a key frame: the next picture is one.
    TDatagramSender bob(CallKey, PeerId);
    // This picture is sent before the request reaches the engine, so it comes out as a delta
    // frame. The next picture is the key frame, as keyFrames {false, true} checks.
    f.Connection->SendFrame(TwoColours());
    f.Server.Send(TMediaDatagram{bob.Seal(TKind::KeyFrameRequest, {}, OwnId)});
    // A garbage datagram and one under a wrong key are dropped; the link stays.
    f.Server.Send(TMediaDatagram{QByteArray(MinDatagramBytes, 'g')});
    f.Server.Send(TMediaDatagram{
        TDatagramSender(QByteArray(CallKeyBytes, 'x'), PeerId + 1).Seal(TKind::Audio, "forged")});
    // Bob's own media comes out as the peer's picture and sound.
    TVp8Encoder bobVideo(QSize(32, 24));
    TEncodedFrame encoded;
    // Bob's first frame from a fresh encoder, passed to the fragmenter with its key-frame flag.
    QCOMPARE(bobVideo.Encode(QImage(32, 24, QImage::Format_RGB32), encoded), TCodecStatus::Ok);
    TFragmenter bobFrames;
    for (const QByteArray& fragment : bobFrames.Fragment(encoded.Data, encoded.KeyFrame))
        f.Server.Send(TMediaDatagram{bob.Seal(TKind::VideoFragment, fragment)});
    TOpusEncoder bobSound;
    QList<QByteArray> packets;
    QCOMPARE(bobSound.Encode(Tone(OpusAudio::FrameSamples), packets), TCodecStatus::Ok);
    f.Server.Send(TMediaDatagram{bob.Seal(TKind::Audio, EncodeAudio(0, packets[0]))});
    // One audio entry of FrameBytes shows bob's packet was decoded, and the frame entry shows his
    // picture was.
    QTRY_VERIFY(f.Events.Log.contains(QStringLiteral("audio %1").arg(OpusAudio::FrameBytes)));
    QVERIFY(f.Events.Log.contains(QStringLiteral("frame 32x24")));
    QVERIFY(!f.Events.Log.contains(QStringLiteral("disconnected")));
    f.Connection->SendFrame(TwoColours());
    keyFrames.clear();
    qsizetype shown = 0;
    // shown adds up over retries because TakeOpened gives new datagrams each time. The same
    // decoder that saw the first picture decodes these, so delta frames follow on.
    QTRY_COMPARE(shown += Pictures(f.TakeOpened(), frames, decoder, &keyFrames).size(), 2);
    QCOMPARE(keyFrames, (QList<bool>{false, true}));

    // After the call nothing is sent or taken.
    f.Server.Send(TCallEnded{TCallEnd::PeerHungUp});
    // Audio numbered 1 after the call has ended must not be played: the count of audio entries
    // stays at one below.
    f.Server.Send(TMediaDatagram{bob.Seal(TKind::Audio, EncodeAudio(1, packets[0]))});
    // Once the pong comes back, the engine has handled everything the server sent before the ping.
    f.Server.Send(TPing{});
    QTRY_VERIFY(f.Server.Last<TPong>());
    f.Connection->SendFrame(TwoColours());
    f.Connection->SendAudio(Tone(OpusAudio::FrameSamples));
    f.Connection->Logout(); // comes after anything sent before it
    QTRY_VERIFY(f.Server.Last<TLogout>());
    QVERIFY(f.TakeOpened().isEmpty());
    // Only bob's single packet during the call was heard.
    QCOMPARE(f.Events.Log.count(QStringLiteral("audio %1").arg(OpusAudio::FrameBytes)), 1);
}

void TestNetworkService::lostPeerFrameAsksForAKeyFrame()
{
    TCallFixture f;
    QVERIFY(f.CallUp());
    TDatagramSender bob(CallKey, PeerId);
    TVp8Encoder bobVideo(QSize(32, 24));
    TFragmenter bobFrames;
    QImage picture(32, 24, QImage::Format_RGB32);
    for (int frame = 0; frame < 3; ++frame) {
        // A different hue for each frame, so every frame carries a change.
        picture.fill(QColor::fromHsv(frame * 100, 255, 255));
        TEncodedFrame encoded;
        QCOMPARE(bobVideo.Encode(picture, encoded), TCodecStatus::Ok);
        const QList<QByteArray> fragments = bobFrames.Fragment(encoded.Data, encoded.KeyFrame);
        // Without frame 1, frame 2 cannot be decoded and the engine asks bob for a key frame.
        if (frame != 1) // lost on the way
            for (const QByteArray& fragment : fragments)
                f.Server.Send(TMediaDatagram{bob.Seal(TKind::VideoFragment, fragment)});
    }
    bool asked = false;
    const auto keyFrameRequested = [&] {
        // Kept true once seen, since TakeOpened gives each datagram only once. Only a request
        // aimed at bob counts.
        asked = asked || std::ranges::any_of(f.TakeOpened(), [](const TOpened& D) {
                    return D.Header.Kind == TKind::KeyFrameRequest && D.Header.Target == PeerId;
                });
        return asked;
    };
    QTRY_VERIFY(keyFrameRequested());
    // Only the first frame shows: what follows a lost one waits for a key frame.
    QCOMPARE(f.Events.Log.count(QStringLiteral("frame 32x24")), 1);
}

namespace {

// Pictures no encoder can squeeze: what it sends follows its bit rate.
QImage Noise(quint32 Seed)
{
    // Random pixels from a seed, so every picture differs and compresses poorly.
    QImage image(320, 240, QImage::Format_RGB32);
    QRandomGenerator random(Seed);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, random.generate());
    return image;
}

// The bytes of the video fragments the engine sends for a few noisy pictures.
qsizetype VideoBytes(TCallFixture& F, quint32 Seed)
{
    constexpr int Pictures = 5;
    for (int i = 0; i < Pictures; ++i)
        F.Connection->SendFrame(Noise(Seed + quint32(i)));
    // The pictures' fragments are gathered after a fixed wait rather than a condition, since their
    // number is not known.
    QTest::qWait(300); // every fragment arrives
    qsizetype bytes = 0;
    for (const TOpened& datagram : F.TakeOpened())
        if (datagram.Header.Kind == TKind::VideoFragment)
            bytes += datagram.Payload.size();
    return bytes;
}

} // namespace

void TestNetworkService::reportsAndLimitsSetThePictureRate()
{
    TCallFixture f;
    QVERIFY(f.CallUp());
    // The 60 given here is what this member's reports give as InBandwidthKbps, as checked at the
    // end.
    f.Connection->SetMediaLimits({2000, 60, 15});
    const qsizetype generous = VideoBytes(f, 1);
    // A receiver that takes 20 kbit/s: the pictures shrink at once.
    TDatagramSender bob(CallKey, PeerId);
    f.Server.Send(TMediaDatagram{
        bob.Seal(TKind::ReceiverReport, EncodeReceiverReport({0, 0, 0, 20}), OwnId)});
    QTest::qWait(100);
    const qsizetype capped = VideoBytes(f, 100);
    // The capped pictures must be less than half the bytes of the uncapped ones.
    QVERIFY2(capped * 2 < generous, qPrintable(QStringLiteral("%1 %2").arg(capped).arg(generous)));
    // A report about someone else changes nothing here; this member reports on bob's datagrams.
    f.Server.Send(TMediaDatagram{bob.Seal(TKind::Audio, EncodeAudio(0, "x"))});
    std::optional<TReceiverReport> report;
    // Reports are sent on a timer, so the wait runs up to 3000 ms, and the last report aimed at
    // bob is kept.
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (const TOpened& datagram : f.TakeOpened())
                                     if (datagram.Header.Kind == TKind::ReceiverReport &&
                                         datagram.Header.Target == PeerId)
                                         report = DecodeReceiverReport(datagram.Payload);
                                 return report.has_value();
                             }()),
                             3000);
    QCOMPARE(report->InBandwidthKbps, 60u);
    QVERIFY(report->BytesPerSecond > 0);
    // The single datagram from bob arrived, so the report shows nothing lost.
    QCOMPARE(report->LostFraction, quint8(0));
}

void TestNetworkService::keyFrameRequestsCollapse()
{
    TCallFixture f;
    QVERIFY(f.CallUp());
    TDatagramSender bob(CallKey, PeerId);
    enum TFirstPicture
    {
        NoFrame,
        KeyFrame,
        OtherFrame
    };
    // Sends Requests key-frame requests to the engine, lets them arrive, sends one picture, and
    // says whether its first video fragment has KeyFrameFlag set in the last byte of the fragment
    // header.
    const auto keyFrames = [&](int Requests) {
        for (int i = 0; i < Requests; ++i)
            f.Server.Send(TMediaDatagram{bob.Seal(TKind::KeyFrameRequest, {}, OwnId)});
        QTest::qWait(50); // the requests arrive
        f.Connection->SendFrame(TwoColours());
        QList<bool> flags;
        const bool sent = QTest::qWaitFor([&] {
            for (const TOpened& datagram : f.TakeOpened())
                if (datagram.Header.Kind == TKind::VideoFragment)
                    flags << (quint8(datagram.Payload[FragmentHeaderBytes - 1]) & KeyFrameFlag);
            return !flags.isEmpty();
        });
        return sent ? (flags.first() ? KeyFrame : OtherFrame) : NoFrame;
    };
    QCOMPARE(keyFrames(0), KeyFrame);   // the first picture
    QCOMPARE(keyFrames(1), KeyFrame);   // asked: honoured at once
    QCOMPARE(keyFrames(5), OtherFrame); // asked again too soon: owed, one for all
    QCOMPARE(keyFrames(0), OtherFrame);
    // The first picture and the first request each gave a key frame. The five requests and the
    // next picture came within KeyFrameGapMs and gave delta frames. After the gap the one owed key
    // frame goes out, and the picture after it is a delta again.
    QTest::qWait(int(TNetworkMedia::KeyFrameGapMs));
    QCOMPARE(keyFrames(0), KeyFrame);
    QCOMPARE(keyFrames(0), OtherFrame);
}

namespace {
// Ways the fake server can end a link in endOfLink. The order matters: the server answers the
// engine's hello itself only for moves after HelloOfNewerVersion.
enum class TServerMove
{
    RefuseVersion,
    RefuseBusy,
    HelloOfNewerVersion,
    GarbageFrame,
    OversizedFrame,
    Close,
};
}
Q_DECLARE_METATYPE(TServerMove)
void TestNetworkService::mediaStatsCountTheDatagramsOnTheWire()
{
    TCallFixture f;
    QVERIFY(f.CallUp());
    // Adds up the bytes of the media datagrams in a list of messages, ignoring every other
    // message.
    const auto datagramBytes = [](const QList<Wire::TMessage>& Messages) {
        qint64 bytes = 0;
        for (const Wire::TMessage& message : Messages)
            if (const auto* media = std::get_if<TMediaDatagram>(&message))
                bytes += media->Datagram.size();
        return bytes;
    };
    // Whatever the peer sends counts as it came, garbage and sound alike.
    TDatagramSender bob(CallKey, PeerId);
    TOpusEncoder bobSound;
    QList<QByteArray> packets;
    QCOMPARE(bobSound.Encode(Tone(OpusAudio::FrameSamples * 2), packets), TCodecStatus::Ok);
    // A garbage datagram first, then one sealed audio packet per frame of a two-frame tone,
    // numbered from 0. All of them count toward the bytes received.
    QList<Wire::TMessage> fromServer{TMediaDatagram{QByteArray(MinDatagramBytes, 'g')}};
    for (quint32 number = 0; number < quint32(packets.size()); ++number)
        fromServer << TMediaDatagram{bob.Seal(TKind::Audio, EncodeAudio(number, packets[number]))};
    for (const Wire::TMessage& message : fromServer)
        f.Server.Send(message);
    f.Connection->SendFrame(TwoColours());
    f.Connection->SendAudio(Tone(OpusAudio::FrameSamples * 3));
    QTRY_VERIFY(f.Events.Log.contains(QStringLiteral("audio %1").arg(OpusAudio::FrameBytes)));
    // The server's ping is answered after the engine took all sent before it.
    f.Server.Send(TPing{});
    QTRY_VERIFY(f.Server.Last<TPong>());

    // Read after the pong, so the engine has handled every datagram the server sent.
    const std::optional<TMediaStats> during = f.Connection->MediaStats();
    QVERIFY(during);
    // Nothing the engine sends after this request can come before it.
    f.Connection->RequestUserStatus("marker");
    QTRY_VERIFY(f.Server.Last<TStatusRequest>());
    // Every datagram before this marker was sent before the counters were read, and none after it.
    const qsizetype marker = f.Server.Received.indexOf(Wire::TMessage{TStatusRequest{"marker"}});
    QVERIFY(datagramBytes(f.Server.Received.mid(0, marker)) > 0);
    // The bytes sent are exactly the datagrams' bytes up to the marker.
    QCOMPARE(during->BytesSent, datagramBytes(f.Server.Received.mid(0, marker)));
    QCOMPARE(during->BytesReceived, datagramBytes(fromServer));
    QVERIFY(during->SoundFrames >= 1);
    QVERIFY(during->VideoBitRate > 0);

    // The call's sound is still counted once it is over.
    f.Server.Send(TCallEnded{TCallEnd::PeerHungUp});
    // The video bit rate falls to zero once the call is over.
    QTRY_VERIFY(!f.Connection->MediaStats()->VideoBitRate);
    const TMediaStats after = *f.Connection->MediaStats();
    QVERIFY(after.SoundFrames >= during->SoundFrames);
    QCOMPARE(after.SoundFramesLost, during->SoundFramesLost);
    QCOMPARE(after.BytesReceived, during->BytesReceived);
}

Q_DECLARE_METATYPE(TEndReason)

namespace {

// The server's UDP side of a call: keep-alives and media from the engine,
// and answers that prove the path.
struct TUdpServerSide
{
    // Binds a free localhost port, which the tests give to CallUp as the server's UDP port.
    TUdpServerSide() { Socket.bind(QHostAddress::LocalHost, 0); }
    // The next datagram the engine sent by UDP, opened (media by Opener, keep-alives
    // under the member's secret); nullopt when none came or it did not open.
    std::optional<TOpened> Next(TDatagramReceiver& Opener)
    {
        // The engine's timers send keep-alives: the wait keeps the events going.
        if (!QTest::qWaitFor([this] { return Socket.hasPendingDatagrams(); }))
            return std::nullopt;
        const QNetworkDatagram datagram = Socket.receiveDatagram();
        // Remembers who sent the datagram, so Answer and the later sends reach the engine's
        // socket.
        Client = datagram.senderAddress();
        ClientPort = quint16(datagram.senderPort());
        const QByteArray bytes = datagram.data();
        // The header is read before opening to choose the receiver: keep-alives open under the
        // member's secret, everything else under Opener. A datagram that fails to open gives
        // nullopt.
        const std::optional<THeader> header = DecodeHeader(bytes);
        const bool keepAlive = header && header->Kind == TKind::KeepAlive;
        return (keepAlive ? KeepAlives : Opener).Open(bytes);
    }
    void Answer()
    {
        // Seals an empty keep-alive as the server under the member's secret, aimed at this member.
        Socket.writeDatagram(Answers.Seal(TKind::KeepAlive, {}, OwnId), Client, ClientPort);
    }

    QUdpSocket Socket;
    TDatagramReceiver KeepAlives{MemberSecret, TKeyUse::KeepAlive};
    TDatagramSender Answers{MemberSecret, ServerSender, TKeyUse::KeepAlive};
    QHostAddress Client;
    quint16 ClientPort = 0;
};

bool HasAudio(const QList<TOpened>& Datagrams)
{
    return std::ranges::any_of(Datagrams,
                               [](const TOpened& D) { return D.Header.Kind == TKind::Audio; });
}

} // namespace

void TestNetworkService::mediaGoesByUdpWhileTheServerAnswers()
{
    TCallFixture f;
    TUdpServerSide udp;
    // The server takes UDP on this socket, so the engine starts sending keep-alives there.
    QVERIFY(f.CallUp(udp.Socket.localPort()));
    const QByteArray frame = Tone(OpusAudio::FrameSamples);
    TDatagramReceiver udpOpener(CallKey); // a replay window apart from the link's

    // Keep-alives come at once, sealed under the member's own secret; until
    // one is answered, media goes on the link.
    const std::optional<TOpened> keepAlive = udp.Next(udpOpener);
    QVERIFY(keepAlive);
    QCOMPARE(keepAlive->Header.Kind, TKind::KeepAlive);
    QCOMPARE(keepAlive->Header.Sender, OwnId);
    const auto onTheLink = [&] {
        f.Connection->SendAudio(frame);
        return HasAudio(f.TakeOpened());
    };
    // Until a keep-alive is answered, audio keeps going on the link.
    QVERIFY(QTest::qWaitFor(onTheLink));

    // Answered: media by UDP, none on the link.
    const auto byUdp = [&] {
        f.Connection->SendAudio(frame);
        const std::optional<TOpened> datagram = udp.Next(udpOpener);
        return datagram && datagram->Header.Kind == TKind::Audio;
    };
    // All that went on the link before has arrived once a ping is answered.
    const auto linkSettled = [&] {
        f.Server.Send(TPing{});
        const qsizetype pongs = f.Server.Count<TPong>();
        return QTest::qWaitFor([&] { return f.Server.Count<TPong>() > pongs; });
    };
    udp.Answer();
    // After the answer, media moves to UDP. Once the link settles and its old datagrams are
    // dropped, a further frame goes by UDP and none reaches the link.
    QVERIFY(QTest::qWaitFor(byUdp));
    QVERIFY(linkSettled());
    f.TakeOpened();
    QVERIFY(byUdp());
    QVERIFY(linkSettled());
    QVERIFY(!HasAudio(f.TakeOpened()));
    // What the server sends by UDP is taken; the same from anyone else is not.
    TDatagramSender bob(CallKey, PeerId);
    TOpusEncoder bobSound;
    QList<QByteArray> packets;
    QCOMPARE(bobSound.Encode(frame, packets), TCodecStatus::Ok);
    const QString heard = QStringLiteral("audio %1").arg(OpusAudio::FrameBytes);
    // A second socket sends the same content sealed under the call key, but from an address other
    // than the server's.
    QUdpSocket stranger;
    // Frames of different numbers: the jitter buffer would play both.
    stranger.writeDatagram(bob.Seal(TKind::Audio, EncodeAudio(0, packets[0])), udp.Client,
                           udp.ClientPort);
    udp.Socket.writeDatagram(bob.Seal(TKind::Audio, EncodeAudio(1, packets[0])), udp.Client,
                             udp.ClientPort);
    // Exactly one frame is heard, the one from the server's socket. Once the link settles, the
    // stranger's frame has still not been played.
    QTRY_COMPARE(f.Events.Log.count(heard), 1);
    QVERIFY(linkSettled());
    QCOMPARE(f.Events.Log.count(heard), 1);

    // Unanswered for a while, media goes back to the link by itself...
    constexpr int FallbackWithinMs = 15000;
    // No answers are sent any more, so within 15 s audio shows up on the link again.
    QVERIFY(QTest::qWaitFor(onTheLink, FallbackWithinMs));
    // ... and keep-alives go on, so that an answer brings it back to UDP.
    while (udp.Socket.hasPendingDatagrams())
        udp.Socket.receiveDatagram();
    QVERIFY(udp.Next(udpOpener));
    udp.Answer();
    QVERIFY(QTest::qWaitFor(byUdp));
}

void TestNetworkService::udpOnlyOnADirectLink_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("udp");
    // Only a direct connection uses UDP; both proxy modes keep media on the link.
    QTest::newRow("direct") << TNetworkOptions::DirectConnection << true;
    QTest::newRow("through an HTTP proxy") << TNetworkOptions::ManualConfiguration << false;
    QTest::newRow("HTTP tunnelling") << TNetworkOptions::HttpTunnelling << false;
}

void TestNetworkService::udpOnlyOnADirectLink()
{
    QFETCH(int, mode);
    QFETCH(bool, udp);
    TCallFixture f;
    // A proxy with no credentials, so the link through it connects.
    TConnectProxy proxy({});
    QVERIFY(f.Options.SetProxy({TNetworkOptions::HttpProxy, "127.0.0.1", proxy.Port(), {}, {}}));
    QVERIFY(f.Options.SetConnectionMode(mode));
    TUdpServerSide server;
    QVERIFY(f.CallUp(server.Socket.localPort()));
    // Media on the link shows the key was taken, and a keep-alive goes out as it is.
    QVERIFY(QTest::qWaitFor([&] {
        f.Connection->SendAudio(Tone(OpusAudio::FrameSamples));
        return HasAudio(f.TakeOpened());
    }));
    // A keep-alive waits at the server's UDP socket exactly when UDP is used.
    QCOMPARE(server.Socket.hasPendingDatagrams(), udp);
}

void TestNetworkService::endOfLink_data()
{
    QTest::addColumn<TServerMove>("move");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("retry");
    QTest::newRow("version refused")
        << TServerMove::RefuseVersion << QStringList{"refused 28", "disconnected"} << false;
    QTest::newRow("server busy") << TServerMove::RefuseBusy
                                 << QStringList{"refused 71", "disconnected"} << true;
    QTest::newRow("newer version")
        << TServerMove::HelloOfNewerVersion << QStringList{"refused 28", "disconnected"} << false;
    QTest::newRow("garbage frame")
        << TServerMove::GarbageFrame << QStringList{"connected", "disconnected"} << true;
    QTest::newRow("oversized frame")
        << TServerMove::OversizedFrame << QStringList{"connected", "disconnected"} << true;
    QTest::newRow("closed by the server")
        << TServerMove::Close << QStringList{"connected", "disconnected"} << true;
}

void TestNetworkService::endOfLink()
{
    QFETCH(TServerMove, move);
    QFETCH(QStringList, events);
    QFETCH(bool, retry);

    TServiceFixture f;
    TFakeServer server(Identity(QStringLiteral("server-a")));
    // Only the moves after HelloOfNewerVersion let the server answer hello itself; the others
    // answer it here.
    server.AnswerHello = move > TServerMove::HelloOfNewerVersion;
    const auto connection = f.Connect(f.Address(server.Port()));
    QTRY_VERIFY(server.Last<THello>());
    switch (move) {
    case TServerMove::RefuseVersion:
        server.Send(TRefuse{VersionRefused});
        break;
    case TServerMove::RefuseBusy:
        server.Send(TRefuse{ServerBusy});
        break;
    case TServerMove::HelloOfNewerVersion:
        server.Send(THello{ProtocolVersion + 1, QStringLiteral("fake"), QStringLiteral("2")});
        break;
    case TServerMove::GarbageFrame:
        QTRY_COMPARE(f.Events.Log, QStringList{"connected"});
        // Bytes written to the link as they are, outside any message the server would build.
        server.SendRaw(QByteArray("\0\0\0\3abc", 7));
        break;
    case TServerMove::OversizedFrame:
        QTRY_COMPARE(f.Events.Log, QStringList{"connected"});
        server.SendRaw(QByteArray("\x7f\xff\xff\xff", 4));
        break;
    case TServerMove::Close:
        QTRY_COMPARE(f.Events.Log, QStringList{"connected"});
        server.Stop();
        break;
    }
    QTRY_COMPARE(f.Events.Log, events);
    QCOMPARE(connection->RetryMayHelp(), retry);
    // None of these endings sets an end reason; RetryMayHelp alone tells them apart.
    QCOMPARE(connection->EndReason(), TEndReason::None);
}

void TestNetworkService::certificatePins_data()
{
    QTest::addColumn<QString>("pinnedInAdvance"); // by a server file; empty: none
    QTest::addColumn<bool>("pinsWritable");
    QTest::addColumn<TEndReason>("refusal"); // None: connects
    QTest::addColumn<QString>("logged");     // the warning of a refusal
    QTest::newRow("first use") << QString() << true << TEndReason::None << QString();
    QTest::newRow("pinned in advance, same")
        << QStringLiteral("server-a") << true << TEndReason::None << QString();
    QTest::newRow("pinned in advance, other")
        << QStringLiteral("server-b") << true << TEndReason::CertificateNotNamed
        << QStringLiteral("is not the one its server file names");
    QTest::newRow("first use, pin cannot be kept")
        << QString() << false << TEndReason::PinNotKept
        << QStringLiteral("cannot keep the certificate of .* in .*known_servers\\.json");
}

void TestNetworkService::certificatePins()
{
    QFETCH(QString, pinnedInAdvance);
    QFETCH(bool, pinsWritable);
    QFETCH(TEndReason, refusal);
    QFETCH(QString, logged);

    TServiceFixture f;
    // Pins below a plain file cannot be saved.
    QFile blocker(f.Root.Path() + QStringLiteral("/blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    // Pins kept under a path that runs through the plain file cannot be saved.
    TServerPins pins(pinsWritable ? f.Pins.FileName()
                                  : blocker.fileName() + QStringLiteral("/known_servers.json"));
    const TIdentity identity = Identity(QStringLiteral("server-a"));
    TFakeServer server(identity);
    const TServerAddress address =
        f.Address(server.Port(),
                  pinnedInAdvance.isEmpty() ? QByteArray() : Identity(pinnedInAdvance).Sha256());
    if (!logged.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(logged));
    const auto connection = TNetworkService(address, pins, f.Options).Connect(&f.Events);
    const bool connects = refusal == TEndReason::None;
    QTRY_COMPARE(f.Events.Log, QStringList{connects ? "connected" : "disconnected"});
    if (connects) {
        // The pin is held both in memory and in the file, where a new TServerPins reads it back.
        QCOMPARE(pins.Pin(address.HostPort()), identity.Sha256()); // kept for the next time
        QCOMPARE(TServerPins(pins.FileName()).Pin(address.HostPort()), identity.Sha256());
    } else {
        QVERIFY(server.Received.isEmpty()); // refused before a word was said
        QVERIFY(!connection->RetryMayHelp());
        QCOMPARE(connection->EndReason(), refusal);
    }
}

void TestNetworkService::changedCertificateIsRefusedAndSaysWhereThePinIs()
{
    TServiceFixture f;
    TFakeServer server(Identity(QStringLiteral("server-b")));
    const TServerAddress address = f.Address(server.Port());
    // An earlier run met another certificate at this address.
    QCOMPARE(f.Pins.Check(address.HostPort(), Identity(QStringLiteral("server-a")).Sha256()),
             TServerPins::TVerdict::Kept);

    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("the certificate of 127\\.0\\.0\\.1:%1 "
                                                           "changed; remove it from .*known_servers"
                                                           "\\.json to trust the new one")
                                                .arg(server.Port())));
    const auto connection = f.Connect(address);
    QTRY_COMPARE(f.Events.Log, QStringList{"disconnected"});
    // Refused before anything reached the server.
    QVERIFY(server.Received.isEmpty());
    QVERIFY(!connection->RetryMayHelp());
    QCOMPARE(connection->EndReason(), TEndReason::CertificateChanged);
}

void TestNetworkService::serverFile_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("hostPort"); // empty: refused
    // Sixty-four hex characters, the length of a SHA-256 digest written in hex.
    const QByteArray sha(64, 'a');
    QTest::newRow("name, host, port")
        << QByteArray(R"({"name":"Office","host":"conf.example.org","port":8330})")
        << QStringLiteral("conf.example.org:8330");
    QTest::newRow("with a pin")
        << QByteArray(R"({"name":"O","host":"10.0.0.5","port":443,"sha256":")" + sha + "\"}")
        << QStringLiteral("10.0.0.5:443");
    QTest::newRow("IPv6") << QByteArray(R"({"name":"O","host":"::1","port":8330})")
                          << QStringLiteral("[::1]:8330");
    QTest::newRow("unknown keys are ignored")
        << QByteArray(R"({"name":"O","host":"h","port":1,"x":[]})") << QStringLiteral("h:1");
    QTest::newRow("no name") << QByteArray(R"({"host":"h","port":1})") << QString();
    QTest::newRow("long name") << QByteArray(R"({"name":")" + QByteArray(256, 'n') +
                                             R"(","host":"h","port":1})")
                               << QString();
    QTest::newRow("path in host") << QByteArray(R"({"name":"O","host":"h/../x","port":1})")
                                  << QString();
    QTest::newRow("user in host") << QByteArray(R"({"name":"O","host":"u@h","port":1})")
                                  << QString();
    QTest::newRow("port in host") << QByteArray(R"({"name":"O","host":"h:22","port":1})")
                                  << QString();
    QTest::newRow("port as text") << QByteArray(R"({"name":"O","host":"h","port":"8330"})")
                                  << QString();
    QTest::newRow("port 0") << QByteArray(R"({"name":"O","host":"h","port":0})") << QString();
    QTest::newRow("port 65536") << QByteArray(R"({"name":"O","host":"h","port":65536})")
                                << QString();
    QTest::newRow("fractional port")
        << QByteArray(R"({"name":"O","host":"h","port":80.5})") << QString();
    QTest::newRow("huge port") << QByteArray(R"({"name":"O","host":"h","port":1e300})")
                               << QString();
    QTest::newRow("short pin") << QByteArray(R"({"name":"O","host":"h","port":1,"sha256":"abcd"})")
                               << QString();
    QTest::newRow("pin not hex") << QByteArray(R"({"name":"O","host":"h","port":1,"sha256":")" +
                                               QByteArray(64, 'g') + "\"}")
                                 << QString();
    QTest::newRow("not an object") << QByteArray(R"(["O","h",1])") << QString();
    QTest::newRow("not JSON") << QByteArray("name=O\nhost=h\nport=1\n") << QString();
    QTest::newRow("too large") << QByteArray(R"({"name":"O","host":"h","port":1})") +
                                      QByteArray(TServerFile::MaxBytes, ' ')
                               << QString();
}

void TestNetworkService::serverFile()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, hostPort);
    QString error;
    const std::optional<TServerAddress> address = TServerFile::Parse(text, &error);
    QCOMPARE(address.has_value(), !hostPort.isEmpty());
    if (address)
        QCOMPARE(address->HostPort(), hostPort);
    else
        QVERIFY(!error.isEmpty());
}

void TestNetworkService::silentServerIsAskedThenLeft()
{
    TServiceFixture f;
    TFakeServer server(Identity(QStringLiteral("server-a")));
    TNetworkService service(f.Address(server.Port()), f.Pins, f.Options);
    // Short timings, so the engine's own ping and its giving up both fall within the waits below.
    service.SetTimings({100, 400});
    const auto connection = service.Connect(&f.Events);
    QTRY_COMPARE(f.Events.Log, QStringList{"connected"});
    server.Send(TPing{});
    QTRY_COMPARE(server.Count<TPong>(), 1);

    QTRY_COMPARE(server.Count<TPing>(), 1);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no word from .* the link is lost"));
    QTRY_COMPARE(f.Events.Log, (QStringList{"connected", "disconnected"}));
    // The engine pings once and then gives up, without a second ping.
    QCOMPARE(server.Count<TPing>(), 1);
    QVERIFY(connection->RetryMayHelp());
}

void TestNetworkService::lostLinkComesBackAndLogsInAgain()
{
    TServiceFixture f;
    const TIdentity identity = Identity(QStringLiteral("server-a"));
    auto server = std::make_unique<TFakeServer>(identity);
    const quint16 port = server->Port();
    QList<quint32> posted;
    // The link posts statuses through the first function, which records each status's WParam. The
    // second function builds a service for each server the link is told about.
    TServiceLink link(
        [&posted](uint32_t Msg, intptr_t WParam, intptr_t) {
            if (Msg == KR_WM_STATUS)
                posted << quint32(WParam);
            return true;
        },
        [&f](const QString& Name, const QByteArray& Address, const QByteArray& Port) {
            // The port arrives as text and is parsed with TServerFile::ParsePort.
            return std::make_shared<TNetworkService>(
                TServerAddress{
                    Name, QString::fromLatin1(Address), TServerFile::ParsePort(Port), {}},
                f.Pins, f.Options);
        });
    // Retries come between 200 and 400 ms after a loss, which is why the reconnection may not come
    // within 150 ms.
    link.SetRetryDelays(std::chrono::milliseconds(200), std::chrono::milliseconds(400));
    link.SetServer(QStringLiteral("Office"), "127.0.0.1", QByteArray::number(port));
    QVERIFY(link.SetCurrentServer(QStringLiteral("Office")));
    QTRY_COMPARE(posted, QList<quint32>{KR_STATUS_CONNECTED});

    QCOMPARE(link.Login("alice", "secret", true), 0);
    QTRY_VERIFY(server->Last<TLogin>());
    server->Send(TLoginAccepted{{"alice", QStringLiteral("Alice"), 0x10, 1}});
    QTRY_VERIFY(link.LoggedIn());

    // The server goes away: the client hears of it, then tries again by itself.
    posted.clear();
    server.reset();
    QTRY_COMPARE(posted, QList<quint32>{31});
    QElapsedTimer sinceLoss;
    sinceLoss.start();
    // A new server with the same identity on the same port, so the kept pin still matches.
    server = std::make_unique<TFakeServer>(identity, port);
    QTRY_COMPARE(posted, (QList<quint32>{31, KR_STATUS_CONNECTED}));
    QVERIFY(sinceLoss.elapsed() >= 150); // not at once

    // The session had automatic login: the engine logs in again.
    QTRY_VERIFY(server->Last<TLogin>());
    // The same credentials and automatic-login flag as the first login.
    QCOMPARE(*server->Last<TLogin>(), (TLogin{"alice", "secret", true}));
}

void TestNetworkService::proxyFromTheOptions_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("address");
    QTest::addColumn<int>("expected"); // a QNetworkProxy::ProxyType; -1: cannot be used
    using O = TNetworkOptions;
    QTest::newRow("direct") << O::DirectConnection << O::HttpProxy << QByteArray("p")
                            << int(QNetworkProxy::NoProxy);
    QTest::newRow("manual HTTP") << O::ManualConfiguration << O::HttpProxy << QByteArray("p")
                                 << int(QNetworkProxy::HttpProxy);
    QTest::newRow("manual SOCKS 5") << O::ManualConfiguration << O::Socks5Proxy << QByteArray("p")
                                    << int(QNetworkProxy::Socks5Proxy);
    QTest::newRow("manual SOCKS 4")
        << O::ManualConfiguration << O::Socks4Proxy << QByteArray("p") << -1;
    QTest::newRow("manual, no address")
        << O::ManualConfiguration << O::HttpProxy << QByteArray() << -1;
    // Tunnelling goes through the kept proxy as HTTP, even though its kept type is SOCKS 5.
    QTest::newRow("tunnelling through the kept proxy")
        << O::HttpTunnelling << O::Socks5Proxy << QByteArray("p") << int(QNetworkProxy::HttpProxy);
}

void TestNetworkService::proxyFromTheOptions()
{
    QFETCH(int, mode);
    QFETCH(int, type);
    QFETCH(QByteArray, address);
    QFETCH(int, expected);
    const TNetworkOptions::TProxy kept{type, address, 3128, "ann", "pw"};
    const std::optional<QNetworkProxy> proxy =
        TNetworkService::ProxyFor({mode, kept}, QStringLiteral("conf.example.org"), 8330);
    QCOMPARE(proxy ? int(proxy->type()) : -1, expected);
    // The proxy's host, port and credentials are checked only when a proxy is used.
    if (proxy && expected != QNetworkProxy::NoProxy) {
        QCOMPARE(proxy->hostName(), QString::fromLatin1(address));
        QCOMPARE(proxy->port(), quint16(3128));
        QCOMPARE(proxy->user(), QStringLiteral("ann"));
        QCOMPARE(proxy->password(), QStringLiteral("pw"));
    }
}

void TestNetworkService::throughHttpProxy_data()
{
    QTest::addColumn<QByteArray>("proxyWants"); // "user:password"; empty: no credentials
    QTest::addColumn<QByteArray>("kept");       // the credentials the options hold
    QTest::addColumn<QByteArray>("typed");      // typed into the dialog; empty: not asked
    QTest::addColumn<int>("answer");            // the dialog's result
    QTest::addColumn<bool>("connects");
    QTest::newRow("open proxy") << QByteArray() << QByteArray() << QByteArray() << 0 << true;
    QTest::newRow("kept credentials")
        << QByteArray("ann:pw") << QByteArray("ann:pw") << QByteArray() << 0 << true;
    // Answering 2 accepts what was typed; the right credentials then connect.
    QTest::newRow("asks, right") << QByteArray("ann:pw") << QByteArray() << QByteArray("ann:pw")
                                 << 2 << true;
    QTest::newRow("asks, wrong") << QByteArray("ann:pw") << QByteArray("ann:old")
                                 << QByteArray("ann:guess") << 2 << false;
    // Answering 0 cancels the dialog, so the right credentials typed in it are not used.
    QTest::newRow("asks, cancelled")
        << QByteArray("ann:pw") << QByteArray() << QByteArray("ann:pw") << 0 << false;
}

void TestNetworkService::throughHttpProxy()
{
    QFETCH(QByteArray, proxyWants);
    QFETCH(QByteArray, kept);
    QFETCH(QByteArray, typed);
    QFETCH(int, answer);
    QFETCH(bool, connects);

    TServiceFixture f;
    TFakeServer server(Identity(QStringLiteral("server-a")));
    TConnectProxy proxy(proxyWants);
    QVERIFY(f.Options.SetProxy({TNetworkOptions::HttpProxy, "127.0.0.1", proxy.Port(),
                                kept.split(':').value(0), kept.split(':').value(1)}));
    QVERIFY(f.Options.SetConnectionMode(TNetworkOptions::ManualConfiguration));

    QByteArrayList asked;
    // Checks the message, records what the options passed in, copies the typed user and password
    // into their buffers (qstrncpy stops at KR_PROXY_TEXT_SIZE and always ends the text), then
    // ends the request with answer.
    TMessageTarget dialog([&](::TMessage& Message) {
        QCOMPARE(Message.Msg, uint32_t(KR_WM_PROXY_AUTH));
        auto* user = reinterpret_cast<char*>(Message.WParam);
        auto* password = reinterpret_cast<char*>(Message.LParam);
        asked << QByteArray(user) + ':' + QByteArray(password);
        qstrncpy(user, typed.split(':').value(0).constData(), KR_PROXY_TEXT_SIZE);
        qstrncpy(password, typed.split(':').value(1).constData(), KR_PROXY_TEXT_SIZE);
        f.Options.EndRequest(answer);
    });
    f.Options.SetAuthenticationWindow(dialog.Handle());

    const auto connection = f.Connect(f.Address(server.Port()));
    QTRY_COMPARE(f.Events.Log, QStringList{connects ? "connected" : "disconnected"});
    // The dialog shows what the options held, once at most.
    QCOMPARE(asked,
             typed.isEmpty() ? QByteArrayList() : QByteArrayList{kept.isEmpty() ? ":" : kept});
    if (connects && !typed.isEmpty())
        QCOMPARE(f.Options.Proxy().Password, QByteArray("pw")); // kept for the next time
    if (!connects) {
        QVERIFY(!connection->RetryMayHelp());
        QCOMPARE(connection->EndReason(), TEndReason::ProxyRefusedCredentials);
    }
}

QTEST_MAIN(TestNetworkService)
#include "tst_networkservice.moc"
