#include "TestSupport.h"

#include "platform/Paths.h"

#include <QLoggingCategory>
#include <algorithm>
#include <unistd.h>

TTestPlatformRoot::TTestPlatformRoot() : FPrevious(qgetenv(TPaths::RootVariable))
{
    qputenv(TPaths::RootVariable, FDir.path().toLocal8Bit());
}

TTestPlatformRoot::~TTestPlatformRoot()
{
    if (FPrevious.isEmpty())
        qunsetenv(TPaths::RootVariable);
    else
        qputenv(TPaths::RootVariable, FPrevious);
}

TNoFreeDescriptors::TNoFreeDescriptors()
{
    getrlimit(RLIMIT_NOFILE, &FLimit);
    rlimit lowered = FLimit;
    lowered.rlim_cur = std::min<rlim_t>(FLimit.rlim_cur, 1024); // quick to use up
    setrlimit(RLIMIT_NOFILE, &lowered);
    // Logging stays off meanwhile: the sanitizers' runtime needs a descriptor
    // of its own to look at the objects a log line is made of.
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    for (int fd; (fd = dup(STDERR_FILENO)) >= 0;)
        FTaken.push_back(fd);
}

TNoFreeDescriptors::~TNoFreeDescriptors()
{
    for (int fd : FTaken)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &FLimit);
    QLoggingCategory::setFilterRules(QString());
}
