#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

// A property of the parsed input that does not hold: says which and aborts,
// so that libFuzzer reports the input as a crash and keeps it.
#define FUZZ_REQUIRE(Condition)                                                                    \
    do {                                                                                           \
        if (!(Condition)) {                                                                        \
            std::fprintf(stderr, "property failed: %s (%s:%d)\n", #Condition, __FILE__, __LINE__); \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

// The Qt application a target needs, made once and kept for the whole run
// (offscreen: the targets never show anything).
template <class TApplication> void StartApplication()
{
    static int argc = 1;
    static char name[] = "fuzz";
    static char* argv[] = {name, nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static TApplication* application = new TApplication(argc, argv);
    Q_UNUSED(application);
}
