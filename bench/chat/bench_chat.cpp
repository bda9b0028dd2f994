// What adding a chat line costs as the conversation grows, with short lines
// and with the longest line the engine delivers, and what a change of font
// size or colour costs on a long conversation.
#include "../QtBenchmarkMain.h"
#include "chat/chat.h"
#include "orvanta.h"

#include <QApplication>
#include <QComboBox>
#include <benchmark/benchmark.h>

namespace {

constexpr int ShortLine = 0;
constexpr int LongestLine = KR_MESSAGE_BUFFER_SIZE - 1;

// Line Number of the conversation, padded with words to Length characters
// (ShortLine: not padded).
QString LineText(int Number, int Length)
{
    QString text = QStringLiteral("line %1 of the conversation").arg(Number);
    if (Length == ShortLine)
        return text;
    static const QString words = QStringLiteral(" and then some more words to read");
    while (text.size() < Length)
        text += words;
    text.truncate(Length);
    return text;
}

// A shown chat window holding Lines received lines of Length characters.
struct TChat
{
    TChat(int Lines, int Length) : Length(Length)
    {
        Form.show();
        for (int i = 0; i < Lines; ++i)
            Receive(i);
        QCoreApplication::processEvents();
    }
    void Receive(int Number)
    {
        Form.ReceiveMessage(nullptr, Number % 7 == 0, LineText(Number, Length),
                            QStringLiteral("Bob"));
    }
    int Length;
    TChatForm Form;
};

void Arguments(benchmark::internal::Benchmark* Bench, std::initializer_list<int> Counts)
{
    Bench->ArgNames({"lines", "length"});
    for (int length : {ShortLine, LongestLine})
        for (int lines : Counts)
            Bench->Args({lines, length});
}

// One line received and painted. The count of iterations is fixed so the
// conversation stays near its starting length.
void BM_ReceiveLine(benchmark::State& State)
{
    TChat chat(int(State.range(0)), int(State.range(1)));
    int number = 0;
    for (auto _ : State) {
        chat.Receive(number++);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ReceiveLine)->Apply([](auto* Bench) {
                             Arguments(Bench, {10, 10000});
                         }) -> Iterations(300) -> Unit(benchmark::kMicrosecond);

// A new font size for every line, as choosing an entry of the size list does.
void BM_ChangeFontSize(benchmark::State& State)
{
    TChat chat(int(State.range(0)), int(State.range(1)));
    int entry = 0;
    for (auto _ : State) {
        chat.Form.FontSizeEdit->setCurrentIndex(entry++ % 2);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ChangeFontSize)
    ->Apply([](auto* Bench) { Arguments(Bench, {10000}); }) -> Unit(benchmark::kMillisecond);

// A new colour for the own lines.
void BM_ChangeColour(benchmark::State& State)
{
    TChat chat(int(State.range(0)), int(State.range(1)));
    int step = 0;
    for (auto _ : State) {
        chat.Form.SetColor(step++ % 2 ? Qt::red : Qt::darkGreen);
        chat.Form.ApplyColor();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_ChangeColour)
    ->Apply([](auto* Bench) { Arguments(Bench, {10000}); }) -> Unit(benchmark::kMillisecond);

} // namespace

KR_QT_BENCHMARK_MAIN(QApplication)
