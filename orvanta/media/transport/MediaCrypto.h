#pragma once

#include "Datagram.h"
#include "ReplayWindow.h"

#include <QByteArray>
#include <map>
#include <memory>

struct evp_cipher_ctx_st;

namespace MediaTransport {

// The key of a call, made by the server and sent to every member over the
// TLS link.
constexpr qsizetype CallKeyBytes = 32;
// A secret the server gives one member alone, with the call key.
constexpr qsizetype MemberSecretBytes = 32;
constexpr qsizetype NonceBytes = 12;
// Members of one call whose datagrams a receiver keeps track of.
constexpr int MaxSenders = 256;

// What a sender's key is derived from: the call key that every member
// holds, for media; or one member's own secret, for its keep-alives and the
// server's answers to them, which nobody else can seal.
enum class TKeyUse
{
    Media,
    KeepAlive,
};

// Seals and opens the datagrams of one sender of a call with
// ChaCha20-Poly1305. The sender's key is derived from the call key (or the
// member secret) and its id (HKDF-SHA256, with an info of its own for each
// use), and the nonce is the sender id and the sequence number,
// so a nonce never repeats under a key while the sender never repeats a
// sequence number (TDatagramSender sees to that). The cipher contexts are
// keyed once and kept: setting up a context costs more than sealing a
// datagram of sound.
class TMediaCrypto
{
public:
    // Secret must hold CallKeyBytes (MemberSecretBytes for keep-alives).
    TMediaCrypto(QByteArrayView Secret, quint32 Sender, TKeyUse Use = TKeyUse::Media);
    TMediaCrypto(TMediaCrypto&&) noexcept;
    TMediaCrypto& operator=(TMediaCrypto&&) noexcept;
    ~TMediaCrypto();

    quint32 Sender() const { return FSender; }
    // The whole datagram; Header.Sender must be this sender and the payload
    // at most MaxPayloadBytes (else empty).
    QByteArray Seal(const THeader& Header, QByteArrayView Payload) const;
    // The payload of a datagram whose header was decoded; nullopt unless
    // header, payload and tag are exactly what this sender sealed.
    std::optional<QByteArray> Open(const THeader& Header, QByteArrayView Datagram) const;

    static QByteArray Nonce(quint32 Sender, quint64 Sequence);

private:
    struct TContextFree
    {
        void operator()(evp_cipher_ctx_st* Context) const;
    };
    using TContext = std::unique_ptr<evp_cipher_ctx_st, TContextFree>;

    // Null when the key could not be derived: nothing is sealed or opened.
    TContext FSealer;
    TContext FOpener;
    quint32 FSender;
};

// One member's datagrams, numbered from 0 up.
class TDatagramSender
{
public:
    TDatagramSender(QByteArrayView Secret, quint32 Sender, TKeyUse Use = TKeyUse::Media);

    // Empty when the payload is over MaxPayloadBytes or the sequence
    // numbers are used up.
    QByteArray Seal(TKind Kind, QByteArrayView Payload, quint32 Target = EveryMember);
    quint64 NextSequence() const { return FNext; }

private:
    TMediaCrypto FCrypto;
    quint64 FNext = 0;
};

struct TOpened
{
    THeader Header;
    QByteArray Payload;
};

// Opens the datagrams of every member of a call: the server, to check them
// before it forwards them, and each member. A datagram is taken once, only
// when it is authentic, and never when it is older than its sender's window.
class TDatagramReceiver
{
public:
    explicit TDatagramReceiver(QByteArrayView Secret, TKeyUse Use = TKeyUse::Media);

    std::optional<TOpened> Open(QByteArrayView Datagram, TDrop* Why = nullptr);

private:
    struct TSenderState
    {
        TMediaCrypto Crypto;
        TReplayWindow Window;
    };

    QByteArray FSecret;
    TKeyUse FUse;
    std::map<quint32, TSenderState> FSenders; // only senders that proved authentic
};

} // namespace MediaTransport
