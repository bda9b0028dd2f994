#include "MediaCrypto.h"

#include <QtEndian>
#include <limits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace MediaTransport {
namespace {

const QByteArray KeyLabel("pellory media key v1");

using TCipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using TKeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

const unsigned char* Bytes(QByteArrayView View)
{
    return reinterpret_cast<const unsigned char*>(View.data());
}
unsigned char* Bytes(QByteArray& Array)
{
    return reinterpret_cast<unsigned char*>(Array.data());
}

// HKDF-SHA256 of the call key, with the sender's id in the info.
QByteArray SenderKey(QByteArrayView CallKey, quint32 Sender)
{
    QByteArray info = KeyLabel;
    info.resize(KeyLabel.size() + qsizetype(sizeof Sender));
    qToBigEndian(Sender, info.data() + KeyLabel.size());
    QByteArray key(CallKeyBytes, '\0');
    size_t keyBytes = size_t(key.size());
    const TKeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), Bytes(CallKey), int(CallKey.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(context.get(), Bytes(info), int(info.size())) <= 0 ||
        EVP_PKEY_derive(context.get(), Bytes(key), &keyBytes) <= 0 ||
        keyBytes != size_t(CallKeyBytes))
        return {}; // seals nothing and opens nothing
    return key;
}

TCipherContext NewCipher()
{
    return TCipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
}

} // namespace

TMediaCrypto::TMediaCrypto(QByteArrayView CallKey, quint32 Sender)
    : FKey(CallKey.size() == CallKeyBytes ? SenderKey(CallKey, Sender) : QByteArray()),
      FSender(Sender)
{
}

QByteArray TMediaCrypto::Nonce(quint32 Sender, quint64 Sequence)
{
    QByteArray nonce(NonceBytes, Qt::Uninitialized);
    qToBigEndian(Sender, nonce.data());
    qToBigEndian(Sequence, nonce.data() + sizeof Sender);
    return nonce;
}

QByteArray TMediaCrypto::Seal(const THeader& Header, QByteArrayView Payload) const
{
    if (FKey.isEmpty() || Header.Sender != FSender || Payload.size() > MaxPayloadBytes)
        return {};
    const QByteArray header = EncodeHeader(Header);
    const QByteArray nonce = Nonce(Header.Sender, Header.Sequence);
    QByteArray datagram = header;
    datagram.resize(HeaderBytes + Payload.size() + TagBytes);
    unsigned char* sealed = Bytes(datagram) + HeaderBytes;
    int written = 0, last = 0;
    const TCipherContext cipher = NewCipher();
    if (!cipher ||
        EVP_EncryptInit_ex(cipher.get(), EVP_chacha20_poly1305(), nullptr, Bytes(FKey),
                           Bytes(nonce)) <= 0 ||
        EVP_EncryptUpdate(cipher.get(), nullptr, &written, Bytes(header), int(header.size())) <=
            0 ||
        EVP_EncryptUpdate(cipher.get(), sealed, &written, Bytes(Payload), int(Payload.size())) <=
            0 ||
        EVP_EncryptFinal_ex(cipher.get(), sealed + written, &last) <= 0 ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_AEAD_GET_TAG, int(TagBytes),
                            sealed + Payload.size()) <= 0)
        return {};
    return datagram;
}

std::optional<QByteArray> TMediaCrypto::Open(const THeader& Header, QByteArrayView Datagram) const
{
    if (FKey.isEmpty() || Header.Sender != FSender || Datagram.size() < MinDatagramBytes ||
        Datagram.size() > MaxDatagramBytes)
        return std::nullopt;
    const QByteArrayView header = Datagram.first(HeaderBytes);
    const QByteArrayView sealed = Datagram.sliced(HeaderBytes, Datagram.size() - MinDatagramBytes);
    // The tag is handed to OpenSSL as writable memory; it only reads it.
    QByteArray tag = Datagram.last(TagBytes).toByteArray();
    const QByteArray nonce = Nonce(Header.Sender, Header.Sequence);
    QByteArray payload(sealed.size(), Qt::Uninitialized);
    int written = 0, last = 0;
    const TCipherContext cipher = NewCipher();
    if (!cipher ||
        EVP_DecryptInit_ex(cipher.get(), EVP_chacha20_poly1305(), nullptr, Bytes(FKey),
                           Bytes(nonce)) <= 0 ||
        EVP_DecryptUpdate(cipher.get(), nullptr, &written, Bytes(header), int(header.size())) <=
            0 ||
        EVP_DecryptUpdate(cipher.get(), Bytes(payload), &written, Bytes(sealed),
                          int(sealed.size())) <= 0 ||
        EVP_CIPHER_CTX_ctrl(cipher.get(), EVP_CTRL_AEAD_SET_TAG, int(TagBytes), Bytes(tag)) <= 0 ||
        EVP_DecryptFinal_ex(cipher.get(), Bytes(payload) + written, &last) <= 0)
        return std::nullopt;
    return payload;
}

TDatagramSender::TDatagramSender(QByteArrayView CallKey, quint32 Sender) : FCrypto(CallKey, Sender)
{
}

QByteArray TDatagramSender::Seal(TKind Kind, QByteArrayView Payload, quint32 Target)
{
    // The last number is never used, so that the count cannot wrap to a used one.
    if (FNext == std::numeric_limits<quint64>::max())
        return {};
    QByteArray datagram = FCrypto.Seal({Kind, FCrypto.Sender(), Target, FNext}, Payload);
    if (!datagram.isEmpty())
        ++FNext;
    return datagram;
}

TDatagramReceiver::TDatagramReceiver(QByteArrayView CallKey) : FCallKey(CallKey.toByteArray()) {}

std::optional<TOpened> TDatagramReceiver::Open(QByteArrayView Datagram, TDrop* Why)
{
    const auto drop = [Why](TDrop Reason) -> std::optional<TOpened> {
        if (Why)
            *Why = Reason;
        return std::nullopt;
    };
    const std::optional<THeader> header = DecodeHeader(Datagram, Why);
    if (!header)
        return std::nullopt;
    auto known = FSenders.find(header->Sender);
    if (known != FSenders.end()) {
        // Checked before opening, so that a flood of replays costs no crypto.
        switch (known->second.Window.Check(header->Sequence)) {
        case TReplayWindow::TVerdict::Replayed:
            return drop(TDrop::Replayed);
        case TReplayWindow::TVerdict::TooOld:
            return drop(TDrop::TooOld);
        case TReplayWindow::TVerdict::Fresh:
            break;
        }
    }
    std::optional<TMediaCrypto> fresh;
    if (known == FSenders.end())
        fresh.emplace(FCallKey, header->Sender);
    const TMediaCrypto& crypto = fresh ? *fresh : known->second.Crypto;
    std::optional<QByteArray> payload = crypto.Open(*header, Datagram);
    if (!payload)
        return drop(TDrop::NotAuthentic);
    if (known == FSenders.end()) {
        if (FSenders.size() >= size_t(MaxSenders))
            return drop(TDrop::TooManySenders);
        known = FSenders.emplace(header->Sender, TSenderState{*fresh, {}}).first;
    }
    known->second.Window.Accept(header->Sequence);
    return TOpened{*header, std::move(*payload)};
}

} // namespace MediaTransport
