/* A plugin for the host's tests. PLUGIN_LABEL names it; HAS_INIT,
   HAS_PROCESS and HAS_RELEASE choose its exports. Each call appends
   "<label> <entry>" as a line to the file KR_TEST_PLUGIN_LOG names.
   PluginInit writes the texts of KRTEST_<label>_HINT and KRTEST_<label>_NAME
   when they are set, without a terminating zero when they fill the buffer. */
#include "platform/PluginInterface.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define PLUGIN_EXPORT __attribute__((visibility("default")))

static void Note(const char* Entry)
{
    const char* path = getenv("KR_TEST_PLUGIN_LOG");
    FILE* log = path ? fopen(path, "a") : NULL;
    if (!log)
        return;
    fprintf(log, "%s %s\n", PLUGIN_LABEL, Entry);
    fclose(log);
}

#ifdef HAS_INIT
static void WriteText(char* Buffer, const char* Variable)
{
    const char* text = getenv(Variable);
    if (!text)
        return;
    size_t length = strlen(text);
    if (length > PluginTextSize)
        length = PluginTextSize;
    memcpy(Buffer, text, length);
    if (length < PluginTextSize)
        Buffer[length] = '\0';
}

PLUGIN_EXPORT int PluginInit(char* Hint, char* Name, intptr_t MainWindowHandle)
{
    (void)MainWindowHandle;
    Note("init");
    WriteText(Hint, "KRTEST_" PLUGIN_LABEL "_HINT");
    WriteText(Name, "KRTEST_" PLUGIN_LABEL "_NAME");
    return 0;
}
#endif

#ifdef HAS_PROCESS
PLUGIN_EXPORT void ProcessPlugin(void)
{
    Note("process");
}
#endif

#ifdef HAS_RELEASE
PLUGIN_EXPORT void PluginRelease(void)
{
    Note("release");
}
#endif
