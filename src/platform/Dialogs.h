#pragma once

#include <string>

// The plain message dialog: the application title as caption, the text as it
// stands, one "OK" that Enter and Esc press too. It is centred on the
// primary screen and keeps the main form disabled until it is closed.
void ShowMessage(const std::string& text);
