#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

// Skins and languages: files the Setup menu lists from a folder of their own
// and can fetch from the offer the server names.
struct TAddOnKind
{
    QString Folder;      // below the program's folder and the user's data folder
    QString Extension;   // without the dot, compared with its letter case
    QString UrlProperty; // the server property holding the offer's base address
    QString ListFile;    // the offer's list of files, below that address
    qint64 MaxBytes;     // the largest file of the kind read
    int RefusedText;     // string id: "%s is not a ... this program can use"
    // Whether Bytes are a file of the kind the program can use; Reason says why not.
    bool (*Usable)(const QByteArray& Bytes, QString* Reason);
};

extern const TAddOnKind SkinAddOns;
extern const TAddOnKind LanguageAddOns;

// The largest list file read.
constexpr qint64 OfferListLimit = 64 * 1024;

namespace TAddOnFiles {

// The file name of Kind shown as Caption in a menu, and back.
QString FileName(const QString& Caption, const TAddOnKind& Kind);
QString Caption(const QString& FileName, const TAddOnKind& Kind);

// Files the program ships are beside it; those the user fetches go to the
// user's own folder, as the program's may not be written to.
QString ProgramFolder(const TAddOnKind& Kind);
QString UserFolder(const TAddOnKind& Kind);

// The installed files of Kind by file name, sorted without regard to case; a
// name in both folders is listed once.
QStringList Installed(const TAddOnKind& Kind);
// The path of the installed file Name, the user's before the program's; empty
// when neither folder holds it.
QString Locate(const TAddOnKind& Kind, const QString& Name);

// A name that can only ever mean a file in one folder: no folder part, no
// "." or "..", no control character, nothing that a URL would read as more.
bool IsPlainFileName(const QString& Name);

// The names a list file offers: one per line, ending in Kind's extension with
// its dot (letter case counts), plain names only, none that Installed holds in
// any letter case, each once, in the list's order.
QStringList OfferedNames(const QByteArray& ListText, const TAddOnKind& Kind,
                         const QStringList& Installed);

// The address of Name in the offer at Base: Name, encoded, right after Base.
QUrl OfferUrl(const QString& Base, const QString& Name);

} // namespace TAddOnFiles
