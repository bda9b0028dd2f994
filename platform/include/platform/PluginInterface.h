#pragma once

/* What the client calls in a plugin library ("krp"): the exports it looks up
   by these names, all with C linkage. Plugins written in C include this too. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Each of PluginInit's two text buffers holds this many bytes: a text of at
   most PluginTextSize - 1 bytes (UTF-8) and its terminating zero. */
enum
{
    PluginTextSize = 261
};

/* Called once, right after the library is loaded: the plugin writes its
   button's tool tip into Hint and its button's name (an identifier, or
   nothing) into Name. The result is not used. */
typedef int (*TPluginInit)(char* Hint, char* Name, intptr_t MainWindowHandle);
/* Called each time the plugin's button is clicked. */
typedef void (*TProcessPlugin)(void);
/* Called once as the client closes, before the library is unloaded. */
typedef void (*TPluginRelease)(void);

/* An entry that krrundll runs ("krrundll LIBRARY,ENTRY ARGUMENTS"): no
   window (0), the library's module handle, the arguments as one zero-ended
   text, and how a window it opens should show (RunDllShowDefault). */
enum
{
    RunDllShowDefault = 10
};
typedef void (*TRunDllEntry)(intptr_t Window, intptr_t Module, const char* Arguments, int Show);

#ifdef __cplusplus
}
#endif
