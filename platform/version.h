// The program's version, the same in both programs and the About box.
#pragma once

// "3.0.0.1": the project's version, as the build gives it.
const char* KelvaraVersion();
