/*
 * Runs the engine's bandwidth test in a dialog and shows its progress, rates, predicted latency
 * and a verdict. StartStopButtonClick starts or stops the test using this dialog's handle. The
 * engine answers with KR_WM_BANDWIDTH_TEST messages; HandleTestMessage marks the test running,
 * logs new text, updates rates and progress, mirrors progress to the network wizard, and emits
 * TestEnded on the final message, which StopTest can wait for. A done or failed message first goes
 * through FinishTest, which picks the verdict from the measured rates and the engine's status mode
 * and logs a summary. Each showing resets the display and starts a test; closing the dialog stops
 * one.
 */
#include "NetTest.h"

#include "NetworkSettings.h"
#include "NetworkWizard.h"
#include "ui/Placed.h"

#include <QDateTime>
#include <QEventLoop>
#include <QGroupBox>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <cmath>

TNetTestForm* NetTestForm = nullptr;

namespace {

// Beyond any real line; keeps later conversions to integers defined.
constexpr double MaxKbps = 1e12;

QLabel* RateLabel(QWidget* Parent, int Top)
{
    return Placed<QLabel>(Parent, {8, Top, 152, 18});
}

} // namespace

TNetTestForm::TNetTestForm(QWidget* Parent)
    : QDialog(Parent), TeLabel7(Placed<QLabel>(this, {8, 8, 324, 16})), TeMemo1(new QPlainTextEdit(this)),
      TeProgressBar1(new QProgressBar(this)), TeLabel8(new QLabel(this)),
      TeGroupBox2(new QGroupBox(this)), TeLabel1(RateLabel(TeGroupBox2, 24)),
      TeLabel2(RateLabel(TeGroupBox2, 48)), TeLabel3(RateLabel(TeGroupBox2, 72)),
      TeGroupBox1(new QGroupBox(this)), ResultLabel(PlacedTextLabel(TeGroupBox1, {8, 22, 132, 88})),
      StartStopButton(new QPushButton(this)), CancelButton(new QPushButton(this)),
      FMessageTarget(new TMessageTarget(
          [this](TMessage& Message) {
              // Only bandwidth test messages reach HandleTestMessage.
              if (Message.Msg == KR_WM_BANDWIDTH_TEST)
                  HandleTestMessage(Message);
          },
          this))
{
    setFixedSize(Scaled(QSize(ClientWidth, ClientHeight)));
    TeMemo1->setGeometry(Scaled(QRect(8, 26, 324, 110)));
    TeMemo1->setReadOnly(true);
    TeMemo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    TeProgressBar1->setGeometry(Scaled(QRect(8, 144, 276, 18)));
    TeProgressBar1->setRange(0, 100);
    TeProgressBar1->setTextVisible(false);
    TeLabel8->setGeometry(Scaled(QRect(292, 144, 40, 18)));
    TeGroupBox2->setGeometry(Scaled(QRect(8, 170, 168, 116)));
    TeGroupBox1->setGeometry(Scaled(QRect(184, 170, 148, 116)));
    StartStopButton->setGeometry(Scaled(QRect(8, 296, 100, 27)));
    CancelButton->setGeometry(Scaled(QRect(232, 296, 100, 27)));
    CancelButton->setDefault(true);

    connect(StartStopButton, &QPushButton::clicked, this, &TNetTestForm::StartStopButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TNetTestForm::reject);
    Localize();
    // The dialog starts with no verdict and with bare captions instead of rates.
    ResetTestDisplay(0);
}

HWND TNetTestForm::WindowHandle() const
{
    return FMessageTarget->Handle();
}

void TNetTestForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55253));
    TeLabel7->setText(LoadLocalizedString(55266));
    TeGroupBox2->setTitle(LoadLocalizedString(55256));
    // The button text follows Running, so it offers stopping while a test runs.
    StartStopButton->setText(LoadLocalizedString(Running ? 55268 : 55267));
    CancelButton->setText(LoadLocalizedString(55213));
    ShowResultTexts();
}

// ---- Verdicts ------------------------------------------------------------------

int TNetTestForm::SpeedVerdict(double In, double Out, int& Class)
{
    // The bounds are strict. For example, In 45 and Out 80 give class 2, while In 20 and Out 40
    // match no case: the method returns 0 and leaves Class as it was. Any value exactly 30 or 60
    // also fails the stricter tests.
    if (In < 30 && Out < 30) {
        Class = 0;
        return 55270;
    }
    if (In > 30 && In < 60 && Out > 60) {
        Class = 2;
        return 55271;
    }
    if (In > 60 && Out > 60) {
        Class = 1;
        return 55272;
    }
    return 0;
}

void TNetTestForm::ClassifySpeed(double In, double Out, QString& Verdict, int& Class)
{
    // Verdict and Class change only when a case matched.
    if (const int verdictId = SpeedVerdict(In, Out, Class))
        Verdict = LoadLocalizedString(verdictId);
}

qint64 TNetTestForm::PredictLatency(const TBandwidthTestResult& Result)
{
    // Formed as the engine's 32-bit terms add up, wrapping.
    const quint32 sum = quint32(Result.Term6) - quint32(Result.Term4) + quint32(Result.Term5) -
                        quint32(Result.Term3) + quint32(Result.Term1) + quint32(Result.Term2);
    // For example, a sum of 100 gives 70 + 120 = 190, and a sum of 0 gives exactly 120, which
    // LatencyText shows as 0. Because the sum is unsigned, the result is never below 120.
    return qint64(double(sum) * 0.707) + 120;
}

double TNetTestForm::RateKbps(float BytesPerSecond)
{
    if (!std::isfinite(BytesPerSecond))
        return 0;
    // For example, 12500 bytes per second give 100 kbps; NaN and infinity give 0, and the bound
    // keeps very large values within plus or minus 1e12.
    return qBound(-MaxKbps, double(BytesPerSecond) * 8 / 1000, MaxKbps);
}

bool TNetTestForm::HasWholePart(float BytesPerSecond)
{
    // Magnitudes below one byte per second count as nothing measured, so FinishTest keeps the
    // earlier kbps value, which is zero since the start.
    return std::isfinite(BytesPerSecond) && std::fabs(BytesPerSecond) >= 1;
}

QString TNetTestForm::LabelText(int CaptionId, const QString& Value)
{
    return LoadLocalizedString(CaptionId) + QLatin1Char(' ') + Value;
}

QString TNetTestForm::RateText(float BytesPerSecond) const
{
    QLocale locale;
    // One decimal and no group separators: 1234.56 kbps reads "1234.6" in an English locale,
    // followed by the unit string.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(RateKbps(BytesPerSecond), 'f', 1) + LoadLocalizedString(55123);
}

QString TNetTestForm::LatencyText(qint64 Latency) const
{
    // The bare constant means nothing was measured.
    return FormatText(LoadLocalizedString(55265), {QString::number(Latency == 120 ? 0 : Latency)});
}

// ---- Display ---------------------------------------------------------------------

void TNetTestForm::ShowRates()
{
    // Set so that ShowResultTexts redraws the rates, rather than bare captions, when the texts are
    // localized again.
    FRatesShown = true;
    TeLabel1->setText(LabelText(55257, RateText(FResult.InBytesPerSecond)));
    TeLabel2->setText(LabelText(55258, RateText(FResult.OutBytesPerSecond)));
    TeLabel3->setText(LabelText(55259, LatencyText(PredictLatency(FResult))));
}

void TNetTestForm::ResetTestDisplay(int VerdictId)
{
    // Also clears FRatesShown, so the rate labels fall back to bare captions until the next
    // message arrives.
    TeProgressBar1->setValue(0);
    TeLabel8->setText(QStringLiteral("0%"));
    FRatesShown = false;
    FShownVerdictId = VerdictId;
    ShowResultTexts();
}

void TNetTestForm::ShowResultTexts()
{
    TeGroupBox1->setTitle(LoadLocalizedString(55254));
    // An id of 0 means no verdict and leaves the label empty.
    ResultLabel->setText(FShownVerdictId != 0 ? LoadLocalizedString(FShownVerdictId) : QString());
    if (FRatesShown) {
        ShowRates();
        return;
    }
    TeLabel1->setText(LoadLocalizedString(55257));
    TeLabel2->setText(LoadLocalizedString(55258));
    TeLabel3->setText(LoadLocalizedString(55259));
}

void TNetTestForm::SetTestFailed()
{
    // Goes through ResetTestDisplay, so a failure also clears the progress and the rate labels.
    ResultClass = 0;
    FVerdictId = 55273;
    ResetTestDisplay(FVerdictId);
}

void TNetTestForm::AddLogLine(const QString& Line)
{
    TeMemo1->appendPlainText(Line);
}

// ---- Running a test ---------------------------------------------------------------

void TNetTestForm::StartStopButtonClick()
{
    // Does nothing until KrCore is set.
    if (!KrCore)
        return;
    // Cleared on both start and stop, so FinishTest reports only rates measured in this run.
    FInKbps = FOutKbps = 0;
    if (Running) {
        KrCore->StopBandwidthTest();
        StartStopButton->setEnabled(false); // the engine's final message enables it again
        return;
    }
    ResetTestDisplay(0);
    // Disabled until the engine's first message; HandleTestMessage enables it again as the stop
    // button.
    StartStopButton->setEnabled(false);
    // A test the engine refuses ends as a failed one, so nothing waits for it.
    if (!KrCore->StartBandwidthTest(WindowHandle()))
        PostMessage(WindowHandle(), KR_WM_BANDWIDTH_TEST, 0, KR_BWT_FAILED);
}

bool TNetTestForm::StopTest(int WaitMs)
{
    // Returns true when nothing runs; without KrCore it returns false while a test is running.
    if (!Running || !KrCore)
        return !Running;
    KrCore->StopBandwidthTest();
    // Waits in a nested event loop until TestEnded arrives or WaitMs passes, whichever comes
    // first; messages are still handled meanwhile, which is how Running can turn false.
    if (WaitMs > 0 && Running) {
        QEventLoop loop;
        connect(this, &TNetTestForm::TestEnded, &loop, &QEventLoop::quit);
        QTimer::singleShot(WaitMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return !Running;
}

void TNetTestForm::HandleTestMessage(const TMessage& Message)
{
    const intptr_t state = Message.LParam;
    // Any state other than done or failed counts as a progress message and marks the test running.
    if (state == KR_BWT_DONE || state == KR_BWT_FAILED) {
        FinishTest(state);
    } else {
        Running = true;
        StartStopButton->setText(LoadLocalizedString(55268));
        StartStopButton->setEnabled(true);
    }

    if (!KrCore)
        return;
    // FResult is filled by the engine for the message's WParam.
    KrCore->GetBandwidthTestResult(FResult, Message.WParam);
    const QString text = EngineText(FResult.Text, sizeof FResult.Text);
    const QString lastLine = TeMemo1->document()->lastBlock().text();
    // Repeated engine text is logged once: a line equal to the memo's last line is skipped.
    if (text != lastLine)
        AddLogLine(text);
    ShowRates();
    FLatencyText = LatencyText(PredictLatency(FResult));
    // A percentage outside 1 to 100, zero included, leaves both this bar and the wizard's progress
    // as they were.
    if (FResult.Percent >= 1 && FResult.Percent <= 100) {
        TeProgressBar1->setValue(FResult.Percent);
        TeLabel8->setText(QStringLiteral("%1%").arg(FResult.Percent));
        if (NetWizForm && NetWizForm->isVisible())
            NetWizForm->ShowWizardProgress(FResult.Percent);
    }
    // Emitted last, after the display is updated, which ends any wait in StopTest.
    if (state == KR_BWT_DONE || state == KR_BWT_FAILED)
        emit TestEnded();
}

void TNetTestForm::FinishTest(intptr_t State)
{
    // ResultClass starts from the outcome, and SpeedVerdict may replace it below.
    ResultClass = State == KR_BWT_DONE ? 1 : 0;
    Running = false;
    if (NetWizForm && NetWizForm->isVisible())
        NetWizForm->TestFinished(int(State));
    StartStopButton->setText(LoadLocalizedString(55267));
    StartStopButton->setEnabled(true);

    // The record still holds the previous message's rates.
    if (HasWholePart(FResult.InBytesPerSecond))
        FInKbps = RateKbps(FResult.InBytesPerSecond);
    if (HasWholePart(FResult.OutBytesPerSecond))
        FOutKbps = RateKbps(FResult.OutBytesPerSecond);
    // A rate pair that matches no case keeps the previous verdict.
    if (const int verdictId = SpeedVerdict(FInKbps, FOutKbps, ResultClass))
        FVerdictId = verdictId;
    // Without KrCore the mode counts as 0. A failure in mode 1 gets its own verdict; any other
    // failure, or any end in mode 0, goes through SetTestFailed, which also clears the progress
    // and the rates.
    const int mode = KrCore ? KrCore->StatusMode() : 0;
    // A test that did not reach the server never passes for a slow one.
    if (State == KR_BWT_FAILED && mode == 1)
        FVerdictId = 55274;
    else if (State == KR_BWT_FAILED || mode == 0)
        SetTestFailed();

    // Copied so the verdict label shows what FinishTest chose.
    FShownVerdictId = FVerdictId;
    ShowResultTexts();
    const QLocale locale;
    // The latency text comes from the last progress message, and the rates come from the record,
    // which still holds that message.
    AddLogLine(LabelText(55269, FLatencyText));
    AddLogLine(LabelText(55257, RateText(FResult.InBytesPerSecond)));
    AddLogLine(LabelText(55258, RateText(FResult.OutBytesPerSecond)));
    // Stamps the summary with the local time and date in the locale's short formats.
    AddLogLine(locale.toString(QTime::currentTime(), QLocale::ShortFormat) + QStringLiteral(" (") +
               locale.toString(QDate::currentDate(), QLocale::ShortFormat) + QLatin1Char(')'));
    // Lets the network settings form show the result that was just logged.
    if (NetworkForm)
        NetworkForm->ShowLastTestResult();
}

// ---- Showing and closing ------------------------------------------------------------

void TNetTestForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    if (Event->spontaneous())
        return;
    // Reset on each showing; the memo is kept while a test still runs, so its log continues.
    FVerdictId = 0;
    FLatencyText.clear();
    if (!Running)
        TeMemo1->clear();
    ResetTestDisplay(0);
    // Every showing starts a test, unless one runs already.
    if (!Running)
        StartStopButtonClick();
}

void TNetTestForm::reject()
{
    // Asks the engine to stop a running test before the dialog closes; NetworkForm then refreshes
    // its display of the last result.
    StopTest();
    QDialog::reject();
    if (NetworkForm)
        NetworkForm->ShowLastTestResult();
}
