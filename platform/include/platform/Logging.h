#pragma once

#include <QLoggingCategory>

// The program's logging categories, in one place. Each logs warnings and
// above by default; QT_LOGGING_RULES turns on more, for example
//   QT_LOGGING_RULES="kr.*.debug=true"
// kr.platform  the desktop services: settings files, events, shell, sound
// kr.engine    the client's binding to the engine: calls the engine refused
// kr.ui        the windows: what a window could not do and nobody else says
// orvanta      the engine library and its services
Q_DECLARE_LOGGING_CATEGORY(lcPlatform)
Q_DECLARE_LOGGING_CATEGORY(lcEngine)
Q_DECLARE_LOGGING_CATEGORY(lcUi)
Q_DECLARE_LOGGING_CATEGORY(lcOrvanta)
