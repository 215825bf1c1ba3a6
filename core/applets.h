// Entry functions of every applet in the list, declared from the list itself.
#pragma once

#define APPLET(name, entry, link_dir, setuid, usage) int entry(int argc, char **argv);
#include "applets.def"
#undef APPLET
