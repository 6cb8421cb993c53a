#pragma once

// The temporaries of the atomic writer (".{name}.tmp-{pid}-{nanos}") and their clearing. A writer
// holds the lock of its temporary from its creation until it has been renamed into place; one
// that dies (kill -9, a crash, a power cut) leaves it unlocked, and the next write into that
// folder removes it.

#include <filesystem>

namespace ombrix_core::files {

// Locks a temporary the caller has just created exclusively. False when a sweep removed the name
// in the instant between the creation and the lock: the caller makes another. On a file system
// that refuses locks the temporary stays unlocked, and sweeps there never remove anything.
bool claim_temporary(int fd);

// Removes the unlocked temporaries in the folder, at most once a minute per folder and process.
void sweep_abandoned_temporaries(const std::filesystem::path& folder);

}  // namespace ombrix_core::files
