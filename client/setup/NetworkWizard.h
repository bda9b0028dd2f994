#pragma once

#include "engine/KrClient.h"
#include "startup/KrStrings.h"

#include <QDialog>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class TPortEdit;

// Finds a way for the engine to reach the server: sets the bandwidth for the
// kind of Internet connection, then tries the current (or direct)
// connection, HTTP tunnelling and the system's proxy settings with the
// network test, and at last a proxy the user names, which is kept only once
// a test has reached the server through it. Cancel puts back the proxy
// settings and connection type found at the start.
class TNetWizForm : public QDialog, public TLocalizable
{
    Q_OBJECT
public:
    // FirstRun: run by the first-run sequence, in automatic mode, and Cancel asks first.
    TNetWizForm(QWidget* Owner, TKrCore& KrCore, bool FirstRun);
    ~TNetWizForm() override;

    static constexpr int ClientWidth = 337;
    static constexpr int ClientHeight = 245;

    enum TPage
    {
        pgConnectionKind,
        pgTesting,
        pgProxyType,
        pgProxyDetails
    };

    QStackedWidget* Pages;
    // Connection kind
    QLabel* KindLabel;
    QButtonGroup* KindGroup; // the buttons by kind: 0 unknown ... 5 other
    QRadioButton* UnknownButton;
    QRadioButton* DialUpButton;
    QRadioButton* DSLButton;
    QRadioButton* CableButton;
    QRadioButton* T1Button;
    QRadioButton* OtherButton;
    QLabel* ReadyLabel;
    // Testing
    QLabel* TestingLabel;
    QProgressBar* NetTestBar;
    QLabel* ProgressLabel;
    QLabel* NetTestLabel;
    QLabel* ResLabel1;
    // Proxy type
    QLabel* ProxyTypeLabel;
    QButtonGroup* ProxyTypeGroup; // the buttons by TProxyKind
    QRadioButton* HttpProxyButton;
    QRadioButton* Socks4Button;
    QRadioButton* Socks5Button;
    // Proxy details
    QLabel* DetailsLabel;
    QLabel* HostLabel;
    QLineEdit* AddressEdit;
    QLabel* PortLabel;
    TPortEdit* PortEdit;
    QLabel* UserLabel;
    QLineEdit* UserEdit;
    QLabel* PasswordLabel;
    QLineEdit* PasswordEdit;
    QPushButton* TestButton;

    QPushButton* BackButton;
    QPushButton* NextButton;
    QPushButton* CancelButton;

    int ConnectionKind = 0;
    // 2-4: testing the current or direct connection, HTTP tunnelling, the
    // system's settings; 5-7: the proxy pages; 0: finished.
    int Attempt = 2;
    bool AutoMode = false;
    bool ConfirmCancel = false;
    bool AskedOnce = false;
    bool TestPending = false;
    bool ProxyStage = false; // no manual proxy has passed a test yet
    bool Optimize = false;   // the next test of attempt 2 switches to the direct connection
    TFPSettings SavedSettings;

    void Localize() override;
    void WizardStep(int Step);
    void StartWizardTest();
    // From the network test: 2 the test reached the server, 3 it failed.
    void TestFinished(int State);
    void ShowWizardProgress(int Percent);
    void ApplyManualProxy();
    void FinishWizard();

    void NextButtonClick();
    void BackButtonClick();
    void CancelButtonClick();
    void TestButtonClick();
    // Escape and the window frame act as Cancel.
    void reject() override;
    // Every way of closing ends a running test.
    void done(int Result) override;
    // The testing page's result line: text TextId then Suffix, following the language.
    void ShowTestResult(int TextId, const QString& Suffix = QString());

private:
    void ShowPage(TPage Page);
    void SetNextCaption(bool Finish);
    void WriteConnectionType(TProxyMode Mode);
    void RestoreSavedSettings();
    void SetWaitCursor(bool On);
    bool Ask(int TextId);

    TKrCore& FKrCore;
    bool FFinishCaption = false;
    int FTestResultId = 0; // 0 while the result line is empty
    QString FTestResultSuffix;
};

// The network wizard while it exists.
extern TNetWizForm* NetWizForm;
