# The types of the compiled part of the skerrow package (skerrowmodule.cpp), for type checkers.
# tests/python/test_stubs.py holds these to the signatures the module itself gives.

import os
from typing import Iterable, Iterator, Union

Text = Union[str, bytes, bytearray, memoryview]
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]

__version__: str

def scan(
    text: Text,
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> list[str]: ...
def scan_file(
    path: Path,
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> list[str]: ...
def count(
    text: Text,
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> int: ...
def count_file(
    path: Path,
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> int: ...
def record(
    text: Text,
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> bytes: ...
def record_file(
    path: Path,
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> bytes: ...

def record_files(
    paths: Iterable[Path],
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> list[Union[bytes, OSError]]: ...
def count_files(
    paths: Iterable[Path],
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> list[Union[int, OSError]]: ...

class FileAddresses(Iterator[str]):
    def __iter__(self) -> FileAddresses: ...
    def __next__(self) -> str: ...
    def close(self) -> None: ...
    def __enter__(self) -> FileAddresses: ...
    def __exit__(self, *args: object) -> bool: ...

def iter_file(
    path: Path,
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> FileAddresses: ...

class Part:
    @property
    def begin(self) -> int: ...
    @property
    def end(self) -> int: ...
    @property
    def handed_from(self) -> int: ...
    @property
    def count(self) -> int: ...
    @property
    def record(self) -> bytes | None: ...
    @property
    def carried(self) -> bytes | None: ...

def record_part(
    path: Path,
    start: int,
    stop: int,
    carried: bytes | None = None,
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> Part: ...
def count_part(
    path: Path,
    start: int,
    stop: int,
    carried: bytes | None = None,
    *,
    split: str = " ",
    separator: str = "::",
    straight_down: bool = False,
    whole: bool = False,
) -> Part: ...
