/*
 * Runs the network wizard: the user picks a line kind, then the wizard runs the network test
 * through the global NetTestForm and, on failure, works down a chain of connection types before
 * offering a manual proxy. Four stacked pages (kind, testing, proxy type, proxy details) share one
 * Back, Next and Cancel row; Attempt holds the step that Next runs through WizardStep, and each
 * step and TestFinished set it for the next one. TestFinished takes a test's end state, and
 * TestPending, AutoMode, AskedOnce, Optimize and ProxyStage decide whether it advances, asks the
 * user or finishes. The engine settings read at construction are kept in SavedSettings and written
 * back on cancel or when finishing in the proxy stage, and done lets the settings window re-read
 * the engine.
 */
#include "NetworkWizard.h"

#include "NetTest.h"
#include "NetworkSettings.h"
#include "ProxyFields.h"
#include "startup/StartupValues.h"
#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>

TNetWizForm* NetWizForm = nullptr;

namespace {

constexpr int UnknownKind = 0; // the engine's type before any was chosen

// Adds a radio button at the fixed left edge to Group under Id, the value that checkedId and
// idClicked report for it.
QRadioButton* Choice(QButtonGroup* Group, int Id, QWidget* Parent, int Top)
{
    auto button = Placed<QRadioButton>(Parent, {16, Top, 297, 20});
    Group->addButton(button, Id);
    return button;
}

QLineEdit* DetailEdit(QWidget* Parent, int Top)
{
    return NewProxyTextEdit(Parent, {84, Top, 237, 23});
}

} // namespace

TNetWizForm::TNetWizForm(QWidget* Owner, TKrCore& KrCore, bool FirstRun)
    : QDialog(Owner), Pages(new QStackedWidget(this)), FKrCore(KrCore)
{
    setFixedSize(Scaled(QSize(ClientWidth, ClientHeight)));
    Pages->setGeometry(Scaled(QRect(4, 4, 329, 201)));
    // Each call appends a page, so pages take their indexes in creation order, and the TPage
    // values passed to ShowPage must follow that order.
    const auto page = [this] {
        auto widget = new QWidget(Pages);
        Pages->addWidget(widget);
        return widget;
    };

    QWidget* kind = page();
    KindLabel = PlacedTextLabel(kind, {8, 8, 313, 56});
    KindGroup = new QButtonGroup(this);
    // The hidden Unknown and T1 buttons share the places of Dial-up and Other; they give engine
    // types 0 and 4 a button in the group.
    UnknownButton = Choice(KindGroup, UnknownKind, kind, 68);
    DialUpButton = Choice(KindGroup, 1, kind, 68);
    DSLButton = Choice(KindGroup, 2, kind, 90);
    CableButton = Choice(KindGroup, 3, kind, 112);
    T1Button = Choice(KindGroup, 4, kind, 134);
    OtherButton = Choice(KindGroup, 5, kind, 134);
    UnknownButton->hide();
    T1Button->hide();
    DSLButton->setChecked(true);
    ReadyLabel = PlacedTextLabel(kind, {8, 158, 313, 40});

    QWidget* testing = page();
    TestingLabel = PlacedTextLabel(testing, {8, 8, 313, 56});
    NetTestBar = Placed<QProgressBar>(testing, {8, 76, 260, 18});
    NetTestBar->setRange(0, 100);
    NetTestBar->setTextVisible(false);
    ProgressLabel = PlacedTextLabel(testing, {276, 76, 45, 18});
    NetTestLabel = PlacedTextLabel(testing, {8, 104, 313, 16});
    ResLabel1 = PlacedTextLabel(testing, {8, 128, 313, 64});

    QWidget* proxyType = page();
    ProxyTypeLabel = PlacedTextLabel(proxyType, {8, 8, 313, 100});
    ProxyTypeGroup = new QButtonGroup(this);
    HttpProxyButton = Choice(ProxyTypeGroup, pkHttp, proxyType, 112);
    Socks4Button = Choice(ProxyTypeGroup, pkSocks4, proxyType, 134);
    Socks5Button = Choice(ProxyTypeGroup, pkSocks5, proxyType, 156);
    HttpProxyButton->setChecked(true);

    QWidget* details = page();
    DetailsLabel = PlacedTextLabel(details, {8, 8, 313, 18});
    constexpr int addressTop = 32;
    constexpr int portTop = 60;
    constexpr int userTop = 88;
    constexpr int passwordTop = 116;
    AddressEdit = DetailEdit(details, addressTop);
    PortEdit = Placed<TPortEdit>(details, {84, portTop, 60, 23});
    UserEdit = DetailEdit(details, userTop);
    PasswordEdit = DetailEdit(details, passwordTop);
    PasswordEdit->setEchoMode(QLineEdit::Password);
    const auto detailLabel = [details](QWidget* Buddy, int Top) {
        QLabel* label = PlacedTextLabel(details, {8, Top + 2, 72, 21});
        label->setBuddy(Buddy);
        return label;
    };
    HostLabel = detailLabel(AddressEdit, addressTop);
    PortLabel = detailLabel(PortEdit, portTop);
    UserLabel = detailLabel(UserEdit, userTop);
    PasswordLabel = detailLabel(PasswordEdit, passwordTop);
    TestButton = Placed<QPushButton>(details, {246, 150, 75, 25});

    BackButton = new QPushButton(this);
    NextButton = new QPushButton(this);
    CancelButton = new QPushButton(this);
    BackButton->setGeometry(Scaled(QRect(90, 212, 78, 25)));
    NextButton->setGeometry(Scaled(QRect(172, 212, 78, 25)));
    CancelButton->setGeometry(Scaled(QRect(254, 212, 78, 25)));
    NextButton->setDefault(true);

    // A click updates ConnectionKind; the constructor also sets it once from the checked button
    // further down.
    connect(KindGroup, &QButtonGroup::idClicked, this, [this](int Kind) { ConnectionKind = Kind; });
    connect(NextButton, &QPushButton::clicked, this, &TNetWizForm::NextButtonClick);
    connect(BackButton, &QPushButton::clicked, this, &TNetWizForm::BackButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TNetWizForm::CancelButtonClick);
    connect(TestButton, &QPushButton::clicked, this, &TNetWizForm::TestButtonClick);

    Localize();
    // On a first run the wizard tests without asking and confirms a cancel.
    AutoMode = ConfirmCancel = FirstRun;
    ShowWizardProgress(0);
    BackButton->setEnabled(false);
    ShowPage(pgConnectionKind);
    // A type the user never chose keeps the layout's broadband choice: today's lines are
    // rarely dial-up, and the dial-up bandwidth would spoil every call on them.
    const int keptKind = FKrCore.GetNetType();
    // button() returns null for a type with no button, which leaves DSL checked like type 0 does;
    // type 4 checks the hidden T1 button and is kept.
    if (QAbstractButton* kept = KindGroup->button(keptKind); kept && keptKind != UnknownKind)
        kept->setChecked(true);
    // The kind used is the kind shown, also when the engine's type was pre-selected.
    ConnectionKind = KindGroup->checkedId();
    // Proxy settings and connection type are read into FPOptions before the copy, so a restore
    // puts back what the engine held.
    FKrCore.ReadProxySettings();
    FKrCore.ReadConnectionType();
    SavedSettings.Assign(FKrCore.FPOptions);
    NetWizForm = this;
}

TNetWizForm::~TNetWizForm()
{
    if (NetWizForm == this)
        NetWizForm = nullptr;
}

void TNetWizForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55275));
    KindLabel->setText(LoadLocalizedString(55276));
    int id = 55277;
    // The captions take consecutive string ids, 55277 to 55282, in this button order.
    for (QRadioButton* button :
         {UnknownButton, DialUpButton, DSLButton, CableButton, T1Button, OtherButton})
        button->setText(LoadLocalizedString(id++));
    ReadyLabel->setText(LoadLocalizedString(55283));
    TestingLabel->setText(LoadLocalizedString(55284));
    NetTestLabel->setText(LoadLocalizedString(55253));
    ProxyTypeLabel->setText(LoadLocalizedString(55285));
    HttpProxyButton->setText(LoadLocalizedString(55242));
    Socks4Button->setText(LoadLocalizedString(55243));
    Socks5Button->setText(LoadLocalizedString(55244));
    DetailsLabel->setText(LoadLocalizedString(55286));
    HostLabel->setText(LoadLocalizedString(55237));
    PortLabel->setText(LoadLocalizedString(55238));
    UserLabel->setText(LoadLocalizedString(55240));
    PasswordLabel->setText(LoadLocalizedString(55241));
    TestButton->setText(LoadLocalizedString(55287));
    BackButton->setText(LoadLocalizedString(55288));
    // Re-applies the Next caption and the last test result, suffix included, in the new language.
    SetNextCaption(FFinishCaption);
    CancelButton->setText(LoadLocalizedString(55214));
    if (FTestResultId != 0)
        ShowTestResult(FTestResultId, FTestResultSuffix);
}

void TNetWizForm::ShowTestResult(int TextId, const QString& Suffix)
{
    FTestResultId = TextId;
    FTestResultSuffix = Suffix;
    ResLabel1->setText(LoadLocalizedString(TextId) + Suffix);
}

void TNetWizForm::ShowPage(TPage Page)
{
    Pages->setCurrentIndex(Page);
}

void TNetWizForm::SetNextCaption(bool Finish)
{
    FFinishCaption = Finish;
    NextButton->setText(LoadLocalizedString(Finish ? 55290 : 55289));
}

void TNetWizForm::WriteConnectionType(TProxyMode Mode)
{
    FKrCore.FPOptions.ConnectionType = Mode;
    FKrCore.WriteConnectionType();
}

void TNetWizForm::RestoreSavedSettings()
{
    FKrCore.FPOptions.Assign(SavedSettings);
    FKrCore.WriteProxySettings();
    FKrCore.WriteConnectionType();
}

void TNetWizForm::SetWaitCursor(bool On)
{
    if (On) {
        setCursor(Qt::WaitCursor);
        CancelButton->setCursor(Qt::ArrowCursor);
    } else {
        unsetCursor();
        CancelButton->unsetCursor();
    }
}

bool TNetWizForm::Ask(int TextId)
{
    return TKrMessageDlg(this).MessageDlg(LoadLocalizedString(TextId), mtConfirmation,
                                          mbYes | mbNo) == mrYes;
}

void TNetWizForm::ShowWizardProgress(int Percent)
{
    // Values outside 0 to 100 leave the bar and the label unchanged.
    if (Percent < 0 || Percent > 100)
        return;
    NetTestBar->setValue(Percent);
    ProgressLabel->setText(QStringLiteral("%1%").arg(Percent));
}

// ---- Steps ----------------------------------------------------------------------

void TNetWizForm::WizardStep(int Step)
{
    switch (Step) {
    case 0:
        // ProxyStage is still set when the automatic attempts failed and no test has succeeded
        // since; the settings read at construction then go back before the wizard closes.
        if (ProxyStage)
            RestoreSavedSettings();
        done(mrOk);
        break;
    case 2: {
        // Attempt 2 marks the first, automatic test; TestFinished counts on from it after a
        // failure.
        Attempt = 2;
        const int bandwidth = ConnectionKind == 1 ? 40 : 60; // dial-up lines get less
        FKrCore.SetOutBandwidth(bandwidth);
        FKrCore.SetInBandwidth(bandwidth);
        FKrCore.SetNetType(ConnectionKind);
        ShowPage(pgTesting);
        NextButton->setEnabled(false);
        // Without AutoMode or Optimize the test runs over the connection type the engine already
        // has.
        if (AutoMode || Optimize)
            WriteConnectionType(pmDirect);
        StartWizardTest();
        break;
    }
    case 3:
    case 4:
        Attempt = Step;
        ShowPage(pgTesting);
        // Step 3 tests over the HTTP tunnel, step 4 over the system's options.
        WriteConnectionType(Step == 3 ? pmHttpTunnel : pmSystemOptions);
        StartWizardTest();
        break;
    case 5:
        ShowPage(pgProxyType);
        NextButton->setEnabled(true);
        BackButton->setEnabled(true);
        // Next then runs step 6, the proxy details.
        Attempt = 6;
        break;
    case 6: {
        ShowPage(pgProxyDetails);
        const TFPSettings& options = FKrCore.FPOptions;
        const int kind = ProxyTypeGroup->checkedId();
        const bool credentials = kind != pkSocks4; // SOCKS 4 knows no password
        for (QWidget* control :
             std::initializer_list<QWidget*>{UserLabel, UserEdit, PasswordLabel, PasswordEdit})
            control->setVisible(credentials);
        if (credentials) {
            UserEdit->setText(options.UserName);
            PasswordEdit->setText(options.Password);
        }
        // The kind's default port shows unless the stored port is nonzero; a stored 0 keeps the
        // default.
        PortEdit->setText(QString::number(DefaultProxyPort(kind)));
        if (options.Port != 0)
            PortEdit->setText(QString::number(options.Port));
        AddressEdit->setText(options.Address);
        SetNextCaption(true);
        BackButton->setEnabled(true); // so that its way back to the proxy types can be taken
        // Next then runs step 7: ApplyManualProxy, then step 0.
        Attempt = 7;
        break;
    }
    case 7:
        ApplyManualProxy();
        WizardStep(0);
        break;
    default:
        break;
    }
}

void TNetWizForm::StartWizardTest()
{
    // Only Attempt 2 and 3 show the bare testing text here; for steps 3 and 4 TestFinished then
    // replaces it with a suffixed one.
    if (Attempt <= 3)
        ShowTestResult(55291);
    if (!NetTestForm)
        return;
    // Its final message must not pass for the result of the test started next.
    NetTestForm->StopTest(TNetTestForm::StopWaitMs);
    // TestFinished ignores every test end while this is unset.
    TestPending = true;
    NetTestForm->StartStopButtonClick();
    SetWaitCursor(true);
}

void TNetWizForm::TestFinished(int State)
{
    if (!TestPending)
        return;
    SetWaitCursor(false);
    if (State == KR_BWT_DONE) {
        ProxyStage = false;
        NextButton->setEnabled(true);
        ShowTestResult(55292);
        if (MainWindowClosing)
            return; // no questions before the main window is up
        // Steps 2 to 4 are the automatic attempts; a success after the Test button (Attempt 7)
        // finishes at once.
        const bool automaticAttempt = Attempt >= 2 && Attempt <= 4;
        // When a non-direct type worked and the user was never asked, the wizard offers a retest
        // over the direct connection: step 2 with Optimize writes pmDirect first, and that test's
        // success then finishes, as the type is direct.
        if (AutoMode || !automaticAttempt || FKrCore.ReadConnectionType() == pmDirect || AskedOnce)
            FinishWizard();
        else if (Ask(55295)) {
            Optimize = true;
            WizardStep(2);
        } else {
            FinishWizard();
        }
        return;
    }

    // Traced in AutoMode: step 2 fails, Attempt 3 tests the HTTP tunnel with text suffix "."; that
    // fails, Attempt 4 tests system options with ".."; that fails, Attempt 5 opens the proxy types
    // with 55293. A failure at any later Attempt, such as 7 after the Test button, takes the last
    // branch with 55294.
    if (AutoMode || Attempt != 2 || AskedOnce) {
        ++Attempt;
        if (Attempt == 3 || Attempt == 4) {
            WizardStep(Attempt);
            ShowTestResult(55291, Attempt == 3 ? QStringLiteral(".") : QStringLiteral(".."));
        } else if (Attempt == 5) {
            ProxyStage = true;
            WizardStep(5);
            ShowTestResult(55293);
        } else {
            ProxyStage = true;
            ShowTestResult(55294);
            WizardStep(5);
        }
        return;
    }
    // Only a first failure of step 2 outside AutoMode gets here: the user picks a direct retest or
    // leaving, and later failures take the chain above.
    AutoMode = false;
    AskedOnce = true;
    if (Ask(55296)) {
        Optimize = true;
        WizardStep(2);
    } else {
        done(mrCancel);
    }
}

void TNetWizForm::FinishWizard()
{
    SetNextCaption(true);
    BackButton->setEnabled(false);
    // Attempt 0 makes the next Next run step 0, which closes the wizard with mrOk.
    Attempt = 0;
    SetWaitCursor(false);
}

void TNetWizForm::ApplyManualProxy()
{
    // Without an address nothing is written, not even the manual connection type.
    if (AddressEdit->text().isEmpty())
        return;
    TFPSettings& options = FKrCore.FPOptions;
    options.ProxyType = ProxyTypeGroup->checkedId();
    options.Address = AddressEdit->text();
    options.Port = PortEdit->Port();
    options.UserName = UserEdit->text();
    options.Password = PasswordEdit->text();
    FKrCore.WriteProxySettings();
    WriteConnectionType(pmManual);
}

// ---- Buttons ----------------------------------------------------------------------

void TNetWizForm::NextButtonClick()
{
    // Next runs the step stored in Attempt; the steps that allow going back enable Back again.
    BackButton->setEnabled(false);
    WizardStep(Attempt);
}

void TNetWizForm::BackButtonClick()
{
    // Each page sets Attempt to the step that reopens the page after it, so Next repeats that
    // step.
    switch (Pages->currentIndex()) {
    case pgTesting:
        ShowPage(pgConnectionKind);
        Attempt = 2;
        BackButton->setEnabled(false);
        break;
    case pgProxyType:
        ShowPage(pgTesting);
        Attempt = 5; // Next shows the proxy types again
        break;
    case pgProxyDetails:
        ShowPage(pgProxyType);
        SetNextCaption(false);
        Attempt = 6;
        break;
    default:
        break;
    }
}

void TNetWizForm::TestButtonClick()
{
    const QString host = AddressEdit->text();
    // An empty address or a lone space is refused; step 6 then refills every field from the stored
    // options, replacing what was typed.
    if (host.isEmpty() || host == QLatin1String(" ")) {
        TKrMessageDlg(this).MessageDlg(LoadLocalizedString(55248), mtWarning, mbOK);
        WizardStep(6);
        return;
    }
    ShowTestResult(55291);
    SetNextCaption(false);
    BackButton->setEnabled(false);
    ShowPage(pgTesting);
    // The proxy is written before the test so the test goes through it; Attempt stays 7, so a
    // success finishes and a failure returns to the proxy types.
    ApplyManualProxy();
    StartWizardTest();
}

void TNetWizForm::CancelButtonClick()
{
    // ConfirmCancel, set on a first run, asks first; No keeps the wizard open.
    if (ConfirmCancel && !Ask(55297))
        return;
    RestoreSavedSettings();
    done(mrCancel);
}

void TNetWizForm::reject()
{
    // Escape and the window frame take the same path, confirmation and restore included.
    CancelButtonClick();
}

void TNetWizForm::done(int Result)
{
    // Stops any running test without waiting, then lets the settings window re-read the engine;
    // since the caller is the wizard, that window's FChanged mark is kept.
    if (NetTestForm)
        NetTestForm->StopTest();
    QDialog::done(Result);
    if (NetworkForm)
        NetworkForm->RefreshConnectionState(this);
}
