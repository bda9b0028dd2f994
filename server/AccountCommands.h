#pragma once

#include <QStringList>

class TDemoDirectory;

// The account commands: "add-user USER" (with Name and Email), "passwd
// USER", "list", "remove USER". Passwords come from standard input. The
// program's exit code.
int RunAccountCommand(TDemoDirectory& Store, const QStringList& Command, const QString& Name,
                      const QString& Email);
