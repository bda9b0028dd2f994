// Skin packages: made by rcc as the build makes them, read in both forms,
// applied to the whole program, refused whole when damaged or foreign.
#include "TestSupport.h"
#include "platform/Resources.h"
#include "platform/Skin.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QListWidget>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtEndian>
#include <QtTest>

namespace {

using TFiles = QMap<QString, QByteArray>;

// Names its picture by a path relative to the package; the engine has to rewrite that url to the
// package's own resource root.
const QString GoodStyleSheet =
    QStringLiteral("QPushButton { background: #102030; }\n"
                   "QCheckBox::indicator { image: url(\"pictures/tick.png\"); }\n");

// A 4 by 4 PNG of a single colour, so reading pixel (0, 0) tells which package a picture came
// from.
QByteArray Png(QColor Colour)
{
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The files of a package the engine accepts: a manifest with the given name and format 1, a style
// sheet, and the picture the sheet names. The refused rows remove or change one of these parts.
TFiles GoodFiles(const QString& Name = QStringLiteral("Test"))
{
    return {{QStringLiteral("manifest.json"),
             QStringLiteral(R"({"name": "%1", "format": 1})").arg(Name).toUtf8()},
            {QStringLiteral("skin.qss"), GoodStyleSheet.toUtf8()},
            {QStringLiteral("pictures/tick.png"), Png(Qt::red)}};
}

// A package as the build makes it: rcc --binary over the files.
QByteArray MakePackage(const TFiles& Files, const QString& Compression = QStringLiteral("zlib"))
{
    // The files and the qrc are written into a temporary folder that is removed on return. Any
    // failed write or rcc run gives an empty array, which the callers check.
    QTemporaryDir folder;
    QString entries;
    for (auto file = Files.begin(); file != Files.end(); ++file) {
        QDir(folder.path()).mkpath(QFileInfo(file.key()).path());
        QFile out(folder.filePath(file.key()));
        if (!out.open(QIODevice::WriteOnly) || out.write(file.value()) != file.value().size())
            return {};
        entries += QStringLiteral("<file>%1</file>").arg(file.key());
    }
    QFile qrc(folder.filePath(QStringLiteral("skin.qrc")));
    if (!qrc.open(QIODevice::WriteOnly))
        return {};
    qrc.write(
        QStringLiteral("<RCC><qresource prefix=\"/\">%1</qresource></RCC>").arg(entries).toUtf8());
    qrc.close();
    const QString output = folder.filePath(QStringLiteral("skin.kr1"));
    QProcess rcc;
    rcc.setWorkingDirectory(folder.path());
    // KR_RCC is the rcc the build uses. Threshold 0 lets rcc compress even these small files with
    // the chosen algorithm whenever that makes them smaller.
    rcc.start(QStringLiteral(KR_RCC),
              {QStringLiteral("--binary"), QStringLiteral("--compress-algo"), Compression,
               QStringLiteral("--threshold"), QStringLiteral("0"), QStringLiteral("-o"), output,
               qrc.fileName()});
    if (!rcc.waitForFinished() || rcc.exitCode() != 0)
        return {};
    QFile package(output);
    return package.open(QIODevice::ReadOnly) ? package.readAll() : QByteArray();
}

// Returns a copy with Value stored big-endian at Offset, used to damage single fields of a
// package; Offset must leave four bytes in range.
QByteArray WithInt32(QByteArray Bytes, qsizetype Offset, quint32 Value)
{
    qToBigEndian(Value, Bytes.data() + Offset);
    return Bytes;
}

// Builds the same kind of window the program shows: a menu bar, buttons,
// a list, a slider and a group box.
QImage Rendered()
{
    // The window is polished and grabbed off screen, so the current application style sheet shapes
    // the image without the window being shown.
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* menuBar = new QMenuBar;
    menuBar->addMenu(QStringLiteral("&Setup"));
    layout->setMenuBar(menuBar);
    auto* group = new QGroupBox(QStringLiteral("Group"));
    auto* inGroup = new QVBoxLayout(group);
    inGroup->addWidget(new QPushButton(QStringLiteral("Connect")));
    inGroup->addWidget(new QCheckBox(QStringLiteral("Check")));
    layout->addWidget(group);
    auto* list = new QListWidget;
    list->addItems({QStringLiteral("alice"), QStringLiteral("bob")});
    list->setCurrentRow(0);
    layout->addWidget(list);
    layout->addWidget(new QSlider(Qt::Horizontal));
    window.resize(240, 240);
    window.ensurePolished();
    return window.grab().toImage();
}

} // namespace

class TestSkin : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void roundTrip_data();
    void roundTrip();
    void refusedKeepsSkinInUse_data();
    void refusedKeepsSkinInUse();
    void packedFormNeedsItsFilter();
    void twoPackagesDoNotCollide();
    void shippedSkinChangesTheLook_data();
    void shippedSkinChangesTheLook();

private:
    // FPacked is the filter for packed krk files, registered per test; FFolder holds the files the
    // tests write and lives as long as the test object.
    TTestPlatformRoot FRoot;
    TSeSkinFilterOrvanta FPacked;
    QTemporaryDir FFolder;

    // Returns the path of the written file, or an empty path if the write failed, which makes the
    // later UseFile fail.
    QString Written(const QString& Name, const QByteArray& Bytes)
    {
        const QString path = FFolder.filePath(Name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size())
            return {};
        return path;
    }
};

void TestSkin::init()
{
    // Each test starts with the packed filter registered and the built-in skin in use, whatever
    // the previous test left.
    TSkinFilters::Register(&FPacked);
    TSkinEngine::Instance().UseBuiltIn();
}

void TestSkin::cleanup()
{
    TSkinFilters::Unregister(&FPacked);
}

void TestSkin::roundTrip_data()
{
    QTest::addColumn<QString>("FileName");
    QTest::addColumn<bool>("Packed");
    // The packed row wraps the rcc output with TSkinMaxCompressedFilter::Encode and uses the krk
    // extension; both rows must read back the same way.
    QTest::newRow("kr1") << QStringLiteral("Test.kr1") << false;
    QTest::newRow("krk") << QStringLiteral("Test.krk") << true;
}

void TestSkin::roundTrip()
{
    QFETCH(QString, FileName);
    QFETCH(bool, Packed);
    const QByteArray package = MakePackage(GoodFiles());
    QVERIFY(!package.isEmpty());
    const QString path =
        Written(FileName, Packed ? TSkinMaxCompressedFilter::Encode(package) : package);

    TSkinEngine& engine = TSkinEngine::Instance();
    QSignalSpy changed(&engine, &TSkinEngine::SkinChanged);
    QString reason;
    // reason explains a refusal and is printed if UseFile fails.
    QVERIFY2(engine.UseFile(path, &reason), qPrintable(reason));
    QCOMPARE(engine.CurrentName(), QStringLiteral("Test"));
    // Exactly one SkinChanged is emitted per change of skin.
    QCOMPARE(changed.count(), 1);

    // Every picture the style sheet names leads into the package's own root.
    const QString styleSheet = qApp->styleSheet();
    QVERIFY(styleSheet.contains(QStringLiteral("background: #102030")));
    static const QRegularExpression url(QStringLiteral(R"re(url\("([^"]*)"\))re"));
    const QRegularExpressionMatch match = url.match(styleSheet);
    QVERIFY(match.hasMatch());
    // The relative url is rewritten to lead under :/kr-skin/, and the red pixel shows it points at
    // this package's own picture.
    QVERIFY(match.captured(1).startsWith(QStringLiteral(":/kr-skin/")));
    QCOMPARE(QImage(match.captured(1)).pixelColor(0, 0), QColor(Qt::red));

    engine.UseBuiltIn();
    // Going back restores the program's own SKIN resource byte for byte and clears the name.
    QCOMPARE(qApp->styleSheet().toUtf8(), TResources::Read(QStringLiteral("SKIN")));
    QVERIFY(engine.CurrentName().isEmpty());
    QCOMPARE(changed.count(), 2);
    // In use already, it is not set again, nor announced.
    engine.UseBuiltIn();
    QCOMPARE(changed.count(), 2);
    // Once another skin is in use, the package's resources are gone, so the rewritten url no
    // longer leads to a file.
    QVERIFY(!QFile::exists(match.captured(1)));
}

void TestSkin::refusedKeepsSkinInUse_data()
{
    QTest::addColumn<QString>("FileName");
    QTest::addColumn<QByteArray>("Bytes");
    const QByteArray good = MakePackage(GoodFiles());
    QVERIFY(good.size() > 100);
    const auto withStyleSheet = [](const QString& StyleSheet) {
        TFiles files = GoodFiles();
        files[QStringLiteral("skin.qss")] = StyleSheet.toUtf8();
        return MakePackage(files);
    };
    // Offsets inside the rcc output that the rows damage: the tree position is read from the field
    // at TreeOffset, and RootFirstChild is counted from that position.
    constexpr qsizetype TreeOffset = 8;
    constexpr qsizetype RootFirstChild = 10;
    const quint32 tree = qFromBigEndian<quint32>(good.constData() + TreeOffset);
    TFiles unknownFormat = GoodFiles();
    unknownFormat[QStringLiteral("manifest.json")] = R"({"name": "Test", "format": 2})";
    TFiles noStyleSheet = GoodFiles();
    noStyleSheet.remove(QStringLiteral("skin.qss"));

    QTest::newRow("empty") << "Test.kr1" << QByteArray();
    QTest::newRow("foreign") << "Test.kr1" << QByteArray("PK\x03\x04 not a skin at all");
    QTest::newRow("truncated") << "Test.kr1" << good.left(good.size() / 2);
    QTest::newRow("header only") << "Test.kr1" << good.left(20);
    // Points the tree two bytes before the end, so no complete tree entry fits there.
    QTest::newRow("tree offset beyond the end")
        << "Test.kr1" << WithInt32(good, TreeOffset, quint32(good.size()) - 2);
    // Setting the root's first child to 0 makes it refer to the root itself, so a reader following
    // children meets the root again.
    QTest::newRow("root lists itself as its child")
        << "Test.kr1" << WithInt32(good, tree + RootFirstChild, 0);
    // At least SkinFileLimit bytes longer than a good package, so it is over the limit whatever
    // the good package's own size.
    QTest::newRow("oversized") << "Test.kr1" << good + QByteArray(SkinFileLimit, '\0');
    QTest::newRow("unknown extension") << "Test.zip" << good;
    QTest::newRow("packed, damaged")
        << "Test.krk" << TSkinMaxCompressedFilter::Encode(good).chopped(10);
    // The packed form's 32-bit field at offset 4 gets 0x7fffffff, which makes it claim a huge
    // size.
    QTest::newRow("packed, claims a huge size")
        << "Test.krk" << WithInt32(TSkinMaxCompressedFilter::Encode(good), 4, 0x7fffffff);
    QTest::newRow("packed, not packed") << "Test.krk" << good;
    QTest::newRow("no manifest") << "Test.kr1" << MakePackage({{"skin.qss", "QWidget {}"}});
    QTest::newRow("unknown format") << "Test.kr1" << MakePackage(unknownFormat);
    QTest::newRow("no style sheet") << "Test.kr1" << MakePackage(noStyleSheet);
    // Each of these style sheets names a picture the package must not use or cannot provide:
    // outside the package, the program's own resource, a system file, a missing picture, or a url
    // that cannot be read.
    QTest::newRow("picture outside the package")
        << "Test.kr1" << withStyleSheet("QWidget { background: url(../tick.png); }");
    QTest::newRow("program's own resource")
        << "Test.kr1" << withStyleSheet("QWidget { background: url(:/raw/SKIN); }");
    QTest::newRow("file of the system")
        << "Test.kr1" << withStyleSheet("QWidget { background: url('/etc/passwd'); }");
    QTest::newRow("picture it lacks")
        << "Test.kr1" << withStyleSheet("QWidget { background: url(pictures/none.png); }");
    QTest::newRow("url it cannot read")
        << "Test.kr1" << withStyleSheet("QWidget { background: url(pictures/tick.png'); }");
    TFiles compressible = GoodFiles();
    compressible[QStringLiteral("skin.qss")] = GoodStyleSheet.repeated(100).toUtf8();
    // The style sheet is repeated 100 times so that compression pays off and rcc stores it with
    // zstd, a form the engine refuses.
    QTest::newRow("compressed by zstd")
        << "Test.kr1" << MakePackage(compressible, QStringLiteral("zstd"));
}

void TestSkin::refusedKeepsSkinInUse()
{
    QFETCH(QString, FileName);
    QFETCH(QByteArray, Bytes);
    TSkinEngine& engine = TSkinEngine::Instance();
    // A named skin is put in use first, which shows that a refusal keeps it, not just the built-in
    // one.
    QVERIFY(engine.UseFile(Written(QStringLiteral("Kept.kr1"), MakePackage(GoodFiles("Kept")))));
    const QString inUse = qApp->styleSheet();
    QSignalSpy changed(&engine, &TSkinEngine::SkinChanged);

    QString reason;
    // Each refusal must log a warning containing "is refused"; QTest fails the row if it does not
    // come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("is refused")));
    QVERIFY(!engine.UseFile(Written(FileName, Bytes), &reason));
    QVERIFY(!reason.isEmpty());
    QCOMPARE(engine.CurrentName(), QStringLiteral("Kept"));
    QCOMPARE(qApp->styleSheet(), inUse);
    QCOMPARE(changed.count(), 0);
}

void TestSkin::packedFormNeedsItsFilter()
{
    const QByteArray packed = TSkinMaxCompressedFilter::Encode(MakePackage(GoodFiles()));
    QCOMPARE(FPacked.Extension(), QStringLiteral("krk"));
    QCOMPARE(FPacked.Description(), QStringLiteral("Maximum Compressed"));
    // FromBytes reads krk only through a registered filter. Once the filter is unregistered, the
    // same bytes fail with a reason naming the extension.
    QVERIFY(TSkinPackage::FromBytes(packed, QStringLiteral("krk"), nullptr));
    TSkinFilters::Unregister(&FPacked);
    QVERIFY(!TSkinFilters::Registered().contains(&FPacked));
    QString reason;
    QVERIFY(!TSkinPackage::FromBytes(packed, QStringLiteral("krk"), &reason));
    QVERIFY(reason.contains(QStringLiteral("krk")));
}

void TestSkin::twoPackagesDoNotCollide()
{
    TFiles second = GoodFiles(QStringLiteral("Second"));
    second[QStringLiteral("pictures/tick.png")] = Png(Qt::blue);
    const auto first =
        TSkinPackage::FromBytes(MakePackage(GoodFiles()), QStringLiteral("kr1"), nullptr);
    auto other = TSkinPackage::FromBytes(MakePackage(second), QStringLiteral("kr1"), nullptr);
    QVERIFY(first && other);
    // Each package gets its own root, so the same path inside them leads to different pictures,
    // red and blue.
    QVERIFY(first->Root() != other->Root());
    const QString tick = QStringLiteral("/pictures/tick.png");
    QCOMPARE(QImage(first->Root() + tick).pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(QImage(other->Root() + tick).pixelColor(0, 0), QColor(Qt::blue));

    // Applied one after the other, the first one's pictures stay its own.
    TSkinEngine& engine = TSkinEngine::Instance();
    // The root is saved before other is moved into the engine.
    const QString otherRoot = other->Root();
    QVERIFY(engine.UsePackage(std::move(other)));
    QCOMPARE(engine.CurrentName(), QStringLiteral("Second"));
    // Putting the second package in use leaves the first package, still owned here, readable with
    // its own red picture.
    QCOMPARE(QImage(first->Root() + tick).pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(QImage(otherRoot + tick).pixelColor(0, 0), QColor(Qt::blue));
}

void TestSkin::shippedSkinChangesTheLook_data()
{
    QTest::addColumn<QString>("FileName");
    // The rows come from the skins shipped in KR_SKIN_FOLDER, which must hold at least Dark.kr1
    // and Light.kr1.
    const QStringList shipped =
        QDir(QStringLiteral(KR_SKIN_FOLDER)).entryList({"*.kr1", "*.krk"}, QDir::Files);
    QVERIFY(shipped.contains(QStringLiteral("Dark.kr1")));
    QVERIFY(shipped.contains(QStringLiteral("Light.kr1")));
    for (const QString& name : shipped)
        QTest::newRow(qPrintable(name)) << name;
}

void TestSkin::shippedSkinChangesTheLook()
{
    QFETCH(QString, FileName);
    // plain shows the built-in look, because init switched to it.
    const QImage plain = Rendered();
    QString reason;
    QVERIFY2(
        TSkinEngine::Instance().UseFile(QStringLiteral(KR_SKIN_FOLDER "/") + FileName, &reason),
        qPrintable(reason));
    const QImage skinned = Rendered();
    QCOMPARE(skinned.size(), plain.size());
    // The window's own background, away from every control.
    const QPoint corner(1, skinned.height() - 2);
    QVERIFY(skinned.pixelColor(corner) != plain.pixelColor(corner));
}

// QTEST_MAIN creates a QApplication, which the widgets and qApp->styleSheet need.
QTEST_MAIN(TestSkin)
#include "tst_skin.moc"
