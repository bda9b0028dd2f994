/*
 * Describes the two add-on kinds, skins and languages. Each kind has a folder, an extension, a
 * server property, a list file, a size limit, a refusal text and a check that decodes the bytes.
 * The helpers turn menu captions into file names and back, and find installed files in the user's
 * folder before the program's. They also filter an offer list from the server against what is
 * installed and build each offered name's address below the offer's base.
 */
#include "mainwindow/AddOnFiles.h"

#include "engine/KrClient.h"
#include "platform/Paths.h"
#include "platform/Skin.h"
#include "startup/LanguageFile.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace {

bool UsableSkin(const QByteArray& Bytes, QString* Reason)
{
    return TSkinPackage::FromBytes(Bytes, SkinExtension, Reason) != nullptr;
}

bool UsableLanguage(const QByteArray& Bytes, QString* Reason)
{
    // The table is only a target for decoding and is thrown away; the check answers success alone.
    TStringTable table;
    return TLanguageFile::Decode(Bytes, table, Reason);
}

} // namespace

const TAddOnKind SkinAddOns{QStringLiteral("skin"),
                            QStringLiteral("kr1"),
                            QStringLiteral("skin_url"),
                            QStringLiteral("skins1.txt"),
                            SkinFileLimit,
                            55401,
                            UsableSkin};
const TAddOnKind LanguageAddOns{QStringLiteral("lang"),
                                QStringLiteral("ln0"),
                                QStringLiteral("lang_url"),
                                QStringLiteral("lang.kll"),
                                TLanguageFile::MaxFileSize,
                                55402,
                                UsableLanguage};

namespace TAddOnFiles {

QString FileName(const QString& Caption, const TAddOnKind& Kind)
{
    return Caption + QLatin1Char('.') + Kind.Extension;
}

QString Caption(const QString& FileName, const TAddOnKind& Kind)
{
    // Assumes FileName ends in the dot and the extension: Blue.kr1 has 8 characters, 8 - 3 - 1 = 4
    // are kept, giving Blue.
    return FileName.left(FileName.size() - Kind.Extension.size() - 1);
}

QString ProgramFolder(const TAddOnKind& Kind)
{
    return QDir(TPaths::ProgramDir()).filePath(Kind.Folder);
}

QString UserFolder(const TAddOnKind& Kind)
{
    return QDir(TPaths::DataDir()).filePath(Kind.Folder);
}

namespace {

// The names in Folder that end in Kind's extension exactly and have more
// than it, and the folder's files only.
QStringList Listed(const QString& Folder, const TAddOnKind& Kind)
{
    QStringList names;
    TKrCore::ListFiles(names, Folder, Kind.Extension);
    const QString suffix = QLatin1Char('.') + Kind.Extension;
    QStringList files;
    // Names from ListFiles are checked again: the exact suffix, a non-empty part before it, and a
    // file rather than a folder.
    for (const QString& name : std::as_const(names))
        if (name.endsWith(suffix) && name.size() > suffix.size() &&
            QFileInfo(QDir(Folder).filePath(name)).isFile())
            files.append(name);
    return files;
}

} // namespace

QStringList Installed(const TAddOnKind& Kind)
{
    QStringList names = Listed(UserFolder(Kind), Kind);
    // User files come first; a shipped name is added only when it is not already there, compared
    // with its letter case.
    for (const QString& name : Listed(ProgramFolder(Kind), Kind))
        if (!names.contains(name))
            names.append(name);
    std::sort(names.begin(), names.end(), [](const QString& A, const QString& B) {
        const int order = A.compare(B, Qt::CaseInsensitive);
        // Names equal apart from case are ordered by exact comparison, so A.kr1 and a.kr1 always
        // sort the same way.
        return order != 0 ? order < 0 : A < B;
    });
    return names;
}

QString Locate(const TAddOnKind& Kind, const QString& Name)
{
    if (!IsPlainFileName(Name))
        return {};
    // The user's folder is tried first, so a fetched file hides a shipped one of the same name.
    for (const QString& folder : {UserFolder(Kind), ProgramFolder(Kind)}) {
        const QString path = QDir(folder).filePath(Name);
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

bool IsPlainFileName(const QString& Name)
{
    if (Name.isEmpty() || Name == QLatin1String(".") || Name == QLatin1String(".."))
        return false;
    for (const QChar c : Name)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format ||
            c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') ||
            c == QLatin1Char('?') || c == QLatin1Char('#') || c == QLatin1Char('%'))
            return false;
    return true;
}

QStringList OfferedNames(const QByteArray& ListText, const TAddOnKind& Kind,
                         const QStringList& Installed)
{
    const QString suffix = QLatin1Char('.') + Kind.Extension;
    QSet<QString> taken;
    for (const QString& name : Installed)
        taken.insert(name.toCaseFolded());
    QStringList offered;
    for (const QByteArray& line : ListText.split('\n')) {
        QString name = QString::fromUtf8(line);
        // Strips the carriage return of CRLF lines.
        if (name.endsWith(QLatin1Char('\r')))
            name.chop(1);
        // Case-folded names block both installed files and repeats: with Blue.kr1 installed,
        // BLUE.kr1 is skipped.
        if (!name.endsWith(suffix) || name.size() <= suffix.size() || !IsPlainFileName(name) ||
            taken.contains(name.toCaseFolded()))
            continue;
        taken.insert(name.toCaseFolded());
        offered.append(name);
    }
    return offered;
}

QUrl OfferUrl(const QString& Base, const QString& Name)
{
    const QUrl base(Base);
    if (Base.isEmpty() || !base.isValid() || base.isRelative())
        return {};
    // Name is percent-encoded and appended to the encoded base with nothing between, so a base
    // ending in a slash yields My%20Skin.kr1 inside that folder.
    return QUrl::fromEncoded(base.toEncoded() + QUrl::toPercentEncoding(Name), QUrl::StrictMode);
}

} // namespace TAddOnFiles
