#pragma once

#include "orvanta_demo.h"
#include "startup/StartupValues.h"
#include "tools/DemoProfile.h"
#include "ui/MessageDlg.h"

// Windows on the real engine: played users that answer at once and never
// call on their own, a user whose first run is over, and message boxes
// recorded and answered with OK.
inline void PrepareDemoWindows()
{
    TOrvantaDemo::SetTimings(100, 60000, 60000, 60000);
    StartupValues = {};
    TKrMessageDlg::ClearShownMessages();
    TKrMessageDlg::InstallScript([](const TShownMessage&) { return int(mrOk); });
    TDemoProfile::MarkFirstRunDone();
}
