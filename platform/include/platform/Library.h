#pragma once

#include <QString>
#include <cstdint>

// Libraries loaded while the program runs (plugins). A module handle stands
// for a loaded library; 0 is none. Loading a library that is loaded already
// gives the same handle and counts: it stays loaded until freed as often.
using HMODULE = std::intptr_t;

// A bare file name (no folder part) is looked for in the program's folder
// first, then where the system looks for libraries. 0 when the file cannot
// be loaded; the reason goes to the platform log.
HMODULE LoadLibrary(const QString& FileName);
// The exported function Name (C linkage); null when the library has none.
void* GetProcAddress(HMODULE Module, const char* Name);
// False for a handle that is not loaded.
bool FreeLibrary(HMODULE Module);

// The library that holds Address (code or data of a loaded library), without
// taking a reference; 0 when no library holds it.
HMODULE ModuleOfAddress(const void* Address);
// The loaded library's whole path; empty for a handle that is not loaded.
QString ModuleFileName(HMODULE Module);
