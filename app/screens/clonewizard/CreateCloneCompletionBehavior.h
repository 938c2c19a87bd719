#pragma once

namespace velmar::app {

// What the create-clone wizard does once its clone exists: show the clone library, then
// close (opened from the clone library or the uninstall screen), or only close (the dashboard).
enum class CreateCloneCompletionBehavior { showCloneLibrary, dismissOnly };

}  // namespace velmar::app
