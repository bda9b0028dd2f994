#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

// Skin packages. A "kr1" file is a binary Qt resource (rcc --binary) holding
// "manifest.json" ({"name": ..., "format": 1}), the style sheet "skin.qss"
// and the pictures it names by paths relative to the package, e.g.
// url(pictures/check.svg). Other forms of the same content are read through
// the registered skin filters, chosen by the file's extension.

// Larger files are refused before anything else is read.
constexpr qsizetype SkinFileLimit = 16 * 1024 * 1024;
constexpr int SkinFormatVersion = 1;
inline const QString SkinExtension = QStringLiteral("kr1");

// Turns a skin file of another form into the bytes of a "kr1" package.
class TSkinFilter
{
public:
    virtual ~TSkinFilter() = default;
    virtual QString Extension() const = 0;
    virtual QString Description() const = 0;
    // The package's bytes, or nothing with the reason in Reason.
    virtual std::optional<QByteArray> Decode(const QByteArray& Bytes, QString* Reason) const = 0;
};

// The packed form: "KRK1" followed by the package as qCompress makes it.
class TSkinMaxCompressedFilter : public TSkinFilter
{
public:
    QString Extension() const override;
    QString Description() const override;
    std::optional<QByteArray> Decode(const QByteArray& Bytes, QString* Reason) const override;
    static QByteArray Encode(const QByteArray& Package);
};

// The program's packed skins, "krk".
class TSeSkinFilterOrvanta : public TSkinMaxCompressedFilter
{
public:
    QString Extension() const override;
    QString Description() const override;
};

// The filters skin files are read through; a filter is registered while the
// program runs and removed before it goes away.
namespace TSkinFilters {
void Register(const TSkinFilter* Filter);
void Unregister(const TSkinFilter* Filter);
QList<const TSkinFilter*> Registered();
} // namespace TSkinFilters

// A checked package, registered under a root of its own.
class TSkinPackage
{
public:
    ~TSkinPackage();
    TSkinPackage(const TSkinPackage&) = delete;
    TSkinPackage& operator=(const TSkinPackage&) = delete;

    // Reads a package of the form Extension names ("kr1" or a registered
    // filter's); nothing, with the reason in Reason, when it is refused.
    static std::unique_ptr<TSkinPackage> FromBytes(const QByteArray& Bytes,
                                                   const QString& Extension, QString* Reason);
    static std::unique_ptr<TSkinPackage> FromFile(const QString& Path, QString* Reason);

    QString Name() const { return FName; }
    // The resource root the package's files are found under, e.g. ":/kr-skin/3".
    QString Root() const { return FRoot; }
    // The style sheet with its pictures' paths leading into Root().
    QString StyleSheet() const { return FStyleSheet; }
    // The package in the "kr1" form, whatever form it was read from.
    QByteArray Bytes() const { return FData; }

private:
    TSkinPackage() = default;

    QByteArray FData; // registered in place: it must outlive the registration
    QString FMapRoot;
    QString FRoot;
    QString FName;
    QString FStyleSheet;
};

// The skin the whole program is drawn with: the application style sheet.
class TSkinEngine : public QObject
{
    Q_OBJECT
public:
    static TSkinEngine& Instance();

    // Applies the skin file; a file that is refused leaves the skin in use.
    bool UseFile(const QString& Path, QString* Reason = nullptr);
    bool UsePackage(std::unique_ptr<TSkinPackage> Package);
    // The skin compiled into the program (its raw resource "SKIN"); nothing
    // happens when it is in use already.
    void UseBuiltIn();

    // The name of the skin in use; empty for the built-in one.
    QString CurrentName() const;
    // The skin in use as a file holds it: a "kr1" package, or the built-in
    // style sheet; empty when that cannot be read.
    QByteArray CurrentSkin() const;

signals:
    void SkinChanged();

private:
    std::unique_ptr<TSkinPackage> FCurrent;
};
