#include "ui/Unit1.h"

#include "libinfo/LibraryInfo.h"
#include "passthru/DeviceEntry.h"
#include "platform/Dialogs.h"
#include "platform/Module.h"

TForm1* Form1 = nullptr;
std::string ProgramDir;

namespace {

const FormSpec Form1Spec = {
    "TForm1", "Configurator BUSPEEK_PROBE", 376, 117, {"MS Sans Serif", -11, false}, 13,
};
const FontSpec LabelFont = {"Arial", -13, true};

constexpr COLORREF clTeal = RGB(0, 128, 128);
constexpr DWORD ButtonStyle = WS_TABSTOP | BS_PUSHBUTTON;
// The list's window is as tall as the field plus 8 dropped-down rows of 13 pixels.
constexpr int ComboBoxHeight = 21 + 8 * 13 + 2;

// Selects each entry that reads name; the last such one stays selected.
void SelectEntry(TComboBox& list, const std::string& name) {
    for (int index = 0; index < list.Count(); ++index)
        if (list.Item(index) == name)
            list.SetItemIndex(index);
}

} // namespace

TForm1::TForm1() : TForm(Form1Spec) {
    const COLORREF text = GetSysColor(COLOR_WINDOWTEXT);
    CreateControls({
        {Label1, idLabel1, "STATIC", "Diagnostic interface for tracing", 90, 35, 195, 16, 0,
         &LabelFont, text},
        {Label2, idLabel2, "STATIC", "Driver version:", 8, 8, 92, 16, 0, &LabelFont, text},
        {Label3, idLabel3, "STATIC", "????", 136, 8, 32, 16, 0, &LabelFont, clTeal},
        {Button1, idButton1, "BUTTON", "Write", 64, 87, 75, 25, ButtonStyle, nullptr, text},
        {Button2, idButton2, "BUTTON", "Exit", 224, 87, 75, 25, ButtonStyle, nullptr, text},
        {ComboBox1, idComboBox1, "COMBOBOX", "", 8, 56, 361, ComboBoxHeight,
         WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, nullptr, text},
        {Button3, idButton3, "BUTTON", "Clear", 144, 87, 75, 25, ButtonStyle | WS_DISABLED, nullptr,
         text},
    });
    Button1.OnClick = [this] { Button1Click(); };
    Button2.OnClick = [this] { Button2Click(); };
    Button3.OnClick = [this] { Button3Click(); };
}

std::string TForm1::MyVersion() {
    return ::MyVersion();
}

std::string TForm1::GetFileDate(const std::string& fileName) {
    return ::GetFileDate(fileName);
}

void TForm1::FormCreate() {
    ProgramDir = ExecutableDirectory().substr(0, 255);
    const std::string version = MyVersion();
    const std::string date = GetFileDate(ProgramDir + "PXM61907.dll");
    Label3.SetText(version + " [" + date + "]");

    std::vector<std::string> devices;
    if (!ListPassThruDevices(devices))
        return;
    ComboBox1.SetItems(devices);
    const std::optional<std::string> adapter = ReadTraceAdapter();
    if (!adapter)
        return;
    SelectEntry(ComboBox1, *adapter);
    Button3.SetEnabled(true);
}

void TForm1::Button1Click() {
    const std::optional<std::string> adapter =
        WriteDeviceEntry(ProgramDir, ComboBox1.Item(ComboBox1.ItemIndex()));
    if (!adapter) {
        ShowMessage("Registry write error!");
        return;
    }
    SelectEntry(ComboBox1, *adapter);
    Button3.SetEnabled(true);
}

void TForm1::Button3Click() {
    if (!DeleteDeviceEntry())
        ShowMessage("Registry delete error!");
    Button3.SetEnabled(false);
}

void TForm1::Button2Click() {
    Close();
}
