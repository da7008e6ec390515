/*
 * Initializes the application, creates Form1 and returns the run's result as exit code.
 */
#include "platform/Application.h"
#include "ui/Unit1.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    Application.Initialize();
    Application.SetTitle("BUSPEEK_PROBE");
    Application.CreateForm(Form1);
    return Application.Run();
}
