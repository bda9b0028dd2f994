// krrundll LIBRARY,ENTRY [ARGUMENTS...]
// Runs an entry of a library as the desktop's commands ask for it: loads the
// library, calls ENTRY with no window, the module, the arguments as one text
// and the default show flag.

#include "platform/Library.h"
#include "platform/PluginInterface.h"

#include <QCoreApplication>
#include <cstdio>

namespace {

constexpr int ExitUsage = 2;
constexpr int ExitNotRun = 1;

int Fail(int Code, const QString& Message)
{
    std::fprintf(stderr, "krrundll: %s\n", qPrintable(Message));
    return Code;
}

} // namespace

int main(int argc, char** argv)
{
    // The entry may use the program's services: the session bus, downloads.
    QCoreApplication application(argc, argv);
    const QString target = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    // Entry names hold no comma; a library's path may.
    const qsizetype comma = target.lastIndexOf(QLatin1Char(','));
    if (comma <= 0 || comma == target.size() - 1)
        return Fail(ExitUsage, QStringLiteral("usage: krrundll LIBRARY,ENTRY [ARGUMENTS...]"));
    const QString library = target.left(comma);
    const QByteArray entry = target.mid(comma + 1).trimmed().toLatin1();

    QByteArray arguments;
    for (int i = 2; i < argc; ++i)
        arguments += (i > 2 ? " " : "") + QByteArray(argv[i]);

    const HMODULE module = LoadLibrary(library);
    if (!module)
        return Fail(ExitNotRun, QStringLiteral("cannot load the library %1").arg(library));
    const auto run = reinterpret_cast<TRunDllEntry>(GetProcAddress(module, entry.constData()));
    if (!run) {
        FreeLibrary(module);
        return Fail(ExitNotRun, QStringLiteral("the library %1 has no entry %2")
                                    .arg(library, QString::fromLatin1(entry)));
    }
    run(0, module, arguments.constData(), RunDllShowDefault);
    // The library stays loaded to the end: what the entry left behind (an
    // object it locked for the program it called) may still refer to it.
    return 0;
}
