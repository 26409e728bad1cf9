#pragma once

#include "scanneroptions.h"

#include <string_view>

// Exit statuses, as grep's.
enum ExitStatus { Found = 0, NoneFound = 1, Trouble = 2 };

// Runs every scan the options ask for, writes what they ask for (records, address lines,
// counts or names) to standard output in
// the order of the inputs and one line on standard error for each input that failed, and
// returns the exit status.
ExitStatus runScans(const ScannerOptions &options);

// Writes "skerrow-scan: WHAT: REASON" as one line on standard error.
void complain(std::string_view what, std::string_view reason);
