// Thread priority: background work yields to the user interface.
#pragma once

namespace qvr::platform {

/* Lowers the calling thread's scheduling priority one step below normal. False when the system
 * refuses; the thread then runs on at its priority. */
bool lowerCurrentThreadPriority();

} // namespace qvr::platform
