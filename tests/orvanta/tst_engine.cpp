/*
 * Exercises the engine's C interface from a Qt test runner. Each test starts an instance with
 * Start, drives it through KrProcess or the dedicated Kr* calls, and releases it. init and cleanup
 * give every test a fresh TTestPlatformRoot, so what one run writes is read back by the next Start
 * within the same test only. Settings and kept blocks are written, released and read again to show
 * what persists, while network options are checked within one process. main doubles as a child
 * program: given WithoutRelease as its first argument it runs RunWithoutRelease instead of the
 * suite, so one test can check that a process ending with a live engine still exits cleanly.
 */
#include "TestSupport.h"
#include "orvanta.h"
#include "platform/Messages.h"

#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// A variant the test owns; freed like every value the engine hands back.
struct TValue
{
    // KrVariantInit runs before any use so the destructor's KrVariantClear always frees a defined
    // state, whatever string or array V holds by then.
    TValue() { KrVariantInit(&V); }
    ~TValue() { KrVariantClear(&V); }
    KrVariant V;
};

KrInstance Start()
{
    // Every instance passes no first argument, no window (0) and the same profile name, so
    // successive runs in one test read the same engine file.
    return KrInitialize(nullptr, 0, "Orvanta\\Tavrilo");
}

// main compares argv[1] against this to pick the child role; unreleasedEngineEndsWithTheProcess
// passes it to a copy of this executable.
const char* const WithoutRelease = "--without-release";

// The child: logs in to the demo service and ends without releasing its
// engine, as a client does whose shutdown was cut short.
int RunWithoutRelease(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    KrInstance engine = 0;
    bool loginSent = false;
    // Only status messages matter: a logged-in status ends the loop with 0, and the first
    // connected status sends one login, std::exchange keeping a repeated connected status from
    // sending it again.
    TMessageTarget window([&](TMessage& Message) {
        if (Message.Msg != KR_WM_STATUS)
            return;
        if (Message.WParam & KR_STATUS_LOGGED_IN)
            QCoreApplication::exit(0);
        else if ((Message.WParam & KR_STATUS_CONNECTED) && !std::exchange(loginSent, true))
            KrLoginToServer(engine, "alice@demo.pellory", "alice", 0);
    });
    // engine is captured by reference, so the lambda uses the handle assigned here.
    engine = KrInitialize(nullptr, window.Handle(), "Orvanta\\Tavrilo");
    // Exit code 2 after 20 seconds marks a login that never came, so the parent's exit-code check
    // fails instead of waiting out its own limit.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(2); });
    // The function returns without KrRelease; that unreleased engine is what the parent test
    // checks.
    return QCoreApplication::exec();
}

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT
private slots:
    // A fresh root per test keeps settings and blocks written by one test out of the next.
    void init() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanup() { FRoot.reset(); }

    void interfaceVersion();
    void settingsKeepTheirTypeAcrossRuns_data();
    void settingsKeepTheirTypeAcrossRuns();
    void missingSettingLeavesThePreset();
    void settingNamesIgnoreCase();
    void releasedInstanceIsRefused();
    void keptBlocksSurviveTheNextRun();
    void unknownPropertiesFailAndLeaveTheValue();
    void networkOptions();
    void unreleasedEngineEndsWithTheProcess();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

void TestEngine::interfaceVersion()
{
    // The version matches only when a client name is given; a null name must yield a different
    // value.
    QCOMPARE(KrInterfaceGetVersion("Tavrilo", "4.4.0.1"), KR_INTERFACE_VERSION);
    QVERIFY(KrInterfaceGetVersion(nullptr, "4.4.0.1") != KR_INTERFACE_VERSION);
}

void TestEngine::settingsKeepTheirTypeAcrossRuns_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    // Rows cover each variant type and its edges: an empty string, an integer needing more than 32
    // bits, an unsigned with all 64 bits set, and 255 as the top of a byte.
    QTest::newRow("text") << int(KrVtString) << QVariant(QByteArray("de.ln0 \xe9"));
    QTest::newRow("empty text") << int(KrVtString) << QVariant(QByteArray());
    QTest::newRow("boolean") << int(KrVtBoolean) << QVariant(true);
    QTest::newRow("integer") << int(KrVtInteger) << QVariant(qint64(-1234567890123));
    QTest::newRow("unsigned") << int(KrVtUnsigned) << QVariant(quint64(0xFFFFFFFFFFFFFFFFull));
    QTest::newRow("byte") << int(KrVtByte) << QVariant(255);
}

void TestEngine::settingsKeepTheirTypeAcrossRuns()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);

    KrInstance engine = Start();
    TValue written;
    // Non-string variants are built by hand, setting Type and the matching union member together.
    switch (type) {
    case KrVtString:
        KrVariantSetString(&written.V, value.toByteArray().constData());
        break;
    case KrVtBoolean:
        written.V.Type = KrVtBoolean;
        written.V.Value.Boolean = value.toBool();
        break;
    case KrVtInteger:
        written.V.Type = KrVtInteger;
        written.V.Value.Integer = value.toLongLong();
        break;
    case KrVtUnsigned:
        written.V.Type = KrVtUnsigned;
        written.V.Value.Unsigned = value.toULongLong();
        break;
    case KrVtByte:
        written.V.Type = KrVtByte;
        written.V.Value.Byte = quint8(value.toInt());
        break;
    }
    QCOMPARE(KrProcess(engine, KR_OP_WRITE_SETTING, "Locale", &written.V), 0);
    KrRelease(engine);

    engine = Start(); // a new run reads the engine's file
    TValue read;
    // The read starts from a string preset; the Type check below shows the stored type replaces it
    // rather than the read converting to the preset's type.
    KrVariantSetString(&read.V, "preset");
    QCOMPARE(KrProcess(engine, KR_OP_READ_SETTING, "Locale", &read.V), 0);
    KrRelease(engine);
    QCOMPARE(read.V.Type, type);
    switch (type) {
    case KrVtString:
        QCOMPARE(QByteArray(read.V.Value.String), value.toByteArray());
        break;
    case KrVtBoolean:
        QCOMPARE(read.V.Value.Boolean != 0, value.toBool());
        break;
    case KrVtInteger:
        QCOMPARE(qint64(read.V.Value.Integer), value.toLongLong());
        break;
    case KrVtUnsigned:
        QCOMPARE(quint64(read.V.Value.Unsigned), value.toULongLong());
        break;
    case KrVtByte:
        QCOMPARE(int(read.V.Value.Byte), value.toInt());
        break;
    }
}

void TestEngine::missingSettingLeavesThePreset()
{
    const KrInstance engine = Start();
    TValue text;
    KrVariantSetString(&text.V, "");
    // The return code is ignored: a name never written must leave the variant's preset type and
    // value as they were.
    KrProcess(engine, KR_OP_READ_SETTING, "Lastlogin", &text.V);
    QCOMPARE(text.V.Type, int(KrVtString));
    QCOMPARE(QByteArray(text.V.Value.String), QByteArray());

    TValue byte;
    // Only Type is set; Byte keeps what KrVariantInit gave it, which the check expects to be 0.
    byte.V.Type = KrVtByte;
    KrProcess(engine, KR_OP_READ_SETTING, "ShowSelf", &byte.V);
    QCOMPARE(byte.V.Type, int(KrVtByte));
    QCOMPARE(int(byte.V.Value.Byte), 0);
    KrRelease(engine);
}

void TestEngine::settingNamesIgnoreCase()
{
    const KrInstance engine = Start();
    TValue value;
    value.V.Type = KrVtInteger;
    value.V.Value.Integer = 1;
    // Two writes differ only in case; reading in lower case must give 2, the second value, so all
    // three spellings reach one entry.
    KrProcess(engine, KR_OP_WRITE_SETTING, "CloseToTray", &value.V);
    value.V.Value.Integer = 2;
    KrProcess(engine, KR_OP_WRITE_SETTING, "CLOSETOTRAY", &value.V);

    TValue read;
    QCOMPARE(KrProcess(engine, KR_OP_READ_SETTING, "closetotray", &read.V), 0);
    QCOMPARE(qint64(read.V.Value.Integer), qint64(2));
    KrRelease(engine);
}

void TestEngine::releasedInstanceIsRefused()
{
    const KrInstance engine = Start();
    QVERIFY(engine != 0);
    KrRelease(engine);
    TValue value;
    // A released handle is refused, as is 0.
    QVERIFY(KrProcess(engine, KR_OP_READ_SETTING, "Locale", &value.V) != 0);
    QVERIFY(KrProcess(0, KR_OP_READ_SETTING, "Locale", &value.V) != 0);
    const KrInstance next = Start();
    QVERIFY(next != engine); // handles are not reused
    KrRelease(next);
}

void TestEngine::keptBlocksSurviveTheNextRun()
{
    KrInstance engine = Start();
    uint8_t flags[KR_FLAGS_BLOCK_SIZE];
    QCOMPARE(KrGetFlags(engine, flags), 0);
    // Reads a little-endian 32-bit value at a byte offset, so the checks hold whatever the host's
    // byte order.
    const auto word = [&flags](int Offset) { return qFromLittleEndian<qint32>(flags + Offset); };
    QCOMPARE(word(40), 100); // a first run: natural colours
    QCOMPARE(word(76), 15);
    QCOMPARE(word(0), 0);
    // Fills with i*7 truncated to a byte, e.g. byte 40 holds 280 mod 256 = 24; neighbours always
    // differ by 7, so a shifted or partial copy shows up.
    for (int i = 0; i < KR_FLAGS_BLOCK_SIZE; ++i)
        flags[i] = uint8_t(i * 7);
    // The history is KR_HISTORY_ENTRIES fixed-size entries, zero-filled; entries 0, 2 and 126 get
    // text, entry 2 the longest that still leaves a terminating zero.
    QByteArray history(KR_HISTORY_ENTRIES * KR_HISTORY_ENTRY_SIZE, '\0');
    const QByteArray longest(KR_HISTORY_ENTRY_SIZE - 1, 'x');
    history.replace(0, 8, "bob@demo");
    history.replace(2 * KR_HISTORY_ENTRY_SIZE, longest.size(), longest);
    history.replace(126 * KR_HISTORY_ENTRY_SIZE, 4, "\xe9t\xe9!");
    QCOMPARE(KrSetFlags(engine, flags), 0);
    QCOMPARE(KrSetHistory(engine, history.constData()), 0);
    QCOMPARE(KrSetSkinName(engine, "/home/u/skins/blue.kr1"), 0);
    KrRelease(engine);

    engine = Start();
    uint8_t readFlags[KR_FLAGS_BLOCK_SIZE];
    QCOMPARE(KrGetFlags(engine, readFlags), 0);
    QVERIFY(std::equal(std::begin(flags), std::end(flags), std::begin(readFlags)));
    // Read buffers start filled with 'z' so any byte the engine leaves unwritten shows as a
    // mismatch.
    QByteArray readHistory(history.size(), 'z');
    QCOMPARE(KrGetHistory(engine, readHistory.data()), 0);
    QCOMPARE(readHistory, history);
    QByteArray skin(KR_PATH_BUFFER_SIZE, 'z');
    QCOMPARE(KrGetSkinName(engine, skin.data()), 0);
    // QByteArray stops at the first zero, so this also checks the engine terminates the name
    // inside the buffer.
    QCOMPARE(QByteArray(skin.constData()), QByteArray("/home/u/skins/blue.kr1"));
    KrRelease(engine);
}

void TestEngine::unknownPropertiesFailAndLeaveTheValue()
{
    const KrInstance engine = Start();
    // Every operation, including the undefined 7 and -1, must fail on an unknown path and leave
    // the preset string untouched.
    for (int operation : {KR_OP_SET, KR_OP_GET, KR_OP_RUN, 7, -1}) {
        TValue value;
        KrVariantSetString(&value.V, "kept");
        QVERIFY(KrProcess(engine, operation, "No\\Such\\Property", &value.V) != 0);
        QCOMPARE(QByteArray(value.V.Value.String), QByteArray("kept"));
    }
    // A null value or a null path fails as well.
    QVERIFY(KrProcess(engine, KR_OP_GET, "Sender\\FPSRate", nullptr) != 0);
    QVERIFY(KrProcess(engine, KR_OP_GET, nullptr, nullptr) != 0);
    KrRelease(engine);
}

void TestEngine::networkOptions()
{
    // The options belong to the process: one test sees them all.
    int32_t mode = -1;
    // Passed -1, the call writes the current mode into mode, 0 before any change.
    QCOMPARE(KrSetProxyNetMode(&mode), 0);
    QCOMPARE(mode, 0);
    mode = 2;
    QCOMPARE(KrSetProxyNetMode(&mode), 0);
    mode = 9;
    QVERIFY(KrSetProxyNetMode(&mode) != 0);
    QCOMPARE(mode, 2); // answers the mode in effect

    // -1 asks for the current type; a valid type is returned once set, an invalid one gives a
    // negative result and leaves 4 in place.
    QCOMPARE(KrSetNetType(-1), 0);
    QCOMPARE(KrSetNetType(4), 4);
    QVERIFY(KrSetNetType(7) < 0);
    QCOMPARE(KrSetNetType(-1), 4);

    // The second argument picks the action, as the sequence shows: 1 writes the default port into
    // port, 2 sets it from port, 0 reads the current one back, 3 returns to the default.
    uint16_t port = 0;
    QCOMPARE(KrSetManualPort(&port, 1), 0);
    const uint16_t defaultPort = port;
    QVERIFY(defaultPort != 0);
    port = 4000;
    QCOMPARE(KrSetManualPort(&port, 2), 0);
    port = 0;
    QCOMPARE(KrSetManualPort(&port, 0), 0);
    QCOMPARE(port, uint16_t(4000));
    QCOMPARE(KrSetManualPort(&port, 3), 0);
    QCOMPARE(KrSetManualPort(&port, 0), 0);
    QCOMPARE(port, defaultPort);
    QVERIFY(KrSetManualPort(nullptr, 0) != 0);

    // The proxy block: five areas the caller owns; a text fills its area at most.
    int32_t type = 2;
    char address[KR_PROXY_TEXT_SIZE] = "proxy.example";
    uint16_t proxyPort = 3128;
    char user[KR_PROXY_TEXT_SIZE];
    std::memset(user, 'u', sizeof user); // no terminating zero: read to the area's end only
    char password[KR_PROXY_TEXT_SIZE] = "secret";
    // The block holds only pointers to the five areas above.
    KrProxyBlock block{&type, address, &proxyPort, user, password};
    QCOMPARE(KrSetProxySet(&block), 0);

    int32_t readType = 0;
    char readAddress[KR_PROXY_TEXT_SIZE] = {};
    uint16_t readPort = 0;
    char readUser[KR_PROXY_TEXT_SIZE] = {};
    char readPassword[KR_PROXY_TEXT_SIZE] = {};
    KrProxyBlock read{&readType, readAddress, &readPort, readUser, readPassword};
    QCOMPARE(KrGetProxySet(&read), 0);
    QCOMPARE(readType, 2);
    QCOMPARE(QByteArray(readAddress), QByteArray("proxy.example"));
    QCOMPARE(readPort, uint16_t(3128));
    // The user area was given unterminated; it comes back as KR_PROXY_TEXT_SIZE - 1 bytes and a
    // zero, so a text keeps one byte less than its area.
    QCOMPARE(QByteArray(readUser), QByteArray(KR_PROXY_TEXT_SIZE - 1, 'u'));
    QCOMPARE(QByteArray(readPassword), QByteArray("secret"));
    // A block with any null area fails on reading, and a null block fails on setting.
    read.Password = nullptr;
    QVERIFY(KrGetProxySet(&read) != 0);
    QVERIFY(KrSetProxySet(nullptr) != 0);

    QCOMPARE(KrSetProxyDialog(0x1234), 0);
    QVERIFY(KrProxyDialogEnd(2) != 0); // no proxy asked for credentials

    const KrInstance engine = Start();
    // Per-instance options take effect on a live engine and are refused once it is released.
    QCOMPARE(KrSetDisableDirect(engine, 1), 0);
    QCOMPARE(KrSetJitter(engine, 1), 0);
    KrRelease(engine);
    QVERIFY(KrSetJitter(engine, 1) != 0);
}

void TestEngine::unreleasedEngineEndsWithTheProcess()
{
    QProcess child;
    // Forwarded channels put the child's output into this test's log.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(WithoutRelease)});
    // The 60-second wait outlasts the child's 20-second timer, so a stuck login ends as exit code
    // 2 rather than a timeout here.
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

int main(int argc, char** argv)
{
    // Checked before this QCoreApplication is built, since the child builds its own and Qt allows
    // one per process.
    if (argc > 1 && qstrcmp(argv[1], WithoutRelease) == 0)
        return RunWithoutRelease(argc, argv);
    QCoreApplication application(argc, argv);
    TestEngine test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_engine.moc"
