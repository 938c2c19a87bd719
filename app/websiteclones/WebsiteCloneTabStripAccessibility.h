#pragma once

namespace velmar::app {

class WebsiteCloneTabStrip;

// The strip is read as a page tab list whose children are its tabs (then its scroll buttons);
// each tab is a page tab (Press selects it) holding its close button, if it has one, a push
// button named by the window whose Press closes the tab as a click does.
void announceTabStrip(WebsiteCloneTabStrip& strip);

}  // namespace velmar::app
