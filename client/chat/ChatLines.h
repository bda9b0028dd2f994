#pragma once

#include <QByteArray>
#include <QString>

// The transcript's HTML fragment for one chat line. Names and texts come from
// peers: they appear only escaped, never as markup.
namespace TChatLines {

// A line of our own; an empty Name shows as "My".
QByteArray OwnLine(const QString& Name, const QString& Text);
// A notice of the service.
QByteArray SystemLine(const QString& Name, const QString& Text);
// A peer's line; Class is the style rule it is shown with ("host", "other").
QByteArray PartyLine(const char* Class, const QString& Name, const QString& Text);
// A line of the program's own between the lines, such as where a call begins.
QByteArray NoticeLine(const QString& Text);

} // namespace TChatLines
