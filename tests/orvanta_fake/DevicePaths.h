/*
 * Defines each property path that the fake engine is scripted and checked with as a shared
 * constant. Tests then use the same bytes the code under test sends. Capture paths sit under
 * Sender and playback paths under Receivers. Being inline, each constant has one definition in
 * every test that includes this header.
 */
#pragma once

#include <QByteArray>

// The engine's property paths of devices and media, as tests script and check them.
inline const QByteArray CamerasPath = QByteArrayLiteral("Sender\\VideoCapture\\Cameras");
// Each doubled backslash in a literal is a single backslash byte in the path, so the engine sees
// Sender\CaptureAudio\AudioCaptureList.
inline const QByteArray MicrophonesPath =
    QByteArrayLiteral("Sender\\CaptureAudio\\AudioCaptureList");
inline const QByteArray RenderersPath =
    QByteArrayLiteral("Receivers\\AudioPlayback\\AudioRenderList");
// Unlike the three list paths above it, this one names a single device, the renderer currently in
// use.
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
