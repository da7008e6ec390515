#pragma once

// The Start menu's "BUSPEEK_PROBE Traces": completes the traces processes
// left behind and opens the trace folder. Returns the process's exit code.
int OpenTraces();
