#pragma once

#include "OrvantaFake.h"
#include "ui/MessageDlg.h"

#include <QList>
#include <QStringList>
#include <QVariantList>

// What the network windows wrote to the fake engine and showed.
namespace NetworkTestSupport {

// The connection types written, reads (-1) left out.
inline QList<int> WrittenModes()
{
    QList<int> modes;
    for (const TFakeCall& call : TOrvantaFake::Calls("KrSetProxyNetMode"))
        if (call.Args.value(0).toInt() != -1)
            modes << call.Args.value(0).toInt();
    return modes;
}

// Each KrSetProxySet: type, address, port, user name, password.
inline QList<QVariantList> WrittenProxies()
{
    QList<QVariantList> proxies;
    for (const TFakeCall& call : TOrvantaFake::Calls("KrSetProxySet"))
        proxies << call.Args.value(0).toList();
    return proxies;
}

inline QStringList Shown()
{
    QStringList texts;
    for (const TShownMessage& message : TKrMessageDlg::ShownMessages())
        texts << message.Text;
    return texts;
}

} // namespace NetworkTestSupport
