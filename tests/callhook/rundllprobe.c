/* An entry for krrundll's tests: writes what it was called with to the file
   KR_TEST_RUNDLL_LOG names, as "<window> <module given> <show>" and then the
   arguments on a line of their own. */
#include "platform/PluginInterface.h"

#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("default"))) void Probe(intptr_t Window, intptr_t Module,
                                                  const char* Arguments, int Show)
{
    const char* path = getenv("KR_TEST_RUNDLL_LOG");
    FILE* log = path ? fopen(path, "w") : NULL;
    if (!log)
        return;
    fprintf(log, "%ld %d %d\n%s\n", (long)Window, Module != 0, Show, Arguments);
    fclose(log);
}
