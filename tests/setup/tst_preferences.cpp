// The preferences dialog on the fake engine.
#include "ModalSupport.h"
#include "engine/KrCoreFixture.h"
#include "platform/Autostart.h"
#include "setup/Preferences.h"

#include <QCheckBox>
#include <QFile>
#include <QPushButton>
#include <QTest>

namespace {

// What reached the engine: settings written, properties set and the two
// option calls, in order.
QStringList Written()
{
    // Builds one entry per engine call, in log order. A setting write or property set becomes
    // "path=value". The two option calls become their function name and second argument. Every
    // other call is dropped, so one QCOMPARE checks both what was sent and its order.
    QStringList written;
    for (const TFakeCall& call : TOrvantaFake::Calls()) {
        if (call.Function == "KrProcess" &&
            (call.Operation() == KR_OP_WRITE_SETTING || call.Operation() == KR_OP_SET))
            written << QString::fromLatin1(call.Path()) + QLatin1Char('=') +
                           call.Value().toString();
        else if (call.Function == "KrForceBicubic" || call.Function == "KrSetAutologin")
            written << QString::fromLatin1(call.Function) + QLatin1Char(' ') +
                           call.Args.value(1).toString();
    }
    return written;
}

// What every apply writes, with the two options as ticked.
QStringList Applied(bool CloseToTray, bool AutoResponse)
{
    const auto flag = [](bool Value) { return QString::fromLatin1(Value ? "true" : "false"); };
    // The expected order never changes: both option calls with argument 1, then the two ticked
    // options, then AskConfirmation=false. Example: Applied(true, false) gives "CloseToTray=true"
    // and "AutoResponce=false".
    return {QStringLiteral("KrForceBicubic 1"), QStringLiteral("KrSetAutologin 1"),
            QStringLiteral("CloseToTray=") + flag(CloseToTray),
            QStringLiteral("AutoResponce=") + flag(AutoResponse),
            QStringLiteral("AskConfirmation=false")};
}

// Expected only after OK and after Applied's lines. An Apply followed by Cancel does not produce
// them.
const QStringList BandwidthsReset{QStringLiteral("Sender\\VideoQuality=60"),
                                  QStringLiteral("Protocol\\InputBandwidth=60")};

// Looks for the autostart entry on disk, so the tests see the run-at-startup box take effect
// beyond the core's own flag.
bool AutostartEntryExists()
{
    return QFile::exists(TAutostart::EntryFile(QStringLiteral("Tavrilo")));
}

} // namespace

class TestPreferences : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void showsTheStoredOptions_data();
    void showsTheStoredOptions();
    void okWritesTheOptionsAndTheFixedValues_data();
    void okWritesTheOptionsAndTheFixedValues();
    void applyThenCancelKeepsTheApplied();
    void cancelWritesNothing_data();
    void cancelWritesNothing();

private:
    // Runs the dialog and hands it to Action once open; Action closes it.
    void Run(const std::function<void(TPreferencesForm* Form)>& Action);

    // Rebuilt in init and dropped in cleanup, so every test starts with a new, logged-in core.
    std::unique_ptr<TKrCoreFixture> F;
    // Passed to RunPreferences by reference. Run expects it to be true while the dialog is up and
    // false once RunPreferences returns.
    bool FOpen = false;
};

void TestPreferences::init()
{
    F = std::make_unique<TKrCoreFixture>();
    F->Start();
    F->LogIn(); // automatic login can only be set while logged in
    // The reset comes after the login, so the call log holds only what the dialog itself sends.
    TOrvantaFake::Reset();
    FOpen = false;
}

void TestPreferences::cleanup()
{
    F.reset();
}

// The handler is registered before RunPreferences blocks. It reads FOpen while the dialog is
// shown, runs Action, and notes whether Action closed the form. If Action leaves it open, the
// handler closes it so the call returns, and closedByAction stays false.
void TestPreferences::Run(const std::function<void(TPreferencesForm* Form)>& Action)
{
    bool openMeanwhile = false;
    bool closedByAction = false;
    WhenModal([&](QWidget* Dialog) {
        if (auto form = qobject_cast<TPreferencesForm*>(Dialog)) {
            openMeanwhile = FOpen;
            Action(form);
            closedByAction = !form->isVisible();
        }
        if (Dialog->isVisible()) // the action failed half-way
            Dialog->close();
    });
    RunPreferences(nullptr, *F->Core, FOpen);
    QVERIFY(openMeanwhile);
    QVERIFY(closedByAction);
    QVERIFY(!FOpen);
}

void TestPreferences::showsTheStoredOptions_data()
{
    QTest::addColumn<QVariant>("closeToTray"); // invalid: not stored
    QTest::addColumn<QVariant>("autoResponse");
    QTest::addColumn<bool>("autostart");
    QTest::newRow("nothing stored") << QVariant() << QVariant() << false;
    QTest::newRow("all on") << QVariant(true) << QVariant(true) << true;
    // Stored numbers are shown through toBool, so 2 ticks the box and 0 leaves it clear.
    QTest::newRow("numbers") << QVariant(qint64(2)) << QVariant(qint64(0)) << false;
}

void TestPreferences::showsTheStoredOptions()
{
    QFETCH(QVariant, closeToTray);
    QFETCH(QVariant, autoResponse);
    QFETCH(bool, autostart);
    if (closeToTray.isValid())
        TOrvantaFake::SetSetting("CloseToTray", closeToTray);
    if (autoResponse.isValid())
        TOrvantaFake::SetSetting("AutoResponce", autoResponse);
    F->Core->SetRunAtStartup(autostart);
    Run([&](TPreferencesForm* Form) {
        QCOMPARE(Form->CloseToTrayBox->isChecked(), closeToTray.toBool());
        QCOMPARE(Form->AutoRespondCheck->isChecked(), autoResponse.toBool());
        QCOMPARE(Form->RunAtStartUpBox->isChecked(), autostart);
        // Loading the stored values does not count as a change, so Apply starts disabled.
        QVERIFY(!Form->ApplyButton->isEnabled());
        QVERIFY(!Form->Changed);
        Form->CancelButton->click();
    });
}

void TestPreferences::okWritesTheOptionsAndTheFixedValues_data()
{
    QTest::addColumn<bool>("tick");
    QTest::newRow("untouched") << false;
    QTest::newRow("all ticked") << true;
}

void TestPreferences::okWritesTheOptionsAndTheFixedValues()
{
    QFETCH(bool, tick);
    Run([&](TPreferencesForm* Form) {
        // Nothing is stored, so each box starts clear and one click ticks it. The "untouched" row
        // leaves all three clear.
        if (tick)
            for (QCheckBox* box :
                 {Form->AutoRespondCheck, Form->RunAtStartUpBox, Form->CloseToTrayBox})
                box->click();
        Form->OkButton->click();
    });
    // The option calls and AskConfirmation=false are written even when nothing is ticked, and the
    // two bandwidth resets follow them.
    QCOMPARE(Written(), Applied(tick, tick) + BandwidthsReset);
    QCOMPARE(F->Core->RunAtStartup(), tick);
    QCOMPARE(AutostartEntryExists(), tick);
    QVERIFY(F->Core->DisableScreenSaver);
    QVERIFY(F->Core->QualityScale());
}

void TestPreferences::applyThenCancelKeepsTheApplied()
{
    Run([](TPreferencesForm* Form) {
        Form->CloseToTrayBox->click();
        QVERIFY(Form->Changed);
        QVERIFY(Form->ApplyButton->isEnabled());
        Form->ApplyButton->click();
        // Apply writes the values, then clears Changed, which disables the button until the next
        // click.
        QVERIFY(!Form->Changed);
        QVERIFY(!Form->ApplyButton->isEnabled());
        Form->AutoRespondCheck->click(); // not applied
        Form->CancelButton->click();
    });
    // Only the applied CloseToTray change reaches the engine. The bandwidth resets are absent
    // because OK was never pressed.
    QCOMPARE(Written(), Applied(true, false));
}

void TestPreferences::cancelWritesNothing_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("Cancel") << "button";
    QTest::newRow("Escape") << "escape";
    QTest::newRow("close button") << "frame";
}

void TestPreferences::cancelWritesNothing()
{
    QFETCH(QString, way);
    Run([&](TPreferencesForm* Form) {
        // Ticks all three boxes so that any write on closing would show up in the log.
        for (QCheckBox* box : {Form->AutoRespondCheck, Form->RunAtStartUpBox, Form->CloseToTrayBox})
            box->click();
        if (way == QLatin1String("button"))
            Form->CancelButton->click();
        else if (way == QLatin1String("escape"))
            QTest::keyClick(Form, Qt::Key_Escape);
        else
            Form->close();
    });
    // Unlike OK, no way of cancelling writes anything, creates the autostart entry or sets
    // DisableScreenSaver.
    QCOMPARE(Written(), QStringList());
    QVERIFY(!F->Core->RunAtStartup());
    QVERIFY(!AutostartEntryExists());
    QVERIFY(!F->Core->DisableScreenSaver);
}

QTEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
