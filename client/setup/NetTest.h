#pragma once

#include "engine/KrClient.h"
#include "platform/Messages.h"
#include "startup/KrStrings.h"

#include <QDialog>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

// The network test: runs the engine's bandwidth test against the server and
// shows its progress, the measured rates, a predicted latency and a verdict
// on the speed. Lives for the whole run; the network settings window shows
// it and the network wizard drives its test without showing it.
class TNetTestForm : public QDialog, public TLocalizable
{
    Q_OBJECT
public:
    explicit TNetTestForm(QWidget* Parent = nullptr);

    static constexpr int ClientWidth = 340;
    static constexpr int ClientHeight = 332;
    // How long a stopped test may take to end before the caller gives up.
    static constexpr int StopWaitMs = 20000;

    // Set by the main window.
    TKrCore* KrCore = nullptr;

    QLabel* TeLabel7; // "Current status:"
    QPlainTextEdit* TeMemo1;
    QProgressBar* TeProgressBar1;
    QLabel* TeLabel8;       // the percentage
    QGroupBox* TeGroupBox2; // "Bandwidth"
    QLabel* TeLabel1;       // input rate
    QLabel* TeLabel2;       // output rate
    QLabel* TeLabel3;       // predicted latency
    QGroupBox* TeGroupBox1; // "Result"
    QLabel* ResultLabel;
    QPushButton* StartStopButton;
    QPushButton* CancelButton;

    bool Running = false;
    int ResultClass = 0; // 0 poor or failed, 1 good, 2 acceptable

    // Verdict and class for rates in kbit/s; other combinations leave both as they were.
    static void ClassifySpeed(double In, double Out, QString& Verdict, int& Class);
    // The same, with the verdict's string id; 0 for the other combinations.
    static int SpeedVerdict(double In, double Out, int& Class);
    // Milliseconds.
    static qint64 PredictLatency(const TBandwidthTestResult& Result);
    // A rate of the record in kbit/s; a value the engine gave that is no number reads 0.
    static double RateKbps(float BytesPerSecond);
    // Whether a rate of the record measured a whole byte per second or more.
    static bool HasWholePart(float BytesPerSecond);
    // A result label: its caption, a blank, then the value.
    static QString LabelText(int CaptionId, const QString& Value);

    HWND WindowHandle() const;
    void Localize() override;
    void ShowRates();
    // Clears the progress and the rates; the result shows verdict VerdictId (0: none).
    void ResetTestDisplay(int VerdictId);
    void SetTestFailed();
    void StartStopButtonClick();
    // Asks the engine to end a running test; with WaitMs, handles window
    // messages until it has ended, at most that long. False while it runs.
    bool StopTest(int WaitMs = 0);
    // Escape, the window frame and CancelButton stop a running test and close.
    void reject() override;

signals:
    void TestEnded();

protected:
    void showEvent(QShowEvent* Event) override;

private:
    void HandleTestMessage(const TMessage& Message);
    void FinishTest(intptr_t State);
    void AddLogLine(const QString& Line);
    QString RateText(float BytesPerSecond) const;
    // The result box's texts in the current language, for what it shows.
    void ShowResultTexts();
    QString LatencyText(qint64 Latency) const;

    TMessageTarget* FMessageTarget;
    TBandwidthTestResult FResult{};
    // The last finished test.
    double FInKbps = 0;
    double FOutKbps = 0;
    int FVerdictId = 0;       // string id of the last finished test's verdict, 0 before one
    int FShownVerdictId = 0;  // the verdict the result box shows, 0 none
    bool FRatesShown = false; // the rate labels show the record's rates, not bare captions
    QString FLatencyText;
};

extern TNetTestForm* NetTestForm;
