// The hardware-description keys searched for parallel controllers: row
// 3 x a + c is multifunction adapter a (0-49), controller c (0-2); rows 150 to
// 164 continue the rule with EISA adapters 0-4.
#pragma once

#include "windk/NtTypes.h"

constexpr int kKeyRows = 165;
constexpr int kKeyRowUnits = 200;

extern const WCHAR (&key)[kKeyRows][kKeyRowUnits];
