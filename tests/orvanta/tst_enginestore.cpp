// The engine's settings store never writes over a file it could not read, and
// never keeps a change that its file could not take.
#include "EngineStore.h"
#include "TestSupport.h"
#include "platform/JsonFile.h"

#include <QFile>
#include <QTest>

namespace {

const QString Branch = QStringLiteral("Orvanta\\Tavrilo");

// Builds a string variant that the caller owns and must release with KrVariantClear, which each
// test does with its variants before returning.
KrVariant Text(const char* Value)
{
    KrVariant variant;
    KrVariantInit(&variant);
    KrVariantSetString(&variant, Value);
    return variant;
}

// Returns the setting as text, or an empty array when the read fails or the stored value is not a
// string. The variant is cleared on every path, so nothing it allocated outlives the call.
QByteArray ReadSetting(const TEngineStore& Store, const char* Name)
{
    KrVariant value;
    KrVariantInit(&value);
    const QByteArray text =
        Store.ReadSetting(QLatin1String(Name), &value) && value.Type == KrVtString
            ? QByteArray(value.Value.String)
            : QByteArray();
    KrVariantClear(&value);
    return text;
}

// Gives an empty array when the file cannot be opened, which is why the test checks that the saved
// file is not empty before it compares bytes.
QByteArray FileBytes(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestEngineStore : public QObject
{
    Q_OBJECT
private slots:
    void init() { FRoot = std::make_unique<TTestPlatformRoot>(); }
    void cleanup() { FRoot.reset(); }

    void unreadableFileIsNeverWrittenOver();
    void changeTheFileCannotTakeIsUndone();

private:
    std::unique_ptr<TTestPlatformRoot> FRoot;
};

void TestEngineStore::unreadableFileIsNeverWrittenOver()
{
    KrVariant locale = Text("de");
    // A history table of KR_HISTORY_ENTRIES entries of KR_HISTORY_ENTRY_SIZE bytes, all zero
    // except a name at the start. That makes it differ from the all-zero table the second store
    // tries to write.
    QByteArray history(KR_HISTORY_ENTRIES * KR_HISTORY_ENTRY_SIZE, '\0');
    history.replace(0, 5, "alice");
    {
        // This store lives only inside the block, so the file's bytes are read only after it is
        // gone.
        TEngineStore store(Branch);
        QVERIFY(store.WriteSetting(QStringLiteral("Locale"), locale));
        QVERIFY(store.SetHistory(history));
    }
    const QString file = TEngineStore(Branch).FileName();
    const QByteArray before = FileBytes(file);
    QVERIFY(!before.isEmpty());

    std::unique_ptr<TEngineStore> store;
    {
        // The store is built while no descriptors are free, so its first read of the file fails.
        // Each write through it must then be refused.
        TNoFreeDescriptors exhausted;
        store = std::make_unique<TEngineStore>(Branch);
    }
    // The run saw presets; what it writes back must not replace the stored values.
    KrVariant other = Text("fr");
    QVERIFY(!store->WriteSetting(QStringLiteral("Locale"), other));
    QVERIFY(!store->SetHistory(QByteArray(history.size(), '\0')));
    QVERIFY(!store->SetSkinName("Dark"));
    QCOMPARE(FileBytes(file), before);
    QCOMPARE(ReadSetting(*store, "Locale"), QByteArray("fr")); // kept for this run
    QCOMPARE(store->SkinName(), QByteArray("Dark"));

    // The next start reads the file again.
    const TEngineStore next(Branch);
    QCOMPARE(ReadSetting(next, "Locale"), QByteArray("de"));
    QCOMPARE(next.History(), history);
    KrVariantClear(&locale);
    KrVariantClear(&other);
}

void TestEngineStore::changeTheFileCannotTakeIsUndone()
{
    TEngineStore store(Branch);
    KrVariant small = Text("small");
    QVERIFY(store.WriteSetting(QStringLiteral("Name"), small));

    // A string of MaxFileSize bytes cannot fit in the file together with the rest of the settings,
    // so the write fails and the old value is put back in memory.
    const QByteArray big(TJsonFile::MaxFileSize, 'x');
    KrVariant huge = Text(big.constData());
    QVERIFY(!store.WriteSetting(QStringLiteral("Name"), huge));
    QCOMPARE(ReadSetting(store, "Name"), QByteArray("small"));
    QVERIFY(store.SetSkinName("Dark")); // later changes are saved as before
    // A new store reading the file still finds "small": the refused value never replaced it on
    // disk, even after the later save.
    QCOMPARE(ReadSetting(TEngineStore(Branch), "Name"), QByteArray("small"));
    KrVariantClear(&small);
    KrVariantClear(&huge);
}

QTEST_GUILESS_MAIN(TestEngineStore)
#include "tst_enginestore.moc"
