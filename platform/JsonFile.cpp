/*
 * Loads and saves JSON object files within a size cap and a nesting limit, and Save checks both so
 * that Parse can read back what it writes. Load gives an empty result for a missing file, and
 * Unreadable with a message when reading fails. An oversized or damaged file is renamed aside with
 * a UTC timestamp, and loading starts empty. LoadOwned reports Unreadable as Writable false, with
 * a warning that this run's changes are not saved. Save writes through QSaveFile, optionally
 * readable by the owner only.
 */
#include "platform/JsonFile.h"

#include "platform/Logging.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

namespace TJsonFile {
namespace {

// Whether Value nests at most Levels objects and arrays deep; descends no
// further than that, whatever the value holds.
bool WithinDepth(const QJsonValue& Value, int Levels)
{
    // Scalars take no level: Levels 1 allows {"a":1} but not {"a":{}}.
    if (!Value.isObject() && !Value.isArray())
        return true;
    if (Levels <= 0)
        return false;
    if (Value.isObject()) {
        const QJsonObject object = Value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            if (!WithinDepth(it.value(), Levels - 1))
                return false;
        return true;
    }
    const QJsonArray array = Value.toArray();
    for (const QJsonValue& element : array)
        if (!WithinDepth(element, Levels - 1))
            return false;
    return true;
}

} // namespace

std::optional<QJsonObject> Parse(const QByteArray& Bytes)
{
    // The size is checked before parsing, so oversized input is never parsed.
    if (Bytes.size() > MaxFileSize)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(Bytes, &error);
    // A top-level array or scalar is rejected like a parse error.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    if (!WithinDepth(object, MaxDepth))
        return std::nullopt;
    return object;
}

TLoaded Load(const QString& Path, const QString& What)
{
    QFile file(Path);
    // An absent file gives a default TLoaded and is never renamed.
    if (!file.exists())
        return {};
    const auto unreadable = [&](const QString& Reason) {
        return TLoaded{{},
                       TLoadStatus::Unreadable,
                       QStringLiteral("cannot read %1 (%2): %3").arg(What, Path, Reason)};
    };
    if (!file.open(QIODevice::ReadOnly))
        return unreadable(file.errorString());
    // One byte more than allowed tells a file that is too large, without
    // reading all of it.
    const QByteArray bytes = file.read(MaxFileSize + 1);
    // A read error is checked on its own, since a short read alone looks like a small file.
    if (file.error() != QFileDevice::NoError)
        return unreadable(file.errorString());
    file.close();

    QString fault;
    if (bytes.size() > MaxFileSize) {
        fault = QStringLiteral("larger than %1 bytes").arg(MaxFileSize);
    } else if (const auto object = Parse(bytes)) {
        return {*object, TLoadStatus::Loaded, {}};
    } else {
        fault = QStringLiteral("damaged");
    }

    // The milliseconds in the name keep two damaged copies made in the same second apart.
    const QString aside =
        QStringLiteral("%1.damaged-%2")
            .arg(Path,
                 QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-hhmmss-zzz")));
    // If the rename fails, the file stays in place and the result is Unreadable, so LoadOwned
    // marks it not writable.
    if (!QFile::rename(Path, aside))
        return unreadable(QStringLiteral("it is %1 and cannot be kept aside").arg(fault));
    qCWarning(lcPlatform).noquote()
        << QStringLiteral("%1 (%2) is %3, kept as %4; starting with an empty one")
               .arg(What, Path, fault, aside);
    return {};
}

QJsonObject LoadOwned(const QString& Path, const QString& What, bool& Writable)
{
    TLoaded loaded = Load(Path, What);
    Writable = loaded.Status != TLoadStatus::Unreadable;
    if (!Writable)
        qCWarning(lcPlatform).noquote()
            << loaded.Error << "- left as it is; this run's changes are not saved";
    return std::move(loaded.Object);
}

QString StoredKey(const QJsonObject& Object, const QString& Name)
{
    // The first key that matches ignoring case is returned as stored: asking for "foo" finds
    // "Foo". Without a match, Name comes back unchanged.
    for (auto it = Object.begin(); it != Object.end(); ++it)
        if (it.key().compare(Name, Qt::CaseInsensitive) == 0)
            return it.key();
    return Name;
}

bool Save(const QString& Path, const QJsonObject& Object, TAccess Access)
{
    const bool tooDeep = !WithinDepth(Object, MaxDepth);
    const QByteArray bytes =
        tooDeep ? QByteArray() : QJsonDocument(Object).toJson(QJsonDocument::Indented);
    if (tooDeep || bytes.size() > MaxFileSize) {
        qCWarning(lcPlatform) << "not writing" << Path << "as it could not be read back:"
                              << (tooDeep ? "nested too deep" : "too large");
        return false;
    }
    if (!TPaths::EnsureDir(QFileInfo(Path).absolutePath()))
        return false;
    QSaveFile file(Path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The mode is set on the temporary file before writing and takes effect on commit; on failure,
    // cancelling keeps the old file.
    if (Access == TAccess::OwnerOnly &&
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        file.cancelWriting();
        return false;
    }
    // The write result is not checked here: a failed write makes QSaveFile's commit fail.
    file.write(bytes);
    return file.commit();
}

} // namespace TJsonFile
