/* SPDX-License-Identifier: MIT */
/* Refused by the layering check: a program reaching into src/ by a path. */
#include "../../src/access/libzum_entry.hpp"
