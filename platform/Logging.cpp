/*
 * Defines the program's logging categories; each shows only warnings and worse by default.
 */
#include "platform/Logging.h"

Q_LOGGING_CATEGORY(lcPlatform, "kr.platform", QtWarningMsg)
Q_LOGGING_CATEGORY(lcEngine, "kr.engine", QtWarningMsg)
Q_LOGGING_CATEGORY(lcUi, "kr.ui", QtWarningMsg)
Q_LOGGING_CATEGORY(lcOrvanta, "orvanta", QtWarningMsg)
