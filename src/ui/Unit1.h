#pragma once

#include "platform/Form.h"

#include <string>

// The IDs of the window's controls. They lie above the dialog command IDs
// (IDOK to IDCONTINUE), which Enter and Esc send to the window.
enum TForm1ControlId : int {
    idLabel1 = 100,
    idLabel2,
    idLabel3,
    idButton1,
    idButton2,
    idComboBox1,
    idButton3,
};

// The configurator's one window.
class TForm1 : public TForm {
public:
    TForm1();

    TButton Button1;
    TLabel Label1;
    TButton Button2;
    TLabel Label2;
    TLabel Label3;
    TComboBox ComboBox1;
    TButton Button3;

    std::string MyVersion();
    void Button2Click();
    void Button1Click();
    void FormCreate() override;
    std::string GetFileDate(const std::string& fileName);
    void Button3Click();
};

extern TForm1* Form1;

// The running executable's directory, with its trailing backslash; set once
// when the window is created.
extern std::string ProgramDir;
