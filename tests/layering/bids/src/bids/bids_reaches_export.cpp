// SPDX-License-Identifier: MIT
// The BIDS writer uses the exporter through its public header only: this
// include of the exporter's own code must fail the layering check.
#include "export/export_job.hpp"
