#pragma once

namespace app {

// Removes the temporary files that writers killed mid-write left in our
// folders. Runs at the start of the window and background modes, before
// anything of this run writes.
void sweepStaleTemporaryFiles();

}  // namespace app
