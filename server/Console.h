#pragma once

#include <QString>

#include <optional>

// What the server says and reads on its terminal: plain lines on standard
// error, so standard output carries only what a command was asked for.
void Report(const QString& Line);

// One line of standard input, without its line end; on a terminal it is
// asked for with Prompt and not echoed. nullopt at the end of the input or
// for a line longer than MaxBytes.
std::optional<QString> ReadSecretLine(const QString& Prompt, int MaxBytes);
