#pragma once

// Skerrow's library: the rules that find e-mail addresses in text, the scans that run them
// over texts, files and descriptors, scans of a file's parts apart, and the results store. See
// docs/LIBRARY.md.

#include "skerrow/error.h"
#include "skerrow/parts.h"
#include "skerrow/scan.h"
#include "skerrow/settings.h"
#include "skerrow/store.h"
