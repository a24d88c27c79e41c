#pragma once

namespace platform {

// Makes poppler's process-wide parameters once (no custom data folder, error messages off) and installs them;
// later calls do nothing. They stay for the life of the process: documents and output devices read them.
void ensurePopplerGlobals();

}  // namespace platform
