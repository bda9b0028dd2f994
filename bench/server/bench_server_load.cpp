// A load generator for pellory-server: starts the server on loopback with a
// store of N users, each with K friends, connects N clients from this one
// process and measures logins per second, how long a presence change takes
// to reach each watcher, and the server's memory and CPU. A benchmark to run
// by hand (see README.md), not a timed test.
#include "BenchSupport.h"
#include "LoadClient.h"
#include "LoadStore.h"
#include "ServerProcess.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// The same password is written into every account by PrepareStore and given to every client, so
// all logins match.
const QString Password = QStringLiteral("load-password");
// Descriptors this process needs beside one per client.
constexpr rlim_t SpareDescriptors = 256;
// How long one presence change may take to reach all watchers; those left waiting count as missed.
constexpr int PresenceTimeoutMs = 15000;
// Upper bound for the whole login phase (ten minutes), after which clients still pending are
// simply not counted as connected.
constexpr int LoginTimeoutMs = 600000;
constexpr int SettleMs = 1000;  // lets queued work drain before a memory reading
constexpr int IdleCpuMs = 5000; // how long the idle server's CPU use is watched

struct TOptions
{
    // Each number is a separate run with a fresh store and server.
    QList<int> Clients;
    int Friends = 20;
    TFriendGraph::TShape Shape = TFriendGraph::TShape::Ring;
    int Sample = 100;
    // Most clients started but not yet ready or failed at any moment.
    int Window = 64;
    bool Json = false;
};

// Values in KiB from /proc; both stay 0 when the file cannot be read.
struct TMemory
{
    // Current resident set (VmRSS).
    qint64 RssKiB = 0;
    // Peak resident set so far (VmHWM).
    qint64 HwmKiB = 0;
};

struct TResult
{
    int Clients = 0;
    // Friends per user actually possible: at most one fewer than the users.
    int Friends = 0;
    // Clients that signalled Ready before the login timeout.
    int Connected = 0;
    // Empty unless a client failed; the first such client and its reason.
    QString FirstFailure;
    double StoreSeconds = 0;
    double LoginSeconds = 0;
    double LoginServerCpuSeconds = 0;
    TMemory Idle;
    TMemory Loaded;
    double IdleCpuPercent = 0;
    // Stay at their defaults when the presence probe is skipped.
    TLatency Offline;
    TLatency Online;
};

TMemory ReadMemory(qint64 Pid)
{
    // Linux only: the server's status file in procfs.
    QFile status(QStringLiteral("/proc/%1/status").arg(Pid));
    TMemory memory;
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // simplified() folds runs of spaces and tabs, so "VmRSS:   1234 kB" splits into "VmRSS:",
        // "1234" and "kB".
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() >= 2 && words[0] == "VmRSS:")
            memory.RssKiB = words[1].toLongLong();
        else if (words.size() >= 2 && words[0] == "VmHWM:")
            memory.HwmKiB = words[1].toLongLong();
    }
    return memory;
}

// Each change in turn: a sampled user logs out (its watchers hear "offline"),
// then in again ("online"); every watcher's delivery is timed from the request.
class TPresenceProbe
{
public:
    // Clients and Graph are held by reference and must outlive the probe.
    TPresenceProbe(const QList<TLoadClient*>& Clients, const TFriendGraph& Graph)
        : FClients(Clients), FGraph(Graph)
    {
        // Each client reports what it hears; Heard matches it against the change being timed.
        for (TLoadClient* client : Clients)
            QObject::connect(client, &TLoadClient::StatusChanged, client,
                             [this](TLoadClient* Watcher, const QString& User, int Status) {
                                 Heard(Watcher->Index(), User, Status);
                             });
    }

    void Run(int Sample, TResult& Result)
    {
        // Status values compared with those carried by StatusChanged.
        constexpr int Offline = 0, Online = 1;
        const int users = int(FClients.size());
        std::vector<double> offline, online;
        int missedOffline = 0, missedOnline = 0;
        for (int i = 0; i < Sample && i < users; ++i) {
            // Spreads the sample evenly over all users: with 1000 users and Sample 100 the picks
            // are 0, 10, 20 … 990; with Sample at least the user count, every user is picked.
            TLoadClient* client = FClients[qsizetype(i) * users / std::min(Sample, users)];
            // Logout and login of one user are timed one after the other, never overlapping
            // another change.
            missedOffline += Change(
                client, Offline, [client] { client->Logout(); }, offline);
            missedOnline += Change(
                client, Online, [client] { client->Login(); }, online);
        }
        Result.Offline = Summarise(std::move(offline), missedOffline);
        Result.Online = Summarise(std::move(online), missedOnline);
    }

private:
    // The watchers that did not hear of it in time.
    int Change(TLoadClient* Client, int Status, const std::function<void()>& Request,
               std::vector<double>& Ms)
    {
        // The user whose change the watchers must report.
        FUser = LoadUserId(Client->Index());
        FStatus = Status;
        FWaiting.clear();
        // Seeded with everyone who holds this user in their book; the set drops repeated entries.
        for (const int watcher : FGraph.Watchers[size_t(Client->Index())])
            FWaiting.insert(watcher);
        FDelivered = &Ms;
        // Timing starts before the request, so each latency includes sending it.
        FClock.start();
        Request();
        WaitFor([this] { return FWaiting.isEmpty(); }, PresenceTimeoutMs);
        // Later reports for this change are ignored once the wait is over.
        FDelivered = nullptr;
        return int(FWaiting.size());
    }

    void Heard(int Watcher, const QString& User, int Status)
    {
        // remove() succeeds only once per watcher, so repeated reports are not timed twice.
        if (FDelivered && User == FUser && Status == FStatus && FWaiting.remove(Watcher))
            FDelivered->push_back(double(FClock.nsecsElapsed()) / 1e6);
    }

    const QList<TLoadClient*>& FClients;
    const TFriendGraph& FGraph;
    QString FUser;
    int FStatus = 0;
    QSet<int> FWaiting;
    std::vector<double>* FDelivered = nullptr;
    QElapsedTimer FClock;
};

// Runs one complete measurement for Clients users and returns nothing when the store or the server
// cannot be set up.
std::optional<TResult> RunLoad(int Clients, const TOptions& Options, QString* Error)
{
    TResult result;
    result.Clients = Clients;
    // For the report only; the graph gets Options.Friends. Clients 10 with Friends 20 reports 9.
    result.Friends = std::min(Options.Friends, Clients - 1);
    QTemporaryDir folder;
    // First times building the graph and the store, then the logins.
    QElapsedTimer clock;
    clock.start();
    const TFriendGraph graph(Clients, Options.Friends, Options.Shape);
    if (!folder.isValid() || !PrepareStore(folder.path(), graph, Password, Error))
        return std::nullopt;
    result.StoreSeconds = double(clock.elapsed()) / 1000;

    // Allows as many links as there are clients.
    TServer server(folder.path(), {QStringLiteral("--max-links"), QString::number(Clients)});
    if (!server.WaitListening()) {
        *Error = QStringLiteral("the server did not start: ") + server.Log();
        return std::nullopt;
    }
    std::fprintf(stderr, "bench_server_load: server process %lld on port %d\n",
                 qint64(server.Pid()), int(server.Port));
    // Reads memory after the server has settled, before any client exists.
    Idle(SettleMs);
    result.Idle = ReadMemory(server.Pid());

    QList<TLoadClient*> clients;
    // Owns every client and every connection below; they go when the run returns.
    QObject owner;
    for (int i = 0; i < Clients; ++i)
        clients << new TLoadClient(i, LoadUserId(i), Password, &owner);
    int started = 0, ready = 0, failed = 0;
    const auto startNext = [&] {
        // Keeps started minus finished below Window. With Window 64 the first call starts 64
        // clients, and each Ready or Failed starts one more.
        while (started < Clients && started - ready - failed < Options.Window)
            clients[started++]->Start(server.Port, server.Fingerprint);
    };
    for (TLoadClient* client : std::as_const(clients)) {
        QObject::connect(client, &TLoadClient::Ready, &owner, [&] {
            ++ready;
            startNext();
        });
        QObject::connect(
            client, &TLoadClient::Failed, &owner, [&](TLoadClient* Client, const QString& Reason) {
                if (result.FirstFailure.isEmpty())
                    result.FirstFailure =
                        QStringLiteral("%1: %2").arg(LoadUserId(Client->Index()), Reason);
                ++failed;
                startNext();
            });
    }

    // Server CPU time is read around the login phase; the difference is the login cost.
    const double cpuBefore = ReadCpuSeconds(server.Pid());
    clock.restart();
    startNext();
    WaitFor([&] { return ready + failed == Clients; }, LoginTimeoutMs);
    result.LoginSeconds = double(clock.elapsed()) / 1000;
    result.LoginServerCpuSeconds = ReadCpuSeconds(server.Pid()) - cpuBefore;
    // Clients still pending at the timeout count neither as ready nor as failed.
    result.Connected = ready;
    for (TLoadClient* client : std::as_const(clients))
        QObject::disconnect(client, &TLoadClient::Ready, &owner, nullptr);

    Idle(SettleMs);
    result.Loaded = ReadMemory(server.Pid());
    const double idleBefore = ReadCpuSeconds(server.Pid());
    Idle(IdleCpuMs);
    // CPU seconds over the watch window as a percentage: 0.05 s over 5000 ms gives 0.05 × 100 ×
    // 1000 / 5000 = 1 %.
    result.IdleCpuPercent = (ReadCpuSeconds(server.Pid()) - idleBefore) * 100 * 1000 / IdleCpuMs;

    // The presence probe runs only when no client failed.
    if (failed == 0) {
        TPresenceProbe probe(clients, graph);
        probe.Run(Options.Sample, result);
    }
    server.End(SIGTERM);
    return result;
}

QJsonObject ToJson(const TLatency& Latency)
{
    // Field names of one latency summary in the JSON output.
    return {{QStringLiteral("deliveries"), Latency.Deliveries},
            {QStringLiteral("missed"), Latency.Missed},
            {QStringLiteral("median_ms"), Latency.MedianMs},
            {QStringLiteral("p99_ms"), Latency.P99Ms}};
}

QJsonObject ToJson(const TResult& Result)
{
    // One JSON object per run.
    return {
        {QStringLiteral("clients"), Result.Clients},
        {QStringLiteral("friends"), Result.Friends},
        {QStringLiteral("connected"), Result.Connected},
        {QStringLiteral("first_failure"), Result.FirstFailure},
        {QStringLiteral("store_s"), Result.StoreSeconds},
        {QStringLiteral("login_s"), Result.LoginSeconds},
        {QStringLiteral("logins_per_s"), Result.Connected / Result.LoginSeconds},
        {QStringLiteral("login_server_cpu_s"), Result.LoginServerCpuSeconds},
        {QStringLiteral("idle_rss_kib"), Result.Idle.RssKiB},
        {QStringLiteral("idle_hwm_kib"), Result.Idle.HwmKiB},
        {QStringLiteral("loaded_rss_kib"), Result.Loaded.RssKiB},
        {QStringLiteral("loaded_hwm_kib"), Result.Loaded.HwmKiB},
        {QStringLiteral("loaded_idle_cpu_percent"), Result.IdleCpuPercent},
        {QStringLiteral("presence_offline"), ToJson(Result.Offline)},
        {QStringLiteral("presence_online"), ToJson(Result.Online)},
    };
}

void PrintTable(const QList<TResult>& Results)
{
    // Prints the row's name padded to 36 columns, then one 14-wide column per run.
    const auto row = [&Results](const char* Name,
                                const std::function<QString(const TResult&)>& Cell) {
        std::printf("%-36s", Name);
        for (const TResult& result : Results)
            std::printf(" %14s", qPrintable(Cell(result)));
        std::printf("\n");
    };
    const auto number = [](double Value, int Decimals) {
        return QString::number(Value, 'f', Decimals);
    };
    // 1536 KiB shows as "1.5".
    const auto mib = [](qint64 KiB) { return QString::number(double(KiB) / 1024, 'f', 1); };
    const auto latency = [&number](const TLatency& Latency) {
        return number(Latency.MedianMs, 2) + QStringLiteral(" / ") + number(Latency.P99Ms, 2);
    };
    row("clients", [](const TResult& R) { return QString::number(R.Clients); });
    row("friends each", [](const TResult& R) { return QString::number(R.Friends); });
    row("logged in", [](const TResult& R) { return QString::number(R.Connected); });
    row("store made (s)", [&](const TResult& R) { return number(R.StoreSeconds, 2); });
    row("all logged in (s)", [&](const TResult& R) { return number(R.LoginSeconds, 2); });
    row("logins per second",
        [&](const TResult& R) { return number(R.Connected / R.LoginSeconds, 0); });
    row("server CPU during logins (s)",
        [&](const TResult& R) { return number(R.LoginServerCpuSeconds, 2); });
    row("server VmRSS idle (MiB)", [&](const TResult& R) { return mib(R.Idle.RssKiB); });
    row("server VmRSS, all connected (MiB)",
        [&](const TResult& R) { return mib(R.Loaded.RssKiB); });
    row("server VmHWM, all connected (MiB)",
        [&](const TResult& R) { return mib(R.Loaded.HwmKiB); });
    row("server KiB per client", [](const TResult& R) {
        // RSS growth divided by the connected clients; the max avoids dividing by zero. With idle
        // 10240, loaded 30720 and 1000 clients this gives 20.
        return QString::number((R.Loaded.RssKiB - R.Idle.RssKiB) / std::max(1, R.Connected));
    });
    row("server CPU, all connected, idle (%)",
        [&](const TResult& R) { return number(R.IdleCpuPercent, 1); });
    row("offline reaches watchers (ms p50/p99)",
        [&](const TResult& R) { return latency(R.Offline); });
    row("online reaches watchers (ms p50/p99)",
        [&](const TResult& R) { return latency(R.Online); });
    row("deliveries timed / missed", [](const TResult& R) {
        return QStringLiteral("%1 / %2")
            .arg(R.Offline.Deliveries + R.Online.Deliveries)
            .arg(R.Offline.Missed + R.Online.Missed);
    });
    for (const TResult& result : Results)
        if (!result.FirstFailure.isEmpty())
            std::printf("%d clients: first failure %s\n", result.Clients,
                        qPrintable(result.FirstFailure));
}

// QCommandLineParser::process ends the program itself for --help and for unknown options.
std::optional<TOptions> ParseOptions(const QCoreApplication& Application, QString* Error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Measures pellory-server under many connected clients."));
    parser.addHelpOption();
    const QCommandLineOption clients(QStringLiteral("clients"),
                                     QStringLiteral("Runs with these numbers of clients."),
                                     QStringLiteral("N,N..."), QStringLiteral("1000,10000"));
    const QCommandLineOption friends(QStringLiteral("friends"),
                                     QStringLiteral("Friends in each address book."),
                                     QStringLiteral("K"), QStringLiteral("20"));
    const QCommandLineOption graph(QStringLiteral("graph"),
                                   QStringLiteral("ring (i has i+1..i+K) or random."),
                                   QStringLiteral("SHAPE"), QStringLiteral("ring"));
    const QCommandLineOption sample(QStringLiteral("sample"),
                                    QStringLiteral("Users whose presence changes are timed."),
                                    QStringLiteral("S"), QStringLiteral("100"));
    const QCommandLineOption window(QStringLiteral("window"),
                                    QStringLiteral("Clients logging in at once."),
                                    QStringLiteral("W"), QStringLiteral("64"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("Print JSON instead of a table."));
    parser.addOptions({clients, friends, graph, sample, window, json});
    parser.process(Application);

    TOptions options;
    bool valid = true;
    options.Clients = PositiveNumbers(parser.value(clients), valid);
    options.Friends = PositiveNumber(parser.value(friends), valid);
    options.Sample = PositiveNumber(parser.value(sample), valid);
    options.Window = PositiveNumber(parser.value(window), valid);
    options.Json = parser.isSet(json);
    // Any graph value other than "ring" or "random" makes the options invalid.
    if (parser.value(graph) == QLatin1String("random"))
        options.Shape = TFriendGraph::TShape::Random;
    else if (parser.value(graph) != QLatin1String("ring"))
        valid = false;
    // A run needs at least two clients, as the message says.
    if (!valid || std::ranges::any_of(options.Clients, [](int N) { return N < 2; })) {
        *Error = QStringLiteral("the numbers want whole numbers of at least 1 (clients: 2), "
                                "--graph ring or random (see --help)");
        return std::nullopt;
    }
    return options;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    QString error;
    const std::optional<TOptions> options = ParseOptions(application, &error);
    // Opens room for the largest run's clients plus this process's spare descriptors.
    if (!options || !RaiseDescriptorLimit(
                        rlim_t(std::ranges::max(options->Clients)) + SpareDescriptors, &error)) {
        std::fprintf(stderr, "bench_server_load: %s\n", qPrintable(error));
        // Exit code 2: bad options or descriptor limit not raised.
        return 2;
    }
    const std::optional<QList<TResult>> runs = RunEach<TResult>(
        "bench_server_load", options->Clients, "clients",
        [&](int Clients, QString* Error) { return RunLoad(Clients, *options, Error); });
    // Exit code 1 when the runs produced no results.
    if (!runs)
        return 1;
    const QList<TResult>& results = *runs;
    if (options->Json) {
        QJsonArray runs;
        for (const TResult& result : std::as_const(results))
            runs.append(ToJson(result));
        std::fputs(QJsonDocument(runs).toJson().constData(), stdout);
    } else {
        PrintTable(results);
    }
    // Exit code 1 also when any run saw a failed client, so a script can tell.
    return std::ranges::all_of(results, [](const TResult& R) { return R.FirstFailure.isEmpty(); })
               ? 0
               : 1;
}
