// The JSON files: loading any bytes never crashes nor loses them (a file that
// is not loaded is kept aside), and an object loaded, saved and loaded again
// is the same.
#include "FuzzSupport.h"
#include "platform/JsonFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdint>
#include <optional>

namespace {

QByteArray ReadAll(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bytes of the one file the folder holds; what Load may have renamed.
QByteArray OnlyFileIn(const QDir& Folder)
{
    const QStringList names = Folder.entryList(QDir::Files | QDir::Hidden);
    FUZZ_REQUIRE(names.size() == 1);
    return ReadAll(Folder.filePath(names.first()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    StartApplication<QCoreApplication>();
    static QTemporaryDir root;
    FUZZ_REQUIRE(root.isValid());
    QDir folder(root.path());
    FUZZ_REQUIRE(folder.removeRecursively() && folder.mkpath(QStringLiteral(".")));

    const QByteArray input(reinterpret_cast<const char*>(Data), qsizetype(Size));
    const QString path = folder.filePath(QStringLiteral("settings.json"));
    {
        QFile file(path);
        FUZZ_REQUIRE(file.open(QIODevice::WriteOnly) && file.write(input) == input.size());
    }

    const TJsonFile::TLoaded loaded = TJsonFile::Load(path, QStringLiteral("fuzzed settings"));
    FUZZ_REQUIRE(loaded.Status != TJsonFile::TLoadStatus::Unreadable);
    FUZZ_REQUIRE(OnlyFileIn(folder) == input);
    // The file and the bytes read the same; what is not loaded was set aside.
    const std::optional<QJsonObject> parsed = TJsonFile::Parse(input);
    FUZZ_REQUIRE(parsed.has_value() == (loaded.Status == TJsonFile::TLoadStatus::Loaded));
    FUZZ_REQUIRE(!parsed || *parsed == loaded.Object);
    FUZZ_REQUIRE(QFile::exists(path) == parsed.has_value());

    FUZZ_REQUIRE(TJsonFile::Save(path, loaded.Object));
    const TJsonFile::TLoaded again = TJsonFile::Load(path, QStringLiteral("saved settings"));
    FUZZ_REQUIRE(again.Status == TJsonFile::TLoadStatus::Loaded && again.Object == loaded.Object);
    return 0;
}
