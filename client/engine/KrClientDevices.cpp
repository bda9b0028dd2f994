// TKrCore: capture and playback devices, the sender, volumes, frame rate,
// analog video standards, the microphone meter, still pictures and the
// connection quality.
#include "KrClient.h"

#include "platform/Logging.h"

#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QSize>
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// Each code is a single bit, so a camera's mask of supported standards is tested row by row with a
// bitwise and. The table's order is the order in which StartSender lists the modes in FVideoMode.
const TVideoCode VideoCodes[18] = {
    {0x1, "NTSC M"},      {0x2, "NTSC M J"},     {0x4, "NTSC 433"},    {0x10, "PAL B"},
    {0x20, "PAL D"},      {0x80, "PAL H"},       {0x100, "PAL I"},     {0x200, "PAL M"},
    {0x400, "PAL N"},     {0x800, "PAL 60"},     {0x1000, "SECAM B"},  {0x2000, "SECAM D"},
    {0x4000, "SECAM G"},  {0x8000, "SECAM H"},   {0x10000, "SECAM K"}, {0x20000, "SECAM K1"},
    {0x40000, "SECAM L"}, {0x80000, "SECAM L1"},
};

namespace {

// Element 0 of every device list. The engine is also handed this name whenever no device is
// chosen.
const QString NoDevice = QStringLiteral("None");

// Flags of KrStartSender's result.
constexpr int32_t StartCameraFailed = 0x1;
// When a device was asked for and its bit is set in the result, StartSender logs that the device
// did not start. A failed camera also gets no inputs or modes read.
constexpr int32_t StartMicrophoneFailed = 0x2;

// Engine node paths handed to Process, with parts separated by backslashes.
const QString CamerasPath = QStringLiteral("Sender\\VideoCapture\\Cameras");
const QString MicrophonesPath = QStringLiteral("Sender\\CaptureAudio\\AudioCaptureList");
const QString RenderersPath = QStringLiteral("Receivers\\AudioPlayback\\AudioRenderList");
const QString PlaybackDevicePath = QStringLiteral("Receivers\\PlaybackDevice");
const QString CameraPinsPath = QStringLiteral("Sender\\VideoCapture\\CameraPins");
const QString CameraModePath = QStringLiteral("Sender\\VideoCapture\\CameraMode");
const QString CameraFPSPath = QStringLiteral("Sender\\VideoCapture\\CameraFPS");
const QString FPSRatePath = QStringLiteral("Sender\\FPSRate");
const QString MicrophoneVolumePath = QStringLiteral("Sender\\CaptureAudio\\MicrophoneVolume");
const QString SystemVolumePath = QStringLiteral("Receivers\\AudioPlayback\\SystemVolume");
const QString TestPlaybackPath = QStringLiteral("Receivers\\AudioPlayback\\TestPlayback");
const QString PrepareAudioPath = QStringLiteral("Receivers\\AudioPlayback\\PrepareAudio");
const QString MicrophoneLevelPath = QStringLiteral("Sender\\CaptureAudio\\MicrophoneLevel");
const QString CameraPropertyPagePath = QStringLiteral("Sender\\VideoCapture\\CameraPropertyPage");
const QString CameraControlPath = QStringLiteral("Sender\\VideoCapture\\CameraControl");
const QString EnabledDevicesPath = QStringLiteral("Sender\\EnabledDevices");
const QString VideoQualityPath = QStringLiteral("Sender\\VideoQuality");

// The user's recording range is -10 to 1000, a span of 1010, spread over engine values 0 to 65536.
// Playback runs from 0 to 100 over 0 to 65535.
constexpr int RecVolumeMin = -10;
constexpr int RecVolumeSpan = 1010;
constexpr int RecEngineSpan = 65536;
constexpr int PlayVolumeSpan = 100;
constexpr int PlayEngineSpan = 65535;

// Numerator / Denominator (Denominator > 0) rounded to the nearest integer,
// halves to the even neighbour, held within int.
int RoundedQuotient(qint64 Numerator, qint64 Denominator)
{
    // Integer division truncates towards zero, so a negative remainder is moved up by one
    // denominator and the quotient down by one, giving the floor. For example, -7 / 2 first gives
    // -3 remainder -1, which becomes -4 remainder 1. Since 2 * 1 equals 2 and -4 is even, -4 is
    // returned.
    qint64 quotient = Numerator / Denominator;
    qint64 remainder = Numerator % Denominator;
    if (remainder < 0) {
        remainder += Denominator;
        --quotient;
    }
    // Rounds up past a half, and on an exact half only from an odd quotient. For example, 3276750
    // / 100 gives 32767 remainder 50, which rounds to 32768.
    if (2 * remainder > Denominator || (2 * remainder == Denominator && (quotient & 1) != 0))
        ++quotient;
    return int(std::clamp<qint64>(quotient, std::numeric_limits<int>::min(),
                                  std::numeric_limits<int>::max()));
}

// Whether Index names one of the devices after "None".
bool IsDevice(const QStringList& List, int Index)
{
    // Index 0 is "None" and is never a device, so this is false for an empty list too.
    return Index > 0 && Index < List.size();
}

// The name handed to the engine for a chosen index; an index that names no
// device (0, or one the list does not hold) is "None".
QString DeviceAt(const QStringList& List, int Index)
{
    return IsDevice(List, Index) ? List.at(Index) : NoDevice;
}

// Position of Name in List regardless of case; 0 ("None") when absent.
int PositionOf(const QStringList& List, const QString& Name)
{
    // The first case-insensitive match wins. A name that is absent and a name equal to "None" both
    // give 0.
    for (qsizetype i = 0; i < List.size(); ++i)
        if (List.at(i).compare(Name, Qt::CaseInsensitive) == 0)
            return int(i);
    return 0;
}

// Appends the elements of an engine array, stopping at the first element that
// is not a text.
void AppendTexts(QStringList& List, const TKrValue& Value)
{
    // Texts that come after a non-text element are never appended.
    for (int i = 0; i < Value.Count(); ++i) {
        const TKrValue element = Value.Element(i);
        if (element.Type() != KrVtString)
            return;
        List.append(element.AsText());
    }
}

// Points into the static table. Returns nullptr for 0, for a code the table does not hold, and for
// any combination of several bits.
const TVideoCode* FindVideoCode(quint32 Code)
{
    for (const TVideoCode& row : VideoCodes)
        if (row.Code == Code)
            return &row;
    return nullptr;
}

// Rating 1 (worst) to 5 (best) of the current sending rate.
int RateSending(qint64 Rate)
{
    // A rate below 50 or above 1000 rates 1. For example, a rate of 100 rates 3.
    if (Rate >= 50 && Rate <= 79)
        return 2;
    if (Rate >= 80 && Rate <= 119)
        return 3;
    if (Rate >= 120 && Rate <= 199)
        return 4;
    if (Rate >= 200 && Rate <= 1000)
        return 5;
    return 1;
}

// Rating 1 (worst) to 5 (best) of the received audio's quality figure.
int RateAudio(qint64 Figure)
{
    // Here a lower figure is better. A negative figure, or one above 14, rates 1.
    if (Figure >= 0 && Figure <= 6)
        return 5;
    if (Figure >= 7 && Figure <= 8)
        return 4;
    if (Figure >= 9 && Figure <= 10)
        return 3;
    if (Figure >= 11 && Figure <= 14)
        return 2;
    return 1;
}

} // namespace

// ---- Device lists -------------------------------------------------------------

void TKrCore::UpdateDeviceLists()
{
    // Bits in the engine's answer mark lists it could not build: 0x1 microphones, 0x2 cameras, 0x4
    // renderers. A marked list is left holding only "None".
    if (!FInitialized)
        return;
    const quint8 missing = KrUpdateDeviceList(FInstance);

    // A list the engine does not answer with an array keeps only "None".
    const auto readList = [this](const QString& Path, QStringList& List) {
        TKrValue names;
        if (Process(KR_OP_GET, Path, names) == 0 && names.IsArray())
            AppendTexts(List, names);
    };

    // Each list is rebuilt from scratch, so the current index is found again by the device name
    // the engine reports, not kept from before.
    FVideoCaptureDevices = QStringList{NoDevice};
    TTextBuffer camera(KR_PATH_BUFFER_SIZE);
    KrGetCurrentVideoCapture(FInstance, camera.Data());
    if ((missing & 0x2) == 0)
        readList(CamerasPath, FVideoCaptureDevices);
    // A current camera that the new list does not hold falls back to 0, "None".
    FCurrentVideoCapture = PositionOf(FVideoCaptureDevices, camera.Text());

    FAudioCaptureDevices = QStringList{NoDevice};
    TTextBuffer microphone(KR_PATH_BUFFER_SIZE);
    KrGetCurrentAudioCapture(FInstance, microphone.Data());
    if ((missing & 0x1) == 0)
        readList(MicrophonesPath, FAudioCaptureDevices);
    FCurrentAudioCapture = PositionOf(FAudioCaptureDevices, microphone.Text());

    FAudioRenderDevices = QStringList{NoDevice};
    TKrValue current;
    QString renderer;
    // A playback device that the engine does not report as text leaves the name empty, which
    // PositionOf turns into 0.
    if (Process(KR_OP_GET, PlaybackDevicePath, current) == 0 && current.Type() == KrVtString)
        renderer = current.AsText();
    if ((missing & 0x4) == 0)
        readList(RenderersPath, FAudioRenderDevices);
    FCurrentAudioRender = PositionOf(FAudioRenderDevices, renderer);
    // Writes the matched name back to the engine. A renderer the list lacks therefore becomes
    // "None" in the engine as well.
    TKrValue chosen = TKrValue::Text(FAudioRenderDevices.at(FCurrentAudioRender));
    Process(KR_OP_SET, PlaybackDevicePath, chosen);
}

// Also called by Release after it has cleared the initialised flag.
void TKrCore::ApplyDevices()
{
    // There is no initialised check, so this runs during release too. An index outside a list is
    // sent as "None" through DeviceAt.
    TKrValue renderer = TKrValue::Text(DeviceAt(FAudioRenderDevices, FCurrentAudioRender));
    Process(KR_OP_SET, PlaybackDevicePath, renderer);
    KrSetAudioCapture(
        FInstance, ToEngineText(DeviceAt(FAudioCaptureDevices, FCurrentAudioCapture)).constData());
    KrSetVideoCapture(
        FInstance, ToEngineText(DeviceAt(FVideoCaptureDevices, FCurrentVideoCapture)).constData());
}

// The stored choices are applied before the lists are read back. Reversing the order would
// recompute the indices from the engine's old devices and lose the user's choice.
void TKrCore::RefreshDevices()
{
    if (!FInitialized)
        return;
    ApplyDevices();
    UpdateDeviceLists();
}

// The index is stored even before initialisation, so a later ApplyDevices sends it. It is not
// range-checked here, because DeviceAt maps a bad index to "None".
void TKrCore::SetCurrentAudioRender(int Value)
{
    FCurrentAudioRender = Value;
    if (!FInitialized)
        return;
    TKrValue renderer = TKrValue::Text(DeviceAt(FAudioRenderDevices, Value));
    Process(KR_OP_SET, PlaybackDevicePath, renderer);
}

// ---- Volumes --------------------------------------------------------------------

int TKrCore::RecVolumeToEngine(int Volume)
{
    // For example, volume 495 gives (505 * 65536) / 1010 = 32768, -10 gives 0 and 1000 gives
    // 65536.
    return RoundedQuotient((qint64(Volume) - RecVolumeMin) * RecEngineSpan, RecVolumeSpan);
}

// For example, 32768 gives 32768 * 1010 / 65536 = 505, minus 10, which is 495, so the value
// round-trips.
int TKrCore::RecVolumeFromEngine(int EngineValue)
{
    return RoundedQuotient(qint64(EngineValue) * RecVolumeSpan, RecEngineSpan) + RecVolumeMin;
}

// For example, 50 gives 3276750 / 100 = 32767.5, which rounds to the even 32768.
int TKrCore::PlayVolumeToEngine(int Volume)
{
    return RoundedQuotient(qint64(Volume) * PlayEngineSpan, PlayVolumeSpan);
}

// For example, 32768 gives 3276800 / 65535, which rounds to 50.
int TKrCore::PlayVolumeFromEngine(int EngineValue)
{
    return RoundedQuotient(qint64(EngineValue) * PlayVolumeSpan, PlayEngineSpan);
}

// Derived from the stored engine value, so it returns the rounded round-trip result, not always
// the exact value last set.
int TKrCore::RecVolume() const
{
    return RecVolumeFromEngine(FRecVolumeEngine);
}

void TKrCore::SetRecVolume(int Value)
{
    // Stored before the initialised check so that it survives until the engine exists. It is sent
    // to the engine only once initialised.
    FRecVolumeEngine = RecVolumeToEngine(Value);
    if (!FInitialized)
        return;
    TKrValue volume = TKrValue::Integer(FRecVolumeEngine);
    Process(KR_OP_SET, MicrophoneVolumePath, volume);
}

int TKrCore::PlayVolume() const
{
    return PlayVolumeFromEngine(FPlayVolumeEngine);
}

void TKrCore::SetPlayVolume(int Value)
{
    FPlayVolumeEngine = PlayVolumeToEngine(Value);
    if (!FInitialized)
        return;
    TKrValue volume = TKrValue::Integer(FPlayVolumeEngine);
    Process(KR_OP_SET, SystemVolumePath, volume);
    // A running test sound gets the same engine volume, so the user hears the change during the
    // test.
    if (FTestPlayback) {
        TKrValue testVolume = TKrValue::Integer(FPlayVolumeEngine);
        Process(KR_OP_SET, TestPlaybackPath, testVolume);
    }
}

// ---- Frame rate, scaling, saturation ------------------------------------------

void TKrCore::SetFPS(TFPSMode Value)
{
    // Indexed by the mode's own value. A value outside fp5 to fp30 is ignored and not stored.
    static constexpr quint8 Rates[] = {5, 10, 15, 20, 30};
    if (Value < fp5 || Value > fp30)
        return;
    FFPS = Value;
    if (!FInitialized)
        return;
    TKrValue rate = TKrValue::Byte(Rates[Value]);
    Process(KR_OP_SET, CameraFPSPath, rate);
}

int TKrCore::FPSRate()
{
    // Returned when the engine is absent, does not answer, or answers with something that is not
    // an integer within int.
    constexpr int Fallback = 32;
    if (!FInitialized)
        return Fallback;
    TKrValue rate;
    if (Process(KR_OP_GET, FPSRatePath, rate) != 0)
        return Fallback;
    bool ok = false;
    const qint64 value = rate.AsInteger(&ok);
    if (!ok || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return Fallback;
    return int(value);
}

// The rate is not kept locally; FPSRate always asks the engine.
void TKrCore::SetFPSRate(int Value)
{
    if (!FInitialized)
        return;
    TKrValue rate = TKrValue::Integer(Value);
    Process(KR_OP_SET, FPSRatePath, rate);
}

void TKrCore::SetQualityScale(bool Value)
{
    if (!FInitialized)
        return;
    // Unlike SetSaturation, the flag is stored only when the engine exists.
    FQualityScale = Value;
    KrForceBicubic(FInstance, Value ? 1 : 0);
}

void TKrCore::SetSaturation(int Value)
{
    FSaturation = Value;
    if (FInitialized)
        KrSetSaturation(FInstance, Value);
}

// ---- Sending ---------------------------------------------------------------------

void TKrCore::SetPause(bool Value)
{
    if (!FInitialized)
        return;
    // The engine takes "capture on", the opposite of pause. FPause changes only when the engine
    // accepts.
    TKrValue capture = TKrValue::Boolean(!Value);
    if (Process(KR_OP_RUN, CameraControlPath, capture) == 0)
        FPause = Value;
}

void TKrCore::SetSendVideo(bool Value)
{
    FSendVideo = Value;
    if (!FInitialized)
        return;
    // The engine expects audio first, then video, so both flags are always sent together.
    TKrValue enabled =
        TKrValue::Array({TKrValue::Boolean(FSendAudio), TKrValue::Boolean(FSendVideo)});
    Process(KR_OP_SET, EnabledDevicesPath, enabled);
}

void TKrCore::SetSendAudio(bool Value)
{
    FSendAudio = Value;
    if (!FInitialized)
        return;
    TKrValue enabled =
        TKrValue::Array({TKrValue::Boolean(FSendAudio), TKrValue::Boolean(FSendVideo)});
    Process(KR_OP_SET, EnabledDevicesPath, enabled);
}

// The meter falls half-way towards a lower reading, so that short pauses in
// speech do not make the bar jump to zero.
int TKrCore::MicLevel()
{
    // For example, with FMicMemory at 100 a reading of 30 becomes (30 + 100) / 2 = 65. A reading
    // of 100 shows as (2 * 22 - 20) * 1.25 = 30.
    if (!FInitialized)
        return 0;
    TKrValue reading;
    bool ok = false;
    qint64 level = 0;
    if (Process(KR_OP_GET, MicrophoneLevelPath, reading) == 0)
        level = reading.AsInteger(&ok);
    if (ok) {
        level = std::clamp<qint64>(level, 0, std::numeric_limits<int>::max());
        if (level < FMicMemory)
            level = qint64(std::nearbyint((double(level) + double(FMicMemory)) / 2.0));
        // Below 1 the logarithm has no value; 1 already shows as an empty bar.
        if (level < 1)
            level = 1;
        // The remembered level is the smoothed one. Repeated quiet readings therefore halve the
        // gap each time instead of dropping at once.
        FMicMemory = int(level);
    } else {
        // An unreadable level keeps the meter where it was.
        level = std::max(FMicMemory, 1);
    }
    // Level 1 gives -25, which is clamped to 0.
    const double shown = std::nearbyint((std::log10(double(level)) * 22.0 - 20.0) * 1.25);
    return std::max(0, int(shown));
}

// ---- Video standards and camera inputs -----------------------------------------

int TKrCore::CurrentVideoMode() const
{
    // Returns 0 when the standard is 0 or not in the table, and also when its name is missing from
    // FVideoMode, since indexOf's -1 is clamped.
    const TVideoCode* row = FindVideoCode(FVideoStandard);
    if (!row)
        return 0;
    return std::max(0, int(FVideoMode.indexOf(QString::fromLatin1(row->Name))));
}

// An index outside FVideoMode, or no engine, changes nothing.
void TKrCore::SetCurrentVideoMode(int Index)
{
    if (!FInitialized || Index < 0 || Index >= FVideoMode.size())
        return;
    quint32 code = 0;
    for (const TVideoCode& row : VideoCodes)
        if (FVideoMode.at(Index) == QLatin1String(row.Name)) {
            code = row.Code;
            break;
        }
    TKrValue supported;
    // The code is sent only when the camera's mask includes it. FVideoStandard is stored either
    // way, and is 0 when no table name matched.
    if (Process(KR_OP_GET, CameraModePath, supported) == 0) {
        bool ok = false;
        const qint64 mask = supported.AsInteger(&ok);
        if (ok && (quint64(mask) & code) != 0) {
            TKrValue chosen = TKrValue::Unsigned(code);
            Process(KR_OP_SET, CameraModePath, chosen);
        }
    }
    FVideoStandard = code;
}

// The index is stored before the check against the input list. An out-of-range index sends an
// empty value.
void TKrCore::SetCurrentVideoChannel(int Index)
{
    if (!FInitialized)
        return;
    FCurrentVideoChannel = Index;
    TKrValue input =
        Index >= 0 && Index < FVideoChannel.size() ? TKrValue::Integer(Index) : TKrValue();
    Process(KR_OP_RUN, CameraPinsPath, input);
}

// ---- The sender ---------------------------------------------------------------------

int TKrCore::StartSender(IVideoPanel* Panel, int Width, int Height, int SampleRate)
{
    // Returns -1 without an engine. Otherwise it returns the engine's result flags unchanged.
    if (!FInitialized)
        return -1;
    if (Panel)
        Panel->StopRender();

    const bool camera = IsDevice(FVideoCaptureDevices, FCurrentVideoCapture);
    const bool microphone = IsDevice(FAudioCaptureDevices, FCurrentAudioCapture);
    // The byte arrays stay alive across KrStartSender, because only their raw pointers are passed.
    const QByteArray cameraName =
        camera ? ToEngineText(FVideoCaptureDevices.at(FCurrentVideoCapture)) : QByteArray();
    const QByteArray microphoneName =
        microphone ? ToEngineText(FAudioCaptureDevices.at(FCurrentAudioCapture)) : QByteArray();
    // Filled by the engine and handed to the panel once the camera setup is done.
    KrRenderProc renderProc = nullptr;
    intptr_t renderInstance = 0;
    const int32_t result =
        KrStartSender(FInstance, microphone ? microphoneName.constData() : nullptr,
                      camera ? cameraName.constData() : nullptr, Panel ? Panel->WindowHandle() : 0,
                      &renderProc, &renderInstance, Width, Height, SampleRate);

    if (camera && (result & StartCameraFailed))
        qCWarning(lcEngine) << "the camera" << FVideoCaptureDevices.at(FCurrentVideoCapture)
                            << "did not start";
    if (microphone && (result & StartMicrophoneFailed))
        qCWarning(lcEngine) << "the microphone" << FAudioCaptureDevices.at(FCurrentAudioCapture)
                            << "did not start";
    // Inputs and modes are cleared on every start and rebuilt only for a camera that started.
    FVideoMode.clear();
    FVideoChannel.clear();
    FPause = false;

    if (camera && (result & StartCameraFailed) == 0) {
        int channel = FCurrentVideoChannel;
        quint32 standard = 0;
        TKrValue pins;
        // The call's result carries the camera's current input in its high 16 bits.
        const int32_t pinsResult = Process(KR_OP_GET, CameraPinsPath, pins);
        if (pins.IsArray()) {
            // The previous standard is kept only when the camera reports its inputs. Otherwise 0
            // prevents it from being applied again.
            standard = FVideoStandard;
            const int count = pins.Count();
            // A camera with a single input gets no input list.
            if (count > 1)
                AppendTexts(FVideoChannel, pins);
            const int current = int(quint32(pinsResult) >> 16);
            // For example, stored channel 5 with 3 inputs and current input 1 gives 1. Stored
            // channel 0 with current input 2 gives 2, because the larger of the two is taken.
            if (channel > count)
                channel = current;
            if (current > channel)
                channel = current;
        }

        TKrValue modes = TKrValue::Byte(0);
        quint64 supported = 0;
        if (Process(KR_OP_GET, CameraModePath, modes) == 0) {
            bool ok = false;
            const qint64 mask = modes.AsInteger(&ok);
            if (ok) {
                supported = quint64(mask);
                // Modes are listed in table order, one for each bit of the mask that the table
                // holds.
                for (const TVideoCode& row : VideoCodes)
                    if ((row.Code & supported) != 0)
                        FVideoMode.append(QString::fromLatin1(row.Name));
            }
        }

        // The previous standard is applied again only when the camera supports it; otherwise it is
        // cleared.
        if ((standard & supported) != 0) {
            TKrValue chosen = TKrValue::Unsigned(standard);
            Process(KR_OP_SET, CameraModePath, chosen);
            FVideoStandard = standard;
        } else {
            FVideoStandard = 0;
        }
        // An out-of-range channel sends an empty value to the engine.
        SetCurrentVideoChannel(channel);
    }

    if (Panel)
        Panel->SetRenderProc(renderProc, renderInstance);

    TKrValue metering = TKrValue::Boolean(true);
    // Metering is switched on and the meter's memory reset, so the first reading is not smoothed
    // against a previous session.
    Process(KR_OP_RUN, MicrophoneLevelPath, metering);
    FMicMemory = 0;

    TKrValue page = TKrValue::Boolean(false);
    const int pageResult = Process(KR_OP_GET, CameraPropertyPagePath, page);
    bool ok = false;
    const bool hasPage = page.AsBoolean(&ok);
    // When the engine answers but not with a boolean, FVideoProperty keeps its previous value.
    if (pageResult != 0)
        FVideoProperty = false;
    else if (ok)
        FVideoProperty = hasPage;
    return result;
}

void TKrCore::StopSender(IVideoPanel* Panel)
{
    if (!FInitialized)
        return;
    // Rendering stops before the engine's sender is stopped, mirroring StartSender.
    if (Panel)
        Panel->StopRender();
    TKrValue metering = TKrValue::Boolean(false);
    Process(KR_OP_RUN, MicrophoneLevelPath, metering);
    FMicMemory = 0;
    KrStopSender(FInstance);
    FPause = false;
}

// ---- Sound tests ----------------------------------------------------------------------

bool TKrCore::StartTestPlayback()
{
    // Nothing can play without the engine: that is a failure, not a success.
    if (!FInitialized)
        return true;
    // Set before the run so that it tracks the test. It is cleared again on failure.
    FTestPlayback = true;
    TKrValue device = TKrValue::Text(DeviceAt(FAudioRenderDevices, FCurrentAudioRender));
    const bool failed = Process(KR_OP_RUN, TestPlaybackPath, device) != 0;
    // No test sound runs, so volume changes must not be sent to it.
    if (failed)
        FTestPlayback = false;
    // True means failure.
    return failed;
}

void TKrCore::StopTestPlayback()
{
    if (!FInitialized)
        return;
    // Cleared even when the engine does not confirm the stop, so volume changes no longer go to
    // the test.
    FTestPlayback = false;
    TKrValue stop = TKrValue::Boolean(false);
    Process(KR_OP_RUN, TestPlaybackPath, stop);
}

void TKrCore::PrepareAudio()
{
    if (!FInitialized)
        return;
    TKrValue zero = TKrValue::Byte(0);
    Process(KR_OP_RUN, PrepareAudioPath, zero);
}

void TKrCore::ShowCameraPropertyPage(quintptr ParentHandle)
{
    if (!FInitialized)
        return;
    TKrValue parent = TKrValue::Unsigned(ParentHandle);
    Process(KR_OP_RUN, CameraPropertyPagePath, parent);
}

// ---- Still pictures ---------------------------------------------------------------------

void TKrCore::GetVideoImage(QLabel* Image, const QString& ReceiverName)
{
    if (!FInitialized || !Image)
        return;
    // Only 320 by 240 and 160 by 120 are accepted, the smaller one being requested with the flag
    // set. Any other size returns with the label unchanged.
    const QSize size = Image->size();
    bool small = false;
    if (size == QSize(320, 240))
        small = false;
    else if (size == QSize(160, 120))
        small = true;
    else
        return;
    const int width = size.width();
    const int height = size.height();
    // Four bytes per pixel with no row padding, so a 320-pixel row is 1280 bytes.
    const qsizetype stride = qsizetype(width) * 4;

    // The engine writes into this buffer through the address carried as an integer. It must
    // outlive the Process call.
    std::vector<uchar> buffer(size_t(stride * height), 0);
    TKrValue request =
        TKrValue::Array({TKrValue::Integer(qint64(reinterpret_cast<intptr_t>(buffer.data()))),
                         TKrValue::Boolean(small)});
    // An empty receiver name reads the local sender's picture.
    const QString path = ReceiverName.isEmpty() ? QStringLiteral("Sender\\Render\\GetImage")
                                                : QStringLiteral("Receivers\\") + ReceiverName +
                                                      QStringLiteral("\\Render\\GetImage");
    if (Process(KR_OP_GET, path, request) != 0)
        return;

    // Blue, green, red and an unused byte per pixel; the lowest row comes first.
    QImage picture(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Row height - 1 - y of the buffer becomes row y of the picture, turning the image
        // upright.
        const uchar* source = buffer.data() + (height - 1 - y) * stride;
        auto* target = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x, source += 4)
            target[x] = qRgb(source[2], source[1], source[0]);
    }
    Image->setPixmap(QPixmap::fromImage(picture));
}

void TKrCore::TakeSnapshot(QLabel* Image, bool Own)
{
    if (!FInitialized)
        return;
    if (Own)
        GetVideoImage(Image, QString());
    else
        GetVideoImage(Image, GetPeerName() + QLatin1Char('>'));
}

// ---- Connection quality --------------------------------------------------------------------

int TKrCore::NetQuality()
{
    // Returns 0 without an engine.
    if (!FInitialized)
        return 0;
    // An unreadable figure counts as 0, as an unanswered value would.
    const auto readNumber = [this](int Operation, const QString& Path) -> qint64 {
        TKrValue value;
        if (Process(Operation, Path, value) != 0)
            return 0;
        bool ok = false;
        const qint64 number = value.AsInteger(&ok);
        return ok ? number : 0;
    };
    const qint64 sending = readNumber(KR_OP_RUN, VideoQualityPath);
    const qint64 audio = readNumber(KR_OP_GET, QStringLiteral("Receivers\\") + GetPeerName() +
                                                   QStringLiteral(">\\RenderAudio\\AudioQuality"));
    // The worse of the two ratings decides. For example, sending 100 rates 3 and audio 5 rates 5,
    // so the result is 5 - 3 = 2. Results run from 0 to 4.
    return 5 - std::min(RateSending(sending), RateAudio(audio));
}
