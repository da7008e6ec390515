#pragma once

#include <windows.h>

// Registers one of our window classes, with the program's icon and the
// dialog background; a class already registered is left as it is.
void RegisterWindowClass(const char* name, WNDPROC procedure);
