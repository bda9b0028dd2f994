#pragma once

#include "startup/KrStrings.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class TKrCore;
class TPortEdit;

// How the engine reaches the server: directly, by HTTP tunnelling, with the
// system's proxy settings, or through a proxy the user names. Edits the
// engine component's proxy settings and hands them to the engine.
class TFPSettingsForm : public QDialog, public TLocalizable
{
    Q_OBJECT
public:
    TFPSettingsForm(QWidget* Owner, TKrCore& KrCore);

    static constexpr int ClientWidth = 331;
    static constexpr int ClientHeight = 378;

    QRadioButton* DirectConnectionButton;
    QRadioButton* HTTPButton;
    QRadioButton* WindowINetOptionsButton;
    QRadioButton* ManualConfigButton;
    QButtonGroup* ConnectionGroup; // the four buttons by TProxyMode
    QGroupBox* TeGroupBox2;        // "Proxies/Firewall"
    QListWidget* TypeBox;          // a row for each TProxyKind
    QGroupBox* TeGroupBox1;        // "Proxy Server"
    QLabel* TeLabel2;
    QLineEdit* AddressEdit;
    QLabel* TeLabel3;
    TPortEdit* PortEdit;
    QCheckBox* AuBox;
    QLabel* TeLabel4;
    QLineEdit* UserEdit;
    QLabel* TeLabel5;
    QLineEdit* PasswordEdit;
    QPushButton* OkButton;
    QPushButton* RestoreButton;
    QPushButton* ApplyButton;
    QPushButton* CancelButton;

    bool Changed = false;

    void Localize() override;
    void SetChanged(bool Value);
    void LoadConnectionState();
    void LoadProxySettings();
    void SaveProxySettings();
    void SaveConnectionType();
    void UpdateCredentialControls();

    void OkButtonClick();
    void ApplyButtonClick();
    void RestoreButtonClick();
    void CancelButtonClick();
    // Escape and the window frame act as Cancel.
    void reject() override;
    // However it closes, the network settings window catches up.
    void done(int Result) override;

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void ConnectionTypeClick(int Type);
    void TypeBoxChoose();
    void AuBoxClick();
    void SetProxyGroupsEnabled(bool Enabled);
    void SetCredentialsEnabled(bool Enabled);
    bool ManualChosen() const;

    TKrCore& FKrCore;
};

// Runs the firewall/proxy dialog modally over Owner.
void RunProxySettings(QWidget* Owner, TKrCore& KrCore);
