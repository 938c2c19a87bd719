#pragma once

namespace velmar::app {

// The browser engine keeps its pages out of the accessibility tree on Linux unless told
// otherwise before it starts: a website clone's page would be an empty document to a screen
// reader. Call before the application object is made; a value the user set is kept.
void exposeWebPagesToAssistiveTechnologies();

}  // namespace velmar::app
