#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// Small JSON documents that must survive crashes: written whole to a
// temporary file and renamed over the old one, so a reader sees either the
// old or the new content, never a torn file.
namespace TJsonFile {

// What is read back: a larger file is not parsed and a deeper document counts
// as damaged. Both are far beyond what the program writes, and the depth is
// far inside the JSON parser's own nesting limit (1024).
inline constexpr qint64 MaxFileSize = 8 * 1024 * 1024;
inline constexpr int MaxDepth = 256;

// The object Bytes hold, within the limits above; nothing when they hold none.
std::optional<QJsonObject> Parse(const QByteArray& Bytes);

enum class TLoadStatus
{
    Missing,    // no file, or a damaged one that was kept aside: may be written anew
    Loaded,     // Object is what the file holds
    Unreadable, // the file is there but could not be read: never write over it
};

struct TLoaded
{
    QJsonObject Object; // empty unless Loaded
    TLoadStatus Status = TLoadStatus::Missing;
    QString Error; // Unreadable: "cannot read <What> (<Path>): <why>"
};

// The object stored in Path. A file that is damaged or over MaxFileSize is
// kept aside as "<Path>.damaged-<time>" with a warning naming What; a file
// that cannot be opened or read is left as it is, and its owner says what it
// does about that.
TLoaded Load(const QString& Path, const QString& What);

// For a file that one owner reads at its start and rewrites later: the object
// stored in Path. Writable becomes false, with a warning, when the file is
// there but could not be read: what the owner goes on with may then rest on
// presets instead of the stored values, so it must never replace them.
QJsonObject LoadOwned(const QString& Path, const QString& What, bool& Writable);

// The spelling under which Object stores Name, compared without regard to
// case; Name itself when Object has no such key.
QString StoredKey(const QJsonObject& Object, const QString& Name);

enum class TAccess
{
    Default,
    OwnerOnly
};

// Writes Object atomically, creating the folder when missing. OwnerOnly
// files are never readable by others, not even while being written. An object
// that Load could not read back (over the limits) is refused.
bool Save(const QString& Path, const QJsonObject& Object, TAccess Access = TAccess::Default);

} // namespace TJsonFile
