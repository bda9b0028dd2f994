/*
 * Checks that writing a URL scheme's keys through TRegistry yields a desktop entry and a default
 * in the MIME apps list, and that removing those keys takes both away again. Each test gets a
 * fresh TTestPlatformRoot from init, dropped again in cleanup, so no registry content or file
 * carries over between tests. RegisterScheme writes the keys as a protocol plugin would. No test
 * calls TUrlScheme to start the update, so the registry write itself must bring the files up to
 * date; the files are then found through EntryFile and MimeAppsFile. ExecArguments and SchemeOfKey
 * are also called directly with fixed inputs.
 */
#include "TestSupport.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/UrlScheme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// The scheme every test registers; the expected desktop file name and MIME type below spell it out
// literally, so changing it means changing those strings too.
const QString Scheme = QStringLiteral("pellory");

// A missing or unreadable file reads as an empty string, so tests that must tell "absent" from
// "empty" use QFileInfo::exists instead.
QString ReadText(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Parent folders are made first; the result is true only when every byte was written.
bool WriteText(const QString& Path, const QString& Text)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile file(Path);
    return file.open(QIODevice::WriteOnly) && file.write(Text.toUtf8()) == Text.toUtf8().size();
}

// Returns the rest of the first line that begins with Start, e.g. "Exec=" on "Name=X\nExec=a b"
// gives "a b"; a missing key and an empty value both give an empty string.
QString LineOf(const QString& Text, const QString& Start)
{
    for (const QString& line : Text.split(QLatin1Char('\n')))
        if (line.startsWith(Start))
            return line.mid(Start.size());
    return {};
}

// The scheme's keys as a protocol plugin writes them, the command last.
void RegisterScheme(const QString& Command, bool UrlProtocol = true)
{
    // A failing QVERIFY here returns only from this helper, so the calling test goes on; the
    // failure is still recorded.
    TRegistry registry(HKEY_CLASSES_ROOT);
    // The leading backslash opens the scheme's key from the root; the later relative path opens
    // below it.
    QVERIFY(registry.OpenKey(QLatin1Char('\\') + Scheme, true));
    QVERIFY(registry.WriteString(QString(), QStringLiteral("URL: Orvanta protocol")));
    // Leaving out the "URL Protocol" value models a file type's key rather than a scheme, which
    // keysThatAreNoUsableSchemeGetNoHandler relies on.
    if (UrlProtocol)
        QVERIFY(registry.WriteString(QStringLiteral("URL Protocol"), QString()));
    QVERIFY(registry.WriteInteger(QStringLiteral("Version"), 1));
    QVERIFY(registry.OpenKey(QStringLiteral("shell\\open\\command"), true));
    QVERIFY(registry.WriteString(QString(), Command));
}

// Name of the host program that ExecArguments puts, joined to the program folder, in place of
// rundll32.exe.
const QString Krrundll = QStringLiteral("krrundll");

} // namespace

class TestUrlScheme : public QObject
{
    Q_OBJECT
private slots:
    void init() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanup() { FRoot.reset(); }

    void commandsSplitAsTheirPlatformDoes_data();
    void commandsSplitAsTheirPlatformDoes();
    void registeredSchemeBecomesTheDefaultHandler();
    void handlerFollowsTheRegistry();
    void keysThatAreNoUsableSchemeGetNoHandler();
    void desktopFindsTheHandler();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

// The rows follow the Windows command-line rules: rundll32.exe in any folder and letter case
// becomes the krrundll host, and any other program is kept as written.
void TestUrlScheme::commandsSplitAsTheirPlatformDoes_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("arguments");
    const QString host = QDir(TPaths::ProgramDir()).filePath(Krrundll);
    // The closing quote ends no argument: ",OrvantaCall" right after it joins the quoted path into
    // one argument.
    QTest::newRow("quoted path with blanks")
        << R"(rundll32.exe "/opt/my apps/callhook.krp",OrvantaCall %1)"
        << QStringList{host, "/opt/my apps/callhook.krp,OrvantaCall", "%1"};
    QTest::newRow("host by folder and letter case")
        << R"(C:\Windows\RUNDLL32.EXE /a.krp,E %1)" << QStringList{host, "/a.krp,E", "%1"};
    // Two blanks in a row give no empty argument, and the quotes around %1 are dropped.
    QTest::newRow("other program kept")
        << R"("/usr/bin/other" -x  "%1")" << QStringList{"/usr/bin/other", "-x", "%1"};
    // Two backslashes before a quote give one backslash and the quote opens a quoted part ("a\b
    // c"); one backslash before a quote gives a literal quote ("d\"e"); a backslash not before a
    // quote stays.
    QTest::newRow("backslashes before a quote")
        << R"(p a\\"b c" d\"e f\g)" << QStringList{"p", R"(a\b c)", R"(d"e)", R"(f\g)"};
    QTest::newRow("empty quoted argument") << R"(p "" q)" << QStringList{"p", "", "q"};
    // A command of blanks only gives no arguments at all, not even a program.
    QTest::newRow("blank") << "   " << QStringList{};
}

void TestUrlScheme::commandsSplitAsTheirPlatformDoes()
{
    QFETCH(QString, command);
    QFETCH(QStringList, arguments);
    QCOMPARE(TUrlScheme::ExecArguments(command), arguments);
}

void TestUrlScheme::registeredSchemeBecomesTheDefaultHandler()
{
    // Someone else's defaults and sections stay as they were.
    const QString mimeApps = TUrlScheme::MimeAppsFile();
    QVERIFY(WriteText(mimeApps, "[Default Applications]\n"
                                "text/html=browser.desktop\n"
                                "x-scheme-handler/pellory=old.desktop;\n"
                                "\n"
                                "[Added Associations]\n"
                                "image/png=viewer.desktop;\n"));
    RegisterScheme(R"(rundll32.exe "/opt/my apps/call%hook.krp",OrvantaCall %1)");

    const QString entry = ReadText(TUrlScheme::EntryFile(Scheme));
    const QString host = QDir(TPaths::ProgramDir()).filePath(Krrundll);
    // The % in the path is doubled to %% because % starts a field code in a desktop entry's Exec
    // line, the argument with a blank is quoted, and the %1 placeholder becomes %u.
    QCOMPARE(LineOf(entry, "Exec="), host + R"( "/opt/my apps/call%%hook.krp,OrvantaCall" %u)");
    QCOMPARE(LineOf(entry, "MimeType="), QStringLiteral("x-scheme-handler/pellory;"));
    QCOMPARE(LineOf(entry, "Name="), QStringLiteral("URL: Orvanta protocol"));
    // Only the pellory default line is replaced; the other key, the blank line and the other
    // section stay byte for byte.
    QCOMPARE(ReadText(mimeApps),
             QStringLiteral("[Default Applications]\n"
                            "text/html=browser.desktop\n"
                            "x-scheme-handler/pellory=kr-scheme-pellory.desktop;\n"
                            "\n"
                            "[Added Associations]\n"
                            "image/png=viewer.desktop;\n"));

    // Registering again changes no file.
    const QDateTime written = QFileInfo(TUrlScheme::EntryFile(Scheme)).lastModified();
    // The status-change time also moves when the file is replaced or its metadata touched, not
    // only when its content is written.
    const auto inode = [](const QString& Path) {
        return QFileInfo(Path).fileTime(QFile::FileMetadataChangeTime);
    };
    const QDateTime listChanged = inode(mimeApps);
    // The pause makes any rewrite get a later time than the recorded one; without it a rewrite
    // within the same clock tick could pass unnoticed.
    QTest::qWait(20);
    RegisterScheme(R"(rundll32.exe "/opt/my apps/call%hook.krp",OrvantaCall %1)");
    QCOMPARE(QFileInfo(TUrlScheme::EntryFile(Scheme)).lastModified(), written);
    QCOMPARE(inode(mimeApps), listChanged);
}

void TestUrlScheme::handlerFollowsTheRegistry()
{
    // A link planted where the entry goes is replaced, never written through.
    const QString target = FRoot->Path() + QStringLiteral("/elsewhere");
    QVERIFY(WriteText(target, "keep"));
    QDir().mkpath(TPaths::ApplicationsDir());
    QVERIFY(QFile::link(target, TUrlScheme::EntryFile(Scheme)));
    RegisterScheme(QStringLiteral("rundll32.exe /a.krp,OrvantaCall %1"));
    // The link's target still holds its old text, so the entry was not written through the link.
    QCOMPARE(ReadText(target), QStringLiteral("keep"));
    QVERIFY(!QFileInfo(TUrlScheme::EntryFile(Scheme)).isSymLink());

    // Without a default section the list gets one.
    QCOMPARE(ReadText(TUrlScheme::MimeAppsFile()),
             QStringLiteral("[Default Applications]\n"
                            "x-scheme-handler/pellory=kr-scheme-pellory.desktop;\n"));

    TRegistry registry(HKEY_CLASSES_ROOT);
    // Deleting only the shell key, which holds the command, is enough for the entry and the
    // default line to go; the empty section header stays behind.
    QVERIFY(registry.DeleteKey(QStringLiteral("\\pellory\\shell")));
    QVERIFY(!QFileInfo::exists(TUrlScheme::EntryFile(Scheme)));
    QCOMPARE(ReadText(TUrlScheme::MimeAppsFile()), QStringLiteral("[Default Applications]\n"));

    // Another program's default is not ours to remove.
    QVERIFY(WriteText(TUrlScheme::MimeAppsFile(),
                      "[Default Applications]\nx-scheme-handler/pellory=other.desktop;\n"));
    // The default now names other.desktop, and dropping the "URL Protocol" value must leave that
    // line alone.
    QVERIFY(registry.OpenKey(QStringLiteral("\\pellory"), false));
    QVERIFY(registry.DeleteValue(QStringLiteral("URL Protocol")));
    QCOMPARE(ReadText(TUrlScheme::MimeAppsFile()),
             QStringLiteral("[Default Applications]\nx-scheme-handler/pellory=other.desktop;\n"));
}

void TestUrlScheme::keysThatAreNoUsableSchemeGetNoHandler()
{
    // A file type's command is no scheme handler.
    RegisterScheme(QStringLiteral("rundll32.exe /a.krp,OrvantaCall %1"), false);
    QVERIFY(!QFileInfo::exists(TUrlScheme::EntryFile(Scheme)));

    // A line break in the command would inject keys into the entry.
    RegisterScheme(QStringLiteral("rundll32.exe /a.krp,OrvantaCall %1\nExec=evil"));
    QVERIFY(!QFileInfo::exists(TUrlScheme::EntryFile(Scheme)));
    // Nor does the rejected command put a default for the scheme into the list.
    QVERIFY(!ReadText(TUrlScheme::MimeAppsFile()).contains("pellory"));

    // The verb path matches in any letter case, while the scheme keeps the case it was written in.
    QCOMPARE(TUrlScheme::SchemeOfKey(QStringLiteral("pellory\\Shell\\OPEN\\command")), Scheme);
    QCOMPARE(TUrlScheme::SchemeOfKey(QStringLiteral("pellory\\shell\\edit")), QString());
    // A first component that is no scheme name, such as one holding a path, gives no scheme.
    QCOMPARE(TUrlScheme::SchemeOfKey(QStringLiteral("../x\\shell")), QString());
    // A scheme must begin with a letter, so a leading digit gives no scheme.
    QCOMPARE(TUrlScheme::SchemeOfKey(QStringLiteral("1pellory")), QString());
}

void TestUrlScheme::desktopFindsTheHandler()
{
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty())
        QSKIP("xdg-mime is not installed");
    RegisterScheme(QStringLiteral("rundll32.exe /a.krp,OrvantaCall %1"));
    QProcess query;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both XDG variables point the real xdg-mime at the test root's files instead of the user's
    // own.
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), TPaths::UserConfigDir());
    environment.insert(QStringLiteral("XDG_DATA_HOME"),
                       QFileInfo(TPaths::ApplicationsDir()).path());
    // An empty desktop name keeps xdg-mime on its generic lookup of the list rather than a tool
    // tied to the running desktop.
    environment.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QString());
    query.setProcessEnvironment(environment);
    query.start(xdgMime, {QStringLiteral("query"), QStringLiteral("default"),
                          QStringLiteral("x-scheme-handler/pellory")});
    // The query gets up to 30000 ms; QVERIFY fails the test if it has not finished by then.
    QVERIFY(query.waitForFinished(30000));
    QCOMPARE(query.readAllStandardOutput().trimmed(), QByteArray("kr-scheme-pellory.desktop"));
}

QTEST_GUILESS_MAIN(TestUrlScheme)
#include "tst_urlscheme.moc"
