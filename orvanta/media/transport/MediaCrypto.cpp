/*
 * Derives one key per sender from a shared secret, and uses it to seal and open media datagrams
 * with ChaCha20-Poly1305, with the clear header as associated data. TMediaCrypto does the cipher
 * work for one sender, and TDatagramSender stamps increasing sequence numbers onto it.
 * TDatagramReceiver decodes the header, checks the sender's replay window and opens the datagram
 * with that sender's TMediaCrypto. Only then does it record the sequence number and, for a new
 * sender, keep its state.
 */
#include "MediaCrypto.h"

#include <QtEndian>
#include <limits>
#include <memory>
#include <openssl/evp.h>
#include <openssl/kdf.h>

namespace MediaTransport {
namespace {

// Distinct labels give the media key and the keep-alive key of one sender unrelated values, even
// from equal secrets.
const QByteArray MediaKeyLabel("pellory media key v1");
const QByteArray KeepAliveKeyLabel("pellory keep-alive key v1");

using TKeyContext = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;

const unsigned char* Bytes(QByteArrayView View)
{
    return reinterpret_cast<const unsigned char*>(View.data());
}
unsigned char* Bytes(QByteArray& Array)
{
    return reinterpret_cast<unsigned char*>(Array.data());
}

// HKDF-SHA256 of the secret, with the use's label and the sender's id in the info.
QByteArray SenderKey(QByteArrayView Secret, quint32 Sender, TKeyUse Use)
{
    // The info is the label followed by the sender id as 4 big-endian bytes; no salt is set.
    const QByteArray& label = Use == TKeyUse::Media ? MediaKeyLabel : KeepAliveKeyLabel;
    QByteArray info = label;
    info.resize(label.size() + qsizetype(sizeof Sender));
    qToBigEndian(Sender, info.data() + label.size());
    QByteArray key(CallKeyBytes, '\0');
    size_t keyBytes = size_t(key.size());
    const TKeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    if (!context || EVP_PKEY_derive_init(context.get()) <= 0 ||
        EVP_PKEY_CTX_set_hkdf_md(context.get(), EVP_sha256()) <= 0 ||
        EVP_PKEY_CTX_set1_hkdf_key(context.get(), Bytes(Secret), int(Secret.size())) <= 0 ||
        EVP_PKEY_CTX_add1_hkdf_info(context.get(), Bytes(info), int(info.size())) <= 0 ||
        EVP_PKEY_derive(context.get(), Bytes(key), &keyBytes) <= 0 ||
        keyBytes != size_t(CallKeyBytes))
        return {}; // seals nothing and opens nothing
    return key;
}

} // namespace

void TMediaCrypto::TContextFree::operator()(EVP_CIPHER_CTX* Context) const
{
    EVP_CIPHER_CTX_free(Context);
}

TMediaCrypto::TMediaCrypto(QByteArrayView Secret, quint32 Sender, TKeyUse Use) : FSender(Sender)
{
    // A secret of the wrong length leaves both contexts null, so every Seal and Open then fails.
    const qsizetype secretBytes = Use == TKeyUse::Media ? CallKeyBytes : MemberSecretBytes;
    const QByteArray key =
        Secret.size() == secretBytes ? SenderKey(Secret, Sender, Use) : QByteArray();
    if (key.isEmpty())
        return;
    // Keyed here; each datagram only sets its nonce, which starts the cipher and the tag anew.
    TContext sealer(EVP_CIPHER_CTX_new());
    TContext opener(EVP_CIPHER_CTX_new());
    if (!sealer || !opener ||
        EVP_EncryptInit_ex(sealer.get(), EVP_chacha20_poly1305(), nullptr, Bytes(key), nullptr) <=
            0 ||
        EVP_DecryptInit_ex(opener.get(), EVP_chacha20_poly1305(), nullptr, Bytes(key), nullptr) <=
            0)
        return;
    // The contexts are kept only when both were set up, so FSealer and FOpener are null together
    // or usable together.
    FSealer = std::move(sealer);
    FOpener = std::move(opener);
}

TMediaCrypto::TMediaCrypto(TMediaCrypto&&) noexcept = default;
TMediaCrypto& TMediaCrypto::operator=(TMediaCrypto&&) noexcept = default;
TMediaCrypto::~TMediaCrypto() = default;

QByteArray TMediaCrypto::Nonce(quint32 Sender, quint64 Sequence)
{
    // 4 bytes of sender and then 8 of sequence fill the 12-byte nonce exactly.
    QByteArray nonce(NonceBytes, Qt::Uninitialized);
    qToBigEndian(Sender, nonce.data());
    qToBigEndian(Sequence, nonce.data() + sizeof Sender);
    return nonce;
}

QByteArray TMediaCrypto::Seal(const THeader& Header, QByteArrayView Payload) const
{
    if (!FSealer || Header.Sender != FSender || Payload.size() > MaxPayloadBytes)
        return {};
    const QByteArray header = EncodeHeader(Header);
    const QByteArray nonce = Nonce(Header.Sender, Header.Sequence);
    // The encoded header is both the clear prefix and the associated data, so the bytes
    // authenticated are the bytes sent. The ciphertext follows it, and the 16-byte tag goes last.
    QByteArray datagram = header;
    datagram.resize(HeaderBytes + Payload.size() + TagBytes);
    unsigned char* sealed = Bytes(datagram) + HeaderBytes;
    int written = 0, last = 0;
    EVP_CIPHER_CTX* const cipher = FSealer.get();
    // The nonce is set first, which restarts the keyed context; the associated data must go in
    // before the payload.
    if (EVP_EncryptInit_ex(cipher, nullptr, nullptr, nullptr, Bytes(nonce)) <= 0 ||
        EVP_EncryptUpdate(cipher, nullptr, &written, Bytes(header), int(header.size())) <= 0 ||
        EVP_EncryptUpdate(cipher, sealed, &written, Bytes(Payload), int(Payload.size())) <= 0 ||
        EVP_EncryptFinal_ex(cipher, sealed + written, &last) <= 0 ||
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_GET_TAG, int(TagBytes),
                            sealed + Payload.size()) <= 0)
        return {};
    return datagram;
}

std::optional<QByteArray> TMediaCrypto::Open(const THeader& Header, QByteArrayView Datagram) const
{
    if (!FOpener || Header.Sender != FSender || Datagram.size() < MinDatagramBytes ||
        Datagram.size() > MaxDatagramBytes)
        return std::nullopt;
    const QByteArrayView header = Datagram.first(HeaderBytes);
    // The ciphertext lies between the header and the tag; for a 100-byte datagram that is 100 - 34
    // = 66 bytes from offset 18.
    const QByteArrayView sealed = Datagram.sliced(HeaderBytes, Datagram.size() - MinDatagramBytes);
    // The tag is handed to OpenSSL as writable memory; it only reads it.
    QByteArray tag = Datagram.last(TagBytes).toByteArray();
    const QByteArray nonce = Nonce(Header.Sender, Header.Sequence);
    QByteArray payload(sealed.size(), Qt::Uninitialized);
    int written = 0, last = 0;
    EVP_CIPHER_CTX* const cipher = FOpener.get();
    // The header bytes as received are the associated data, while the nonce comes from the decoded
    // fields. The tag must be set before DecryptFinal, which fails when the tag does not match;
    // the partly written payload is then discarded.
    if (EVP_DecryptInit_ex(cipher, nullptr, nullptr, nullptr, Bytes(nonce)) <= 0 ||
        EVP_DecryptUpdate(cipher, nullptr, &written, Bytes(header), int(header.size())) <= 0 ||
        EVP_DecryptUpdate(cipher, Bytes(payload), &written, Bytes(sealed), int(sealed.size())) <=
            0 ||
        EVP_CIPHER_CTX_ctrl(cipher, EVP_CTRL_AEAD_SET_TAG, int(TagBytes), Bytes(tag)) <= 0 ||
        EVP_DecryptFinal_ex(cipher, Bytes(payload) + written, &last) <= 0)
        return std::nullopt;
    return payload;
}

TDatagramSender::TDatagramSender(QByteArrayView Secret, quint32 Sender, TKeyUse Use)
    : FCrypto(Secret, Sender, Use)
{
}

QByteArray TDatagramSender::Seal(TKind Kind, QByteArrayView Payload, quint32 Target)
{
    // The last number is never used, so that the count cannot wrap to a used one.
    if (FNext == std::numeric_limits<quint64>::max())
        return {};
    QByteArray datagram = FCrypto.Seal({Kind, FCrypto.Sender(), Target, FNext}, Payload);
    // A failed seal uses up no sequence number.
    if (!datagram.isEmpty())
        ++FNext;
    return datagram;
}

TDatagramReceiver::TDatagramReceiver(QByteArrayView Secret, TKeyUse Use)
    : FSecret(Secret.toByteArray()), FUse(Use)
{
}

std::optional<TOpened> TDatagramReceiver::Open(QByteArrayView Datagram, TDrop* Why)
{
    const auto drop = [Why](TDrop Reason) -> std::optional<TOpened> {
        if (Why)
            *Why = Reason;
        return std::nullopt;
    };
    // DecodeHeader has already filled Why when it refuses.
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
    // An unknown sender gets a key derived here for this datagram alone; it is kept only if the
    // datagram opens.
    if (known == FSenders.end())
        fresh.emplace(FSecret, header->Sender, FUse);
    const TMediaCrypto& crypto = fresh ? *fresh : known->second.Crypto;
    std::optional<QByteArray> payload = crypto.Open(*header, Datagram);
    if (!payload)
        return drop(TDrop::NotAuthentic);
    if (known == FSenders.end()) {
        // The sender limit is checked after authentication, so forged sender ids cannot fill the
        // table.
        if (FSenders.size() >= size_t(MaxSenders))
            return drop(TDrop::TooManySenders);
        known = FSenders.emplace(header->Sender, TSenderState{std::move(*fresh), {}}).first;
    }
    // The window advances only for authentic datagrams, so a forged one cannot push a sender's
    // window forward.
    known->second.Window.Accept(header->Sequence);
    return TOpened{*header, std::move(*payload)};
}

} // namespace MediaTransport
