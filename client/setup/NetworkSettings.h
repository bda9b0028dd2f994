#pragma once

#include "startup/KrStrings.h"

#include <QDialog>
#include <QIcon>
#include <QList>

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class TKrCore;

// The user's entry to the connection: the default (direct) connection or the
// proxy dialog, the last network test's result, the network test and the
// network wizard. Lives for the whole run; the main window shows it modally.
class TNetworkForm : public QDialog, public TLocalizable
{
    Q_OBJECT
public:
    explicit TNetworkForm(TKrCore& KrCore, QWidget* Parent = nullptr);
    ~TNetworkForm() override;

    static constexpr int ClientWidth = 414;
    static constexpr int ClientHeight = 358;

    QGroupBox* TeGroupBox3; // "Firewall/Proxy"
    QCheckBox* TeCheckBox1; // "Default settings": the direct connection
    QPushButton* Adv2Button;
    QGroupBox* TeGroupBox1; // "Network Test"
    QGroupBox* TeGroupBox4; // "Result"
    QLabel* TeLabel4;       // the date
    QLabel* TeLabel7;       // the verdict
    QLabel* QImage;         // the quality icon
    QGroupBox* TeGroupBox5; // "Bandwidth"
    QLabel* TeLabel1;       // in
    QLabel* TeLabel2;       // out
    QLabel* TeLabel5;       // predicted latency
    QPushButton* NetTestButton;
    QPushButton* WizardButton;
    QPushButton* OkButton;
    QPushButton* ApplyButton;
    QPushButton* CancelButton;
    // Never shown: the server choices still follow the engine and are applied.
    QGroupBox* TeGroupBox2;
    QCheckBox* DefSrvBox;
    QCheckBox* DirectCon;

    // The quality icon shown: 0 good, 2 acceptable, 4 poor or failed, 5 untested.
    int QualityIndex() const { return FQualityIndex; }

    void Localize() override;
    // Caller: the window that asks (this window, the proxy dialog, the wizard).
    void RefreshConnectionState(QWidget* Caller);
    void ShowLastTestResult();
    void ApplyNetworkSettings();

    void OkButtonClick();
    void ApplyButtonClick();
    void Adv2ButtonClick();
    void NetTestButtonClick();
    void WizardButtonClick();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void SetChanged();
    void TeCheckBox1Click();
    void ShowQuality(int Index);

    TKrCore& FKrCore;
    bool FChanged = false;
    bool FDefaultServerChanged = false;
    QList<QIcon> FQualityList;
    int FQualityIndex = -1;
};

// The network settings window while it exists.
extern TNetworkForm* NetworkForm;
