/*
 * Drives one TLS connection through login and calls by hand. Start opens the link. Encrypted
 * compares the certificate's digest with the pin, then sends Hello. The server's Hello triggers
 * Login. From then on Handle answers pings and offered calls, and turns the address book, presence
 * lists and media keys into signals. Every error path ends in Fail, which aborts the socket and
 * reports once.
 */
#include "LoadClient.h"

namespace {

// The user-list kinds and call type as numbered on the wire; Handle and Call compare against
// these.
constexpr int AddressBookKind = 1;
constexpr int StatusChangeKind = 10;
constexpr int PrivateCall = 0;

const QString LoopbackHost = QStringLiteral("127.0.0.1");

} // namespace

TLoadClient::TLoadClient(int Index, QString UserId, QString Password, QObject* Parent)
    : QObject(Parent), FIndex(Index), FUserId(std::move(UserId)), FPassword(std::move(Password))
{
    // The certificate is checked by its pin once the handshake is done.
    FSocket.setPeerVerifyMode(QSslSocket::VerifyNone);
    connect(&FSocket, &QSslSocket::encrypted, this, &TLoadClient::Encrypted);
    connect(&FSocket, &QIODevice::readyRead, this, &TLoadClient::ReadFrames);
    connect(&FSocket, &QAbstractSocket::errorOccurred, this,
            [this] { Fail(FSocket.errorString()); });
    connect(&FSocket, &QAbstractSocket::disconnected, this,
            [this] { Fail(QStringLiteral("closed by the server")); });
}

void TLoadClient::Start(quint16 Port, const QString& Fingerprint)
{
    FFingerprint = Fingerprint;
    FSocket.connectToHostEncrypted(LoopbackHost, Port);
}

void TLoadClient::Encrypted()
{
    // The digest is written as uppercase hex pairs joined by ':', the same form Start expects in
    // Fingerprint. Any other spelling of the same digest would not match.
    const QString seen = QString::fromLatin1(
        FSocket.peerCertificate().digest(QCryptographicHash::Sha256).toHex(':').toUpper());
    if (seen != FFingerprint)
        return Fail(QStringLiteral("the server shows another certificate"));
    Send(Wire::THello{Wire::ProtocolVersion, QStringLiteral("bench_server_load"),
                      QStringLiteral("1")});
}

void TLoadClient::Login()
{
    Send(Wire::TLogin{FUserId.toUtf8(), FPassword.toUtf8(), false});
}

void TLoadClient::Call(const QString& UserId)
{
    Send(Wire::TCall{PrivateCall, UserId.toUtf8(), {}});
}

void TLoadClient::Logout()
{
    Send(Wire::TLogout{});
}

void TLoadClient::ReadFrames()
{
    FReader.Feed(FSocket.readAll());
    // Once Fail has run, the socket is aborted. Frames already buffered are then left unhandled,
    // so nothing more is sent or emitted.
    while (!FFailed) {
        const std::optional<QByteArray> frame = FReader.Next();
        if (!frame)
            break;
        QString error;
        const std::optional<Wire::TMessage> message =
            Wire::Decode(*frame, Wire::TSender::Server, &error);
        if (!message)
            return Fail(QStringLiteral("refused a message: ") + error);
        Handle(*message);
    }
    // The reader has its own error state, for a malformed frame. It is checked after the loop so
    // that the frames before the fault are still handled.
    if (FReader.Failed())
        Fail(FReader.Error());
}

void TLoadClient::Handle(const Wire::TMessage& Message)
{
    if (std::holds_alternative<Wire::THello>(Message)) {
        Login();
    } else if (std::holds_alternative<Wire::TPing>(Message)) {
        Send(Wire::TPong{});
    } else if (const auto* refuse = std::get_if<Wire::TRefuse>(&Message)) {
        Fail(QStringLiteral("refused (%1)").arg(refuse->Code));
    } else if (const auto* refused = std::get_if<Wire::TLoginRefused>(&Message)) {
        Fail(QStringLiteral("login refused (%1)").arg(refused->Code));
    } else if (std::holds_alternative<Wire::TLoggedOut>(Message)) {
        emit LoggedOut(this);
    } else if (const auto* failed = std::get_if<Wire::TCallFailed>(&Message)) {
        Fail(QStringLiteral("call failed (%1)").arg(failed->Code));
    } else if (std::holds_alternative<Wire::TCallOffered>(Message)) {
        Send(Wire::TAccept{});
    } else if (const auto* key = std::get_if<Wire::TMediaKey>(&Message)) {
        emit MediaKeyArrived(this, key->Key, key->MemberSecret, quint32(key->Sender),
                             quint16(key->Port));
    } else if (const auto* list = std::get_if<Wire::TUserList>(&Message)) {
        // The address book may arrive in several lists. Ready fires only on the one with More
        // cleared, that is, the last. Status changes count only when a kind-10 list names exactly
        // one user.
        if (list->Kind == AddressBookKind && !list->More)
            emit Ready(this);
        else if (list->Kind == StatusChangeKind && list->Users.size() == 1)
            emit StatusChanged(this, QString::fromUtf8(list->Users.first().UserId),
                               list->Users.first().Status);
    }
}

void TLoadClient::Send(const Wire::TMessage& Message)
{
    QString error;
    const std::optional<QByteArray> frame = Wire::Frame(Message, &error);
    if (!frame)
        return Fail(QStringLiteral("cannot send %1: %2").arg(Wire::TypeName(Message), error));
    FSocket.write(*frame);
}

void TLoadClient::Fail(const QString& Reason)
{
    // Later failures, such as socket errors after abort or another refused frame, return here.
    // Failed is therefore emitted at most once per client, and the first reason is the one
    // reported.
    if (FFailed)
        return;
    FFailed = true;
    FSocket.abort();
    emit Failed(this, Reason);
}
