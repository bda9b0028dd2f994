// Checks a skin file as the program reads it and, given a second file, writes
// the package there in the packed "krk" form and checks that too:
//     krskinpack SKIN.kr1 [SKIN.krk]
#include "platform/Skin.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <cstdio>

int main(int argc, char* argv[])
{
    const QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (arguments.isEmpty() || arguments.size() > 2) {
        std::fprintf(stderr, "usage: krskinpack SKIN.kr1 [SKIN.krk]\n");
        return 2;
    }
    const TSeSkinFilterOrvanta packed;
    TSkinFilters::Register(&packed);
    const auto readable = [](const QString& Path) {
        QString reason;
        if (TSkinPackage::FromFile(Path, &reason))
            return true;
        std::fprintf(stderr, "%s is refused: %s\n", qPrintable(Path), qPrintable(reason));
        return false;
    };
    if (!readable(arguments[0]))
        return 1;
    if (arguments.size() == 1)
        return 0;
    QFile source(arguments[0]);
    QSaveFile target(arguments[1]);
    if (!source.open(QIODevice::ReadOnly) || !target.open(QIODevice::WriteOnly) ||
        target.write(TSkinMaxCompressedFilter::Encode(source.readAll())) < 0 || !target.commit()) {
        std::fprintf(stderr, "%s could not be written\n", qPrintable(arguments[1]));
        return 1;
    }
    return readable(arguments[1]) ? 0 : 1;
}
