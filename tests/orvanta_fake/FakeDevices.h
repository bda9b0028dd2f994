/*
 * Gives tests one call that scripts the fake engine's whole device state: which cameras,
 * microphones and renderers exist, and which of each is current. ScriptDevices sets the result of
 * the device-list update from which lists are empty. It answers GET on each list path with the
 * names wrapped by Texts. It also sets the current capture devices and the playback device.
 */
#pragma once

#include "OrvantaFake.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QVariant>

// The engine's property paths of devices and media, as tests script and check them.
inline const QByteArray CamerasPath = QByteArrayLiteral("Sender\\VideoCapture\\Cameras");
inline const QByteArray MicrophonesPath =
    QByteArrayLiteral("Sender\\CaptureAudio\\AudioCaptureList");
inline const QByteArray RenderersPath =
    QByteArrayLiteral("Receivers\\AudioPlayback\\AudioRenderList");
inline const QByteArray PlaybackDevicePath = QByteArrayLiteral("Receivers\\PlaybackDevice");
inline const QByteArray CameraPinsPath = QByteArrayLiteral("Sender\\VideoCapture\\CameraPins");
inline const QByteArray CameraModePath = QByteArrayLiteral("Sender\\VideoCapture\\CameraMode");
inline const QByteArray CameraFPSPath = QByteArrayLiteral("Sender\\VideoCapture\\CameraFPS");
inline const QByteArray FPSRatePath = QByteArrayLiteral("Sender\\FPSRate");
inline const QByteArray MicrophoneVolumePath =
    QByteArrayLiteral("Sender\\CaptureAudio\\MicrophoneVolume");
inline const QByteArray SystemVolumePath =
    QByteArrayLiteral("Receivers\\AudioPlayback\\SystemVolume");
inline const QByteArray TestPlaybackPath =
    QByteArrayLiteral("Receivers\\AudioPlayback\\TestPlayback");
inline const QByteArray PrepareAudioPath =
    QByteArrayLiteral("Receivers\\AudioPlayback\\PrepareAudio");
inline const QByteArray MicrophoneLevelPath =
    QByteArrayLiteral("Sender\\CaptureAudio\\MicrophoneLevel");
inline const QByteArray PropertyPagePath =
    QByteArrayLiteral("Sender\\VideoCapture\\CameraPropertyPage");
inline const QByteArray CameraControlPath =
    QByteArrayLiteral("Sender\\VideoCapture\\CameraControl");
inline const QByteArray EnabledDevicesPath = QByteArrayLiteral("Sender\\EnabledDevices");
inline const QByteArray VideoQualityPath = QByteArrayLiteral("Sender\\VideoQuality");
inline const QByteArray OwnImagePath = QByteArrayLiteral("Sender\\Render\\GetImage");

// Names as the engine lists them.
inline QVariant Texts(const QByteArrayList& Names)
{
    // Each name goes in as its own QByteArray element, so the engine's list carries bytes rather
    // than QString, and an empty Names yields an empty list.
    QVariantList list;
    for (const QByteArray& name : Names)
        list << name;
    return list;
}

// Scripts the engine's device lists with the named devices current. An empty
// list is reported as missing.
inline void ScriptDevices(const QByteArrayList& Cameras, const QByteArrayList& Microphones,
                          const QByteArrayList& Renderers, const QByteArray& Camera,
                          const QByteArray& Microphone, const QByteArray& Renderer)
{
    // One bit per empty list: 0x1 microphones, 0x2 cameras, 0x4 renderers. With no cameras and no
    // renderers the result is 0x6; with all three lists filled it is 0.
    TOrvantaFake::SetResult("KrUpdateDeviceList", (Microphones.isEmpty() ? 0x1 : 0) |
                                                      (Cameras.isEmpty() ? 0x2 : 0) |
                                                      (Renderers.isEmpty() ? 0x4 : 0));
    // The lists are scripted even when empty, so a query still gets an empty list alongside the
    // missing flag above.
    TOrvantaFake::SetProcess(KR_OP_GET, CamerasPath, 0, Texts(Cameras));
    TOrvantaFake::SetProcess(KR_OP_GET, MicrophonesPath, 0, Texts(Microphones));
    TOrvantaFake::SetProcess(KR_OP_GET, RenderersPath, 0, Texts(Renderers));
    // The current capture devices come from their own calls as one-element lists. The current
    // renderer is instead a property read on PlaybackDevicePath.
    TOrvantaFake::SetTexts("KrGetCurrentVideoCapture", {Camera});
    TOrvantaFake::SetTexts("KrGetCurrentAudioCapture", {Microphone});
    TOrvantaFake::SetProcess(KR_OP_GET, PlaybackDevicePath, 0, Renderer);
}
