#include "platform/Library.h"

#include "platform/ElfSection.h"
#include "platform/LibraryIcon.h"
#include "platform/Logging.h"
#include "platform/Paths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <cstdint>
#include <dlfcn.h>
#include <link.h>
#include <optional>
#include <vector>

namespace {

// A loaded object as the loader lists it: its name (empty for the program
// itself) and whether it holds the address asked about.
struct TLoadedObject
{
    QByteArray Name;
    bool Holds;
};

std::vector<TLoadedObject> LoadedObjects(const void* Address)
{
    struct TWalk
    {
        std::uintptr_t Address;
        std::vector<TLoadedObject> Objects;
    } walk{reinterpret_cast<std::uintptr_t>(Address), {}};
    // The loader's lock is held meanwhile: only copy here, open nothing.
    dl_iterate_phdr(
        [](dl_phdr_info* Info, size_t, void* Data) {
            auto& walk = *static_cast<TWalk*>(Data);
            bool holds = false;
            for (int i = 0; i < Info->dlpi_phnum && !holds; ++i) {
                const ElfW(Phdr)& segment = Info->dlpi_phdr[i];
                const std::uintptr_t start = Info->dlpi_addr + segment.p_vaddr;
                holds = segment.p_type == PT_LOAD && walk.Address >= start &&
                        walk.Address - start < segment.p_memsz;
            }
            // Only the program itself is listed first without a name.
            if (walk.Objects.empty() || (Info->dlpi_name && *Info->dlpi_name))
                walk.Objects.push_back({QByteArray(Info->dlpi_name), holds});
            return 0;
        },
        &walk);
    return walk.Objects;
}

// The handle of a loaded object, without keeping a reference to it.
HMODULE HandleOf(const TLoadedObject& Object)
{
    void* handle =
        dlopen(Object.Name.isEmpty() ? nullptr : Object.Name.constData(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle)
        dlclose(handle);
    return reinterpret_cast<HMODULE>(handle);
}

// The loaded object behind a handle; none for a handle that is not loaded,
// which must never reach the loader's functions.
std::optional<TLoadedObject> ObjectOf(HMODULE Module)
{
    if (Module == 0)
        return std::nullopt;
    for (const TLoadedObject& object : LoadedObjects(nullptr))
        if (HandleOf(object) == Module)
            return object;
    return std::nullopt;
}

void* LoadedHandle(HMODULE Module)
{
    return ObjectOf(Module) ? reinterpret_cast<void*>(Module) : nullptr;
}

// The file a library name stands for: a bare name in the program's folder
// when it is there, else left to the system's search; a path made whole, so
// that the loaded library knows its whole path. Empty for a name that is no
// file name.
QString LibraryPath(const QString& FileName)
{
    if (FileName.isEmpty() || FileName.contains(QChar(0)))
        return {};
    if (!FileName.contains(QLatin1Char('/'))) {
        const QString beside = QDir(TPaths::ProgramDir()).filePath(FileName);
        return QFileInfo::exists(beside) ? beside : FileName;
    }
    return QFileInfo(FileName).absoluteFilePath();
}

} // namespace

HMODULE LoadLibrary(const QString& FileName)
{
    const QString path = LibraryPath(FileName);
    if (path.isEmpty()) {
        qCWarning(lcPlatform) << "not a library name:" << FileName;
        return 0;
    }
    void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle)
        qCWarning(lcPlatform) << "cannot load" << path << ":" << dlerror();
    return reinterpret_cast<HMODULE>(handle);
}

void* GetProcAddress(HMODULE Module, const char* Name)
{
    void* handle = LoadedHandle(Module);
    return handle && Name ? dlsym(handle, Name) : nullptr;
}

bool FreeLibrary(HMODULE Module)
{
    void* handle = LoadedHandle(Module);
    if (!handle)
        return false;
    if (dlclose(handle) != 0) {
        qCWarning(lcPlatform) << "cannot unload a library:" << dlerror();
        return false;
    }
    return true;
}

HMODULE ModuleOfAddress(const void* Address)
{
    if (!Address)
        return 0;
    for (const TLoadedObject& object : LoadedObjects(Address))
        if (object.Holds)
            return HandleOf(object);
    return 0;
}

QString ModuleFileName(HMODULE Module)
{
    const std::optional<TLoadedObject> object = ObjectOf(Module);
    if (!object)
        return {};
    if (object->Name.isEmpty())
        return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(QFile::decodeName(object->Name)).absoluteFilePath();
}

QImage LibraryIcon(const QString& FileName)
{
    // A bare name the program's folder does not hold is not looked for
    // elsewhere: the current folder is no place to read from.
    const QString path = LibraryPath(FileName);
    if (!path.contains(QLatin1Char('/')))
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray png = ReadElfSection(file, LibraryIconSection, MaxLibraryIconSize);
    if (png.isEmpty())
        return {};
    QBuffer buffer(&png);
    QImageReader reader(&buffer, "png");
    return reader.read();
}
