#pragma once

// Reads TAVO_CRASH_KILL, TAVO_CRASH_TRACE and TAVO_CRASH_ROOT again and
// numbers the events from 1 (see KillPoints.cpp). Call it with no other
// thread running.
void armKillPoints();
