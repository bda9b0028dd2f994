/*
 * Works out the folders the program keeps its settings, data, cache, runtime files and desktop
 * entries in. When the root variable is set, every folder lies below it. Otherwise each folder
 * comes from Qt's standard writable locations, or from the session's runtime folder. Only the
 * runtime fallback in the shared temporary folder is created with ownership and permission checks,
 * as other users may write there.
 */
#include "platform/Paths.h"

#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace TPaths {
namespace {

const QString Product = QStringLiteral("tavrilo");

QString Root()
{
    return qEnvironmentVariable(RootVariable);
}

QString Below(const QString& RootSub, QStandardPaths::StandardLocation Location)
{
    const QString root = Root();
    // With a root, RootSub is simply joined to it; for example, root "/x" and "config" give
    // "/x/config".
    if (!root.isEmpty())
        return QDir(root).filePath(RootSub);
    return QStandardPaths::writableLocation(Location);
}

// The runtime folder when the session has none: in the folder every user may
// write to.
QString SharedRuntimeDir()
{
    // The user id in the name keeps each user's folder apart; for example, user 1000 gets
    // "tavrilo-1000" in the temporary folder.
    return QDir::temp().filePath(QStringLiteral("%1-%2").arg(Product).arg(getuid()));
}

// Creates Path for the user alone, or accepts it when it already is the
// user's own folder that nobody else may enter; never follows a link there.
bool EnsurePrivateDir(const QString& Path)
{
    const QByteArray path = QFile::encodeName(Path);
    // mkdir fails with EEXIST whenever anything already has the name, so the checks below decide
    // whether that existing entry may be used.
    if (mkdir(path.constData(), S_IRWXU) == 0)
        return true;
    QString fault;
    struct stat info;
    // lstat judges a link at Path itself rather than its target. The first check that fails fills
    // fault, and that reason is what gets reported.
    if (errno != EEXIST)
        fault = qt_error_string(errno);
    else if (lstat(path.constData(), &info) != 0)
        fault = qt_error_string(errno);
    else if (S_ISLNK(info.st_mode))
        fault = QStringLiteral("it is a link");
    else if (!S_ISDIR(info.st_mode))
        fault = QStringLiteral("it is not a folder");
    else if (info.st_uid != geteuid())
        fault = QStringLiteral("it belongs to another user");
    else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0)
        fault = QStringLiteral("other users may use it");
    else
        return true;
    qCWarning(lcPlatform).noquote()
        << QStringLiteral("not using %1 for the program's events: %2").arg(Path, fault);
    return false;
}

} // namespace

QString ConfigDir()
{
    return QDir(Below("config", QStandardPaths::GenericConfigLocation)).filePath(Product);
}

QString DataDir()
{
    return QDir(Below("data", QStandardPaths::GenericDataLocation)).filePath(Product);
}

QString CacheDir()
{
    return QDir(Below("cache", QStandardPaths::GenericCacheLocation)).filePath(Product);
}

QString RuntimeDir()
{
    const QString root = Root();
    if (!root.isEmpty())
        return QDir(root).filePath("run");
    // Without a root, the session's runtime folder comes next; the shared temporary fallback is
    // used only when XDG_RUNTIME_DIR is unset or empty.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(Product);
    return SharedRuntimeDir();
}

QString UserConfigDir()
{
    return Below("config", QStandardPaths::GenericConfigLocation);
}

QString AutostartDir()
{
    return QDir(UserConfigDir()).filePath("autostart");
}

QString ApplicationsDir()
{
    return QDir(Below("data", QStandardPaths::GenericDataLocation)).filePath("applications");
}

QString DBusDataDir()
{
    return QDir(Below("data", QStandardPaths::GenericDataLocation)).filePath("dbus-1");
}

QString ProgramDir()
{
    // Without an application object, the executable's folder comes from the /proc link, which
    // canonicalPath resolves.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

bool EnsureDir(const QString& Path)
{
    // mkpath also creates missing parent folders, and it succeeds when the folder already exists.
    return QDir().mkpath(Path);
}

bool EnsureRuntimeDir()
{
    const QString folder = RuntimeDir();
    // Only the shared fallback gets the strict private checks; a root or session folder is created
    // with mkpath.
    return folder == SharedRuntimeDir() ? EnsurePrivateDir(folder) : EnsureDir(folder);
}

} // namespace TPaths
