/*
 * Checks network options against a file: values set through one instance are read back by the
 * next, the file is closed to group and others, and out-of-range values are refused without
 * changing what is held. It also checks that an instance whose first read failed refuses changes
 * and leaves the file's bytes as they were. Each test works in its own TTestPlatformRoot folder.
 */
#include "NetworkOptions.h"
#include "TestSupport.h"

#include <QFile>
#include <QTest>

class TestNetworkOptions : public QObject
{
    Q_OBJECT
private slots:
    void keptBetweenRunsAndPrivate();
    void outOfRangeValuesAreRefused();
    void unreadableFileIsNeverWrittenOver();
};

void TestNetworkOptions::keptBetweenRunsAndPrivate()
{
    TTestPlatformRoot root;
    const QString file = root.Path() + QStringLiteral("/network.json");
    {
        // Destroyed at the end of the block, so the instance below sees only what reached the
        // file.
        TNetworkOptions options(file);
        QVERIFY(options.SetProxy({2, "proxy.example", 3128, "user", "s\xe9\x63ret"}));
        QVERIFY(options.SetConnectionMode(2));
        QVERIFY(options.SetNetType(5));
        QVERIFY(options.SetManualPort(4000));
    }
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    // Neither read nor write is allowed to group or others.
    QVERIFY(!(QFile::permissions(file) & others)); // it holds the proxy password

    const TNetworkOptions options(file);
    QCOMPARE(options.Proxy().Address, QByteArray("proxy.example"));
    QCOMPARE(options.Proxy().Port, uint16_t(3128));
    QCOMPARE(options.Proxy().Password, QByteArray("s\xe9\x63ret"));
    QCOMPARE(options.ConnectionMode(), 2);
    QCOMPARE(options.NetType(), 5);
    QCOMPARE(options.ManualPort(), uint16_t(4000));
}

void TestNetworkOptions::outOfRangeValuesAreRefused()
{
    TTestPlatformRoot root;
    TNetworkOptions options(root.Path() + QStringLiteral("/network.json"));
    QVERIFY(!options.SetConnectionMode(-1));
    // One past MaxConnectionMode is refused, as is -1 below the range.
    QVERIFY(!options.SetConnectionMode(TNetworkOptions::MaxConnectionMode + 1));
    // Net type 6 is refused, while 5 is accepted in the first test.
    QVERIFY(!options.SetNetType(6));
    // A proxy address of 256 bytes is refused, and the empty address read back shows that nothing
    // of the proxy was kept.
    QVERIFY(!options.SetProxy({1, QByteArray(256, 'a'), 80, {}, {}}));
    QCOMPARE(options.Proxy().Address, QByteArray());
    QCOMPARE(options.NetType(), 0);
}

void TestNetworkOptions::unreadableFileIsNeverWrittenOver()
{
    TTestPlatformRoot root;
    const QString file = root.Path() + QStringLiteral("/network.json");
    QVERIFY(TNetworkOptions(file).SetManualPort(4000));
    QFile stored(file);
    QVERIFY(stored.open(QIODevice::ReadOnly));
    const QByteArray before = stored.readAll();
    stored.close();

    std::unique_ptr<TNetworkOptions> options;
    {
        // The instance is built while no descriptors are free, so its first read of the file
        // fails.
        TNoFreeDescriptors exhausted;
        options = std::make_unique<TNetworkOptions>(file);
    }
    // The change is refused, the file's bytes stay as before, and a new instance still reads port
    // 4000.
    QVERIFY(!options->SetNetType(5));
    QVERIFY(stored.open(QIODevice::ReadOnly));
    QCOMPARE(stored.readAll(), before);
    QCOMPARE(TNetworkOptions(file).ManualPort(), uint16_t(4000));
}

QTEST_GUILESS_MAIN(TestNetworkOptions)
#include "tst_networkoptions.moc"
