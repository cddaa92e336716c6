/*
 * Keeps the code in a thread_local variable, so access needs no lock.
 */
#include "imaging/last_error.h"

namespace {
thread_local int32_t t_nLastError = IS5_ERR_NONE;
}

int32_t is5_GetLastError() { return t_nLastError; }

void is5_SetLastError(int32_t code) { t_nLastError = code; }
