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

    const QJsonObject loaded = TJsonFile::Load(path, QStringLiteral("fuzzed settings"));
    FUZZ_REQUIRE(OnlyFileIn(folder) == input);

    FUZZ_REQUIRE(TJsonFile::Save(path, loaded));
    FUZZ_REQUIRE(TJsonFile::Load(path, QStringLiteral("saved settings")) == loaded);
    return 0;
}
