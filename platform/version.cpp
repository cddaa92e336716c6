/*
 * Gives callers KELVARA_VERSION through a function rather than the name itself.
 */
#include "platform/version.h"

const char* KelvaraVersion() { return KELVARA_VERSION; }
