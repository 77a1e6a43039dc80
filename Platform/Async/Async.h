#pragma once

// The runtime of the app's main thread: executors, tasks and their waits.
#include "Platform/Async/Completion.h"
#include "Platform/Async/Executor.h"
#include "Platform/Async/ManualExecutor.h"
#include "Platform/Async/Observable.h"
#include "Platform/Async/Offload.h"
#include "Platform/Async/RunLoop.h"
#include "Platform/Async/Sleep.h"
#include "Platform/Async/Spawn.h"
#include "Platform/Async/Task.h"
#include "Platform/Async/TaskScope.h"
