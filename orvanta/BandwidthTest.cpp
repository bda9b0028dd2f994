/*
 * Runs a timed bandwidth measurement of the way to the server. Start resets the record, makes a
 * meter and starts a timer whose every tick calls Step. Step waits while the meter comes up,
 * measures the output rate for the first half of the steps and the input rate for the second, and
 * posts the progress to the window. Finish stops the timer, drops the meter, puts the date in the
 * text and posts the final state. A nonzero FWindow is what marks a test as running.
 */
#include "BandwidthTest.h"

#include <QDateTime>
#include <QLocale>
#include <cstring>

TBandwidthTest::TBandwidthTest(TPoster Poster, TMeterFactory MeterFactory)
    : FPoster(std::move(Poster)), FMeterFactory(std::move(MeterFactory))
{
    FTimer.setInterval(StepMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Step(); });
}

void TBandwidthTest::SetText(const QByteArray& Text)
{
    std::memset(FRecord.Text, 0, sizeof FRecord.Text);
    // At most one byte less than the buffer is copied, so the text always stays zero-terminated
    // after the memset.
    std::memcpy(FRecord.Text, Text.constData(),
                size_t(qMin<qsizetype>(Text.size(), qsizetype(sizeof FRecord.Text) - 1)));
}

bool TBandwidthTest::Start(KrWindow Window)
{
    if (IsRunning() || Window == 0)
        return false;
    FRecord = {};
    FWindow = Window;
    FConnectStep = 0;
    FStep = 0;
    FMeter = FMeterFactory();
    SetText("Connecting to the server...");
    FPoster(FWindow, KR_WM_BANDWIDTH_TEST, 0, Running);
    FTimer.start();
    return true;
}

void TBandwidthTest::Stop()
{
    if (!IsRunning())
        return;
    // A test that got past the connecting stage and measured at least one step counts as done.
    Finish(FStep > 0 ? KR_BWT_DONE : KR_BWT_FAILED);
}

void TBandwidthTest::Step()
{
    const ILinkMeter::TState state = FMeter ? FMeter->State() : ILinkMeter::TState::Failed;
    if (state == ILinkMeter::TState::Failed ||
        (state == ILinkMeter::TState::Connecting && ++FConnectStep > ConnectSteps)) {
        Finish(KR_BWT_FAILED);
        return;
    }
    if (state == ILinkMeter::TState::Connecting)
        return;
    ++FStep;
    // Out first, then in; each rate settles as the measurement goes on.
    const bool measuringOut = FStep <= Steps / 2;
    if (FStep == 1)
        FMeter->MeasureOut();
    else if (FStep == Steps / 2 + 1)
        FMeter->MeasureIn();
    if (measuringOut)
        FRecord.OutBytesPerSecond = float(FMeter->OutBytesPerSecond());
    else
        FRecord.InBytesPerSecond = float(FMeter->InBytesPerSecond());
    FRecord.Term1 = FMeter->RoundTripMs();
    FRecord.Term2 = FMeter->RoundTripSpreadMs();
    // For example, step 7 gives 7 * 100 / 20 = 35 percent.
    FRecord.Percent = FStep * 100 / Steps;
    if (FStep >= Steps) {
        Finish(KR_BWT_DONE);
        return;
    }
    SetText(measuringOut ? "Measuring the output rate..." : "Measuring the input rate...");
    FPoster(FWindow, KR_WM_BANDWIDTH_TEST, 0, Running);
}

void TBandwidthTest::Finish(intptr_t State)
{
    FTimer.stop();
    FMeter.reset();
    // The client shows the text of an ended test as the test's date.
    SetText(QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toUtf8());
    // FWindow is cleared before the post, so IsRunning is already false when the client handles
    // the final message.
    const KrWindow window = FWindow;
    FWindow = 0;
    FPoster(window, KR_WM_BANDWIDTH_TEST, 0, State);
}
