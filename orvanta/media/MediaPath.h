#pragma once

#include "CallAudio.h"
#include "Renderer.h"
#include "SoundMix.h"
#include "orvanta.h"
#include "service/ConferenceService.h"

#include <QElapsedTimer>
#include <QImage>
#include <QString>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class TDeviceManager;
class TPropertyTree;
class TServiceLink;

// The pictures and sound of one engine instance: the sender (the own camera
// drawn into its panel and, in a call, sent to the service with the
// microphone's sound), the receivers (the peer's pictures drawn into theirs,
// its sound played) and the traffic they make. Used on the thread
// that made the engine; only the renderers are shared with the panels.
class TMediaPath
{
public:
    // Frames go to the service at this size.
    static constexpr int SentWidth = 320;
    static constexpr int SentHeight = 240;
    static constexpr int PeerSampleRate = ServiceAudioRate;
    // KrStartSender's flags.
    static constexpr int32_t CameraFailed = 0x1;
    static constexpr int32_t MicrophoneFailed = 0x2;

    TMediaPath(TDeviceManager& Devices, TServiceLink& Link);
    ~TMediaPath();
    TMediaPath(const TMediaPath&) = delete;
    TMediaPath& operator=(const TMediaPath&) = delete;

    void Register(TPropertyTree& Tree);

    // A missing name chooses no device of that kind. Gives the own
    // renderer's instance, drawing into Panel.
    int32_t StartSender(const std::optional<QByteArray>& Microphone,
                        const std::optional<QByteArray>& Camera, KrWindow Panel,
                        intptr_t& RenderInstance);
    void StopSender();
    void ConnectSender();
    void DisconnectSender();
    // Media track data for the client's track callback (null: none).
    void SetTrackCallback(KrTrackCallback Callback, void* Context)
    {
        FTrackCallback = Callback;
        FTrackContext = Context;
    }
    // While on, the other side's pictures are sent straight back (the remote echo test).
    void SetEchoBack(bool On) { FEchoBack = On; }
    // After a change of ForceBicubic or the saturation.
    void OptionsChanged();
    // Bytes per second over the last second; 0 outside a call.
    void Traffic(int32_t& Sent, int32_t& Received);
    // The name of a conference member's receiver, announced to the client by
    // Id, and its KR_RECEIVER_* flags; nullopt for an id never announced.
    // A removed receiver keeps its name until the next call comes up.
    std::optional<std::pair<QByteArray, uint32_t>> ReceiverState(intptr_t Id) const;

private:
    struct TReceiver
    {
        QString Name;
        std::shared_ptr<TRenderer> Renderer;
        KrWindow MessageWindow = 0;
    };
    // Another member of the conference: a receiver "<user>>" of its own.
    struct TMember
    {
        QByteArray UserId;
        intptr_t Id = 0;
        uint32_t Flags = 0; // KR_RECEIVER_*
        bool Gone = false;  // removed, remembered for the client's question
        qint64 LoudMs = 0;  // when its sound was last loud
        int Loudness = 0;   // the peak of that sound
    };
    // Bytes passed in the last second.
    class TRateMeter
    {
    public:
        void Add(qint64 Bytes);
        int32_t Rate();

    private:
        void Prune(qint64 Now);
        QElapsedTimer FClock;
        std::deque<std::pair<qint64, qint64>> FSamples; // (ms, bytes)
        qint64 FTotal = 0;
    };

    // A connection's cumulative figures, sampled as they are read: how far
    // they grew since the newest sample at least a window old.
    class TStatsTrend
    {
    public:
        explicit TStatsTrend(qint64 WindowMs) : FWindowMs(WindowMs) {}
        void Add(const TMediaStats& Stats);
        // The growth of the counts, and the milliseconds it spans (0: one sample only).
        std::pair<TMediaStats, qint64> Growth() const;

    private:
        qint64 FWindowMs;
        QElapsedTimer FClock;
        std::deque<std::pair<qint64, TMediaStats>> FSamples; // (ms, figures)
    };

    // Samples the connection's figures; false when it has none.
    bool SampleStats();
    void CameraFrame(const QImage& Frame);
    void PeerFrame(const QByteArray& From, const QImage& Frame);
    void PeerAudio(const QByteArray& From, const QByteArray& Pcm);
    void MembersChanged(const QByteArrayList& Members);
    TMember* Member(const QByteArray& UserId);
    void AddFlags(TMember& Member, uint32_t Flags);
    // The member loudest lately becomes the one the peer's receiver shows.
    void Heard(TMember& Member, const QByteArray& Pcm);
    // Whose pictures the peer's receiver shows in a conference: the member
    // who spoke last, else the first with pictures; empty for none.
    QByteArray Shown() const;
    // Sends the microphone's sound and stops the devices a call no longer needs.
    void AudioTick();
    qint64 AudioQuality();
    void Feed(TRenderer& Renderer, const QImage& Frame);
    bool SendDue();
    TReceiver* Receiver(const QString& Name);
    void ReleaseRenderer(std::shared_ptr<TRenderer>& Renderer);

    int32_t ConnectReceiver(int32_t Operation, KrVariant* Value);
    int32_t DisconnectReceiver(int32_t Operation, KrVariant* Value);
    int32_t ReceiverPath(const QString& Rest, int32_t Operation, KrVariant* Value);
    int32_t GetImage(TRenderer* Renderer, int32_t Operation, KrVariant* Value);
    int32_t ResetWindow(TRenderer* Renderer, int32_t Operation, KrVariant* Value);

    TDeviceManager& FDevices;
    TServiceLink& FLink;
    std::shared_ptr<TRenderer> FOwn;
    std::vector<TReceiver> FReceivers;
    bool FSending = false;
    bool FEchoBack = false;
    KrTrackCallback FTrackCallback = nullptr;
    void* FTrackContext = nullptr;

    void Track(int32_t Number, const QImage& Frame, const QByteArray& Id);
    QElapsedTimer FLastSent;
    // What the media handed over, for a service that has no figures of its own.
    TRateMeter FSent;
    TRateMeter FReceived;
    TStatsTrend FTrafficTrend;
    TStatsTrend FQualityTrend;

    QTimer FAudioTimer;
    TCallMicrophone FMicrophone;
    QByteArray FMicrophoneName; // the one started or failed
    bool FMicrophoneFailed = false;
    TCallSpeaker FSpeaker;
    QByteArray FSpeakerName;
    bool FSpeakerFailed = false;
    QElapsedTimer FAudioClock;
    std::deque<qint64> FAudioArrivals; // ms
    // Members' sound, played on each tick; at most a second of each waits.
    TSoundMix FMix{PeerSampleRate * qsizetype(sizeof(qint16))};

    std::vector<TMember> FMembers; // in the order they came
    intptr_t FLastReceiverId = 0;
    QByteArray FLastSpeaker; // the member who spoke last
};
