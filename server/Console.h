#pragma once

#include <QHostAddress>
#include <QString>

#include <optional>

// What the server says and reads on its terminal: plain lines on standard
// error, so standard output carries only what a command was asked for.
void Report(const QString& Line);

// "ADDRESS:PORT", an IPv6 address in brackets.
QString EndpointText(const QHostAddress& Address, quint16 Port);

// Text from a client in double quotes, with quotes, backslashes and control
// characters escaped, so that it cannot forge or break a line of the log.
QString Quoted(const QString& Text);

// One line of standard input, without its line end; on a terminal it is
// asked for with Prompt and not echoed. nullopt at the end of the input or
// for a line longer than MaxBytes.
std::optional<QString> ReadSecretLine(const QString& Prompt, int MaxBytes);
