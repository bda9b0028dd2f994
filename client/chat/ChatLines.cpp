/*
 * Builds the HTML fragments the chat transcript is made of, one per chat line. Each is wrapped in
 * a FONT element whose class picks a style rule from the transcript header, and every name and
 * text goes through Escaped, which HTML-escapes it and encodes it as UTF-8.
 */
#include "ChatLines.h"

namespace TChatLines {
namespace {

QByteArray Escaped(const QString& Text)
{
    return Text.toHtmlEscaped().toUtf8();
}

} // namespace

QByteArray OwnLine(const QString& Name, const QString& Text)
{
    return "<FONT class=\"my\"><U>" + (Name.isEmpty() ? QByteArray("My") : Escaped(Name)) +
           ":</U> <B>" + Escaped(Text) + "<BR></B></FONT>";
}

QByteArray SystemLine(const QString& Name, const QString& Text)
{
    return "<FONT class=\"ad\"><B>" + Escaped(Name) + ":<BR>" + Escaped(Text) + "</B></FONT><BR>";
}

QByteArray PartyLine(const char* Class, const QString& Name, const QString& Text)
{
    return QByteArray("<FONT class=\"") + Class + "\"><U>" + Escaped(Name) + ":</U> <B>" +
           Escaped(Text) + "</B></FONT><BR>";
}

QByteArray NoticeLine(const QString& Text)
{
    return "<FONT class=\"sup\">" + Escaped(Text) + "</FONT><BR>";
}

} // namespace TChatLines
