#pragma once

#include "orvanta_demo.h"
#include "startup/StartupValues.h"
#include "tools/DemoProfile.h"
#include "ui/MessageDlg.h"

// Before a test makes its main window: the played users answer quickly and
// do not call during the test, message boxes are answered OK, and the user's
// first run is over.
inline void PrepareDemoSession()
{
    TOrvantaDemo::SetTimings(100, 60000, 60000, 60000);
    StartupValues = {};
    TKrMessageDlg::ClearShownMessages();
    TKrMessageDlg::InstallScript([](const TShownMessage&) { return int(mrOk); });
    TDemoProfile::MarkFirstRunDone();
}
