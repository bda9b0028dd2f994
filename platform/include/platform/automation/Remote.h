#pragma once

#include "platform/automation/Unknown.h"

#include <chrono>

// The class objects of the program that serves the automation bus name on
// the session bus, for a program that has none of its own (a plugin's host
// process, say). The class object handed out makes proxies: objects that
// answer for IUnknown, IDispatch and the class's interface, and turn every
// Invoke into a blocking call to the served object. Making an object starts
// the serving program when it does not run, and waits while it starts.
//
// Events do not reach a caller through a proxy: a proxy has no connection
// points. A program that wants events advises a bus object of its own on the
// served object (see docs/automation.md).

// REGDB_E_CLASSNOTREG for a class the bus contract does not serve, and when
// this program owns the name itself (its own class objects are those it
// registers).
TResult GetRemoteClassObject(const TGuid& Class, const TGuid& Interface, void** Out);

// The longest wait for the serving program to start and make objects.
inline constexpr std::chrono::milliseconds DefaultActivationTimeout{60000};
void SetActivationTimeout(std::chrono::milliseconds Timeout);
