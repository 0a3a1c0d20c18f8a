// SPDX-License-Identifier: MIT
// What an open that recovers did, as the public interface reports it.
#pragma once

struct cnt_entry;

// Keeps the sentence of what the recovery of a freshly opened entry did as
// the thread's last error text (the status stays LIBZUM_STATUS_OK).
void _libzum_note_recovery(const cnt_entry* entry);
