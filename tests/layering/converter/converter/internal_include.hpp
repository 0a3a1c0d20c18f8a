// SPDX-License-Identifier: MIT
// Refused by the layering check: a program using a header of the library.
#include "support/zumio.hpp"
