#pragma once

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1; // what was asked could not be done
constexpr int ExitUsage = 2;   // the command line is wrong
