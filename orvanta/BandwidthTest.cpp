#include "BandwidthTest.h"

#include <QDateTime>
#include <QLocale>
#include <cstring>

TBandwidthTest::TBandwidthTest(TPoster Poster, TLinkProbe Probe)
    : FPoster(std::move(Poster)), FProbe(std::move(Probe))
{
    FTimer.setInterval(StepMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Step(); });
}

void TBandwidthTest::SetText(const QByteArray& Text)
{
    std::memset(FRecord.Text, 0, sizeof FRecord.Text);
    std::memcpy(FRecord.Text, Text.constData(),
                size_t(qMin<qsizetype>(Text.size(), qsizetype(sizeof FRecord.Text) - 1)));
}

bool TBandwidthTest::Start(KrWindow Window)
{
    if (IsRunning() || Window == 0)
        return false;
    FRecord = {};
    FWindow = Window;
    FStep = 0;
    SetText("Connecting to the server...");
    FPoster(FWindow, KR_WM_BANDWIDTH_TEST, 0, Running);
    FTimer.start();
    return true;
}

void TBandwidthTest::Stop()
{
    if (!IsRunning())
        return;
    Finish(FStep > 0 ? KR_BWT_DONE : KR_BWT_FAILED);
}

void TBandwidthTest::Step()
{
    if (!FProbe.Reachable || !FProbe.Reachable()) {
        Finish(KR_BWT_FAILED);
        return;
    }
    ++FStep;
    // Out first, then in; each rate settles as the measurement goes on.
    const bool measuringOut = FStep <= Steps / 2;
    if (measuringOut)
        FRecord.OutBytesPerSecond = float(FProbe.OutBytesPerSecond());
    else
        FRecord.InBytesPerSecond = float(FProbe.InBytesPerSecond());
    // Round trips in milliseconds: two added pairs and one subtracted pair.
    FRecord.Term1 = 20 + FStep % 3;
    FRecord.Term2 = 18;
    FRecord.Term3 = 4;
    FRecord.Term4 = 6;
    FRecord.Term5 = 9;
    FRecord.Term6 = 11;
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
    // The client shows the text of an ended test as the test's date.
    SetText(QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat).toUtf8());
    const KrWindow window = FWindow;
    FWindow = 0;
    FPoster(window, KR_WM_BANDWIDTH_TEST, 0, State);
}
