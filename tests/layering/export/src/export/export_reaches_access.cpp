// SPDX-License-Identifier: MIT
// The exporter reads through the public interface only: this include of the
// access layer must fail the layering check.
#include "access/libzum_entry.hpp"
