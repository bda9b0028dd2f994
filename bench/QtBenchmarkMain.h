#pragma once

#include <benchmark/benchmark.h>

// The main of a benchmark program whose benchmarks need a Qt application
// object of the given class (QCoreApplication, QGuiApplication, QApplication).
#define KR_QT_BENCHMARK_MAIN(ApplicationClass)                                                     \
    int main(int argc, char** argv)                                                                \
    {                                                                                              \
        ApplicationClass application(argc, argv);                                                  \
        benchmark::Initialize(&argc, argv);                                                        \
        benchmark::RunSpecifiedBenchmarks();                                                       \
        benchmark::Shutdown();                                                                     \
        return 0;                                                                                  \
    }
