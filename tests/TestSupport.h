#pragma once

#include <QString>
#include <QTemporaryDir>
#include <sys/resource.h>
#include <vector>

// Points every platform location (registry hives, engine settings, named
// events) at a fresh temporary folder for the life of the object, so tests
// never touch the user's files and never see each other's.
class TTestPlatformRoot
{
public:
    TTestPlatformRoot();
    ~TTestPlatformRoot();
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    QByteArray FPrevious;
};

// Uses up every file descriptor the process may open, so that open() fails
// with EMFILE until the object goes. Nothing is logged meanwhile.
class TNoFreeDescriptors
{
public:
    TNoFreeDescriptors();
    ~TNoFreeDescriptors();
    TNoFreeDescriptors(const TNoFreeDescriptors&) = delete;
    TNoFreeDescriptors& operator=(const TNoFreeDescriptors&) = delete;

private:
    rlimit FLimit;
    std::vector<int> FTaken;
};
