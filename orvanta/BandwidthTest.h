#pragma once

#include "orvanta.h"
#include "service/ConferenceService.h"

#include <QObject>
#include <QTimer>
#include <functional>

// The bandwidth test: measures the way to the server in steps and reports
// each step to the client's window (KR_WM_BANDWIDTH_TEST, LParam the state:
// running, KR_BWT_DONE or KR_BWT_FAILED). The client reads the result record
// with Result() after each message. The record's Term1 is the round trip in
// milliseconds and Term2 its spread; the other terms are 0.
class TBandwidthTest : public QObject
{
public:
    using TPoster = std::function<bool(KrWindow, uint32_t, intptr_t, intptr_t)>;
    // A meter of the way to the current server, by the network options in
    // effect; nullptr when there is no way to it.
    using TMeterFactory = std::function<std::unique_ptr<ILinkMeter>()>;

    static constexpr int Steps = 20;
    static constexpr int StepMs = 150;
    // Steps a meter may take to come up before the test fails.
    static constexpr int ConnectSteps = 15000 / StepMs;
    static constexpr intptr_t Running = 1;

    TBandwidthTest(TPoster Poster, TMeterFactory MeterFactory);

    bool Start(KrWindow Window); // false while a test runs
    void Stop();                 // the test ends with its final message
    bool IsRunning() const { return FWindow != 0; }
    void SetWizard(bool On) { FWizard = On; }
    bool Wizard() const { return FWizard; }

    // The record as of the last message.
    const KrBwtResult& Result() const { return FRecord; }

private:
    void Step();
    void Finish(intptr_t State);
    void SetText(const QByteArray& Text);

    TPoster FPoster;
    TMeterFactory FMeterFactory;
    std::unique_ptr<ILinkMeter> FMeter;
    QTimer FTimer;
    KrWindow FWindow = 0;
    int FConnectStep = 0;
    int FStep = 0;
    bool FWizard = false;
    KrBwtResult FRecord{};
};
