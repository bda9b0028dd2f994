/*
 * Tests localized-string lookup and the resource helpers. LoadLocalizedString reads from the
 * module held in LanguageModule when one is loaded. For ids the module leaves empty or lacks, it
 * uses the built-in English table. Language files come from TLanguageFile::Encode or from the
 * krlang tool, which reads a tab-separated text table, and malformed files are refused on load.
 * builtTranslations compares each built table with the English one through Skeleton. cleanup calls
 * UseLanguageModule(0) after every test, so a loaded language does not carry over.
 */
#include "TestSupport.h"
#include "platform/Resources.h"
#include "startup/KrStrings.h"
#include "startup/LanguageFile.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int ConnectId = 54878; // "Connect"
constexpr int CallToId = 54835;  // "Call to:"
constexpr int OfflineNoticeId = 55132;

// Returns the written path, or an empty string if the file cannot be opened or not every byte was
// written. A failed write therefore turns into a load of an empty path.
QString WriteFile(const QTemporaryDir& Dir, const QString& Name, const QByteArray& Bytes)
{
    const QString path = Dir.filePath(Name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(Bytes) != Bytes.size())
        return {};
    return path;
}

// Encodes an 8×6 image of one colour in the named format. loadPictureFromBuffer uses that size to
// tell a newly loaded picture from the 160×120 NOPHOTO one.
QByteArray Picture(const char* Format, QColor Color)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(Color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, Format);
    return bytes;
}

// Appends its name to the shared log on each Localize call, so the test sees which windows
// LocalizeAllForms reached and in what order. FLog is a reference, so the log must outlive every
// window.
class TWindow : public TLocalizable
{
public:
    TWindow(QStringList& Log, QString Name) : FLog(Log), FName(std::move(Name)) {}
    void Localize() override { FLog << FName; }

private:
    QStringList& FLog;
    QString FName;
};

// If opening or parsing fails, it warns and returns whatever was filled in, possibly nothing.
// builtTranslations then reports the missing ids instead of stopping here.
TStringTable ReadTextTable(const QString& Path)
{
    QFile source(Path);
    TStringTable table;
    QString error;
    if (!source.open(QIODevice::ReadOnly) ||
        !TLanguageFile::ParseTextTable(source.readAll(), table, &error))
        qWarning() << Path << source.errorString() << error;
    return table;
}

// What a translation must keep of the English text: the %-conversions in their
// order (the arguments are filled in by position), the line breaks and tabs
// (the dialogs are laid out for them), the blanks at either end (texts are
// joined to names and numbers), and whether it has a menu or button accelerator.
QString Skeleton(const QString& Text)
{
    // Example: "&Send %1 " gives accelerators 1 for "&S", conversions "%1" and one trailing blank,
    // so the result is conversions "%1", breaks "", blanks 0/1, accelerators 1.
    QString conversions, breaks;
    int accelerators = 0;
    for (qsizetype i = 0; i < Text.size(); ++i) {
        const QChar c = Text.at(i);
        // The character after '%' is consumed with it, so "%%" is recorded as "%%" and not counted
        // twice. A '%' as the last character is not recorded.
        if (c == QLatin1Char('%') && i + 1 < Text.size())
            conversions += QLatin1Char('%') + Text.at(++i);
        else if (c == QLatin1Char('&') && i + 1 < Text.size() && Text.at(i + 1) == QLatin1Char('&'))
            ++i; // a literal ampersand
        else if (c == QLatin1Char('&'))
            ++accelerators;
        else if (const qsizetype control = QStringView(u"\n\r\t").indexOf(c); control >= 0)
            breaks += QLatin1String("\\") + QLatin1Char("nrt"[control]);
    }
    const auto blank = [](QChar c) { return c == QLatin1Char(' '); };
    const qsizetype leading = std::find_if_not(Text.begin(), Text.end(), blank) - Text.begin();
    // An all-blank text counts its blanks only as leading: "   " gives 3/0, not 3/3.
    const qsizetype trailing =
        leading == Text.size()
            ? 0
            : std::find_if_not(Text.rbegin(), Text.rend(), blank) - Text.rbegin();
    return QStringLiteral("conversions \"%1\", breaks \"%2\", blanks %3/%4, accelerators %5")
        .arg(conversions, breaks)
        .arg(leading)
        .arg(trailing)
        .arg(accelerators);
}

} // namespace

class TestStrings : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void builtInTable();
    void languageFileTextsComeFirst();
    void badLanguageFilesAreRefused_data();
    void badLanguageFilesAreRefused();
    void textTableErrors_data();
    void textTableErrors();
    void krlangMakesAndShowsLanguageFiles();
    void builtTranslations_data();
    void builtTranslations();
    void moduleLookupErrors();
    void localizeAllFormsCallsEveryWindowInOrder();
    void resources();
    void loadPictureFromBuffer_data();
    void loadPictureFromBuffer();

private:
    QTemporaryDir FDir;
};

void TestStrings::cleanup()
{
    UseLanguageModule(0);
}

void TestStrings::builtInTable()
{
    QCOMPARE(LoadLocalizedString(ConnectId), QStringLiteral("Connect"));
    QCOMPARE(LoadLocalizedString(5600), QStringLiteral("From mail database"));
    QCOMPARE(LoadLocalizedString(55321), QStringLiteral("N\\A"));
    QCOMPARE(LoadLocalizedString(54868), QStringLiteral("Snd: ")); // trailing blank kept
    QCOMPARE(LoadLocalizedString(OfflineNoticeId),
             QStringLiteral("Unable to connect to the server. Please check your\n\r Internet "
                            "connection or Firewall/Proxy settings."));
    // An id with no built-in text gives an empty string.
    QCOMPARE(LoadLocalizedString(1), QString());
    QCOMPARE(LoadLocalizedString(-5), QString()); // no language file: nothing to refuse

    // Every id of the program's range that is used has a text.
    QFile source(QStringLiteral(":/strings/en.txt"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    TStringTable table;
    QString error;
    QVERIFY2(TLanguageFile::ParseTextTable(source.readAll(), table, &error), qPrintable(error));
    // Every key must be 5600 or lie in the program's id range. Every text must be non-empty and
    // must not contain "Windows".
    QVERIFY(table.size() > 170);
    for (auto it = table.begin(); it != table.end(); ++it) {
        QVERIFY(it.key() == 5600 || (it.key() >= 54816 && it.key() <= 55499));
        QVERIFY2(!it.value().isEmpty(), qPrintable(QString::number(it.key())));
        // The texts describe this desktop, not another operating system.
        QVERIFY2(!it.value().contains(QLatin1String("Windows")), qPrintable(it.value()));
    }
}

void TestStrings::languageFileTextsComeFirst()
{
    // The 2000-character entry checks that a long translation is cut to MaxLocalizedLength on
    // lookup.
    TStringTable german{{ConnectId, QStringLiteral("Verbinden")},
                        {CallToId, QString()}, // empty: the English text shows
                        {54879, QString(2000, QLatin1Char('x'))}};
    const QString path = WriteFile(FDir, "de.ln0", TLanguageFile::Encode(german));
    LanguageModule = LoadLanguageModule(path);
    QVERIFY(LanguageModule != 0);

    QCOMPARE(LoadLocalizedString(ConnectId), QStringLiteral("Verbinden"));
    QCOMPARE(LoadLocalizedString(CallToId), QStringLiteral("Call to:"));
    QCOMPARE(LoadLocalizedString(55138), QStringLiteral("Address Book")); // not translated
    QCOMPARE(LoadLocalizedString(54879).size(), MaxLocalizedLength);
    // With a module loaded, a negative id throws EKrError. The built-in table instead returns an
    // empty string for -5.
    QVERIFY_THROWS_EXCEPTION(EKrError, LoadLocalizedString(-1));
}

void TestStrings::badLanguageFilesAreRefused_data()
{
    const QByteArray good = TLanguageFile::Encode({{ConnectId, QStringLiteral("Verbinden")}});
    QByteArray damaged = good;
    damaged[damaged.size() - 1] = 'X';
    QByteArray lying = good; // claims a second entry that is not there
    lying[8] = 2;

    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not a language file") << QByteArray("MZ\x90\0 some other program", 22);
    QTest::newRow("header cut off") << good.left(20);
    QTest::newRow("entry cut off") << good.left(good.size() - 3);
    QTest::newRow("extra bytes") << good + "tail";
    QTest::newRow("damaged text") << damaged;
    QTest::newRow("wrong count") << lying;
}

void TestStrings::badLanguageFilesAreRefused()
{
    QFETCH(QByteArray, bytes);
    const QString path = WriteFile(FDir, QStringLiteral("bad.ln0"), bytes);
    // A refused file gives handle 0, and lookups keep returning the built-in English text.
    QCOMPARE(LoadLanguageModule(path), HMODULE(0));
    QCOMPARE(LoadLocalizedString(ConnectId), QStringLiteral("Connect"));
}

void TestStrings::textTableErrors_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("no tab") << QByteArray("# c\n54878 Connect\n") << "line 2: no TAB after the string id";
    QTest::newRow("bad id") << QByteArray("x\tConnect\n") << "line 1: the string id is not a positive number";
    QTest::newRow("zero id") << QByteArray("0\tConnect\n") << "line 1: the string id is not a positive number";
    QTest::newRow("twice") << QByteArray("1\ta\n1\tb\n") << "line 2: string id 1 appears twice";
    QTest::newRow("bad escape") << QByteArray("1\ta\\q\n") << "line 1: a backslash not followed by n, r, t or \\";
    // A backslash as the last byte of the input gets the same message as an unknown escape.
    QTest::newRow("escape at end") << QByteArray("1\ta\\") << "line 1: a backslash not followed by n, r, t or \\";
}

void TestStrings::textTableErrors()
{
    QFETCH(QByteArray, text);
    TStringTable table;
    QString error;
    QVERIFY(!TLanguageFile::ParseTextTable(text, table, &error));
    QTEST(error, "error");
}

void TestStrings::krlangMakesAndShowsLanguageFiles()
{
    const QByteArray table = "# Deutsch\n54878\tVerbinden\n55132\tZeile 1\\n\\rZeile 2 \\\\ \\t\xc3\xa4\n";
    const QString source = WriteFile(FDir, QStringLiteral("de.txt"), table);
    const QString target = FDir.filePath(QStringLiteral("de.ln0"));
    QCOMPARE(QProcess::execute(QStringLiteral(KRLANG_PATH), {source, target}), 0);

    LanguageModule = LoadLanguageModule(target);
    QVERIFY(LanguageModule != 0);
    QCOMPARE(LoadLocalizedString(OfflineNoticeId), QStringLiteral("Zeile 1\n\rZeile 2 \\ \t\u00e4"));

    QProcess dump;
    dump.start(QStringLiteral(KRLANG_PATH), {QStringLiteral("--dump"), target});
    QVERIFY(dump.waitForFinished());
    QCOMPARE(dump.exitCode(), 0);
    // --dump prints the entries in text-table form. The expected output is everything after the
    // first newline, so the comment line is not kept in the built file.
    QCOMPARE(dump.readAllStandardOutput(), table.mid(table.indexOf('\n') + 1));

    // A table with a mistake makes no file and says where the mistake is.
    const QString broken = WriteFile(FDir, QStringLiteral("broken.txt"), "1\tok\n2 missing tab\n");
    QProcess refuse;
    refuse.start(QStringLiteral(KRLANG_PATH), {broken, FDir.filePath(QStringLiteral("b.ln0"))});
    QVERIFY(refuse.waitForFinished());
    // A table with an error makes krlang exit with 1, name the bad line on stderr and leave no
    // target file.
    QCOMPARE(refuse.exitCode(), 1);
    QVERIFY(refuse.readAllStandardError().contains("line 2"));
    QVERIFY(!QFile::exists(FDir.filePath(QStringLiteral("b.ln0"))));
}

void TestStrings::builtTranslations_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("file");
    // KR_LANGUAGE_TABLES and KR_LANGUAGE_FILES are comma-separated lists paired by position. Each
    // pair becomes one row named after the file's base name.
    const QStringList tables = QString::fromUtf8(KR_LANGUAGE_TABLES).split(QLatin1Char(','));
    const QStringList files = QString::fromUtf8(KR_LANGUAGE_FILES).split(QLatin1Char(','));
    QCOMPARE(tables.size(), files.size());
    for (qsizetype i = 0; i < tables.size(); ++i)
        QTest::newRow(qPrintable(QFileInfo(files.at(i)).completeBaseName()))
            << tables.at(i) << files.at(i);
}

void TestStrings::builtTranslations()
{
    QFETCH(QString, table);
    QFETCH(QString, file);
    const TStringTable english = ReadTextTable(QStringLiteral(":/strings/en.txt"));
    const TStringTable translation = ReadTextTable(table);
    QVERIFY(!english.isEmpty());

    QStringList problems;
    // Every English id must be present, not blank, and keep the same skeleton. Problems are
    // collected, so one run reports all of them at once.
    for (auto it = english.begin(); it != english.end(); ++it) {
        if (!translation.contains(it.key())) {
            problems << QStringLiteral("%1 is missing").arg(it.key());
            continue;
        }
        const QString text = translation.value(it.key());
        if (text.trimmed().isEmpty())
            problems << QStringLiteral("%1 is empty").arg(it.key());
        if (Skeleton(text) != Skeleton(it.value()))
            problems << QStringLiteral("%1 has %2, the English %3")
                            .arg(it.key())
                            .arg(Skeleton(text), Skeleton(it.value()));
    }
    // Ids that exist only in the translation are reported as well.
    for (auto it = translation.begin(); it != translation.end(); ++it)
        if (!english.contains(it.key()))
            problems << QStringLiteral("%1 is not a text of the program").arg(it.key());
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(QLatin1Char('\n'))));

    // The language file the build made gives the program every text of the table.
    LanguageModule = LoadLanguageModule(file);
    QVERIFY2(LanguageModule != 0, qPrintable(file));
    // Every translated text must come back unchanged from the built file, which shows the build
    // and the table agree.
    for (auto it = translation.begin(); it != translation.end(); ++it)
        QCOMPARE(LoadLocalizedString(it.key()), it.value());
}

void TestStrings::moduleLookupErrors()
{
    // An empty path or a missing file gives handle 0, and looking up a string through handle 0
    // throws.
    QCOMPARE(LoadLanguageModule(QString()), HMODULE(0));
    QCOMPARE(LoadLanguageModule(FDir.filePath(QStringLiteral("missing.ln0"))), HMODULE(0));
    QVERIFY_THROWS_EXCEPTION(EKrError, LoadModuleString(0, ConnectId));
    try {
        LoadModuleString(12345, ConnectId);
        QFAIL("a handle that is no language file was accepted");
    } catch (const EKrError& error) {
        QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("Invalid module handle"));
    }
    // Handle 12345 is also invalid, yet the message is about the id, so the id is checked before
    // the handle.
    try {
        LoadModuleString(12345, -1);
        QFAIL("a negative id was accepted");
    } catch (const EKrError& error) {
        QCOMPARE(QString::fromLatin1(error.what()), QStringLiteral("String ID must be more than 0."));
    }
}

void TestStrings::localizeAllFormsCallsEveryWindowInOrder()
{
    QStringList log;
    TWindow chat(log, QStringLiteral("chat"));
    auto history = std::make_unique<TWindow>(log, QStringLiteral("history"));
    TWindow main(log, QStringLiteral("main"));
    // Every live TLocalizable is called in the order it was constructed. After history is
    // destroyed, the second pass skips it.
    LocalizeAllForms();
    QCOMPARE(log, (QStringList{"chat", "history", "main"}));

    log.clear();
    history.reset();
    LocalizeAllForms();
    QCOMPARE(log, (QStringList{"chat", "main"}));
}

void TestStrings::resources()
{
    QCOMPARE(ReadResourceText(QStringLiteral("APPNAME")), QStringLiteral("Tavrilo"));
    QCOMPARE(ReadResourceText(QStringLiteral("REGSTRING")), QStringLiteral("Orvanta\\Tavrilo"));
    QCOMPARE(ReadResourceText(QStringLiteral("SERVICENAME")), QStringLiteral("Pellory"));
    QVERIFY(ReadResourceText(QStringLiteral("FULLNAME")).startsWith(QStringLiteral("Tavrilo v4.4.")));
    QVERIFY(ReadResourceText(QStringLiteral("DEFHELP")).endsWith(QStringLiteral("/help.asp")));
    QVERIFY(!ResourceExists(QStringLiteral("NOSUCH")));
    // A missing resource reads as an empty string.
    QCOMPARE(ReadResourceText(QStringLiteral("NOSUCH")), QString());

    QImage splash, photo, trayIcon, trayMask;
    QVERIFY(splash.loadFromData(TResources::Read(QStringLiteral("SPLASH")), "JPEG"));
    QCOMPARE(splash.size(), QSize(406, 268));
    QVERIFY(photo.loadFromData(TResources::Read(QStringLiteral("NOPHOTO")), "GIF"));
    QCOMPARE(photo.size(), QSize(160, 120));
    QVERIFY(trayIcon.loadFromData(TResources::Read(QStringLiteral("TRAYICON")), "BMP"));
    QVERIFY(trayMask.loadFromData(TResources::Read(QStringLiteral("TRAYMASK")), "BMP"));
    // The tray icon and its mask have the same 64×16 size.
    QCOMPARE(trayIcon.size(), QSize(64, 16));
    QCOMPARE(trayMask.size(), QSize(64, 16));

    const TFileVersion version = ProgramFileVersion();
    QCOMPARE(version.Major, 4);
    QCOMPARE(version.Minor, 4);
    QCOMPARE(version.Release, 0);
    // ToString joins the four parts with dots, with the build number last.
    QCOMPARE(version.ToString(), QStringLiteral("4.4.0.%1").arg(version.Build));
}

void TestStrings::loadPictureFromBuffer_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("replaced");
    const QByteArray jpeg = Picture("JPEG", Qt::red);
    QTest::newRow("image/jpg") << jpeg << "image/jpg" << true;
    QTest::newRow("jpeg lower case") << jpeg << "jpeg" << true;
    // PNG bytes under the name GIF are not loaded, so the given format picks the decoder and the
    // bytes alone do not.
    QTest::newRow("gif") << Picture("PNG", Qt::red) << "GIF" << false; // PNG bytes, GIF name
    QTest::newRow("png") << Picture("PNG", Qt::red) << "image/png" << true;
    // Real BMP bytes are still not loaded under "bmp".
    QTest::newRow("bmp is not decoded") << Picture("BMP", Qt::red) << "bmp" << false;
    QTest::newRow("garbage") << QByteArray("not a picture at all") << "JPEG" << false;
    QTest::newRow("cut off") << jpeg.left(40) << "JPEG" << false;
    QTest::newRow("empty") << QByteArray() << "PNG" << false;
}

void TestStrings::loadPictureFromBuffer()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, format);
    QFETCH(bool, replaced);

    // Loads NOPHOTO first, so a failed load can be seen to leave a known 160×120 picture in place.
    QLabel image;
    const QByteArray noPhoto = TResources::Read(QStringLiteral("NOPHOTO"));
    LoadPictureFromBuffer(&image, noPhoto.constData(), int(noPhoto.size()), QStringLiteral("GIF"));
    QCOMPARE(image.pixmap().size(), QSize(160, 120));

    LoadPictureFromBuffer(&image, bytes.constData(), int(bytes.size()), format);
    // A failed load keeps the previous picture and does not clear the label.
    QCOMPARE(image.pixmap().size(), replaced ? QSize(8, 6) : QSize(160, 120));
    if (replaced)
        QVERIFY(qRed(image.pixmap().toImage().pixel(3, 3)) > 200);

    LoadPictureFromBuffer(nullptr, bytes.constData(), int(bytes.size()), format); // no image: nothing
}

QTEST_MAIN(TestStrings)
#include "tst_strings.moc"
