/*
 * Loads the server's TLS certificate and private key from PEM files and returns them as Qt
 * objects, first making a self-signed P-256 pair when asked to and both files are missing.
 * LoadIdentity chooses between making the pair, refusing a lone file and reading; MakeIdentity
 * builds the pair with OpenSSL and stores each file through WriteAtomically. OpenSSL then parses
 * the PEM text to check that key and certificate belong together, before Qt parses the same bytes.
 * OpenSSL objects are held in unique_ptrs with TOpenSslFree, so every early return frees them.
 */
#include "ServerIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr long CertificateDays = 10 * 365 + 2;
constexpr long ClockSkewSeconds = 60 * 60; // valid from an hour ago, for clocks behind
// With any top bit allowed, the serial is below 2^127, so it is never negative and takes at most
// 16 bytes as a DER integer.
constexpr int SerialBits = 127;
// Files above this size are refused before any of them is read into memory.
constexpr qint64 MaxPemBytes = 1024 * 1024;
// The key is readable and writable by its owner only; the certificate is also readable by
// everyone.
constexpr mode_t KeyFileMode = 0600;
constexpr mode_t CertificateFileMode = 0644;

// Deleter that calls the OpenSSL free function given as the template argument.
template <auto Free> struct TOpenSslFree
{
    template <typename T> void operator()(T* Object) const { Free(Object); }
};
using TKey = std::unique_ptr<EVP_PKEY, TOpenSslFree<EVP_PKEY_free>>;
using TCertificate = std::unique_ptr<X509, TOpenSslFree<X509_free>>;
using TBio = std::unique_ptr<BIO, TOpenSslFree<BIO_free>>;
using TBigNumber = std::unique_ptr<BIGNUM, TOpenSslFree<BN_free>>;

QByteArray BioBytes(BIO* Bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(Bio, &data);
    // A memory BIO yields its whole content; a size of zero or less gives an empty array.
    return size > 0 ? QByteArray(data, size) : QByteArray();
}

// Writes Bytes to a new file beside Path and renames it over Path, so Path
// is whole or untouched; the file has Mode from its first byte on.
bool WriteAtomically(const QString& Path, const QByteArray& Bytes, mode_t Mode, QString* Error)
{
    // mkstemp replaces the six X in place, so temporary then holds the real name used for rename
    // and unlink; the file lies in Path's folder, so the rename stays within one file system.
    QByteArray temporary = QFile::encodeName(Path) + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        *Error = QStringLiteral("cannot write %1: %2")
                     .arg(Path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    bool written = ::fchmod(fd, Mode) == 0;
    // Loops over partial writes and retries on EINTR; a write of zero bytes counts as failure.
    for (qsizetype done = 0; written && done < Bytes.size();) {
        const ssize_t count = ::write(fd, Bytes.constData() + done, size_t(Bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        done += count;
    }
    // fsync comes before rename so the new name never points at content not yet on disk.
    written = written && ::fsync(fd) == 0;
    // errno is saved before close, so a failed write or fsync is reported with its own cause.
    const int saved = errno;
    written = ::close(fd) == 0 && written;
    if (written && ::rename(temporary.constData(), QFile::encodeName(Path).constData()) == 0)
        return true;
    *Error = QStringLiteral("cannot write %1: %2")
                 .arg(Path, QString::fromLocal8Bit(std::strerror(written ? errno : saved)));
    ::unlink(temporary.constData());
    return false;
}

std::optional<QByteArray> ReadPem(const QString& Path, QString* Error)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly)) {
        *Error = QStringLiteral("cannot read %1: %2").arg(Path, file.errorString());
        return std::nullopt;
    }
    if (file.size() > MaxPemBytes) {
        *Error = QStringLiteral("%1 is too large for a PEM file").arg(Path);
        return std::nullopt;
    }
    return file.readAll();
}

// Makes the key and certificate and writes them, the key first: a
// certificate never lies beside a key it does not belong to.
bool MakeIdentity(const QString& CertPath, const QString& KeyPath, QString* Error)
{
    const TKey key(EVP_EC_gen("P-256"));
    const TCertificate certificate(X509_new());
    const TBigNumber serial(BN_new());
    const TBio keyPem(BIO_new(BIO_s_mem()));
    const TBio certificatePem(BIO_new(BIO_s_mem()));
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    X509_NAME* name = certificate ? X509_get_subject_name(certificate.get()) : nullptr;
    // The && chain stops at the first OpenSSL call that fails, and the unique_ptrs free whatever
    // was made. Version value 2 means X.509 v3; subject and issuer are the same name with the
    // host's name as CN, and the certificate is signed with its own key, so it is self-signed.
    const bool made =
        key && certificate && serial && keyPem && certificatePem && name &&
        X509_set_version(certificate.get(), 2) == 1 &&
        BN_rand(serial.get(), SerialBits, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
        BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) &&
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -ClockSkewSeconds) &&
        X509_time_adj_ex(X509_getm_notAfter(certificate.get()), int(CertificateDays), 0, nullptr) &&
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(host.constData()),
                                   int(host.size()), -1, 0) == 1 &&
        X509_set_issuer_name(certificate.get(), name) == 1 &&
        X509_set_pubkey(certificate.get(), key.get()) == 1 &&
        X509_sign(certificate.get(), key.get(), EVP_sha256()) > 0 &&
        PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) ==
            1 &&
        PEM_write_bio_X509(certificatePem.get(), certificate.get()) == 1;
    if (!made) {
        *Error = QStringLiteral("cannot make a key and certificate (OpenSSL failed)");
        return false;
    }
    // If the key is written but the certificate is not, the next LoadIdentity finds the key alone
    // and refuses it instead of making a new pair.
    return WriteAtomically(KeyPath, BioBytes(keyPem.get()), KeyFileMode, Error) &&
           WriteAtomically(CertPath, BioBytes(certificatePem.get()), CertificateFileMode, Error);
}

std::optional<QSsl::KeyAlgorithm> QtAlgorithm(const EVP_PKEY* Key)
{
    // Only RSA and EC keys map to a QSsl algorithm; every other type gives nullopt.
    switch (EVP_PKEY_get_base_id(Key)) {
    case EVP_PKEY_RSA:
        return QSsl::Rsa;
    case EVP_PKEY_EC:
        return QSsl::Ec;
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<TServerIdentity> LoadIdentity(const QString& CertPath, const QString& KeyPath,
                                            bool MakeWhenMissing, bool* Made, QString* Error)
{
    *Made = false;
    const bool haveCertificate = QFileInfo::exists(CertPath);
    const bool haveKey = QFileInfo::exists(KeyPath);
    // Both files missing with MakeWhenMissing makes the pair, and exactly one present is refused;
    // otherwise both are read, so both missing without MakeWhenMissing fails when reading.
    if (MakeWhenMissing && !haveCertificate && !haveKey) {
        if (!MakeIdentity(CertPath, KeyPath, Error))
            return std::nullopt;
        *Made = true;
    } else if (haveCertificate != haveKey) {
        // Making one anew would leave a pair that does not fit.
        *Error = QStringLiteral("%1 is missing beside %2")
                     .arg(haveKey ? CertPath : KeyPath, haveKey ? KeyPath : CertPath);
        return std::nullopt;
    }

    const std::optional<QByteArray> certificatePem = ReadPem(CertPath, Error);
    // The key is read only once the certificate has been, so Error keeps the first failure.
    const std::optional<QByteArray> keyPem =
        certificatePem ? ReadPem(KeyPath, Error) : std::nullopt;
    if (!keyPem)
        return std::nullopt;
    const TBio certificateBio(
        BIO_new_mem_buf(certificatePem->constData(), int(certificatePem->size())));
    const TBio keyBio(BIO_new_mem_buf(keyPem->constData(), int(keyPem->size())));
    const TCertificate certificate(
        certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr)
                       : nullptr);
    // No passphrase callback: an encrypted key is refused, never prompted for.
    const TKey key(
        keyBio ? PEM_read_bio_PrivateKey(
                     keyBio.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr)
               : nullptr);
    if (!certificate) {
        *Error = QStringLiteral("%1 holds no PEM certificate").arg(CertPath);
        return std::nullopt;
    }
    if (!key) {
        *Error = QStringLiteral("%1 holds no unencrypted PEM private key").arg(KeyPath);
        return std::nullopt;
    }
    // Checks that the key is the private half of the certificate's public key.
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        *Error = QStringLiteral("the key %1 does not belong to the certificate %2")
                     .arg(KeyPath, CertPath);
        return std::nullopt;
    }
    const std::optional<QSsl::KeyAlgorithm> algorithm = QtAlgorithm(key.get());
    if (!algorithm) {
        *Error = QStringLiteral("%1: only RSA and EC keys are supported").arg(KeyPath);
        return std::nullopt;
    }
    // Qt parses the same PEM bytes again; the OpenSSL objects served only the checks and are freed
    // on return.
    TServerIdentity identity{QSslCertificate(*certificatePem, QSsl::Pem),
                             QSslKey(*keyPem, *algorithm, QSsl::Pem, QSsl::PrivateKey)};
    if (identity.Certificate.isNull() || identity.Key.isNull()) {
        *Error = QStringLiteral("the TLS library cannot use %1 and %2").arg(CertPath, KeyPath);
        return std::nullopt;
    }
    return identity;
}

QString Fingerprint(const QSslCertificate& Certificate)
{
    // The certificate's SHA-256 digest as uppercase hex pairs joined by colons: 32 pairs, 95
    // characters.
    return QString::fromLatin1(Certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}
