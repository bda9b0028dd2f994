#pragma once

#include "engine/KrClient.h"
#include "platform/Registry.h"

#include <algorithm>

// A user ready to be shown or tested: the first run is over and, on the real
// engine, the built-in test camera is chosen as the first run's hardware page
// would choose it. For the documentation pictures and the window tests.
namespace TDemoProfile {

inline void MarkFirstRunDone()
{
    TRegistry registry(HKEY_CURRENT_USER);
    registry.OpenKey(QStringLiteral("\\Software\\Orvanta\\Tavrilo"), true);
    registry.WriteInteger(QStringLiteral("Initialized"), 3);
}

// Chooses the camera of that name, or none when no camera has it.
inline void SelectCamera(const QString& Name)
{
    TKrCore core;
    core.AppName = QStringLiteral("Tavrilo"); // the engine accepts no nameless program
    core.RegString = QStringLiteral("Orvanta\\Tavrilo");
    core.Initialize(QString(), QString(), QString(), QString());
    core.SetCurrentVideoCapture(std::max(0, int(core.VideoCaptureDevices().indexOf(Name))));
    core.ApplyDevices();
    core.Release();
}

inline void SelectTestCamera()
{
    SelectCamera(QStringLiteral("Test Pattern Camera"));
}

} // namespace TDemoProfile
