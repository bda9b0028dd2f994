#pragma once

#include "platform/automation/Dispatch.h"
#include "platform/automation/KrGUIIds.h"

// The member tables of the KrGUI interfaces: what the client's objects check
// their calls against, what the bus bridge maps member names and signatures
// with, and what a plugin's event sink is called through. They agree with the
// bus interface description (com.orvanta.KrGUI.xml).
namespace KrGUI {

const TDispInterface& OrvantaPluginsInterface();
const TDispInterface& OrvantaPluginsEventsInterface();
const TDispInterface& PlugInOutgoingInterface();
const TDispInterface& OrvantaInternalInterface();
const TDispInterface& OrvantaInternalEventsInterface();

// The table of the KrGUI interface Iid; null for any other interface.
const TDispInterface* KrGUIInterface(const TGuid& Iid);

} // namespace KrGUI

// The two interfaces the client's objects are reached through: dispatch
// interfaces under their own identifiers, called by the ids in KrGUIIds.h.
class IOrvantaPlugins : public IDispatch
{
public:
    using TParent = IDispatch;
    static constexpr TGuid Iid = KrGUI::IID_IOrvantaPlugins;

protected:
    ~IOrvantaPlugins() = default;
};

class IOrvantaInternal : public IDispatch
{
public:
    using TParent = IDispatch;
    static constexpr TGuid Iid = KrGUI::IID_IOrvantaInternal;

protected:
    ~IOrvantaInternal() = default;
};
