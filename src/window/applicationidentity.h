#pragma once

// Gives the application the names under which the desktop knows it, before any window is
// made: the application id, which is the name of its menu entry (org.skerrow.Skerrow.desktop)
// and what Wayland compositors match the window by, and the application name, which Qt on X11
// writes as the class of WM_CLASS and which the menu entry names as its StartupWMClass. Docks,
// task bars and launchers then show the window as the entry, with its name and icon, however
// the executable is named.
void setApplicationIdentity();
