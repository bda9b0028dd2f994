/*
 * Keeps one engine's camera, microphone and playback device choices and answers the property-tree
 * operations that read and change them. Scan builds each list from the Qt media devices plus one
 * built-in entry, then resolves each kept choice against it. The choices are read from the store
 * in the constructor, and only the Set* methods write them back through Keep. Most public entry
 * points call EnsureScanned first, so the lists are built on first use. Camera() hands out either
 * the test pattern or a system source created on demand; both forward frames to the one stored
 * callback, and ChangeCamera and ChangeMicrophone restart a running capture or meter on the new
 * device.
 */
#include "DeviceManager.h"

#include "CameraSettingsDialog.h"
#include "EngineStore.h"
#include "PropertyTree.h"
#include "QtCameraSource.h"
#include "VariantAccess.h"
#include "platform/Logging.h"

#include <QApplication>
#include <QMediaDevices>
#include <QScreen>
#include <QStringList>
#include <QThread>
#include <algorithm>
#include <functional>
#include <limits>

namespace {

using namespace TVariants;

// Store paths for the kept settings: the three device choices are kept as text, the two
// test-pattern values as integers.
const char* const CameraSetting = "Devices\\VideoCapture";
const char* const MicrophoneSetting = "Devices\\AudioCapture";
const char* const SpeakerSetting = "Devices\\PlaybackDevice";
const char* const PatternBrightnessSetting = "Devices\\TestPattern\\Brightness";
const char* const PatternSpeedSetting = "Devices\\TestPattern\\Speed";

// Byte limit for the description part of a listed name; ListedName may add a " (n)" suffix after
// it.
constexpr qsizetype MaxNameSize = 255;

bool SameName(const QByteArray& A, const QByteArray& B)
{
    // The comparison goes through QString so case is folded beyond ASCII; "CAM" and "cam" count as
    // one name everywhere in this file.
    return QString::fromUtf8(A).compare(QString::fromUtf8(B), Qt::CaseInsensitive) == 0;
}

bool IsNone(const QByteArray& Name)
{
    // "none" or "NONE" count as the no-device name as well.
    return SameName(Name, TDeviceManager::NoDevice);
}

// A device's name as listed: UTF-8, not too long, and not the same as one
// listed before it (two cameras of one model become "Cam" and "Cam (2)").
QByteArray ListedName(const QString& Description, QByteArrayList& Taken)
{
    QByteArray base = Description.trimmed().toUtf8();
    // The cut is counted in UTF-8 bytes, not characters.
    if (base.size() > MaxNameSize) {
        qsizetype cut = MaxNameSize;
        // Steps back over continuation bytes (10xxxxxx) so no character is split: if a three-byte
        // character starts at index 253, at(255) and at(254) are continuation bytes, cut stops at
        // 253, and that whole character is dropped.
        while (cut > 0 && (quint8(base.at(cut)) & 0xC0) == 0x80)
            --cut;
        base.truncate(cut);
    }
    // A description that is blank after trimming still gets a name that can be listed and chosen.
    if (base.isEmpty())
        base = "Device";
    QByteArray name = base;
    // The bare base is tried first, then " (2)", " (3)" and so on until the name matches neither
    // "None" nor any taken name; a device described as "None" is therefore listed as "None (2)".
    for (int n = 2; IsNone(name) || std::any_of(Taken.cbegin(), Taken.cend(), [&](const QByteArray& T) {
                        return SameName(T, name);
                    });
         ++n)
        name = base + " (" + QByteArray::number(n) + ')';
    // Recording the name makes later devices of the same kind number themselves past it.
    Taken.append(name);
    return name;
}

// The kept choice when it is still there, else the system's default device,
// else the first one.
template <class TEntry, class TDevice>
QByteArray Resolve(const QByteArray& Chosen, const std::vector<TEntry>& List, const TDevice& Default)
{
    // An explicit "None" stays none even when devices exist.
    if (IsNone(Chosen))
        return TDeviceManager::NoDevice;
    // The match ignores case but returns the list's spelling, so the choice takes the listed form.
    for (const TEntry& entry : List)
        if (SameName(entry.Name, Chosen))
            return entry.Name;
    // The default is matched by device, not by name; built-in entries hold a null device and so
    // never match a non-null default.
    if (!Default.isNull())
        for (const TEntry& entry : List)
            if (entry.Device == Default)
                return entry.Name;
    // Reached with an empty name too, which is what a missing kept setting gives.
    return List.empty() ? QByteArray(TDeviceManager::NoDevice) : List.front().Name;
}

template <class TEntry>
const TEntry* Find(const std::vector<TEntry>& List, const QByteArray& Name)
{
    // Names within one list differ case-insensitively (ListedName ensures it), so at most one
    // entry matches.
    for (const TEntry& entry : List)
        if (SameName(entry.Name, Name))
            return &entry;
    return nullptr;
}

// -- Reading what the client passed; anything of another kind or out of range fails.

bool IntegerIn(const KrVariant* Value, qint64 Low, qint64 High, qint64* Result)
{
    // Low and High are inclusive; on refusal Result is left untouched.
    if (Value->Type != KrVtInteger || Value->Value.Integer < Low || Value->Value.Integer > High)
        return false;
    *Result = Value->Value.Integer;
    return true;
}

template <class TEntry>
QByteArrayList Names(const std::vector<TEntry>& List)
{
    // Names come in list order: system devices as Qt lists them, the built-in one last.
    QByteArrayList names;
    for (const TEntry& entry : List)
        names.append(entry.Name);
    return names;
}

} // namespace

TDeviceManager::TDeviceManager(TEngineStore& Store) : FStore(Store)
{
    // Reads a kept choice as text; when the store has no such setting the name stays empty, and
    // Scan later resolves an empty name to the default or first device.
    const auto kept = [this](const char* Setting) {
        KrVariant value;
        KrVariantInit(&value);
        QByteArray name;
        if (FStore.ReadSetting(QLatin1String(Setting), &value))
            ReadText(value, KR_PATH_BUFFER_SIZE, name);
        KrVariantClear(&value);
        return name;
    };
    // Nothing is checked against devices here; the names are resolved only when Scan runs.
    FCamera = kept(CameraSetting);
    FMicrophone = kept(MicrophoneSetting);
    FSpeaker = kept(SpeakerSetting);
    // The built-in camera's own settings; it clamps what a damaged file holds.
    qint64 number = 0;
    // A kept brightness below the minimum is set as the minimum; a kept speed of -3 is set as 0.
    if (KeptNumber(PatternBrightnessSetting, number))
        FTestPattern.SetBrightness(int(std::clamp<qint64>(number, TTestPatternCamera::MinBrightness,
                                                          TTestPatternCamera::MaxBrightness)));
    if (KeptNumber(PatternSpeedSetting, number))
        FTestPattern.SetSpeed(int(std::clamp<qint64>(number, 0, TTestPatternCamera::MaxSpeed)));
    // The pattern reads FFrameCallback at each frame, so a callback set later with
    // SetFrameCallback takes effect without rewiring the source.
    FTestPattern.SetFrameCallback([this](const QImage& Frame) {
        if (FFrameCallback)
            FFrameCallback(Frame);
    });
}

TDeviceManager::~TDeviceManager()
{
    *FAlive = false;
    // FAlive has just been cleared, so a ShowPropertyPage still inside exec() returns without
    // touching this object; rejecting the dialog ends that nested loop.
    if (FPage)
        FPage->reject();
    // Capture, meter and test sound are stopped before the members they use are destroyed.
    StopCamera();
    FMeter.Stop();
    FTestSound.Stop();
}

TToneGenerator TDeviceManager::ToneMicrophoneSound()
{
    return TToneGenerator(440.0, 0.8, 1.6);
}

// ---- Lists and choice ------------------------------------------------------------

void TDeviceManager::EnsureScanned()
{
    // Later calls reuse the lists until UpdateDeviceList or the PrepareAudio property runs Scan
    // again.
    if (!FScanned)
        Scan();
}

void TDeviceManager::Scan()
{
    // Set before anything else because ChangeCamera below can reach Camera(), whose EnsureScanned
    // would otherwise run Scan again inside this one.
    FScanned = true;
    // The built-in names are taken first: a system device by that name is
    // listed with a number.
    QByteArrayList takenCameras{TTestPatternCamera::DeviceName};
    QByteArrayList takenMicrophones{ToneMicrophone};
    QByteArrayList takenSpeakers{NullSpeaker};

    std::vector<TCameraEntry> cameras;
    // Each list holds the system devices first and its built-in entry last, so no list is empty
    // after a scan.
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        cameras.push_back({ListedName(device.description(), takenCameras), device});
    cameras.push_back({TTestPatternCamera::DeviceName, QCameraDevice()});

    std::vector<TAudioEntry> microphones;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        microphones.push_back({ListedName(device.description(), takenMicrophones), device});
    microphones.push_back({ToneMicrophone, QAudioDevice()});

    std::vector<TAudioEntry> speakers;
    for (const QAudioDevice& device : QMediaDevices::audioOutputs())
        speakers.push_back({ListedName(device.description(), takenSpeakers), device});
    speakers.push_back({NullSpeaker, QAudioDevice()});

    // A chosen system camera that is still there keeps its running source.
    const TCameraEntry* before = FindCamera(FCamera);
    // Taken from the old list before it is replaced, so the device behind the chosen name can be
    // compared after the rescan.
    const QCameraDevice chosenDevice = before ? before->Device : QCameraDevice();

    FCameras = std::move(cameras);
    FMicrophones = std::move(microphones);
    FSpeakers = std::move(speakers);

    const QByteArray camera = Resolve(FCamera, FCameras, QMediaDevices::defaultVideoInput());
    const TCameraEntry* after = FindCamera(camera);
    // The camera is switched only when the resolved name changed or the same name now stands for
    // another device: with two cameras "Cam" and "Cam (2)" and "Cam" unplugged, the remaining one
    // is listed as "Cam", a different device under the chosen name.
    if (camera != FCamera || (after && after->Device != chosenDevice))
        ChangeCamera(camera);
    // ChangeMicrophone returns at once when the resolved name is unchanged.
    ChangeMicrophone(Resolve(FMicrophone, FMicrophones, QMediaDevices::defaultAudioInput()));
    // Nothing runs on the speaker choice, so only the name changes; resolved choices are not
    // written to the store here.
    FSpeaker = Resolve(FSpeaker, FSpeakers, QMediaDevices::defaultAudioOutput());
}

quint8 TDeviceManager::UpdateDeviceList()
{
    Scan();
    quint8 missing = 0;
    if (FMicrophones.empty())
        missing |= NoMicrophones;
    if (FCameras.empty())
        missing |= NoCameras;
    if (FSpeakers.empty())
        missing |= NoPlayback;
    return missing;
}

QByteArray TDeviceManager::CurrentVideoCapture()
{
    EnsureScanned();
    // Before the first scan this would be the raw kept text; after EnsureScanned it is a listed
    // name or "None".
    return FCamera;
}

QByteArray TDeviceManager::CurrentAudioCapture()
{
    EnsureScanned();
    return FMicrophone;
}

QByteArray TDeviceManager::CurrentPlayback()
{
    EnsureScanned();
    return FSpeaker;
}

const TDeviceManager::TCameraEntry* TDeviceManager::FindCamera(const QByteArray& Name) const
{
    return Find(FCameras, Name);
}

const TDeviceManager::TAudioEntry* TDeviceManager::FindMicrophone(const QByteArray& Name) const
{
    return Find(FMicrophones, Name);
}

const TDeviceManager::TAudioEntry* TDeviceManager::FindSpeaker(const QByteArray& Name) const
{
    return Find(FSpeakers, Name);
}

bool TDeviceManager::ChosenMicrophone(QAudioDevice& Device)
{
    EnsureScanned();
    // No entry is found only when the choice is "None"; the built-in microphone gives true with a
    // null Device.
    const TAudioEntry* entry = FindMicrophone(FMicrophone);
    if (!entry)
        return false;
    Device = entry->Device;
    return true;
}

bool TDeviceManager::ChosenPlayback(QAudioDevice& Device)
{
    EnsureScanned();
    const TAudioEntry* entry = FindSpeaker(FSpeaker);
    if (!entry)
        return false;
    Device = entry->Device;
    return true;
}

// The client sets the same devices again and again; only a change is written.
void TDeviceManager::Keep(const char* Setting, const QByteArray& Name)
{
    KrVariant value;
    KrVariantInit(&value);
    QByteArray kept;
    // Writes when the setting is missing, is not readable text, or differs byte for byte, so a
    // change of case alone is still written.
    if (!FStore.ReadSetting(QLatin1String(Setting), &value) || !ReadText(value, KR_PATH_BUFFER_SIZE, kept) ||
        kept != Name) {
        // Nothing is written when the variant cannot take the string.
        if (KrVariantSetString(&value, Name.constData()) == 0)
            FStore.WriteSetting(QLatin1String(Setting), value);
    }
    KrVariantClear(&value);
}

bool TDeviceManager::KeptNumber(const char* Setting, qint64& Number) const
{
    KrVariant value;
    KrVariantInit(&value);
    // False when the setting is missing or ReadNumber cannot read it as a number.
    const bool kept =
        FStore.ReadSetting(QLatin1String(Setting), &value) && ReadNumber(value, Number);
    KrVariantClear(&value);
    return kept;
}

void TDeviceManager::KeepNumber(const char* Setting, qint64 Number)
{
    KrVariant value;
    KrVariantInit(&value);
    GiveInteger(&value, Number);
    // A failed write is only logged; the live test-pattern value is not rolled back.
    if (!FStore.WriteSetting(QLatin1String(Setting), value))
        qCWarning(lcOrvanta) << "The camera setting" << Setting << "was not kept";
}

bool TDeviceManager::SetVideoCapture(const QByteArray& Name)
{
    EnsureScanned();
    const TCameraEntry* entry = FindCamera(Name);
    // An unknown name is refused before anything changes; "None" in any case is accepted.
    if (!entry && !IsNone(Name))
        return false;
    // The listed spelling is stored, not the caller's, so "cam" chooses and keeps "Cam".
    const QByteArray name = entry ? entry->Name : QByteArray(NoDevice);
    // Choosing the current camera again does not restart a running capture.
    if (name != FCamera)
        ChangeCamera(name);
    // Called even when nothing changed; Keep skips the write when the stored value is equal.
    Keep(CameraSetting, FCamera);
    return true;
}

bool TDeviceManager::SetAudioCapture(const QByteArray& Name)
{
    EnsureScanned();
    const TAudioEntry* entry = FindMicrophone(Name);
    if (!entry && !IsNone(Name))
        return false;
    // ChangeMicrophone skips an unchanged name, so a running meter is not disturbed.
    ChangeMicrophone(entry ? entry->Name : QByteArray(NoDevice));
    Keep(MicrophoneSetting, FMicrophone);
    return true;
}

bool TDeviceManager::SetPlayback(const QByteArray& Name)
{
    EnsureScanned();
    const TAudioEntry* entry = FindSpeaker(Name);
    if (!entry && !IsNone(Name))
        return false;
    FSpeaker = entry ? entry->Name : QByteArray(NoDevice);
    Keep(SpeakerSetting, FSpeaker);
    return true;
}

// A started capture moves to the new camera.
void TDeviceManager::ChangeCamera(const QByteArray& Name)
{
    // Read before StopCamera clears it.
    const bool started = FCameraStarted;
    StopCamera();
    // The system source is dropped so Camera() builds one for the new device; the test pattern
    // object is kept.
    FSystemCamera.reset();
    FCamera = Name;
    // The restart uses FCameraFps; if it fails, FCameraStarted stays false.
    if (started)
        StartCamera();
}

// A running meter moves to the new microphone.
void TDeviceManager::ChangeMicrophone(const QByteArray& Name)
{
    // Names compared exactly; callers pass listed spellings or "None".
    if (Name == FMicrophone)
        return;
    // Only a running meter is restarted on the new microphone.
    const bool metering = FMeter.IsRunning();
    FMeter.Stop();
    FMicrophone = Name;
    if (metering)
        StartMeter();
}

bool TDeviceManager::SetSaturation(int Value)
{
    // 0..200 inclusive; a refused value leaves the saturation as it was.
    if (Value < 0 || Value > 200)
        return false;
    FSaturation = Value;
    return true;
}

// ---- The camera ---------------------------------------------------------------------

bool TDeviceManager::TestPatternChosen() const
{
    const TCameraEntry* entry = FindCamera(FCamera);
    // Only the built-in camera's entry holds a null device.
    return entry && entry->Device.isNull();
}

ICameraSource* TDeviceManager::Camera()
{
    EnsureScanned();
    const TCameraEntry* entry = FindCamera(FCamera);
    if (!entry)
        return nullptr;
    // The built-in camera is always the member source; no object is created for it.
    if (entry->Device.isNull())
        return &FTestPattern;
    // One system source per chosen camera, created on first use and reset by ChangeCamera.
    if (!FSystemCamera) {
        FSystemCamera = std::make_unique<TQtCameraSource>(entry->Device);
        FSystemCamera->SetFrameCallback([this](const QImage& Frame) {
            if (FFrameCallback)
                FFrameCallback(Frame);
        });
    }
    return FSystemCamera.get();
}

bool TDeviceManager::StartCamera()
{
    ICameraSource* source = Camera();
    if (!source)
        return false;
    // Unpauses first so a camera paused through CameraControl runs again after a start.
    source->SetPaused(false);
    // The Start result is recorded; when false, StopCamera later does nothing.
    FCameraStarted = source->Start(FCameraFps);
    return FCameraStarted;
}

void TDeviceManager::StopCamera()
{
    // Both sources are stopped because either may be the running one.
    if (FCameraStarted) {
        FTestPattern.Stop();
        if (FSystemCamera)
            FSystemCamera->Stop();
    }
    // Cleared even when nothing was started, so CameraStarted() then reports false.
    FCameraStarted = false;
}

void TDeviceManager::SetFrameCallback(ICameraSource::TFrameCallback Callback)
{
    FFrameCallback = std::move(Callback);
}

// ---- Properties ---------------------------------------------------------------------

void TDeviceManager::Register(TPropertyTree& Tree)
{
    // Member is a pointer to one of the three lists; each handler answers only gets, scanning
    // first so the list exists.
    const auto list = [this](auto Member) {
        return [this, Member](int32_t Operation, KrVariant* Value) -> int32_t {
            if (Operation != KR_OP_GET)
                return Refused;
            EnsureScanned();
            return GiveTexts(Value, Names(this->*Member));
        };
    };
    Tree.Add(QStringLiteral("Sender\\VideoCapture\\Cameras"), list(&TDeviceManager::FCameras));
    Tree.Add(QStringLiteral("Sender\\CaptureAudio\\AudioCaptureList"),
             list(&TDeviceManager::FMicrophones));
    Tree.Add(QStringLiteral("Receivers\\AudioPlayback\\AudioRenderList"),
             list(&TDeviceManager::FSpeakers));

    // Set reads the name as text and refuses anything SetPlayback refuses, including unlisted
    // names.
    Tree.Add(QStringLiteral("Receivers\\PlaybackDevice"), [this](int32_t Operation, KrVariant* Value) {
        QByteArray name;
        if (Operation == KR_OP_GET)
            return GiveText(Value, CurrentPlayback());
        if (Operation == KR_OP_SET && ReadText(*Value, KR_PATH_BUFFER_SIZE, name))
            return SetPlayback(name) ? 0 : Refused;
        return Refused;
    });

    // An Integer kept in a field: set within Low..High, get.
    const auto integer = [](int* Field, qint64 Low, qint64 High) {
        return [Field, Low, High](int32_t Operation, KrVariant* Value) -> int32_t {
            qint64 number = 0;
            if (Operation == KR_OP_GET)
                return GiveInteger(Value, *Field);
            // A non-integer or out-of-range value is refused and the field keeps its value.
            if (Operation != KR_OP_SET || !IntegerIn(Value, Low, High, &number))
                return Refused;
            *Field = int(number);
            return 0;
        };
    };
    Tree.Add(QStringLiteral("Sender\\FPSRate"),
             integer(&FFpsRate, 0, std::numeric_limits<int32_t>::max()));
    Tree.Add(QStringLiteral("Sender\\CaptureAudio\\MicrophoneVolume"),
             integer(&FMicrophoneVolume, 0, 65536));
    Tree.Add(QStringLiteral("Receivers\\AudioPlayback\\SystemVolume"),
             integer(&FSystemVolume, 0, 65535));

    Tree.Add(QStringLiteral("Sender\\VideoCapture\\CameraFPS"), [this](int32_t Operation, KrVariant* Value) {
        if (Operation == KR_OP_GET)
            return GiveByte(Value, quint8(FCameraFps));
        // Only these frame rates are accepted, and only as a Byte: 25 or an Integer 15 are
        // refused.
        static constexpr int Rates[] = {5, 10, 15, 20, 30};
        if (Operation != KR_OP_SET || Value->Type != KrVtByte ||
            std::find(std::begin(Rates), std::end(Rates), Value->Value.Byte) == std::end(Rates))
            return Refused;
        FCameraFps = Value->Value.Byte;
        // A started camera is given the new rate by calling Start again on the current source.
        if (FCameraStarted)
            Camera()->Start(FCameraFps);
        return 0;
    });

    Tree.Add(QStringLiteral("Sender\\VideoCapture\\CameraPins"),
             [this](int32_t Operation, KrVariant* Value) { return CameraPins(Operation, Value); });
    Tree.Add(QStringLiteral("Sender\\VideoCapture\\CameraMode"),
             [this](int32_t Operation, KrVariant* Value) { return CameraMode(Operation, Value); });
    Tree.Add(QStringLiteral("Sender\\VideoCapture\\CameraPropertyPage"),
             [this](int32_t Operation, KrVariant* Value) { return PropertyPage(Operation, Value); });
    Tree.Add(QStringLiteral("Sender\\VideoCapture\\CameraControl"),
             [this](int32_t Operation, KrVariant* Value) { return CameraControl(Operation, Value); });
    Tree.Add(QStringLiteral("Receivers\\AudioPlayback\\TestPlayback"),
             [this](int32_t Operation, KrVariant* Value) { return TestPlayback(Operation, Value); });
    Tree.Add(QStringLiteral("Sender\\CaptureAudio\\MicrophoneLevel"),
             [this](int32_t Operation, KrVariant* Value) { return MicrophoneLevel(Operation, Value); });
    Tree.Add(QStringLiteral("Sender\\EnabledDevices"),
             [this](int32_t Operation, KrVariant* Value) { return EnabledDevices(Operation, Value); });

    // Before the first call: the devices are looked for again and a chosen
    // speaker that went away is replaced.
    Tree.Add(QStringLiteral("Receivers\\AudioPlayback\\PrepareAudio"),
             [this](int32_t Operation, KrVariant* Value) -> int32_t {
                 // Runs only with a Byte of 0; any other operation or value is refused without a
                 // scan.
                 if (Operation != KR_OP_RUN || Value->Type != KrVtByte || Value->Value.Byte != 0)
                     return Refused;
                 Scan();
                 return 0;
             });
}

int32_t TDeviceManager::CameraPins(int32_t Operation, KrVariant* Value)
{
    EnsureScanned();
    const TCameraEntry* camera = FindCamera(FCamera);
    if (!camera)
        return Refused;
    // A system camera has one input, itself.
    const bool pattern = camera->Device.isNull();
    // A get lists the inputs and answers the index in use shifted left by 16: test-pattern input 2
    // answers 0x20000, and a system camera always answers 0.
    if (Operation == KR_OP_GET) {
        QByteArrayList inputs{"Camera"};
        if (pattern) {
            inputs.clear();
            for (const QString& input : TTestPatternCamera::Inputs())
                inputs.append(input.toUtf8());
        }
        if (GiveTexts(Value, inputs) != 0)
            return Refused;
        // The input in use travels in the high 16 bits of the answer.
        return pattern ? int32_t(quint32(FTestPattern.Input()) << 16) : 0;
    }
    if (Operation != KR_OP_RUN)
        return Refused;
    // Empty: no input was picked; the one in use stays.
    if (Value->Type == KrVtEmpty)
        return 0;
    qint64 index = 0;
    // Negative numbers and non-integers are refused.
    if (!IntegerIn(Value, 0, std::numeric_limits<int>::max(), &index))
        return Refused;
    if (pattern)
        return FTestPattern.SetInput(int(index)) ? 0 : Refused;
    // A system camera accepts only index 0, its single input.
    return index == 0 ? 0 : Refused;
}

int32_t TDeviceManager::CameraMode(int32_t Operation, KrVariant* Value)
{
    EnsureScanned();
    const TCameraEntry* camera = FindCamera(FCamera);
    if (!camera)
        return Refused;
    const bool pattern = camera->Device.isNull();
    // A system camera reports no standards (0) and refuses any set below.
    if (Operation == KR_OP_GET)
        return GiveInteger(Value, pattern ? TTestPatternCamera::SupportedStandards : 0);
    if (Operation != KR_OP_SET || !pattern)
        return Refused;
    quint64 code = 0;
    // A signed value must be non-negative; an unsigned one is taken as it is.
    if (Value->Type == KrVtInteger && Value->Value.Integer >= 0)
        code = quint64(Value->Value.Integer);
    else if (Value->Type == KrVtUnsigned)
        code = Value->Value.Unsigned;
    else
        return Refused;
    // Values beyond 32 bits are refused, e.g. 0x100000000, rather than cut down.
    if (code > std::numeric_limits<quint32>::max())
        return Refused;
    return FTestPattern.SetStandard(quint32(code)) ? 0 : Refused;
}

int32_t TDeviceManager::CameraControl(int32_t Operation, KrVariant* Value)
{
    // Camera() may create a system source here without starting it.
    ICameraSource* camera = Camera();
    if (!camera)
        return Refused;
    if (Operation == KR_OP_GET)
        return GiveBoolean(Value, !camera->IsPaused());
    if (Operation != KR_OP_RUN || Value->Type != KrVtBoolean)
        return Refused;
    // True means run, so only 0 pauses the camera.
    camera->SetPaused(Value->Value.Boolean == 0);
    return 0;
}

int32_t TDeviceManager::PropertyPage(int32_t Operation, KrVariant* Value)
{
    // A get answers whether the page can be shown, which is only when the test pattern is the
    // chosen camera.
    EnsureScanned();
    if (Operation == KR_OP_GET)
        return GiveBoolean(Value, TestPatternChosen());
    // The handle is a window of the platform layer, not a widget: the
    // dialog cannot be its child and is centred instead.
    if (Operation != KR_OP_RUN || Value->Type != KrVtUnsigned)
        return Refused;
    return ShowPropertyPage();
}

int32_t TDeviceManager::ShowPropertyPage()
{
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Refused without a QApplication, off its thread, while a page is already open, or when a
    // system camera is chosen.
    if (!application || QThread::currentThread() != application->thread() || FPage ||
        !TestPatternChosen())
        return Refused;
    // The dialog edits the live test pattern directly.
    TCameraSettingsDialog dialog(FTestPattern);
    dialog.adjustSize();
    QRect area;
    // Centred over the active window when there is one, else over the primary screen's free area.
    if (const QWidget* active = QApplication::activeWindow())
        area = active->frameGeometry();
    else if (const QScreen* screen = QGuiApplication::primaryScreen())
        area = screen->availableGeometry();
    // With neither available the dialog keeps the position Qt gives it.
    if (area.isValid())
        dialog.move(area.center() - dialog.rect().center());
    FPage = &dialog;
    // A copy of the flag held on the stack outlives this object if the manager is destroyed during
    // exec().
    const std::shared_ptr<bool> alive = FAlive;
    const int result = dialog.exec();
    // The manager is gone: nothing of it, FPage included, may be touched.
    if (!*alive)
        return 0;
    FPage = nullptr;
    // Only an accepted dialog writes brightness and speed to the store.
    if (result == QDialog::Accepted) {
        KeepNumber(PatternBrightnessSetting, FTestPattern.Brightness());
        KeepNumber(PatternSpeedSetting, FTestPattern.Speed());
    }
    return 0;
}

int32_t TDeviceManager::TestPlayback(int32_t Operation, KrVariant* Value)
{
    if (Operation == KR_OP_GET)
        return GiveBoolean(Value, FTestSound.IsRunning());
    if (Operation == KR_OP_SET) {
        qint64 volume = 0;
        // The volume can be changed only while the test sound plays.
        if (!FTestSound.IsRunning() || !IntegerIn(Value, 0, 65535, &volume))
            return Refused;
        // Maps 0..65535 to 0.0..1.0; 32768 gives about 0.5.
        FTestSound.SetVolume(double(volume) / 65535.0);
        return 0;
    }
    if (Operation != KR_OP_RUN)
        return Refused;
    // A Boolean can only stop the sound; true is refused because starting needs a speaker name.
    if (Value->Type == KrVtBoolean) {
        if (Value->Value.Boolean != 0)
            return Refused;
        FTestSound.Stop();
        return 0;
    }
    QByteArray name;
    // Any other value must be text, the speaker's name.
    if (!ReadText(*Value, KR_PATH_BUFFER_SIZE, name))
        return Refused;
    EnsureScanned();
    // Looked up ignoring case; "None" is not listed and so is refused.
    const TAudioEntry* speaker = FindSpeaker(name);
    if (!speaker)
        return Refused;
    // Starts at the current playback volume, scaled like a set above.
    return FTestSound.Start(speaker->Device, double(FSystemVolume) / 65535.0) ? 0 : Refused;
}

int TDeviceManager::StartMeter()
{
    const TAudioEntry* microphone = FindMicrophone(FMicrophone);
    // No chosen microphone ("None") stops any running meter.
    if (!microphone) {
        FMeter.Stop();
        return Refused;
    }
    // The built-in microphone meters the generated tone instead of an input device.
    if (microphone->Device.isNull()) {
        FMeter.StartTone(ToneMicrophoneSound());
        return 0;
    }
    return FMeter.StartDevice(microphone->Device) ? 0 : Refused;
}

int32_t TDeviceManager::MicrophoneLevel(int32_t Operation, KrVariant* Value)
{
    if (Operation == KR_OP_GET) {
        // Scaled by the microphone volume over 65536 and capped at 32767: level 20000 at volume
        // 32768 gives 10000, and volume 65536 leaves the level as measured.
        const qint64 level = qint64(FMeter.Level()) * FMicrophoneVolume / 65536;
        return GiveInteger(Value, std::min<qint64>(level, 32767));
    }
    if (Operation != KR_OP_RUN || Value->Type != KrVtBoolean)
        return Refused;
    if (Value->Value.Boolean == 0) {
        FMeter.Stop();
        return 0;
    }
    EnsureScanned();
    return StartMeter();
}

int32_t TDeviceManager::EnabledDevices(int32_t Operation, KrVariant* Value)
{
    if (Operation == KR_OP_GET) {
        // The array order is audio first, then video, for both get and set.
        const bool flags[2] = {FSendAudio, FSendVideo};
        return GiveArray(Value, 2, [&](KrVariant* Element, int Index) {
            GiveBoolean(Element, flags[Index]);
            return true;
        });
    }
    // A set needs an array of exactly two elements with a non-null element pointer.
    if (Operation != KR_OP_SET || Value->Type != KrVtArray || Value->Count != 2 ||
        !Value->Value.Array)
        return Refused;
    const KrVariant* elements = Value->Value.Array;
    if (elements[0].Type != KrVtBoolean || elements[1].Type != KrVtBoolean)
        return Refused;
    // Both flags are checked before either is assigned, so a refused set changes neither.
    FSendAudio = elements[0].Value.Boolean != 0;
    FSendVideo = elements[1].Value.Boolean != 0;
    return 0;
}
