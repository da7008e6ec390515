#pragma once

// How the log shows each function's call: its arguments in order, each a
// number or a name, those the adapter sets shown after the result, and the
// pointers shown only when NULL. The log is written by this table and read
// back by it.

#include "j2534/J2534.h"

#include <string_view>

// How an argument's value is shown.
enum class Shown { Number, Protocol, ConnectFlags, FilterType, Ioctl, Voltage, Volts, Pointer };

struct ArgShape {
    const char* name;
    Shown shown;
    bool out; // set by the adapter: shown after the result
};

// A pointer argument, shown only when NULL: before args[before] (MaxArgs: last).
struct PointerShape {
    const char* name;
    int before;
};

constexpr int MaxArgs = 6;
constexpr int MaxNullablePointers = 4;

struct CallShape {
    const char* name;
    ArgShape args[MaxArgs];
    PointerShape pointers[MaxNullablePointers] = {};
};

// function: below J2534Function::Count.
const CallShape& ShapeOf(J2534Function function);
// The function of that name; J2534Function::Count for none.
J2534Function FunctionNamed(std::string_view name);
