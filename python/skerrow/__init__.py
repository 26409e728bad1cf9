# Skerrow's rules for Python: the scans run in libskerrow, through the compiled part _skerrow,
# whose documentation is the package's (help(skerrow)); docs/LIBRARY.md has a section on it.

from skerrow import _skerrow
from skerrow._skerrow import (
    FileAddresses,
    Part,
    __version__,
    count,
    count_file,
    count_files,
    count_part,
    iter_file,
    record,
    record_file,
    record_files,
    record_part,
    scan,
    scan_file,
)

__doc__ = _skerrow.__doc__

__all__ = [
    "FileAddresses",
    "Part",
    "__version__",
    "count",
    "count_file",
    "count_files",
    "count_part",
    "iter_file",
    "record",
    "record_file",
    "record_files",
    "record_part",
    "scan",
    "scan_file",
]
