#pragma once

#include <QString>

// The entry the scheme's command runs.
inline constexpr char CallEntry[] = "OrvantaCall";

// The whole path of this library's file.
QString LibraryPath();
