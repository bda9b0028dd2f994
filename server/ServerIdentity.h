#pragma once

#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

// The server's TLS identity: its certificate and private key.
struct TServerIdentity
{
    QSslCertificate Certificate;
    QSslKey Key;
};

// Reads the certificate and key at CertPath and KeyPath (PEM). When
// MakeWhenMissing and neither file exists, first makes an EC P-256 key and a
// self-signed certificate for this host, valid for ten years; *Made tells.
// nullopt with a reason in Error otherwise, or when the key does not belong
// to the certificate.
std::optional<TServerIdentity> LoadIdentity(const QString& CertPath, const QString& KeyPath,
                                            bool MakeWhenMissing, bool* Made, QString* Error);

// "AB:01:..." : the SHA-256 digest of the certificate, which clients pin.
QString Fingerprint(const QSslCertificate& Certificate);
