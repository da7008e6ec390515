// A stand-in for the device's function library, so that the configurator
// has a library to describe during development. It exports nothing.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
