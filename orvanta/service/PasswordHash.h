#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Password hashes as the store keeps them: scrypt, its cost stored with each
// hash as the text "scrypt$N$r$p$<salt base64>$<hash base64>", so the cost
// can be raised without anyone losing their login. Databases made before
// scrypt hold a salted SHA-256 digest (salt and digest in separate columns);
// those are still checked, and re-made at the next successful login.
struct TScryptCost
{
    quint64 N = 0; // CPU and memory cost, a power of two
    quint32 R = 0; // block size
    quint32 P = 0; // parallelism

    friend bool operator==(const TScryptCost&, const TScryptCost&) = default;
};

// For passwords people choose: about 32 MiB and a tenth of a second.
inline constexpr TScryptCost PasswordCost{quint64(1) << 15, 8, 1};
// The demo seed's passwords are published with it, so its accounts are
// hashed at this lower cost to keep making a demo database quick. A stored
// hash below it is re-made at PasswordCost at the next successful login.
inline constexpr TScryptCost MinimumPasswordCost{quint64(1) << 10, 8, 1};

enum class TPasswordCheck
{
    Refused,
    Accepted,
    AcceptedRehash // right, but stored in a form or at a cost to be replaced
};

// A new stored hash of Password with a fresh salt; empty when hashing failed.
QByteArray HashPassword(const QString& Password, const TScryptCost& Cost = PasswordCost);

// Checks Password against a stored scrypt text, or against an old salted
// SHA-256 digest when there is a LegacySalt. The comparison takes the same
// time wherever the bytes differ; anything malformed is refused.
TPasswordCheck CheckPasswordHash(const QString& Password, const QByteArray& Stored,
                                 const std::optional<QByteArray>& LegacySalt = std::nullopt);

// Frees what the crypto library keeps for the calling thread (its error
// queue). A worker thread calls it after its checks: a pool thread still
// idle when the process ends is never joined, and what it kept would be lost.
void ReleaseThreadCryptoState();
