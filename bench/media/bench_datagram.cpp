// What sealing and opening one media datagram costs, for a small audio
// payload and a full video fragment, and what cutting and joining a video
// frame costs.
#include "transport/Fragments.h"
#include "transport/MediaCrypto.h"

#include <benchmark/benchmark.h>

using namespace MediaTransport;

namespace {

const QByteArray CallKey(CallKeyBytes, '\x33');
constexpr quint32 Sender = 3;

void Seal(benchmark::State& State)
{
    const QByteArray payload(State.range(0), 'p');
    TDatagramSender sender(CallKey, Sender);
    for (auto _ : State)
        benchmark::DoNotOptimize(sender.Seal(TKind::Audio, payload));
    State.SetBytesProcessed(State.iterations() * payload.size());
}
BENCHMARK(Seal)->Arg(80)->Arg(MaxPayloadBytes);

// Each datagram is opened once, as a receiver would: a fresh sequence number
// each time, with the replay window's bookkeeping.
void Open(benchmark::State& State)
{
    const QByteArray payload(State.range(0), 'p');
    constexpr int Batch = 4096;
    TDatagramSender sender(CallKey, Sender);
    for (auto _ : State) {
        State.PauseTiming();
        QList<QByteArray> datagrams;
        for (int i = 0; i < Batch; ++i)
            datagrams << sender.Seal(TKind::Audio, payload);
        TDatagramReceiver receiver(CallKey);
        State.ResumeTiming();
        for (const QByteArray& datagram : datagrams)
            benchmark::DoNotOptimize(receiver.Open(datagram));
    }
    State.SetItemsProcessed(State.iterations() * Batch);
    State.SetBytesProcessed(State.iterations() * Batch * payload.size());
}
BENCHMARK(Open)->Arg(80)->Arg(MaxPayloadBytes);

// A 30 KB frame, cut into fragments and joined again.
void FragmentAndJoin(benchmark::State& State)
{
    const QByteArray frame(30 * 1024, 'f');
    TFragmenter fragmenter;
    TReassembler reassembler;
    for (auto _ : State)
        for (const QByteArray& fragment : fragmenter.Fragment(frame, false))
            benchmark::DoNotOptimize(reassembler.Add(fragment, 0));
    State.SetBytesProcessed(State.iterations() * frame.size());
}
BENCHMARK(FragmentAndJoin);

} // namespace

BENCHMARK_MAIN();
