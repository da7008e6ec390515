#include "app/Traces.h"
#include "platform/Application.h"
#include "ui/Unit1.h"

#include <cstring>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int) {
    // The Start menu's Traces shortcut.
    if (commandLine && _stricmp(commandLine, "/traces") == 0)
        return OpenTraces();
    Application.Initialize();
    Application.SetTitle("BUSPEEK_PROBE");
    Application.CreateForm(Form1);
    return Application.Run();
}
