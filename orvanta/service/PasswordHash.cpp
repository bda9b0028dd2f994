/*
 * Makes and checks the scrypt password texts described in the header. HashPassword draws a random
 * salt, runs scrypt at a cost that passes Acceptable, and joins scheme, cost, salt and key with
 * '$'. CheckPasswordHash either hashes with SHA-256 for a legacy row, or splits the stored text,
 * parses each part strictly, bounds the cost before running scrypt, and compares keys with
 * SameBytes. Any parse, bound or library failure is a refusal.
 */
#include "PasswordHash.h"

#include "platform/Logging.h"

#include <QByteArrayList>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace {

const QByteArray Scheme = QByteArrayLiteral("scrypt");
constexpr int SaltBytes = 16;
constexpr int KeyBytes = 32;
// Bounds on a stored cost, so a damaged or planted row cannot make a login
// take minutes or gigabytes.
constexpr quint64 MaxN = quint64(1) << 20;
constexpr quint32 MaxR = 32;
constexpr quint32 MaxP = 16;
constexpr quint64 MaxScryptBytes = quint64(1) << 30;
constexpr int MaxStoredBytes = 256;
// Room for OpenSSL's own bookkeeping beside scrypt's arrays.
constexpr quint64 ScryptSlackBytes = quint64(1) << 20;

QByteArray RandomBytes(int Count)
{
    QByteArray bytes(Count, Qt::Uninitialized);
    // For SaltBytes 16 this fills four 32-bit words from the system generator.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                          Count / sizeof(quint32));
    return bytes;
}

// What scrypt needs for Cost: the big array plus the p blocks, as OpenSSL counts.
quint64 ScryptBytes(const TScryptCost& Cost)
{
    // Worked for PasswordCost (N 2^15, r 8, p 1): 128 * 8 * (32768 + 2 + 1) = 33,557,504 bytes,
    // about 32 MiB.
    return 128 * quint64(Cost.R) * (Cost.N + 2 + Cost.P);
}

bool Acceptable(const TScryptCost& Cost)
{
    // N must be a power of two: for 1024, 1024 & 1023 is 0. The byte bound matters on its own: N
    // 2^20 with r 32 passes each single bound but needs about 4 GiB, over MaxScryptBytes.
    return Cost.N >= 2 && Cost.N <= MaxN && (Cost.N & (Cost.N - 1)) == 0 && Cost.R >= 1 &&
           Cost.R <= MaxR && Cost.P >= 1 && Cost.P <= MaxP && ScryptBytes(Cost) <= MaxScryptBytes;
}

QByteArray Scrypt(const QByteArray& Password, const QByteArray& Salt, const TScryptCost& Cost,
                  int Bytes)
{
    QByteArray key(Bytes, Qt::Uninitialized);
    // The memory limit given to OpenSSL is the computed need plus slack, so a cost that passed
    // Acceptable is not refused for its own bookkeeping. On failure the result is empty, which
    // every caller treats as failure.
    if (EVP_PBE_scrypt(Password.constData(), size_t(Password.size()),
                       reinterpret_cast<const unsigned char*>(Salt.constData()),
                       size_t(Salt.size()), Cost.N, Cost.R, Cost.P,
                       ScryptBytes(Cost) + ScryptSlackBytes,
                       reinterpret_cast<unsigned char*>(key.data()), size_t(key.size())) != 1) {
        qCWarning(lcOrvanta) << "scrypt failed with N" << Cost.N << "r" << Cost.R << "p" << Cost.P;
        return {};
    }
    return key;
}

bool SameBytes(const QByteArray& A, const QByteArray& B)
{
    // Only the length returns early; equal-length inputs are compared over every byte with no
    // early exit.
    if (A.size() != B.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < A.size(); ++i)
        difference |= static_cast<unsigned char>(A[i] ^ B[i]);
    return difference == 0;
}

bool Below(const TScryptCost& Cost, const TScryptCost& Floor)
{
    // Any one parameter under the floor counts: a hash stored exactly at MinimumPasswordCost is
    // not below it and is accepted without rehash.
    return Cost.N < Floor.N || Cost.R < Floor.R || Cost.P < Floor.P;
}

// Plain digits only: no sign, blank or leading zero.
std::optional<quint64> Number(const QByteArray& Text)
{
    bool ok = false;
    const quint64 value = Text.toULongLong(&ok);
    // Round-tripping rejects other spellings: "007" parses as 7, but "7" differs from "007", so it
    // is refused, as are "+7" and " 7".
    if (!ok || Text != QByteArray::number(value))
        return std::nullopt;
    return value;
}

std::optional<QByteArray> Base64(const QByteArray& Text)
{
    const auto decoded =
        QByteArray::fromBase64Encoding(Text, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        return std::nullopt;
    return decoded.decoded;
}

} // namespace

QByteArray HashPassword(const QString& Password, const TScryptCost& Cost)
{
    if (!Acceptable(Cost))
        return {};
    const QByteArray salt = RandomBytes(SaltBytes);
    const QByteArray key = Scrypt(Password.toUtf8(), salt, Cost, KeyBytes);
    if (key.isEmpty())
        return {};
    return QByteArrayList{Scheme,
                          QByteArray::number(Cost.N),
                          QByteArray::number(Cost.R),
                          QByteArray::number(Cost.P),
                          salt.toBase64(),
                          key.toBase64()}
        .join('$');
}

TPasswordCheck CheckPasswordHash(const QString& Password, const QByteArray& Stored,
                                 const std::optional<QByteArray>& LegacySalt)
{
    // Legacy rows hash salt then password, and a match always asks for a rehash into the scrypt
    // form.
    if (LegacySalt) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(*LegacySalt);
        hash.addData(Password.toUtf8());
        return SameBytes(hash.result(), Stored) ? TPasswordCheck::AcceptedRehash
                                                : TPasswordCheck::Refused;
    }

    // The length cap comes before splitting, so an oversized row costs no parsing.
    if (Stored.size() > MaxStoredBytes)
        return TPasswordCheck::Refused;
    const QByteArrayList parts = Stored.split('$');
    if (parts.size() != 6 || parts[0] != Scheme)
        return TPasswordCheck::Refused;
    const auto n = Number(parts[1]);
    const auto r = Number(parts[2]);
    const auto p = Number(parts[3]);
    const auto salt = Base64(parts[4]);
    const auto key = Base64(parts[5]);
    // r and p are bounded while still 64-bit, so a value above 2^32 cannot wrap into range when
    // narrowed to quint32 below.
    if (!n || !r || !p || !salt || !key || key->size() < KeyBytes || *r > MaxR || *p > MaxP)
        return TPasswordCheck::Refused;
    const TScryptCost cost{*n, quint32(*r), quint32(*p)};
    if (!Acceptable(cost))
        return TPasswordCheck::Refused;
    // The key is recomputed at the stored key's length, so the comparison is between equal sizes.
    const QByteArray computed = Scrypt(Password.toUtf8(), *salt, cost, int(key->size()));
    if (computed.isEmpty() || !SameBytes(computed, *key))
        return TPasswordCheck::Refused;
    return Below(cost, MinimumPasswordCost) ? TPasswordCheck::AcceptedRehash
                                            : TPasswordCheck::Accepted;
}

void ReleaseThreadCryptoState()
{
    // Frees the calling thread's OpenSSL state.
    OPENSSL_thread_stop();
}
