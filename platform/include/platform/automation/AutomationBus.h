#pragma once

#include <memory>

class TAutomationBridge;

// The program's presence on the session bus: it owns the automation bus name
// from construction to destruction, and serves the objects that other
// programs drive on that connection.
class TAutomationBus
{
public:
    TAutomationBus();
    ~TAutomationBus();
    TAutomationBus(const TAutomationBus&) = delete;
    TAutomationBus& operator=(const TAutomationBus&) = delete;

    // False when the bus could not be reached or another program holds the
    // name; the program then goes on without automation.
    bool OwnsName() const { return FOwnsName; }

private:
    std::unique_ptr<TAutomationBridge> FBridge;
    bool FOwnsName = false;
};
