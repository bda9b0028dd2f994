#pragma once

#include "platform/Library.h"

#include <QToolButton>

// A plugin's button on the main window's tool panel. Tag is the module handle
// of the plugin's library while the button holds it loaded, 0 once released.
class TPluginButton : public QToolButton
{
    Q_OBJECT
public:
    using QToolButton::QToolButton;

    HMODULE Tag = 0;
};
