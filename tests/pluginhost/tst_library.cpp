// Libraries loaded at run time: handles and their references, and the
// picture a library file carries, read from damaged files too.
#include "TestSupport.h"
#include "platform/ElfSection.h"
#include "platform/Library.h"
#include "platform/LibraryIcon.h"
#include "platform/Paths.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>
#include <functional>

namespace {

// A bare file name with no folder, so finding it depends on the library lookup searching the
// program's folder.
const QString FolderPlugin = QStringLiteral("folder.krp");

// KR_TEST_PLUGINS is the folder of built test plugins; "full" gives "<that folder>/full.krp".
QString TestPlugin(const char* Label)
{
    return QStringLiteral(KR_TEST_PLUGINS "/%1.krp").arg(QLatin1String(Label));
}

// A file that cannot be opened reads as empty.
QByteArray ReadAll(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An ELF file of the given class and byte order with the sections null,
// ".shstrtab" and ".kricon" holding Payload; Extended keeps the section count
// and the name table's index in section 0, as files with many sections do.
QByteArray MakeElf(bool Is64, bool BigEndian, const QByteArray& Payload, bool Extended = false)
{
    // The layout is file header, then name table, then payload, then the section table rounded up
    // to 8 bytes; a 64-bit file with a 100-byte payload has names at 64, payload at 83, and the
    // table at (183 + 7) / 8 * 8 = 184, giving 184 + 3 * 64 = 376 bytes.
    const int headerSize = Is64 ? 64 : 52;
    const int entrySize = Is64 ? 64 : 40;
    const int word = Is64 ? 8 : 4;
    // ".shstrtab" starts at offset 1 and ".kricon" at offset 11, the name offsets that sections 1
    // and 2 use below.
    const QByteArray names("\0.shstrtab\0.kricon\0", 19);
    const int namesAt = headerSize;
    const int payloadAt = namesAt + int(names.size());
    const int tableAt = (payloadAt + int(Payload.size()) + 7) / 8 * 8;
    QByteArray file(tableAt + 3 * entrySize, '\0');
    // Writes the low Size bytes of Value, least significant first, mirrored for big-endian files.
    const auto put = [&](int At, quint64 Value, int Size) {
        for (int i = 0; i < Size; ++i)
            file[At + (BigEndian ? Size - 1 - i : i)] = char(Value >> (8 * i));
    };
    // ELF identification: magic, class (1 for 32-bit, 2 for 64-bit), data encoding (1 little, 2
    // big) and version 1.
    file.replace(0, 4, "\177ELF");
    file[4] = char(Is64 ? 2 : 1);
    file[5] = char(BigEndian ? 2 : 1);
    file[6] = 1;
    // The header fields e_shoff, e_shentsize, e_shnum and e_shstrndx sit at different offsets in
    // the two classes.
    put(Is64 ? 40 : 32, quint64(tableAt), word); // section table
    put(Is64 ? 58 : 46, quint64(entrySize), 2);
    // In the extended layout e_shnum is 0 and e_shstrndx is 0xffff, so a reader must take the real
    // count and name-table index from section 0.
    put(Is64 ? 60 : 48, Extended ? 0 : 3, 2);
    put(Is64 ? 62 : 50, Extended ? 0xffff : 1, 2);
    file.replace(namesAt, names.size(), names);
    file.replace(payloadAt, Payload.size(), Payload);
    // Writes sh_name, sh_type, sh_offset, sh_size and sh_link at the offsets of each class.
    const auto section = [&](int Index, quint64 Name, quint64 Offset, quint64 Size, quint64 Link) {
        const int at = tableAt + Index * entrySize;
        put(at, Name, 4);
        put(at + 4, Index == 0 ? 0 : 1, 4); // progbits (string table type does not matter)
        put(at + (Is64 ? 24 : 16), Offset, word);
        put(at + (Is64 ? 32 : 20), Size, word);
        put(at + (Is64 ? 40 : 24), Link, 4);
    };
    // In the extended layout section 0's size carries the count 3 and its link carries the name
    // table's index 1.
    section(0, 0, 0, Extended ? 3 : 0, Extended ? 1 : 0);
    section(1, 1, quint64(namesAt), quint64(names.size()), 0);
    section(2, 11, quint64(payloadAt), quint64(Payload.size()), 0);
    return file;
}

QByteArray Section(const QByteArray& File, qint64 MaxSize = MaxLibraryIconSize)
{
    // QBuffer needs a non-const byte array to wrap, hence the copy of File.
    QByteArray bytes = File;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return ReadElfSection(buffer, LibraryIconSection, MaxSize);
}

// Fields of a 64-bit little-endian file, as the build makes them here.
quint64 Field64(const QByteArray& File, qsizetype At, int Size)
{
    // Reads Size bytes little-endian, most significant byte first into the shift, e.g. bytes 0x40
    // 0x00 give 64.
    quint64 value = 0;
    for (int i = Size - 1; i >= 0; --i)
        value = (value << 8) | quint8(File[At + i]);
    return value;
}

void Put64(QByteArray& File, qsizetype At, quint64 Value, int Size)
{
    for (int i = 0; i < Size; ++i)
        File[At + i] = char(Value >> (8 * i));
}

// Sets a field of every section header of a 64-bit little-endian file.
void EverySection(QByteArray& File, int FieldAt, int Size, quint64 Value)
{
    // e_shoff, e_shentsize and e_shnum are read from the file itself, so this works on any 64-bit
    // little-endian plugin.
    const quint64 table = Field64(File, 40, 8);
    const quint64 entry = Field64(File, 58, 2);
    for (quint64 index = 0; index < Field64(File, 60, 2); ++index)
        Put64(File, qsizetype(table + index * entry + FieldAt), Value, Size);
}

} // namespace

class TestLibrary : public QObject
{
    Q_OBJECT

private slots:
    void bareNameFromProgramFolderCountsReferences();
    void handlesNotLoaded();
    void moduleOfAddressTakesNoReference();
    void sectionOfEveryLayout_data();
    void sectionOfEveryLayout();
    void libraryIcon();
    void damagedFilesGiveNoPicture_data();
    void damagedFilesGiveNoPicture();
};

void TestLibrary::bareNameFromProgramFolderCountsReferences()
{
    // Another folder is current: the program's folder is looked in first.
    QTemporaryDir elsewhere;
    const QString current = QDir::currentPath();
    // The current folder is moved away so the lookup cannot succeed through it, and it is restored
    // before the QVERIFY below, since a failing check returns early and would leave the wrong
    // folder for later tests.
    QDir::setCurrent(elsewhere.path());
    const HMODULE module = LoadLibrary(FolderPlugin);
    QDir::setCurrent(current);
    QVERIFY(module);
    QCOMPARE(ModuleFileName(module), QDir(TPaths::ProgramDir()).filePath(FolderPlugin));
    QVERIFY(GetProcAddress(module, "PluginInit"));
    QCOMPARE(GetProcAddress(module, "NoSuchEntry"), nullptr);

    // Loading by full path gives the same handle and adds a reference, so two FreeLibrary calls
    // are needed: after the first the module still has its file name, after the second it has
    // none, and a third fails.
    QCOMPARE(LoadLibrary(QDir(TPaths::ProgramDir()).filePath(FolderPlugin)), module);
    QVERIFY(FreeLibrary(module));
    QVERIFY(!ModuleFileName(module).isEmpty());
    QVERIFY(FreeLibrary(module));
    QVERIFY(ModuleFileName(module).isEmpty());
    QVERIFY(!FreeLibrary(module));
    QCOMPARE(GetProcAddress(module, "PluginInit"), nullptr);
}

void TestLibrary::handlesNotLoaded()
{
    // The name with an embedded zero must not load folder.krp by cutting the name at the zero, and
    // a picture file is no library.
    for (const QString& name :
         {QString(), QStringLiteral("missing.krp"), QStringLiteral(KR_TEST_ICON),
          FolderPlugin + QChar(0) + QStringLiteral("x")})
        QCOMPARE(LoadLibrary(name), HMODULE(0));
    const int notALibrary = 0;
    // A stack address was never returned by LoadLibrary, so every call must reject it.
    const HMODULE bogus = reinterpret_cast<HMODULE>(&notALibrary);
    for (HMODULE module : {HMODULE(0), bogus}) {
        QVERIFY(!FreeLibrary(module));
        QCOMPARE(GetProcAddress(module, "PluginInit"), nullptr);
        QVERIFY(ModuleFileName(module).isEmpty());
    }
}

void TestLibrary::moduleOfAddressTakesNoReference()
{
    const HMODULE module = LoadLibrary(TestPlugin("full"));
    QVERIFY(module);
    // ModuleOfAddress adds no reference, so the single FreeLibrary below unloads the module, as
    // its empty file name shows.
    QCOMPARE(ModuleOfAddress(GetProcAddress(module, "ProcessPlugin")), module);
    QVERIFY(FreeLibrary(module));
    QVERIFY(ModuleFileName(module).isEmpty());

    const HMODULE program = ModuleOfAddress(reinterpret_cast<const void*>(&TestPlugin));
    // The test program's own function belongs to the program's module, compared by canonical path.
    QCOMPARE(ModuleFileName(program),
             QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    const int onTheStack = 0;
    QCOMPARE(ModuleOfAddress(&onTheStack), HMODULE(0));
    QCOMPARE(ModuleOfAddress(nullptr), HMODULE(0));
}

void TestLibrary::sectionOfEveryLayout_data()
{
    QTest::addColumn<bool>("is64");
    QTest::addColumn<bool>("bigEndian");
    QTest::addColumn<bool>("extended");
    QTest::newRow("32-bit little-endian") << false << false << false;
    QTest::newRow("32-bit big-endian") << false << true << false;
    QTest::newRow("64-bit little-endian") << true << false << false;
    QTest::newRow("64-bit big-endian") << true << true << false;
    // Only the 64-bit little-endian class is built with the count kept in section 0.
    QTest::newRow("count in section 0") << true << false << true;
}

void TestLibrary::sectionOfEveryLayout()
{
    QFETCH(bool, is64);
    QFETCH(bool, bigEndian);
    QFETCH(bool, extended);
    const QByteArray payload = ReadAll(QStringLiteral(KR_TEST_ICON));
    const QByteArray file = MakeElf(is64, bigEndian, payload, extended);
    QCOMPARE(Section(file), payload);
    // A limit one byte short of the section's size gives nothing rather than a cut section.
    QCOMPARE(Section(file, payload.size() - 1), QByteArray());
}

void TestLibrary::libraryIcon()
{
    // The "icon" plugin carries an 8 by 6 picture; "full" carries none, and a missing file also
    // gives a null image.
    const QImage icon = LibraryIcon(TestPlugin("icon"));
    QCOMPARE(icon.size(), QSize(8, 6));
    QCOMPARE(icon.pixelColor(3, 3), QColor(200, 30, 30));
    QVERIFY(LibraryIcon(TestPlugin("full")).isNull());
    QVERIFY(LibraryIcon(QStringLiteral("missing.krp")).isNull());
}

void TestLibrary::damagedFilesGiveNoPicture_data()
{
    QTest::addColumn<QByteArray>("file");
    const QByteArray plugin = ReadAll(TestPlugin("icon"));
    QVERIFY(plugin.size() > 64 && plugin[4] == 2 && plugin[5] == 1); // 64-bit little-endian
    const auto damaged = [&](const char* Name, const std::function<void(QByteArray&)>& Damage) {
        QByteArray file = plugin;
        Damage(file);
        QTest::newRow(Name) << file;
    };
    // A picture file with no ELF header around it must not be taken as the icon.
    QTest::newRow("a picture, no library") << ReadAll(QStringLiteral(KR_TEST_ICON));
    QTest::newRow("empty") << QByteArray();
    // The file header alone leaves no room for the section table it points to.
    QTest::newRow("file header only") << plugin.left(64);
    QTest::newRow("section table cut") << plugin.left(plugin.size() - 1);
    // An offset this near 2^64 overflows when the table's size is added.
    damaged("section table past the end", [](QByteArray& F) { Put64(F, 40, ~quint64(0) - 8, 8); });
    damaged("too many sections", [](QByteArray& F) { Put64(F, 60, 0xfffe, 2); });
    // An entry size of 1 is shorter than a 64-bit section header.
    damaged("short section entries", [](QByteArray& F) { Put64(F, 58, 1, 2); });
    damaged("name table out of range", [](QByteArray& F) { Put64(F, 62, 0xfffe, 2); });
    // Every name offset lies far past the end of the name table.
    damaged("names past the table", [](QByteArray& F) { EverySection(F, 0, 4, 0xfffffff0); });
    // Offsets near 2^64 wrap around when the section's size is added.
    damaged("sections past the end",
            [](QByteArray& F) { EverySection(F, 24, 8, ~quint64(0) - 4); });
    damaged("sizes past the end", [](QByteArray& F) { EverySection(F, 32, 8, ~quint64(0)); });
    damaged("no zeros in the name table", [](QByteArray& F) {
        // The name table's header sits at e_shoff + e_shentsize * e_shstrndx; its bytes are then
        // overwritten with 'x', so no name ends with a zero.
        const quint64 table = Field64(F, 40, 8) + Field64(F, 58, 2) * Field64(F, 62, 2);
        const qsizetype names = qsizetype(Field64(F, qsizetype(table) + 24, 8));
        const qsizetype size = qsizetype(Field64(F, qsizetype(table) + 32, 8));
        F.replace(names, size, QByteArray(size, 'x'));
    });
}

void TestLibrary::damagedFilesGiveNoPicture()
{
    QFETCH(QByteArray, file);
    QTemporaryDir folder;
    // LibraryIcon takes a path, so the bytes go to a temporary file first.
    const QString path = folder.filePath(QStringLiteral("damaged.krp"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file) == file.size());
    out.close();
    QVERIFY(LibraryIcon(path).isNull());
}

QTEST_MAIN(TestLibrary)
#include "tst_library.moc"
