// Ctrl-C, SIGTERM and SIGHUP end a kelvara-cli run cleanly: the handler only wakes a thread of
// its own, which cancels the interrupt token; whatever runs looks at that token (or subscribes
// to it), stops and cleans up.
#pragma once

#include "platform/cancel_token.h"

// Installs the handler and starts the thread that watches for it; harmless when repeated.
void InstallInterruptHandler();
[[nodiscard]] bool Interrupted();
// Cancelled once one of the signals has come.
[[nodiscard]] const CCancelToken& InterruptToken();
// A descriptor that is readable once one of the signals has come, to poll beside another.
[[nodiscard]] int InterruptDescriptor();
