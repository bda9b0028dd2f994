/*
 * Runs the network settings window: its check boxes mirror the engine's connection settings, edits
 * mark the window as changed, and ApplyNetworkSettings writes them back on OK or Apply, or at once
 * when the direct connection is checked again. FChanged and FDefaultServerChanged hold what
 * changed since the last refresh or apply; RefreshConnectionState re-reads the engine and clears
 * FChanged only when this window itself asks. The result boxes show the engine's last recorded
 * bandwidth test, judged with TNetTestForm's static helpers and shown with a quality icon. The
 * test and the wizard open through the global NetTestForm and MainForm, and NetworkForm lets other
 * windows ask this one to refresh.
 */
#include "NetworkSettings.h"

#include "FPSettings.h"
#include "NetTest.h"
#include "engine/KrClient.h"
#include "mainwindow/ImageLists.h"
#include "mainwindow/MainScreen.h"
#include "ui/Placed.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <cmath>

// Set by the constructor and cleared only by the destructor of the window it points to.
TNetworkForm* NetworkForm = nullptr;

TNetworkForm::TNetworkForm(TKrCore& KrCore, QWidget* Parent)
    : QDialog(Parent), TeGroupBox3(new QGroupBox(this)), TeCheckBox1(new QCheckBox(TeGroupBox3)),
      Adv2Button(Placed<QPushButton>(TeGroupBox3, {310, 20, 80, 25})),
      TeGroupBox1(new QGroupBox(this)), TeGroupBox4(new QGroupBox(TeGroupBox1)),
      TeLabel4(Placed<QLabel>(TeGroupBox4, {8, 22, 174, 18})),
      TeLabel7(PlacedTextLabel(TeGroupBox4, {8, 46, 136, 96})),
      QImage(Placed<QLabel>(TeGroupBox4, {150, 46, 32, 20})),
      TeGroupBox5(new QGroupBox(TeGroupBox1)),
      TeLabel1(Placed<QLabel>(TeGroupBox5, {8, 22, 170, 18})),
      TeLabel2(Placed<QLabel>(TeGroupBox5, {8, 46, 170, 18})),
      TeLabel5(Placed<QLabel>(TeGroupBox5, {8, 70, 170, 18})),
      NetTestButton(Placed<QPushButton>(TeGroupBox1, {8, 180, 120, 27})),
      WizardButton(Placed<QPushButton>(TeGroupBox1, {270, 180, 120, 27})),
      OkButton(Placed<QPushButton>(this, {160, 326, 78, 25})),
      ApplyButton(Placed<QPushButton>(this, {244, 326, 78, 25})),
      CancelButton(Placed<QPushButton>(this, {328, 326, 78, 25})), TeGroupBox2(new QGroupBox(this)),
      DefSrvBox(new QCheckBox(TeGroupBox2)), DirectCon(new QCheckBox(TeGroupBox2)), FKrCore(KrCore),
      FQualityList(MakeQualityImages())
{
    setFixedSize(Scaled(QSize(ClientWidth, ClientHeight)));
    TeGroupBox3->setGeometry(Scaled(QRect(8, 8, 398, 56)));
    TeCheckBox1->setGeometry(Scaled(QRect(12, 24, 200, 20)));
    // Set before the handlers are connected, so it marks no change and applies nothing.
    TeCheckBox1->setChecked(true);
    Adv2Button->setEnabled(false);
    TeGroupBox1->setGeometry(Scaled(QRect(8, 72, 398, 244)));
    TeGroupBox4->setGeometry(Scaled(QRect(8, 20, 190, 150)));
    TeGroupBox5->setGeometry(Scaled(QRect(204, 20, 186, 150)));
    WizardButton->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon));
    OkButton->setDefault(true);
    ApplyButton->setEnabled(false);
    TeGroupBox2->hide();

    connect(TeCheckBox1, &QCheckBox::toggled, this, &TNetworkForm::TeCheckBox1Click);
    // A toggle, by the user or by RefreshConnectionState, is what lets ApplyNetworkSettings switch
    // to the default server.
    connect(DefSrvBox, &QCheckBox::toggled, this, [this] {
        SetChanged();
        FDefaultServerChanged = true;
    });
    connect(DirectCon, &QCheckBox::toggled, this, &TNetworkForm::SetChanged);
    connect(Adv2Button, &QPushButton::clicked, this, &TNetworkForm::Adv2ButtonClick);
    connect(NetTestButton, &QPushButton::clicked, this, &TNetworkForm::NetTestButtonClick);
    connect(WizardButton, &QPushButton::clicked, this, &TNetworkForm::WizardButtonClick);
    connect(OkButton, &QPushButton::clicked, this, &TNetworkForm::OkButtonClick);
    connect(ApplyButton, &QPushButton::clicked, this, &TNetworkForm::ApplyButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TNetworkForm::reject);
    Localize();
    NetworkForm = this;
}

TNetworkForm::~TNetworkForm()
{
    if (NetworkForm == this)
        NetworkForm = nullptr;
}

void TNetworkForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55249));
    TeGroupBox3->setTitle(LoadLocalizedString(55250));
    TeCheckBox1->setText(LoadLocalizedString(55251));
    Adv2Button->setText(LoadLocalizedString(55252));
    TeGroupBox1->setTitle(LoadLocalizedString(55253));
    TeGroupBox4->setTitle(LoadLocalizedString(55254));
    TeGroupBox5->setTitle(LoadLocalizedString(55256));
    NetTestButton->setText(LoadLocalizedString(55253));
    WizardButton->setText(LoadLocalizedString(55260));
    OkButton->setText(LoadLocalizedString(55213));
    ApplyButton->setText(LoadLocalizedString(55246));
    CancelButton->setText(LoadLocalizedString(55214));
    TeGroupBox2->setTitle(LoadLocalizedString(55261));
    DefSrvBox->setText(LoadLocalizedString(55262));
    DirectCon->setText(LoadLocalizedString(55263));
    // The result labels hold localized captions and verdicts, so they are rebuilt in the new
    // language.
    ShowLastTestResult();
}

void TNetworkForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // Spontaneous shows come from the window system; only a show by the program re-reads the
    // engine, which would also drop unapplied edits.
    if (Event->spontaneous())
        return;
    RefreshConnectionState(this);
    ShowLastTestResult();
}

void TNetworkForm::SetChanged()
{
    FChanged = true;
    ApplyButton->setEnabled(true);
}

void TNetworkForm::RefreshConnectionState(QWidget* Caller)
{
    // A null caller refreshes nothing.
    if (!Caller)
        return;
    // setChecked below emits toggled whenever the state changes, so the connected handlers may set
    // this and FChanged again, and TeCheckBox1 turning checked even applies at once through
    // TeCheckBox1Click.
    FDefaultServerChanged = false;
    if (FKrCore.DefaultServerExist()) {
        DefSrvBox->setEnabled(true);
        // Checked only when both the current server and the port match the engine's defaults.
        DefSrvBox->setChecked(FKrCore.CurrentServer() == FKrCore.DefaultServer() &&
                              FKrCore.CurrentPort() == FKrCore.DefaultPort());
    } else {
        DefSrvBox->setChecked(false);
        DefSrvBox->setEnabled(false);
    }
    DirectCon->setChecked(FKrCore.DisableDirect());
    if (FKrCore.ReadConnectionType() == pmDirect) {
        TeCheckBox1->setChecked(true);
        Adv2Button->setEnabled(false);
    } else {
        TeCheckBox1->setChecked(false);
        // The proxy button follows the window's own enabled state.
        Adv2Button->setEnabled(isEnabled());
    }
    // Boxes that only caught up with the engine are no change of the user's.
    if (Caller == this) {
        // For other callers the marks set by the handlers stay, so a later OK or Apply writes the
        // boxes back.
        ApplyButton->setEnabled(false);
        FChanged = false;
    }
}

void TNetworkForm::TeCheckBox1Click()
{
    SetChanged();
    if (!TeCheckBox1->isChecked()) {
        Adv2Button->setEnabled(true);
        return;
    }
    // Going back to the direct connection takes effect at once.
    Adv2Button->setEnabled(false);
    ApplyButtonClick();
    ApplyButton->setEnabled(true);
}

void TNetworkForm::ApplyNetworkSettings()
{
    // Nothing is written unless a box changed since the last apply or a refresh by this window.
    if (!FChanged)
        return;
    FKrCore.SetDisableDirect(DirectCon->isChecked());
    // Selected only when the box is checked and was toggled since the last refresh, so a
    // connection already on the default keeps its port.
    if (DefSrvBox->isChecked() && FDefaultServerChanged) {
        FKrCore.SelectDefaultServer();
        FKrCore.ResetPort();
        FDefaultServerChanged = false;
    }
    // An unchecked box writes no connection type here.
    if (TeCheckBox1->isChecked()) {
        FKrCore.FPOptions.ConnectionType = pmDirect;
        FKrCore.WriteConnectionType();
    }
    FChanged = false;
}

void TNetworkForm::OkButtonClick()
{
    ApplyNetworkSettings();
    accept();
}

void TNetworkForm::ApplyButtonClick()
{
    ApplyNetworkSettings();
    ApplyButton->setEnabled(false);
}

void TNetworkForm::Adv2ButtonClick()
{
    // Marked as changed before the dialog runs, so OK or Apply afterwards writes the boxes even if
    // the dialog changed nothing.
    SetChanged();
    RunProxySettings(this, FKrCore);
}

void TNetworkForm::NetTestButtonClick()
{
    // Runs the test window modally; nothing happens while it is shown or when there is none.
    if (NetTestForm && !NetTestForm->isVisible())
        NetTestForm->exec();
}

void TNetworkForm::WizardButtonClick()
{
    if (MainForm)
        MainForm->RunNetworkWizard();
}

void TNetworkForm::ShowQuality(int Index)
{
    FQualityIndex = Index;
    // QList::value gives an empty icon for an index outside the list, so the label then shows an
    // empty pixmap.
    QImage->setPixmap(FQualityList.value(Index).pixmap(32, 20));
}

void TNetworkForm::ShowLastTestResult()
{
    // Every label first returns to its bare caption, so no value of an earlier result stays when
    // this one lacks it.
    TeLabel4->setText(LoadLocalizedString(55255));
    TeLabel1->setText(LoadLocalizedString(55257));
    TeLabel2->setText(LoadLocalizedString(55258));
    TeLabel5->setText(LoadLocalizedString(55259));
    TeLabel7->clear();
    TBandwidthTestResult result{};
    FKrCore.GetBandwidthTestResult(result, 0);
    const QString date = EngineText(result.Text, sizeof result.Text);
    // An empty date means no test was recorded: icon 5, untested.
    if (date.isEmpty()) {
        ShowQuality(5);
        TeLabel7->setText(LoadLocalizedString(55264));
        return;
    }
    TeLabel4->setText(TNetTestForm::LabelText(55255, date));
    // A result with no input rate counts as failed: icon 4.
    if (result.InBytesPerSecond == 0) {
        ShowQuality(4);
        TeLabel7->setText(LoadLocalizedString(55273));
        return;
    }
    // The verdict goes by the whole numbers shown.
    const auto wholeKbps = [](float BytesPerSecond) {
        // A rate under one byte per second counts as 0; any other is truncated, so 63.9 kbit/s is
        // shown and judged as 63.
        return TNetTestForm::HasWholePart(BytesPerSecond)
                   ? qint64(std::trunc(TNetTestForm::RateKbps(BytesPerSecond)))
                   : 0;
    };
    const qint64 in = wholeKbps(result.InBytesPerSecond);
    const qint64 out = wholeKbps(result.OutBytesPerSecond);
    // A rate without a whole byte per second keeps its bare caption, yet enters the verdict as 0.
    if (TNetTestForm::HasWholePart(result.InBytesPerSecond))
        TeLabel1->setText(
            TNetTestForm::LabelText(55257, QString::number(in) + LoadLocalizedString(55123)));
    if (TNetTestForm::HasWholePart(result.OutBytesPerSecond))
        TeLabel2->setText(
            TNetTestForm::LabelText(55258, QString::number(out) + LoadLocalizedString(55123)));
    QString verdict;
    int speedClass = 0;
    // For combinations ClassifySpeed doesn't cover, the verdict stays empty and the class 0.
    TNetTestForm::ClassifySpeed(double(in), double(out), verdict, speedClass);
    // Class to icon: 0 poor gives 4, 1 good gives 0, 2 acceptable gives 2.
    static constexpr int IconOfClass[] = {4, 0, 2};
    ShowQuality(IconOfClass[speedClass]);
    TeLabel7->setText(verdict);
    // The latency in milliseconds goes into the localized template 55265.
    TeLabel5->setText(TNetTestForm::LabelText(
        55259, FormatText(LoadLocalizedString(55265),
                          {QString::number(TNetTestForm::PredictLatency(result))})));
}
