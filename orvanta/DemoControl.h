#pragma once

#include "service/DemoService.h"

#include <memory>

// The engine's demo service: one per process, shared by every engine instance
// while any uses it, its database in the user's data folder and its seed
// beside the program.
std::shared_ptr<TDemoService> SharedDemoService();
