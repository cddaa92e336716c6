// Ctrl-C, SIGTERM and SIGHUP end a kelvara-cli run cleanly: the handler only sets a flag, and
// whoever waits or loops looks at it, cancels the work and cleans up.
#pragma once

void InstallInterruptHandler();
bool Interrupted();
